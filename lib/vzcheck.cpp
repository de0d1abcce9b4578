// vz_check_file and vz_recover_file: the file-level checks (kind of file,
// common header, paged layout, empty-page chain, lock file, journal) and
// the dispatch to the store families' structure checks.
#include "vzcheck.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "vzavld.h"
#include "vzbase.h"
#include "vzbtree_check.h"
#include "vzendian.h"
#include "vzfname.h"
#include "vzjournal.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzpage.h"
#include "vzreaders.h"
#include "vzsystab.h"

namespace {

std::string num(int64_t n) { return std::to_string(n); }

// Why a name cannot be checked at all, or "" for a regular file.
std::string refusal(const char* path) {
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

bool is_btree(int type_code) {
  switch (type_code) {
    case VZ_TYPE_BTREE:
    case VZ_TYPE_BTREEA:
    case VZ_TYPE_BTREEB:
    case VZ_TYPE_BTREEC:
    case VZ_TYPE_BTREED:
    case VZ_TYPE_BTREEF:
    case VZ_TYPE_BTREEI:
    case VZ_TYPE_BTREEL:
    case VZ_TYPE_BTREE_OTHER: return true;
    default: return false;
  }
}

// The lock file against the writer's lock on the data file.
void check_lock(const char* path, bool live, VZ_FINDINGS& out, std::vector<std::string>* notes) {
  char lock[VZ_PATH_MAX + 1];
  BASE::lock_file_name(path, lock);
  long pid = 0;
  char host[256];
  int owner = BASE::lock_file_owner(path, &pid, host, sizeof host);
  std::string who = owner == 1 ? "process " + num(pid) + " on " + host : "";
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

// The paged layout of a header whose first bytes are h; false when the
// pages cannot be walked.
bool check_layout(FILE* f, const std::vector<unsigned char>& h, int64_t size, VZ_FINDINGS& out) {
  U32 header_size = load_u16(&h[base_fmt::kHeaderSize]);
  U32 page_size = load_u16(&h[base_fmt::kPageSize]);
  U32 pages = load_u32(&h[base_fmt::kPageCount]);
  U32 reserved = load_u16(&h[base_fmt::kReservedBytes]);
  S32 tail = load_s32(&h[base_fmt::kTailLength]);
  U32 first_empty = load_u32(&h[base_fmt::kFirstEmpty]);
  U32 empties = load_u32(&h[base_fmt::kEmptyPages]);
  size_t before = out.lines.size();
  if (page_size == 0 || page_size > VZ_MAX_PAGE_SIZE)
    out.add("the page size " + num(page_size) + " is impossible (1 to 32768)");
  else if (reserved >= page_size)
    out.add("the reserved bytes per page (" + num(reserved) + ") fill the page");
  if (header_size < page_fmt::kMinHeaderSize)
    out.add("the header size " + num(header_size) + " is below the common fields' " +
            num(page_fmt::kMinHeaderSize));
  if (tail < 0) out.add("the tail length " + num(tail) + " is negative");
  if (out.lines.size() > before) return false;
  int64_t need = header_size + static_cast<int64_t>(pages) * page_size + tail;
  if (need > size) {
    out.add("the header counts " + num(pages) + " pages and a tail of " + num(tail) +
            " bytes, which reach past the end of the file (" + num(size) + " bytes, " +
            num(need) + " needed)");
    return false;
  }
  // The empty-page chain: links within the pages, no cycle, the count.
  if (first_empty == 0 && empties == 0) return true;
  if (page_size < 4) {
    out.add("an empty-page chain in pages too small to hold its links");
    return true;
  }
  std::set<U32> seen;
  U32 n = first_empty;
  while (n != 0) {
    if (n > pages) {
      out.add("the empty-page chain leads to page " + num(n) + ", beyond the last page " + num(pages));
      return true;
    }
    if (!seen.insert(n).second) {
      out.add("the empty-page chain runs in a circle at page " + num(n));
      return true;
    }
    unsigned char link[4];
    if (vzos::raw_read_at(f, header_size + static_cast<int64_t>(n - 1) * page_size, link, 4) != 0) {
      out.add("empty page " + num(n) + " cannot be read");
      return true;
    }
    n = load_u32(link);
  }
  if (seen.size() != empties)
    out.add("the header counts " + num(empties) + " empty pages, the chain holds " + num(seen.size()));
  return true;
}

}  // namespace

int vz_check_file(const char* name, VZ_FINDINGS& out, std::vector<std::string>* notes) {
  const std::string path = native_path(name);
  std::string why = refusal(path.c_str());
  if (!why.empty()) {
    out.add(why);
    return VZ_CHECK_UNREADABLE;
  }
  FILE* f = vzos::open_file(path.c_str(), "rb", false, nullptr);
  if (!f) {
    out.add("the file cannot be opened for reading");
    return VZ_CHECK_UNREADABLE;
  }
  int64_t size = vzos::raw_size(f);
  std::vector<unsigned char> h(base_fmt::kClassEnd, 0);
  if (size < static_cast<int64_t>(page_fmt::kMinHeaderSize) ||
      vzos::raw_read_at(f, 0, h.data(), h.size()) != 0) {
    out.add("too short to be a database file (" + num(size < 0 ? 0 : size) + " bytes)");
    vzos::fclose(f);
    return VZ_CHECK_UNREADABLE;
  }
  if (load_u32(&h[base_fmt::kMagic]) != VZ_MAGIC) {
    out.add("not a database file of this library (no magic number)");
    vzos::fclose(f);
    return VZ_CHECK_UNREADABLE;
  }
  const bool live = vzos::locked_elsewhere(f) != 0;
  check_lock(path.c_str(), live, out, notes);
  const std::string journal = JOURNAL::name_of(path.c_str());
  if (!live) {
    JOURNAL::Report j = JOURNAL::inspect(journal, f);
    switch (j.verdict) {
      case JOURNAL::kNoJournal:
      case JOURNAL::kUnfinished:
      case JOURNAL::kCommitted: break;
      case JOURNAL::kHot:
        out.add("changes that were never committed wait in the journal " + journal +
                (j.group.empty() ? "" : " (of a group commit, group journal " + j.group + ")") +
                ": vzcheck --recover or a writable open rolls them back (the checks below see "
                "the file before that)");
        break;
      default:
        out.add("the journal " + journal + " is refused: " + j.why +
                "; a writable open fails until it is dealt with (it is left as it is)");
    }
  }
  const bool walkable = check_layout(f, h, size, out);
  vzos::fclose(f);
  int type_code = load_s16(&h[base_fmt::kTypeCode]);
  U32 class_id = load_u32(&h[base_fmt::kClassId]);
  const VZ_READER* reader = vz_reader(type_code);
  if (class_id_type(class_id) == 0 && class_id != VZ_ID_PAGE && class_id != VZ_ID_AVLD) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(class_id));
    out.add("the class identifier " + std::string(hex) + " is none of this library's classes");
  } else if (!reader && !is_btree(type_code)) {
    out.add("the type code " + num(type_code) + " is none of this library's classes");
  } else if (walkable) {
    // The file's own class must accept it (read-only, its messages kept to
    // the finding).
    int shown = vzmess_print();
    vzmess_print(0);
    int accepted = TRUE;
    if (reader && reader->read) {
      accepted = reader->read(path.c_str()).opened;
    } else if (type_code == VZ_TYPE_AVLD) {
      // The registry lists no reading for disk AVL trees.
      AVLd tree;
      tree.read_only(TRUE);
      accepted = tree.open(path.c_str(), 8);
    }
    vzmess_print(shown);
    if (!accepted)
      out.add(std::string("the ") + (reader ? reader->class_name : "B-tree") + " class refuses the file");
    if (is_btree(type_code)) vz_check_btree(path.c_str(), out);
    else if (reader && reader->check) reader->check(path.c_str(), out);
  }
  return out.clean() ? VZ_CHECK_CLEAN : VZ_CHECK_FINDINGS;
}

int vz_recover_file(const char* name, std::vector<std::string>& notes) {
  const std::string path = native_path(name);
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
  if (JOURNAL::recover(journal, f, &said, &number) < 0) ok = FALSE;
  notes.push_back(said.empty() ? "no journal: nothing to roll back" : said);
  vzos::fclose(f);
  return ok;
}
