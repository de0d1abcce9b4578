// vz_check_file and vz_recover_file: the file-level checks (kind of file,
// common header, paged layout, empty-page chain, lock file, journal),
// through the checker kit, and the dispatch to the store families' checks
// through the reader registry.
#include "vzcheck.h"

#include <cstdio>

#include "vzbase.h"
#include "vzcheck_kit.h"
#include "vzendian.h"
#include "vzfname.h"
#include "vzjournal.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzpage.h"
#include "vzreaders.h"
#include "vzsystab.h"
#include "vzwal.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::JOURNAL;
using vz_detail::VZ_RESULT;

namespace {

std::string num(int64_t n) { return std::to_string(n); }

// Why a name cannot be checked at all, or "" for a regular file.
std::string refusal(const char* path) {
  // Has no default: kPathError leaves the switch and shares the general message behind it, as
  // would a kind not listed here.
  switch (vzos::path_kind(path)) {
    case vzos::kPathRegular: return "";
    case vzos::kPathMissing: return "the file does not exist";
    case vzos::kPathNoDir: return "the directory of the file does not exist";
    case vzos::kPathTooLong: return "the name is too long";
    case vzos::kPathOther: return "not a regular file (a FIFO, device or directory)";
    case vzos::kPathError: break;
  }
  return "the file cannot be read";
}

// The lock file against the writer's lock on the data file.
void check_lock(const char* path, bool live, VZ_FINDINGS& out, std::vector<std::string>* notes) {
  // The sign of owner drives the rest: 1 means that pid and host were read, 0 a lock file that
  // names nobody, and a negative value leaves nothing to report.
  char lock[VZ_PATH_MAX + 1];
  BASE::lock_file_name(path, lock);
  long pid = 0;
  char host[256];
  int owner = BASE::lock_file_owner(path, &pid, host, sizeof host);
  std::string who = owner == 1 ? "process " + num(pid) + " on " + host : "";
  // The lock on the data file outranks the lock file: with a live writer a lock file is to be
  // expected, so this gives a note, not a finding, and the result code is unaffected.
  if (live) {
    if (notes)
      notes->push_back("a writer holds the file" + (who.empty() ? "" : " (" + who + ")") +
                       ": what is checked may be caught in the middle of a change");
    return;
  }
  if (owner < 0) return;
  if (owner == 0)
    out.add("the lock file " + std::string(lock) +
            " names no owner (an older program, or damaged): remove it when no program uses the file");
  else if (host != vzos::host_name())
    out.add("the lock file " + std::string(lock) + " belongs to " + who +
            ": whether that writer still runs cannot be told from here");
  else if (vzos::process_alive(pid) == 1)
    out.add("the lock file " + std::string(lock) + " names " + who +
            ", which runs but does not hold the file: remove the lock file if it is no writer of this file");
  else
    out.add("a stale lock file " + std::string(lock) + " is left by " + who +
            ", which no longer runs: vzcheck --recover removes it");
}

}  // namespace

int vz_check_file(const char* name, VZ_FINDINGS& out, std::vector<std::string>* notes) {
  const std::string path = native_path(name);
  std::string why = refusal(path.c_str());
  if (!why.empty()) {
    out.add(why);
    return VZ_CHECK_UNREADABLE;
  }
  vzcheck::RAW_FILE f(path.c_str(), out);
  if (!f.readable()) return VZ_CHECK_UNREADABLE;
  const bool live = f.writer_holds();
  check_lock(path.c_str(), live, out, notes);
  const std::string journal = JOURNAL::name_of(path.c_str());
  if (!live) {
    // The journal is judged against the file's own header.
    FILE* data = vzos::open_file(path.c_str(), "rb", false, nullptr);
    JOURNAL::REPORT j = data ? JOURNAL::inspect(journal, data) : JOURNAL::REPORT();
    // A sound log is read through (its committed pages are the file's); a
    // refused one is a finding.
    if (data) {
      const std::string log = vzwal::name_of(path.c_str());
      FILE* l = nullptr;
      vzwal::SCAN s;
      vzwal::VERDICT v = vzwal::look(log, data, &l, &s);
      if (l) {
        // Readers and recovery take the frames before a mark unchecked;
        // the checker checks them all, so a frame damaged since it was
        // synced is found here.
        vzwal::SCAN all;
        if (s.marked && vzwal::scan(l, data, &all, true, true) == vzwal::kSound && all.committed < s.committed)
          out.add("the log " + log + " holds a commit frame that does not check before its mark: a commit written and synced was damaged since");
        vzos::fclose(l);
      }
      if (v != vzwal::kNoLog && v != vzwal::kUnfinished && v != vzwal::kSound)
        out.add("the log " + log + " is refused: " + s.why + "; a writable open fails until it is dealt with (it is left as it is)");
    }
    if (data) vzos::fclose(data);
    switch (j.verdict) {
      case JOURNAL::kNoJournal:
      case JOURNAL::kUnfinished:
      case JOURNAL::kCommitted: break;
      case JOURNAL::kHot:
        out.add("changes that were never committed wait in the journal " + journal +
                (j.group.empty() ? "" : " (of a group commit, group journal " + j.group + ")") +
                ": vzcheck --recover or a writable open rolls them back (the checks below see "
                "the last commit, read through it)");
        break;
      default:
        out.add("the journal " + journal + " is refused: " + j.why +
                "; a writable open fails until it is dealt with (it is left as it is)");
    }
  }
  const int type_code = static_cast<S16>(f.hdr_u16(base_fmt::kTypeCode));
  const U32 class_id = f.hdr_u32(base_fmt::kClassId);
  const VZ_READER* reader = vz_reader(type_code);
  if (class_id_type(class_id) == 0 && class_id != VZ_ID_PAGE && class_id != VZ_ID_AVLD) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(class_id));
    out.add("the class identifier " + std::string(hex) + " is none of this library's classes");
  } else if (!reader) {
    out.add("the type code " + num(type_code) + " is none of this library's classes");
  } else if (f.ok()) {
    // The file's own class must accept it (read-only, its messages kept to
    // the finding).
    if (reader->read) {
      const int shown = vzmess_print();
      vzmess_print(0);
      const int accepted = reader->read(path.c_str()).opened;
      vzmess_print(shown);
      if (!accepted) out.add(std::string("the ") + reader->class_name + " class refuses the file");
    }
    vzcheck::ROLES roles(f.pages(), out);
    vzcheck::CHECK c{f, roles, out};
    vzcheck::check_empty_chain(c);
    reader->check(c);
  }
  return out.clean() ? VZ_CHECK_CLEAN : VZ_CHECK_FINDINGS;
}

namespace {
// vz_recover_file for one file (a native path).
int recover_one(const std::string& path, std::vector<std::string>& notes) {
  std::string why = refusal(path.c_str());
  if (!why.empty()) {
    notes.push_back(why + ": nothing recovered");
    return FALSE;
  }
  // The writer's lock, taken here, proves that no writer has the file open.
  int failure = 0;
  FILE* f = vzos::open_file(path.c_str(), "rb+", true, &failure);
  if (!f) {
    notes.push_back(failure == vzos::kOpenLocked
                        ? "a writer holds the file: nothing recovered"
                        : "the file cannot be opened for writing: nothing recovered");
    return FALSE;
  }
  int ok = TRUE;
  long pid = 0;
  char host[256];
  int owner = BASE::lock_file_owner(path.c_str(), &pid, host, sizeof host);
  if (owner == 1 && host == vzos::host_name() && pid != vzos::process_id() &&
      vzos::process_alive(pid) == 1) {
    notes.push_back("the lock file names process " + num(pid) + ", which still runs: not removed");
    ok = FALSE;
  } else if (owner >= 0) {
    char lock[VZ_PATH_MAX + 1];
    BASE::lock_file_name(path.c_str(), lock);
    if (BASE::remove_lock_file(path.c_str())) notes.push_back("removed the stale lock file " + std::string(lock));
    else {
      notes.push_back("the stale lock file " + std::string(lock) + " cannot be removed");
      ok = FALSE;
    }
  }
  const std::string journal = JOURNAL::name_of(path.c_str());
  std::string said;
  int number = 0;
  if (JOURNAL::recover(journal, f, &said) != VZ_RESULT::kOk) ok = FALSE;
  notes.push_back(said.empty() ? "no journal: nothing to roll back" : said);
  // A write-ahead log: its committed frames go into the file.
  said.clear();
  if (ok && vzwal::recover(f, path, &said, &number) != 0) notes.push_back(said);
  else if (!ok) vzos::fclose(f);
  if (number != 0) ok = FALSE;
  return ok;
}

// The other file of a VBAXE pair (name.vbi, name.vbd) of a file with type
// code 19 or 20, or "".
std::string vbaxe_partner(const std::string& path) {
  FILE* f = vzos::open_file(path.c_str(), "rb", false, nullptr);
  unsigned char code[2] = {0, 0};
  bool read = f && vzos::read_at(f, base_fmt::kTypeCode, code, sizeof code, vzos::kRaw) == VZ_RESULT::kOk;
  if (f) vzos::fclose(f);
  int type_code = read ? load_s16(code) : 0;
  if (type_code != VZ_TYPE_VBASEI && type_code != VZ_TYPE_VBASED) return std::string();
  FILE_NAME other;
  other.set_name(path.c_str());
  other.set_ext(type_code == VZ_TYPE_VBASEI ? "vbd" : "vbi");
  char full[VZ_PATH_MAX + 1];
  other.full_name(full);
  return full;
}
}  // namespace

int vz_recover_file(const char* name, std::vector<std::string>& notes) {
  const std::string path = native_path(name);
  int ok = recover_one(path, notes);
  // The two files of a VBAXE are one store: both come back together.
  const std::string partner = vbaxe_partner(path);
  if (partner.empty() || !vzos::exists(partner.c_str())) return ok;
  std::vector<std::string> more;
  if (!recover_one(partner, more)) ok = FALSE;
  for (const std::string& n : more) notes.push_back("the other file of the pair, " + partner + ": " + n);
  return ok;
}
