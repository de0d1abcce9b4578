// JOURNAL: beginning, filling, committing, checking and rolling back the
// rollback journal of a paged file, and the group journal of a group
// commit.
#include "vzjournal.h"

#include "vzjournal_file.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "vzbase.h"
#include "vzendian.h"
#include "vzerr.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::JOURNAL;
using vz_detail::VZ_RESULT;

namespace {

namespace jfmt {
constexpr char kMagic[8] = {'V', 'Z', 'J', 'R', 'N', 'L', '0', '2'};
constexpr int kOldLength = 8;    // u64
constexpr int kHeaderSize = 16;  // u32
constexpr int kPageSize = 20;    // u32
constexpr int kSalt = 24;        // u32
constexpr int kClassId = 28;     // u32
constexpr int kTypeCode = 32;    // s16
constexpr int kCreatedDate = 36; // s32
constexpr int kCreatedTime = 40; // s32
constexpr int kGeneration = 44;  // u32
constexpr int kHeaderSum = 48;   // u64 over 0..47
constexpr int kSlotA = 56;       // sync slots, kSlotBytes each
constexpr int kSlotBytes = 16;
constexpr int kSlotSeq = 0;      // u32
constexpr int kSlotCount = 4;    // u32
constexpr int kSlotSum = 8;      // u64 over the slot's first 8 bytes
constexpr int kHeaderBytes = 96;
constexpr int kRecOffset = 0;    // u64
constexpr int kRecLength = 8;    // u32
constexpr int kRecSum = 12;      // u64 over 0..11 and the old bytes
constexpr int kRecBytes = 20;
constexpr uint64_t kMarkOffset = ~static_cast<uint64_t>(0);
constexpr int kMarkId = 0;       // u64 in a mark's bytes
constexpr int kMarkFinal = 8;    // u8: 0 the group's start, 1 its final mark
constexpr int kMarkName = 9;     // the group journal's name
}  // namespace jfmt

namespace gfmt {
constexpr char kMagic[8] = {'V', 'Z', 'G', 'R', 'O', 'U', 'P', '1'};
constexpr int kId = 8;        // u64
constexpr int kMembers = 16;  // u32
constexpr int kFirst = 20;    // the members
constexpr int kSumBytes = 8;  // the checksum behind them
constexpr int64_t kMaxBytes = 1 << 20;
}  // namespace gfmt

// The largest block: a header of up to 65535 bytes or a page.
constexpr U32 kMaxBlock = 65535;
// The largest group mark: an id, a flag and a name.
constexpr U32 kMaxMark = 9 + 4096;

uint64_t fnv(uint64_t h, const void* p, size_t n) { return fnv64(h, p, n); }
uint64_t seed_of(U32 salt) { return fnv_seed(salt); }

std::random_device& random_source() {
  static std::random_device rd;
  return rd;
}

// The data file's identity as the journal header keeps it: the fields of
// the data file's header copied into h (a journal header).
bool copy_identity(FILE* data, U8* h) {
  U8 d[base_fmt::kPageSize + 2];
  if (vzos::read_at(data, 0, d, sizeof d, vzos::kRaw) != VZ_RESULT::kOk) return false;
  journal_file::put_identity(d, h,
                             {jfmt::kClassId, jfmt::kTypeCode, jfmt::kCreatedDate, jfmt::kCreatedTime,
                              jfmt::kHeaderSize, jfmt::kPageSize});
  return true;
}

void seal_slot(U8* slot, U32 salt, U32 seq, U32 count) {
  store_u32(slot + jfmt::kSlotSeq, seq);
  store_u32(slot + jfmt::kSlotCount, count);
  store_u64(slot + jfmt::kSlotSum, fnv(seed_of(salt), slot, jfmt::kSlotSum));
}
bool slot_checks(const U8* slot, U32 salt) {
  return fnv(seed_of(salt), slot, jfmt::kSlotSum) == load_u64(slot + jfmt::kSlotSum);
}

VZ_RESULT remove_durably(const std::string& name) {
  if (vzos::remove(name.c_str()) != 0 || vzos::sync_dir_of(name.c_str()) != 0) return VZ_RESULT::kIoError;
  return VZ_RESULT::kOk;
}

// ---- retiring a journal beside readers ------------------------------------------------

// The generations of the numbered journals next to the hot name.
std::vector<U32> numbered_present(const std::string& name) {
  std::vector<U32> gens;
  std::vector<std::string> names;
  size_t slash = name.rfind('/');
  std::string base = name.substr(slash + 1) + ".";
  if (!vzos::list_names_of(name.c_str(), base, names)) return gens;
  for (const std::string& n : names) {
    std::string digits = n.substr(base.size());
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    unsigned long long g = std::stoull(digits);
    if (g > 0 && g <= 0xFFFFFFFFull && JOURNAL::numbered_name(name, static_cast<U32>(g)) == name.substr(0, slash + 1) + n)
      gens.push_back(static_cast<U32>(g));
  }
  std::sort(gens.begin(), gens.end());
  return gens;
}

// Removes the numbered journals of kept (sorted) that no registered reader
// needs: all of them when no reader is registered, else those below every
// reader's first generation but the newest (invariant 8). The caller holds
// the gate.
void prune(const std::string& name, FILE* data, std::vector<U32>& kept, bool readers) {
  std::vector<U32> left;
  for (size_t i = 0; i < kept.size(); ++i) {
    bool newest = i + 1 == kept.size();
    bool needed = readers && (newest || vzos::range_holder(data, reader_lock::kFirst,
                                                           reader_lock::of(kept[i])) != -1);
    if (needed || vzos::remove(JOURNAL::numbered_name(name, kept[i]).c_str()) != 0) left.push_back(kept[i]);
  }
  kept.swap(left);
}

// Retires the hot journal name of data (generation gen) at a commit, an
// abandon or a rollback: kept under its number when a reader is registered
// (or registering), else removed together with every numbered journal.
// kept: the numbered journals present (sorted), updated.
VZ_RESULT retire(const std::string& name, FILE* data, U32 gen, std::vector<U32>& kept, bool* kept_it) {
  // A reader registering holds the gate shared: then the journal is kept
  // (never waiting for it).
  bool gate = vzos::hold_range(data, reader_lock::kGate) == 0;
  bool readers = !gate || vzos::range_holder(data, reader_lock::kFirst, reader_lock::kLast) != -1;
  int r;
  if (readers) {
    r = vzos::rename_own(name.c_str(), JOURNAL::numbered_name(name, gen).c_str());
    if (r == 0 && std::find(kept.begin(), kept.end(), gen) == kept.end()) {
      kept.push_back(gen);
      std::sort(kept.begin(), kept.end());
    }
  } else {
    r = vzos::remove(name.c_str());
  }
  if (gate) prune(name, data, kept, readers);
  if (gate) vzos::unshare_range(data, reader_lock::kGate);
  if (kept_it) *kept_it = readers && r == 0;
  return r == 0 ? VZ_RESULT::kOk : VZ_RESULT::kIoError;
}

// ---- reading a journal ------------------------------------------------------------

// An open journal with its header read and checked.
struct OPENED {
  FILE* f = nullptr;
  int64_t size = 0;
  int64_t old_length = 0;
  U32 salt = 0;
  U32 claimed = 0;
  U32 gen = 0;
  ~OPENED() {
    if (f) vzos::fclose(f);
  }
};

using REPORT = JOURNAL::REPORT;

REPORT verdict(JOURNAL::VERDICT v, const std::string& why = std::string()) {
  REPORT r;
  r.verdict = v;
  r.why = why;
  return r;
}

// Opens and checks the header; verdict kHot when the records can be walked.
REPORT open_journal(const std::string& name, FILE* data, OPENED& o) {
  switch (vzos::own_kind(name.c_str())) {
    case vzos::kPathMissing: return verdict(JOURNAL::kNoJournal);
    case vzos::kPathRegular: break;
    case vzos::kPathOther:
      return verdict(JOURNAL::kNotRegular, "a symbolic link or no regular file stands at its name");
    default: return verdict(JOURNAL::kUnreadable, "its name cannot be looked at");
  }
  int why = 0;
  o.f = vzos::open_own_file(name.c_str(), "rb", &why);
  if (!o.f) {
    if (why == vzos::kOpenMissing) return verdict(JOURNAL::kNoJournal);
    if (why == vzos::kOpenNotRegular)
      return verdict(JOURNAL::kNotRegular, "a symbolic link or no regular file stands at its name");
    return verdict(JOURNAL::kUnreadable, "it cannot be opened");
  }
  o.size = vzos::raw_size(o.f);
  if (o.size < 0) return verdict(JOURNAL::kUnreadable, "its length cannot be read");
  U8 h[jfmt::kHeaderBytes];
  bool whole = o.size >= jfmt::kHeaderBytes;
  if (whole && vzos::read_at(o.f, 0, h, sizeof h, vzos::kRaw) != VZ_RESULT::kOk)
    return verdict(JOURNAL::kUnreadable, "its header cannot be read");
  bool sound = whole && std::memcmp(h, jfmt::kMagic, sizeof jfmt::kMagic) == 0;
  if (sound) {
    o.salt = load_u32(h + jfmt::kSalt);
    sound = fnv(seed_of(o.salt), h, jfmt::kHeaderSum) == load_u64(h + jfmt::kHeaderSum);
  }
  // Invariant 1: a header that never checked was never synced, and the
  // file was not written after it; records behind it prove it was.
  if (!sound)
    return o.size <= jfmt::kHeaderBytes
               ? verdict(JOURNAL::kUnfinished)
               : verdict(JOURNAL::kDamaged, "its header does not check");
  U8 id[jfmt::kHeaderBytes] = {};
  if (!copy_identity(data, id)) return verdict(JOURNAL::kUnreadable, "the file's header cannot be read");
  if (std::memcmp(id + jfmt::kClassId, h + jfmt::kClassId, 16) != 0 ||
      std::memcmp(id + jfmt::kHeaderSize, h + jfmt::kHeaderSize, 8) != 0)
    return verdict(JOURNAL::kForeign,
                   "it is another file's (creation stamp, class or page layout differ)");
  uint64_t len = load_u64(h + jfmt::kOldLength);
  if (len > (static_cast<uint64_t>(1) << 62) || load_u32(h + jfmt::kPageSize) == 0)
    return verdict(JOURNAL::kDamaged, "its header holds an impossible length");
  o.old_length = static_cast<int64_t>(len);
  o.gen = load_u32(h + jfmt::kGeneration);
  const U8* a = h + jfmt::kSlotA;
  const U8* b = a + jfmt::kSlotBytes;
  bool a_ok = slot_checks(a, o.salt), b_ok = slot_checks(b, o.salt);
  if (!a_ok && !b_ok) return verdict(JOURNAL::kDamaged, "neither of its sync slots checks");
  const U8* slot = !b_ok || (a_ok && load_u32(a) > load_u32(b)) ? a : b;
  o.claimed = load_u32(slot + jfmt::kSlotCount);
  return verdict(JOURNAL::kHot);
}

// Walks the records: counts the sound ones into r (and, with apply, writes
// them into it). kHot, or the verdict that refuses the journal.
JOURNAL::VERDICT walk(const OPENED& o, REPORT& r, FILE* apply) {
  int64_t at = jfmt::kHeaderBytes;
  std::vector<U8> bytes;
  U32 seen = 0;
  r.records = 0;
  r.claimed = o.claimed;
  r.group.clear();
  r.group_id = 0;
  r.group_final = false;
  for (;; ++seen) {
    const bool claimed = seen < o.claimed;
    auto torn = [&](const char* what) {
      if (!claimed) return JOURNAL::kHot;  // the tail ends here
      r.why = "record " + std::to_string(seen + 1) + " of the " + std::to_string(o.claimed) +
              " synced ones " + what;
      return JOURNAL::kDamaged;
    };
    if (at + jfmt::kRecBytes > o.size) return torn("is missing");
    U8 h[jfmt::kRecBytes];
    if (vzos::read_at(o.f, at, h, sizeof h, vzos::kRaw) != VZ_RESULT::kOk) {
      r.why = "record " + std::to_string(seen + 1) + " cannot be read";
      return JOURNAL::kUnreadable;
    }
    uint64_t offset = load_u64(h + jfmt::kRecOffset);
    U32 length = load_u32(h + jfmt::kRecLength);
    bool mark = offset == jfmt::kMarkOffset;
    // Outside input: a record must fit the journal and the old file.
    if (length == 0 || length > (mark ? kMaxMark : kMaxBlock) || at + jfmt::kRecBytes + length > o.size ||
        (mark ? length <= static_cast<U32>(jfmt::kMarkName) : offset + length > static_cast<uint64_t>(o.old_length)))
      return torn("does not check");
    bytes.resize(length);
    if (vzos::read_at(o.f, at + jfmt::kRecBytes, bytes.data(), length, vzos::kRaw) != VZ_RESULT::kOk) {
      r.why = "record " + std::to_string(seen + 1) + " cannot be read";
      return JOURNAL::kUnreadable;
    }
    uint64_t sum = fnv(fnv(seed_of(o.salt), h, jfmt::kRecSum), bytes.data(), length);
    if (sum != load_u64(h + jfmt::kRecSum)) return torn("does not check");
    at += jfmt::kRecBytes + length;
    if (mark) {
      r.group_id = load_u64(bytes.data() + jfmt::kMarkId);
      r.group_final = bytes[jfmt::kMarkFinal] != 0;
      r.group.assign(reinterpret_cast<const char*>(bytes.data()) + jfmt::kMarkName,
                     length - jfmt::kMarkName);
      continue;
    }
    if (apply && vzos::write_at(apply, static_cast<int64_t>(offset), bytes.data(), length, vzos::kRaw) !=
                     VZ_RESULT::kOk) {
      r.why = "the file cannot be written";
      return JOURNAL::kUnreadable;
    }
    ++r.records;
  }
}

// The whole look at one journal (without following a group mark).
REPORT look(const std::string& name, FILE* data, OPENED& o) {
  REPORT r = open_journal(name, data, o);
  if (r.verdict != JOURNAL::kHot) return r;
  r.verdict = walk(o, r, nullptr);
  return r;
}

// Writes a journal's sound records back, restores the old length and
// syncs the file; the journal is then deleted. kIoError when any step
// failed (the journal stays).
VZ_RESULT apply_journal(const std::string& name, FILE* data, std::vector<U32>* kept = nullptr) {
  bool ok;
  U32 gen = 0;
  {
    OPENED o;
    REPORT r = open_journal(name, data, o);
    ok = r.verdict == JOURNAL::kHot && walk(o, r, data) == JOURNAL::kHot &&
         vzos::set_length(data, o.old_length, vzos::kRaw) == VZ_RESULT::kOk && vzos::sync(data) == 0;
    gen = o.gen;
  }
  if (!ok) return VZ_RESULT::kIoError;
  // A reader of the crashed file may read through it: retired, not deleted.
  std::vector<U32> present;
  if (!kept) present = numbered_present(name);
  if (retire(name, data, gen, kept ? *kept : present, nullptr) != VZ_RESULT::kOk ||
      vzos::sync_dir_of(name.c_str()) != 0)
    return VZ_RESULT::kIoError;
  return VZ_RESULT::kOk;
}

std::string refusal_words(const std::string& name, const REPORT& r) {
  return "refused the journal " + name + ": " + (r.why.empty() ? "it cannot be read" : r.why) +
         "; the file and the journal are left as they are";
}

}  // namespace

// ---- names and inspection ------------------------------------------------------------

VZ_RESULT JOURNAL::refusal_of(VERDICT v) {
  switch (v) {
    case kForeign: return VZ_RESULT::kForeign;
    case kDamaged: return VZ_RESULT::kDamaged;
    case kNotRegular: return VZ_RESULT::kNotRegular;
    default: return VZ_RESULT::kIoError;
  }
}

int journal_file::page_error(VZ_RESULT r, int failed) {
  switch (r) {
    case VZ_RESULT::kOk: return 0;
    case VZ_RESULT::kForeign: return vzerr::kPageJournalForeign;
    case VZ_RESULT::kDamaged: return vzerr::kPageJournalDamaged;
    case VZ_RESULT::kNotRegular: return vzerr::kPageJournalNotFile;
    default: return failed;
  }
}

JOURNAL::JOURNAL()
    : data_(nullptr), journal_(nullptr), old_length_(0), end_(0), header_size_(0),
      page_size_(0), salt_(0), written_(0), synced_(0), claimed_(0), sequence_(0),
      gen_(0), next_gen_(1), failed_(false), cover_next_(0), ahead_(0), made_at_(0), quiet_(true) {}

JOURNAL::~JOURNAL() { detach(); }

namespace {
std::string side_name(const char* data_name, const char* ext) {
  std::string full = vzos::real_path(data_name);
  if (full.empty()) return full;
  size_t slash = full.rfind('/');
  return full.substr(0, slash + 1) + "." + full.substr(slash + 1) + ext;
}
}  // namespace

std::string JOURNAL::name_of(const char* data_name) { return side_name(data_name, ".vzj"); }

std::string JOURNAL::group_name_of(const char* data_name) { return side_name(data_name, ".vzg"); }

std::string JOURNAL::numbered_name(const std::string& journal_name, U32 gen) {
  return journal_name + "." + std::to_string(gen);
}

std::vector<U32> JOURNAL::numbered_of(const std::string& journal_name) {
  return numbered_present(journal_name);
}

JOURNAL::REPORT JOURNAL::inspect(const std::string& journal_name, FILE* data) {
  if (journal_name.empty()) return REPORT();
  REPORT r;
  {
    OPENED o;
    r = look(journal_name, data, o);
  }
  if (r.verdict != kHot || r.group.empty()) return r;
  // Invariant 6: a final mark whose group journal is gone belongs to a
  // commit that completed; a start mark without it, to one whose group
  // journal was never synced (the file rolls back on its own).
  uint64_t id = 0;
  std::vector<group_journal::MEMBER> members;
  std::string why;
  const VZ_RESULT g = group_journal::read(r.group, &id, &members, &why);
  // (Nor was one that does not check, or a link or other thing at its
  // name, beside a start mark only.)
  if (g == VZ_RESULT::kMissing || (g == VZ_RESULT::kOk && id != r.group_id) ||
      ((g == VZ_RESULT::kDamaged || g == VZ_RESULT::kNotRegular) && !r.group_final)) {
    if (r.group_final) r.verdict = kCommitted;
    r.group.clear();
    return r;
  }
  if (g == VZ_RESULT::kNotRegular)
    return verdict(kNotRegular, "its group journal " + r.group + " is a symbolic link or no regular file");
  if (g == VZ_RESULT::kIoError) return verdict(kUnreadable, "its group journal " + r.group + " cannot be read");
  bool listed = false;
  for (const group_journal::MEMBER& m : members) listed = listed || m.journal == journal_name;
  if (g != VZ_RESULT::kOk || !listed)
    return verdict(kDamaged, "its group journal " + r.group +
                                 (g != VZ_RESULT::kOk ? " is damaged: " + why : " does not name it"));
  return r;
}

// ---- recovery ---------------------------------------------------------------------

namespace {
// The group journal a first member's journal name goes with.
std::string group_beside(const std::string& journal_name) {
  const std::string ext = ".vzj";
  if (journal_name.size() < ext.size() ||
      journal_name.compare(journal_name.size() - ext.size(), ext.size(), ext) != 0)
    return std::string();
  return journal_name.substr(0, journal_name.size() - ext.size()) + ".vzg";
}

// Recovers every member of the group journal group that did not commit,
// each by its own journal's rule (a marked or unmarked hot journal rolls
// back, a committed or unfinished one goes), all checked (their data
// files locked) before any is written; then deletes the group journal.
// mine is the verdict of data's own journal. Result as recover.
VZ_RESULT recover_group(const std::string& group, const std::string& journal_name, FILE* data,
                        JOURNAL::VERDICT mine, std::string* said, bool* rolled_back) {
  uint64_t id = 0;
  std::vector<group_journal::MEMBER> members;
  std::string why;
  if (group_journal::read(group, &id, &members, &why) != VZ_RESULT::kOk) {
    *said = "the group journal " + group + " cannot be read: nothing rolled back";
    return VZ_RESULT::kIoError;
  }
  struct HELD {
    FILE* f = nullptr;
    bool own = false;
    JOURNAL::VERDICT v = JOURNAL::kNoJournal;
  };
  std::vector<HELD> held(members.size());
  auto release = [&]() {
    for (HELD& h : held)
      if (h.f && !h.own) vzos::fclose(h.f);
  };
  for (size_t i = 0; i < members.size(); ++i) {
    const group_journal::MEMBER& m = members[i];
    HELD& h = held[i];
    if (m.journal == journal_name) {
      h.f = data;
      h.own = true;
      h.v = mine;
      continue;
    }
    if (vzos::own_kind(m.journal.c_str()) == vzos::kPathMissing) continue;  // rolled back already
    int failure = 0;
    h.f = vzos::open_file(m.data.c_str(), "rb+", true, &failure);
    if (!h.f) {
      release();
      *said = "the group member " + m.data +
              (failure == vzos::kOpenLocked ? " is held by a writer" : " cannot be opened") +
              ": nothing of the group rolled back";
      return failure == vzos::kOpenLocked ? VZ_RESULT::kBusy : VZ_RESULT::kIoError;
    }
    JOURNAL::REPORT r = JOURNAL::inspect(m.journal, h.f);
    h.v = r.verdict;
    if (r.verdict > JOURNAL::kCommitted) {
      release();
      *said = "the group member " + m.data + ": " + refusal_words(m.journal, r) +
              "; nothing of the group rolled back";
      return JOURNAL::refusal_of(r.verdict);
    }
  }
  bool ok = true;
  U32 rolled = 0;
  for (size_t i = 0; i < members.size() && ok; ++i) {
    if (!held[i].f) continue;
    if (held[i].v == JOURNAL::kHot) {
      ok = apply_journal(members[i].journal, held[i].f) == VZ_RESULT::kOk;
      ++rolled;
    } else if (held[i].v != JOURNAL::kNoJournal) {
      ok = remove_durably(members[i].journal) == VZ_RESULT::kOk;
    }
  }
  release();
  if (!ok || remove_durably(group) != VZ_RESULT::kOk) {
    *said = "the group of " + std::to_string(members.size()) +
            " files could not be rolled back whole (a read or write failed): the journals that "
            "are left and the group journal " + group + " stay for the next try";
    return VZ_RESULT::kIoError;
  }
  *said = "rolled back the group of " + std::to_string(members.size()) + " files (";
  for (size_t i = 0; i < members.size(); ++i) *said += (i ? ", " : "") + members[i].data;
  *said += ") from the group journal " + group + ": every one is at its last commit";
  *rolled_back = rolled > 0;
  return VZ_RESULT::kOk;
}
}  // namespace

VZ_RESULT JOURNAL::recover(const std::string& journal_name, FILE* data, std::string* said,
                           bool* rolled_back) {
  std::string words;
  bool rolled = false;
  if (!said) said = &words;
  if (!rolled_back) rolled_back = &rolled;
  said->clear();
  *rolled_back = false;
  REPORT r = inspect(journal_name, data);
  if (r.verdict > kCommitted) {
    *said = refusal_words(journal_name, r);
    return JOURNAL::refusal_of(r.verdict);
  }
  // A group that did not commit: by the mark, or, for its first member,
  // by the group journal beside it (its members perhaps not yet marked).
  if (r.verdict == kHot && !r.group.empty())
    return recover_group(r.group, journal_name, data, r.verdict, said, rolled_back);
  const std::string beside = group_beside(journal_name);
  if (r.verdict != kCommitted && !beside.empty() && vzos::own_kind(beside.c_str()) != vzos::kPathMissing) {
    uint64_t id = 0;
    std::vector<group_journal::MEMBER> members;
    std::string why;
    const VZ_RESULT g = group_journal::read(beside, &id, &members, &why);
    if (g == VZ_RESULT::kOk && !members.empty() && members[0].journal == journal_name)
      return recover_group(beside, journal_name, data, r.verdict, said, rolled_back);
    // One that does not check was never synced (invariant 5: no member
    // was marked with it): a torn start of a group commit.
    if (g == VZ_RESULT::kDamaged && remove_durably(beside) != VZ_RESULT::kOk) {
      *said = "the torn group journal " + beside + " cannot be removed";
      return VZ_RESULT::kIoError;
    }
  }
  switch (r.verdict) {
    case kNoJournal: return VZ_RESULT::kOk;
    case kUnfinished:
    case kCommitted:
      if (remove_durably(journal_name) != VZ_RESULT::kOk) {
        *said = "the journal " + journal_name + " cannot be removed";
        return VZ_RESULT::kIoError;
      }
      *said = r.verdict == kUnfinished
                  ? "removed the journal " + journal_name +
                        ", a start that was never synced (the file was not written after it): "
                        "the file is at its last commit"
                  : "removed the journal " + journal_name +
                        " of a group commit that completed: the file is at its last commit";
      return VZ_RESULT::kOk;
    default: break;
  }
  if (apply_journal(journal_name, data) != VZ_RESULT::kOk) {
    *said = "the journal " + journal_name +
            " could not be rolled back whole (a read or write failed): it stays for the next try";
    return VZ_RESULT::kIoError;
  }
  *said = "rolled back " + std::to_string(r.records) + " block" + (r.records == 1 ? "" : "s") +
          " from the journal " + journal_name + ": the file is at its last commit";
  *rolled_back = true;
  return VZ_RESULT::kOk;
}

// ---- the journal of an open file ------------------------------------------------------

void JOURNAL::attach(FILE* data, const std::string& journal_name, U32 header_size,
                     U32 page_size) {
  detach();
  data_ = data;
  name_ = journal_name;
  header_size_ = header_size;
  page_size_ = page_size ? page_size : 1;
  vzos::set_write_guard(data_, this);
  // Numbered journals left for readers: those no reader needs go, and the
  // next generation follows the newest (invariant 8).
  kept_ = numbered_present(name_);
  if (vzos::hold_range(data_, reader_lock::kGate) == 0) {
    prune(name_, data_, kept_,
          vzos::range_holder(data_, reader_lock::kFirst, reader_lock::kLast) != -1);
    vzos::unshare_range(data_, reader_lock::kGate);
  }
  next_gen_ = kept_.empty() ? 1 : kept_.back() + 1;
}

void JOURNAL::detach() {
  if (data_) vzos::set_write_guard(data_, nullptr);
  // Numbered journals no reader needs any more go with the writer.
  if (data_ && !kept_.empty() && vzos::hold_range(data_, reader_lock::kGate) == 0) {
    prune(name_, data_, kept_, vzos::range_holder(data_, reader_lock::kFirst, reader_lock::kLast) != -1);
    vzos::unshare_range(data_, reader_lock::kGate);
  }
  kept_.clear();
  data_ = nullptr;
  if (journal_) vzos::fclose(journal_);
  journal_ = nullptr;
  failed_ = false;
  done_.clear();
}

JOURNAL::STATE JOURNAL::state() const {
  if (!data_) return kDetached;
  if (failed_) return kFailed;
  return journal_ ? kBegun : kClean;
}

// With a 130-byte header and 4096-byte pages, block 3 starts at 130 + 2 * 4096 = 8322. The cast
// makes the product 64 bits wide, so large files do not wrap.
int64_t JOURNAL::block_start(U32 block) const {
  return block == 0 ? 0 : header_size_ + static_cast<int64_t>(block - 1) * page_size_;
}

VZ_RESULT JOURNAL::begin() {
  old_length_ = vzos::raw_size(data_);
  U8 h[jfmt::kHeaderBytes] = {};
  if (old_length_ < 0 || !copy_identity(data_, h)) return failure(VZ_RESULT::kIoError);
  // Invariant 7: never through whatever another user put at the name.
  int why = 0;
  journal_ = vzos::create_own_file(name_.c_str(), &why);
  if (!journal_) return failure(why == vzos::kOpenNotRegular ? VZ_RESULT::kNotRegular : VZ_RESULT::kIoError);
  made_at_ = vzos::steady_ns();
  quiet_ = false;
  salt_ = random_source()();
  std::memcpy(h, jfmt::kMagic, sizeof jfmt::kMagic);
  store_u64(h + jfmt::kOldLength, static_cast<uint64_t>(old_length_));
  store_u32(h + jfmt::kHeaderSize, header_size_);
  store_u32(h + jfmt::kPageSize, page_size_);
  store_u32(h + jfmt::kSalt, salt_);
  gen_ = next_gen_;
  store_u32(h + jfmt::kGeneration, gen_);
  store_u64(h + jfmt::kHeaderSum, fnv(seed_of(salt_), h, jfmt::kHeaderSum));
  sequence_ = 1;
  seal_slot(h + jfmt::kSlotA, salt_, 1, 0);
  seal_slot(h + jfmt::kSlotA + jfmt::kSlotBytes, salt_, 0, 0);
  end_ = jfmt::kHeaderBytes;
  written_ = synced_ = claimed_ = 0;
  // Invariant 1: synced with its directory entry before the file changes
  // at all (even pages that are only appended need the old length back).
  if (vzos::write_at(journal_, 0, h, sizeof h, vzos::kRaw) != VZ_RESULT::kOk || vzos::sync(journal_) != 0 ||
      vzos::sync_dir_of(name_.c_str()) != 0) {
    vzos::fclose(journal_);
    journal_ = nullptr;
    vzos::remove(name_.c_str());
    return failure(VZ_RESULT::kIoError);
  }
  int64_t blocks = old_length_ <= header_size_
                       ? 1
                       : 1 + (old_length_ - header_size_ + page_size_ - 1) / page_size_;
  done_.assign(static_cast<size_t>(blocks), false);
  cover_next_ = ahead_ = 0;
  return VZ_RESULT::kOk;
}

// Invariant 3: the claim goes out with the next records, in their sync.
VZ_RESULT JOURNAL::write_claim() {
  if (synced_ <= claimed_) return VZ_RESULT::kOk;
  U32 seq = sequence_ + 1;
  U8 slot[jfmt::kSlotBytes];
  seal_slot(slot, salt_, seq, synced_);
  int64_t at = jfmt::kSlotA + static_cast<int64_t>(seq & 1 ? 0 : jfmt::kSlotBytes);
  if (vzos::write_at(journal_, at, slot, sizeof slot, vzos::kRaw) != VZ_RESULT::kOk)
    return failure(VZ_RESULT::kIoError);
  sequence_ = seq;
  claimed_ = synced_;
  return VZ_RESULT::kOk;
}

VZ_RESULT JOURNAL::sync_journal() {
  if (vzos::sync(journal_) != 0) return failure(VZ_RESULT::kIoError);
  synced_ = written_;
  return VZ_RESULT::kOk;
}

namespace {
// A batch of records is written with one call when it reaches this size.
constexpr size_t kMaxBatch = 1 << 20;
// Blocks covered ahead of a run of pages that leave the buffer in page
// order: the first window, its growth and its most bytes.
constexpr U32 kFirstAhead = 16;
constexpr U32 kAheadGrowth = 4;
constexpr int64_t kMaxAheadBytes = 1 << 20;
}  // namespace

VZ_RESULT JOURNAL::add_blocks(std::vector<U32>& blocks) {
  std::sort(blocks.begin(), blocks.end());
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  // Blocks appended since the commit, or journaled already, need nothing.
  size_t keep = 0;
  for (U32 b : blocks)
    if (b < done_.size() && !done_[b] && block_start(b) < old_length_) blocks[keep++] = b;
  blocks.resize(keep);
  auto end_of = [&](U32 b) {
    int64_t e = b == 0 ? header_size_ : block_start(b) + page_size_;
    return e > old_length_ ? old_length_ : e;
  };
  std::vector<U8> batch, old;
  size_t batch_first = 0;  // index in blocks of the batch's first record
  auto write_batch = [&](size_t upto) {
    if (batch.empty()) return true;
    if (vzos::write_at(journal_, end_, batch.data(), batch.size(), vzos::kRaw) != VZ_RESULT::kOk)
      return failed_ = true, false;
    end_ += static_cast<int64_t>(batch.size());
    for (size_t i = batch_first; i < upto; ++i) done_[blocks[i]] = true;
    written_ += static_cast<U32>(upto - batch_first);
    batch.clear();
    batch_first = upto;
    return true;
  };
  for (size_t i = 0; i < blocks.size();) {
    // A run of blocks whose old bytes lie back to back: one read.
    size_t k = 1;
    while (i + k < blocks.size() && block_start(blocks[i + k]) == end_of(blocks[i + k - 1]) &&
           end_of(blocks[i + k]) - block_start(blocks[i]) <= static_cast<int64_t>(kMaxBatch))
      ++k;
    int64_t run_start = block_start(blocks[i]);
    old.resize(static_cast<size_t>(end_of(blocks[i + k - 1]) - run_start));
    if (vzos::read_at(data_, run_start, old.data(), old.size(), vzos::kRaw) != VZ_RESULT::kOk)
      return failure(VZ_RESULT::kIoError);
    for (size_t j = i; j < i + k; ++j) {
      int64_t start = block_start(blocks[j]);
      U32 length = static_cast<U32>(end_of(blocks[j]) - start);
      size_t at = batch.size();
      batch.resize(at + jfmt::kRecBytes + length);
      U8* rec = batch.data() + at;
      std::memcpy(rec + jfmt::kRecBytes, old.data() + (start - run_start), length);
      store_u64(rec + jfmt::kRecOffset, static_cast<uint64_t>(start));
      store_u32(rec + jfmt::kRecLength, length);
      store_u64(rec + jfmt::kRecSum,
                fnv(fnv(seed_of(salt_), rec, jfmt::kRecSum), rec + jfmt::kRecBytes, length));
      if (batch.size() >= kMaxBatch && !write_batch(j + 1)) return VZ_RESULT::kIoError;
    }
    i += k;
  }
  return write_batch(blocks.size()) ? VZ_RESULT::kOk : VZ_RESULT::kIoError;
}

VZ_RESULT JOURNAL::ensure_begun() {
  if (!data_ || failed_) return VZ_RESULT::kBadArgument;
  return journal_ ? VZ_RESULT::kOk : begin();
}

VZ_RESULT JOURNAL::cover(const std::vector<U32>& blocks) {
  if (!data_) return VZ_RESULT::kOk;
  if (failed_) return VZ_RESULT::kBadArgument;
  if (!journal_) {
    const VZ_RESULT begun = begin();
    if (begun != VZ_RESULT::kOk) return begun;
  }
  int64_t before = end_;
  VZ_RESULT r = write_claim();
  std::vector<U32> list(blocks);
  if (r == VZ_RESULT::kOk) r = add_blocks(list);
  if (r != VZ_RESULT::kOk || end_ == before) return r;
  return sync_journal();
}

bool JOURNAL::blocks_of(int64_t offset, int64_t n, U32* first, U32* last) const {
  int64_t end = n < 0 ? old_length_ : offset + n;
  if (end > old_length_) end = old_length_;
  if (offset >= end) return false;
  auto block_of = [&](int64_t at) -> U32 {
    return at < header_size_ ? 0 : static_cast<U32>(1 + (at - header_size_) / page_size_);
  };
  *first = block_of(offset);
  *last = block_of(end - 1);
  return true;
}

bool JOURNAL::journaled(U32 first, U32 last) const {
  for (U32 b = first; b <= last; ++b)
    if (b < done_.size() && !done_[b]) return false;
  return true;
}

bool JOURNAL::would_allow(int64_t offset, int64_t n) const {
  if (!data_) return true;
  if (failed_ || !journal_ || offset < 0) return false;
  U32 first, last;
  return !blocks_of(offset, n, &first, &last) || journaled(first, last);
}

bool JOURNAL::before_write(int64_t offset, int64_t n) {
  if (!data_) return true;
  if (failed_ || (!journal_ && begin() != VZ_RESULT::kOk)) return false;
  if (offset < 0) return false;
  U32 first, last;
  if (!blocks_of(offset, n, &first, &last)) return true;
  if (!quiet_) keep_quiet();
  if (journaled(first, last)) return true;
  if (write_claim() != VZ_RESULT::kOk) return false;
  // This write needs a sync anyway: the blocks that will follow share it.
  std::vector<U32> list;
  if (pending_) pending_(list);
  list.push_back(0);
  for (U32 b = first; b <= last; ++b) list.push_back(b);
  // Pages leaving in page order (a rewrite from front to back) would each
  // find the next one uncovered: once a write begins right behind what the
  // last sync covered, the blocks ahead of it are covered too, a window
  // that grows while the run goes on.
  ahead_ = cover_next_ != 0 && first == cover_next_ ? (ahead_ ? ahead_ * kAheadGrowth : kFirstAhead) : 0;
  if (ahead_ > 0) {
    const U32 most = static_cast<U32>(std::max<int64_t>(1, kMaxAheadBytes / page_size_));
    if (ahead_ > most) ahead_ = most;
    for (U32 b = last + 1; b <= last + ahead_ && b < done_.size(); ++b) list.push_back(b);
  }
  U32 highest = 0;
  for (U32 b : list)
    if (b < done_.size() && b > highest) highest = b;
  if (add_blocks(list) != VZ_RESULT::kOk) return false;
  cover_next_ = highest + 1;
  return sync_journal() == VZ_RESULT::kOk;
}

void JOURNAL::keep_quiet() {
  // A reader registering after this look finds the journal at its first
  // look, made after its registration.
  if (vzos::range_holder(data_, reader_lock::kFirst, reader_lock::kLast) != -1)
    vzos::sleep_until_steady(made_at_ + reader_lock::kQuietNs);
  quiet_ = true;
}

VZ_RESULT JOURNAL::sync_data() {
  if (!data_) return VZ_RESULT::kOk;
  if (failed_) return VZ_RESULT::kBadArgument;
  if (vzos::sync(data_) != 0) return failure(VZ_RESULT::kIoError);
  return VZ_RESULT::kOk;
}

VZ_RESULT JOURNAL::mark_group(const std::string& group_name, uint64_t group_id, bool final) {
  if (!journal_ || failed_ || group_name.size() + jfmt::kMarkName > kMaxMark)
    return failure(VZ_RESULT::kBadArgument);
  const VZ_RESULT claim = write_claim();
  if (claim != VZ_RESULT::kOk) return claim;
  U32 length = static_cast<U32>(jfmt::kMarkName + group_name.size());
  std::vector<U8> rec(jfmt::kRecBytes + length);
  store_u64(rec.data() + jfmt::kRecOffset, jfmt::kMarkOffset);
  store_u32(rec.data() + jfmt::kRecLength, length);
  store_u64(rec.data() + jfmt::kRecBytes + jfmt::kMarkId, group_id);
  rec[jfmt::kRecBytes + jfmt::kMarkFinal] = final ? 1 : 0;
  std::memcpy(rec.data() + jfmt::kRecBytes + jfmt::kMarkName, group_name.data(), group_name.size());
  store_u64(rec.data() + jfmt::kRecSum, fnv(fnv(seed_of(salt_), rec.data(), jfmt::kRecSum),
                                            rec.data() + jfmt::kRecBytes, length));
  if (vzos::write_at(journal_, end_, rec.data(), rec.size(), vzos::kRaw) != VZ_RESULT::kOk)
    return failure(VZ_RESULT::kIoError);
  end_ += static_cast<int64_t>(rec.size());
  ++written_;
  return sync_journal();
}

VZ_RESULT JOURNAL::commit(bool data_synced, bool sync_dir) {
  if (!data_) return VZ_RESULT::kOk;
  if (failed_) return VZ_RESULT::kBadArgument;
  if (!journal_) return VZ_RESULT::kOk;
  if (!data_synced && vzos::sync(data_) != 0) return failure(VZ_RESULT::kIoError);
  vzos::fclose(journal_);
  journal_ = nullptr;
  done_.clear();
  // Invariant 4: the deletion (or retirement) is the commit point.
  // A member of a committed group may leave its marked journal: the next
  // begin replaces it, and recovery deletes it unused.
  if (retire_hot() != VZ_RESULT::kOk && sync_dir) return failure(VZ_RESULT::kIoError);
  if (sync_dir && vzos::sync_dir_of(name_.c_str()) != 0) return failure(VZ_RESULT::kIoError);
  return VZ_RESULT::kOk;
}

VZ_RESULT JOURNAL::abandon() {
  if (!data_) return VZ_RESULT::kOk;
  if (failed_) return VZ_RESULT::kBadArgument;  // the journal stays for the next open
  if (!journal_) return VZ_RESULT::kOk;
  vzos::fclose(journal_);
  journal_ = nullptr;
  done_.clear();
  if (apply_journal(name_, data_, &kept_) != VZ_RESULT::kOk) return failure(VZ_RESULT::kIoError);
  next_gen_ = kept_.empty() ? 1 : kept_.back() + 1;
  return VZ_RESULT::kOk;
}

VZ_RESULT JOURNAL::retire_hot() {
  bool kept = false;
  const VZ_RESULT r = retire(name_, data_, gen_, kept_, &kept);
  next_gen_ = kept_.empty() ? 1 : kept_.back() + 1;
  return r;
}

// ---- the group journal ---------------------------------------------------------------

uint64_t group_journal::new_id() {
  uint64_t id = 0;
  while (id == 0) id = static_cast<uint64_t>(random_source()()) << 32 | random_source()();
  return id;
}

namespace {
void put_text(std::vector<U8>& out, const std::string& s) {
  U8 n[2];
  store_u16(n, static_cast<U16>(s.size()));
  out.insert(out.end(), n, n + 2);
  out.insert(out.end(), s.begin(), s.end());
}
bool take_text(const std::vector<U8>& in, size_t& at, size_t end, std::string& s) {
  if (at + 2 > end) return false;
  size_t n = load_u16(&in[at]);
  at += 2;
  if (at + n > end) return false;
  s.assign(reinterpret_cast<const char*>(&in[at]), n);
  at += n;
  return true;
}
}  // namespace

VZ_RESULT group_journal::write(const std::string& name, uint64_t id, const std::vector<MEMBER>& members) {
  std::vector<U8> g(gfmt::kFirst, 0);
  std::memcpy(g.data(), gfmt::kMagic, sizeof gfmt::kMagic);
  store_u64(&g[gfmt::kId], id);
  store_u32(&g[gfmt::kMembers], static_cast<U32>(members.size()));
  for (const MEMBER& m : members) {
    if (m.data.size() > 0xFFFF || m.journal.size() > 0xFFFF) return VZ_RESULT::kIoError;
    put_text(g, m.data);
    put_text(g, m.journal);
  }
  U8 sum[gfmt::kSumBytes];
  store_u64(sum, fnv(seed_of(static_cast<U32>(id)), g.data(), g.size()));
  g.insert(g.end(), sum, sum + sizeof sum);
  int why = 0;
  FILE* f = vzos::create_own_file(name.c_str(), &why);
  if (!f) return why == vzos::kOpenNotRegular ? VZ_RESULT::kNotRegular : VZ_RESULT::kIoError;
  bool ok = vzos::write_at(f, 0, g.data(), g.size(), vzos::kRaw) == VZ_RESULT::kOk && vzos::sync(f) == 0;
  if (vzos::fclose(f) != 0) ok = false;
  if (ok && vzos::sync_dir_of(name.c_str()) == 0) return VZ_RESULT::kOk;
  vzos::remove(name.c_str());
  return VZ_RESULT::kIoError;
}

VZ_RESULT group_journal::read(const std::string& name, uint64_t* id, std::vector<MEMBER>* members,
                              std::string* why) {
  switch (vzos::own_kind(name.c_str())) {
    case vzos::kPathMissing: return VZ_RESULT::kMissing;
    case vzos::kPathRegular: break;
    case vzos::kPathOther: return VZ_RESULT::kNotRegular;
    default: return VZ_RESULT::kIoError;
  }
  int failure = 0;
  FILE* f = vzos::open_own_file(name.c_str(), "rb", &failure);
  if (!f)
    return failure == vzos::kOpenMissing      ? VZ_RESULT::kMissing
           : failure == vzos::kOpenNotRegular ? VZ_RESULT::kNotRegular
                                              : VZ_RESULT::kIoError;
  int64_t size = vzos::raw_size(f);
  std::vector<U8> g;
  bool read_ok = size >= 0;
  if (read_ok && size >= gfmt::kFirst + gfmt::kSumBytes && size <= gfmt::kMaxBytes) {
    g.resize(static_cast<size_t>(size));
    read_ok = vzos::read_at(f, 0, g.data(), g.size(), vzos::kRaw) == VZ_RESULT::kOk;
  }
  vzos::fclose(f);
  if (!read_ok) return VZ_RESULT::kIoError;
  if (g.empty() || std::memcmp(g.data(), gfmt::kMagic, sizeof gfmt::kMagic) != 0) {
    *why = "it is too short or no group journal";
    return VZ_RESULT::kDamaged;
  }
  size_t end = g.size() - gfmt::kSumBytes;
  *id = load_u64(&g[gfmt::kId]);
  if (fnv(seed_of(static_cast<U32>(*id)), g.data(), end) != load_u64(&g[end])) {
    *why = "its checksum fails";
    return VZ_RESULT::kDamaged;
  }
  U32 count = load_u32(&g[gfmt::kMembers]);
  size_t at = gfmt::kFirst;
  members->clear();
  for (U32 i = 0; i < count; ++i) {
    MEMBER m;
    if (!take_text(g, at, end, m.data) || !take_text(g, at, end, m.journal)) {
      *why = "its member list is cut short";
      return VZ_RESULT::kDamaged;
    }
    members->push_back(m);
  }
  return VZ_RESULT::kOk;
}

// ---- reading for readers ---------------------------------------------------------------

VZ_RESULT journal_file::read_head(FILE* j, const U8* data_header, HEAD* head) {
  int64_t size = vzos::raw_size(j);
  if (size < 0) return VZ_RESULT::kIoError;
  if (size < jfmt::kHeaderBytes) return VZ_RESULT::kEndOfFile;
  U8 h[jfmt::kHeaderBytes];
  if (vzos::read_at(j, 0, h, sizeof h, vzos::kRaw) != VZ_RESULT::kOk) return VZ_RESULT::kIoError;
  // A header being written (invariant 1) is no header yet.
  if (std::memcmp(h, jfmt::kMagic, sizeof jfmt::kMagic) != 0) return VZ_RESULT::kEndOfFile;
  U32 salt = load_u32(h + jfmt::kSalt);
  if (fnv(seed_of(salt), h, jfmt::kHeaderSum) != load_u64(h + jfmt::kHeaderSum)) return VZ_RESULT::kEndOfFile;
  const U8* d = data_header;
  if (load_u32(h + jfmt::kClassId) != load_u32(d + base_fmt::kClassId) ||
      load_s16(h + jfmt::kTypeCode) != load_s16(d + base_fmt::kTypeCode) ||
      load_s32(h + jfmt::kCreatedDate) != load_s32(d + base_fmt::kCreatedDate) ||
      load_s32(h + jfmt::kCreatedTime) != load_s32(d + base_fmt::kCreatedTime) ||
      load_u32(h + jfmt::kHeaderSize) != load_u16(d + base_fmt::kHeaderSize) ||
      load_u32(h + jfmt::kPageSize) != load_u16(d + base_fmt::kPageSize))
    return VZ_RESULT::kForeign;
  uint64_t len = load_u64(h + jfmt::kOldLength);
  if (len > (static_cast<uint64_t>(1) << 62) || load_u32(h + jfmt::kPageSize) == 0) return VZ_RESULT::kForeign;
  head->gen = load_u32(h + jfmt::kGeneration);
  head->salt = salt;
  head->header_size = load_u32(h + jfmt::kHeaderSize);
  head->page_size = load_u32(h + jfmt::kPageSize);
  head->old_length = static_cast<int64_t>(len);
  return VZ_RESULT::kOk;
}

void journal_file::put_identity(const U8* d, U8* h, const IDENTITY_AT& at) {
  store_u32(h + at.class_id, load_u32(d + base_fmt::kClassId));
  store_s16(h + at.type_code, load_s16(d + base_fmt::kTypeCode));
  store_s32(h + at.created_date, load_s32(d + base_fmt::kCreatedDate));
  store_s32(h + at.created_time, load_s32(d + base_fmt::kCreatedTime));
  store_u32(h + at.header_size, load_u16(d + base_fmt::kHeaderSize));
  store_u32(h + at.page_size, load_u16(d + base_fmt::kPageSize));
}

VZ_RESULT journal_file::read_record(FILE* j, U32 salt, int64_t at, int64_t size, RECORD* r) {
  if (at + jfmt::kRecBytes > size) return VZ_RESULT::kEndOfFile;
  U8 h[jfmt::kRecBytes];
  if (vzos::read_at(j, at, h, sizeof h, vzos::kRaw) != VZ_RESULT::kOk) return VZ_RESULT::kIoError;
  uint64_t offset = load_u64(h + jfmt::kRecOffset);
  U32 length = load_u32(h + jfmt::kRecLength);
  bool mark = offset == jfmt::kMarkOffset;
  if (length == 0 || length > (mark ? kMaxMark : kMaxBlock) || at + jfmt::kRecBytes + length > size ||
      (mark && length <= static_cast<U32>(jfmt::kMarkName)))
    return VZ_RESULT::kEndOfFile;
  std::vector<U8> bytes(length);
  if (vzos::read_at(j, at + jfmt::kRecBytes, bytes.data(), length, vzos::kRaw) != VZ_RESULT::kOk)
    return VZ_RESULT::kIoError;
  if (fnv(fnv(seed_of(salt), h, jfmt::kRecSum), bytes.data(), length) != load_u64(h + jfmt::kRecSum))
    return VZ_RESULT::kEndOfFile;
  r->offset = offset;
  r->length = length;
  r->bytes_at = at + jfmt::kRecBytes;
  r->next = at + jfmt::kRecBytes + length;
  r->mark = mark;
  r->group_id = mark ? load_u64(bytes.data() + jfmt::kMarkId) : 0;
  r->group_final = mark && bytes[jfmt::kMarkFinal] != 0;
  r->group = mark ? std::string(reinterpret_cast<const char*>(bytes.data()) + jfmt::kMarkName,
                                length - jfmt::kMarkName)
                  : std::string();
  return VZ_RESULT::kOk;
}
