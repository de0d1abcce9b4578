// Copy: every source's committed state read through its snapshot, all
// taken again until the first one's commit is still current after the
// last, then written to new files.
#include "vzcopy.h"

#include <cstdio>
#include <vector>

#include "vzbase.h"
#include "vzendian.h"
#include "vzerr.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzpage.h"
#include "vzsnapshot.h"
#include "vzsystab.h"

using vz_detail::VZ_RESULT;

namespace {

int fail(VZ_COPY_ERROR* err, int number, const std::string& p1, const std::string& p2 = std::string()) {
  if (err) {
    err->number = number;
    std::string t = vzmess_compose(vzmess_text(number), p1.c_str(), p2.c_str());
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    err->text = t;
  }
  return 0;
}

// The committed views of the sources; closed with the object.
struct VIEWS {
  std::vector<FILE*> f;
  ~VIEWS() { close(); }
  void close() {
    for (FILE* v : f) vzos::fclose(v);
    f.clear();
  }
};

// Opens every source's view: "" or the source that failed, why its reason.
std::string open_views(const std::vector<std::string>& sources, VIEWS& v, std::string* why) {
  for (const std::string& s : sources) {
    int failure = 0;
    FILE* data = vzos::open_file(s.c_str(), "rb", false, &failure);
    if (!data) {
      *why = failure == vzos::kOpenMissing ? "it does not exist" : "it cannot be opened";
      return s;
    }
    int number = 0;
    FILE* view = SNAPSHOT::open_view(data, s, &number);
    if (!view) {
      if (number != vzerr::kPageStreamBuffer) vzos::fclose(data);
      *why = "its journal is refused (error " + std::to_string(number) + ")";
      return s;
    }
    v.f.push_back(view);
    U8 magic[4];
    if (vzos::read_at(view, base_fmt::kMagic, magic, sizeof magic, vzos::kRaw) != VZ_RESULT::kOk ||
        load_u32(magic) != VZ_MAGIC) {
      *why = "it is no database file of this library";
      return s;
    }
  }
  return std::string();
}

bool write_copy(FILE* from, const std::string& to) {
  int failure = 0;
  FILE* out = vzos::open_file(to.c_str(), "wb", false, &failure);
  if (!out) return false;
  const int64_t size = vzos::raw_size(from);
  std::vector<char> buf(1 << 16);
  bool ok = size >= 0;
  for (int64_t at = 0; ok && at < size;) {
    size_t n = static_cast<size_t>(size - at < static_cast<int64_t>(buf.size()) ? size - at : buf.size());
    ok = vzos::read_at(from, at, buf.data(), n, vzos::kRaw) == VZ_RESULT::kOk &&
         vzos::write_at(out, at, buf.data(), n, vzos::kRaw) == VZ_RESULT::kOk;
    at += static_cast<int64_t>(n);
  }
  ok = ok && vzos::sync(out) == 0;
  if (vzos::fclose(out) != 0) ok = false;
  return ok;
}

}  // namespace

int vz_copy(const std::vector<std::string>& sources, const std::vector<std::string>& targets,
            VZ_COPY_ERROR* err) {
  if (err) *err = VZ_COPY_ERROR();
  if (sources.empty() || sources.size() != targets.size())
    return fail(err, vzerr::kCopyArgs, "give as many targets as sources, at least one of each");
  for (const std::string& t : targets)
    if (vzos::path_kind(t.c_str()) != vzos::kPathMissing) return fail(err, vzerr::kCopyExists, t);
  VIEWS v;
  for (int tries = 0;; ++tries) {
    std::string why;
    std::string bad = open_views(sources, v, &why);
    if (!bad.empty()) return fail(err, vzerr::kCopySource, bad, why);
    // Files committed as one: the first one's commit still current after
    // the last one opened means all are at it.
    if (SNAPSHOT::unchanged(v.f[0])) break;
    v.close();
    if (tries == VZ_REOPEN_TRIES) return fail(err, vzerr::kCopyBusy, sources[0], std::to_string(tries + 1));
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    if (!write_copy(v.f[i], targets[i])) {
      for (size_t k = 0; k <= i; ++k) vzos::remove(targets[k].c_str());
      return fail(err, vzerr::kCopyTarget, targets[i]);
    }
  }
  if (!targets.empty()) vzos::sync_dir_of(targets[0].c_str());
  return 1;
}
