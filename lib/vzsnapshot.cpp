// SNAPSHOT: registering a reader, following the writer's journals and
// reading blocks as they were committed.
#include "vzsnapshot.h"

#include <cstring>
#include <new>

#include "vzbase.h"
#include "vzendian.h"
#include "vzerr.h"
#include "vzjournal.h"
#include "vzjournal_file.h"
#include "vzsystab.h"
#include "vzwal.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::JOURNAL;
using vz_detail::VZ_RESULT;

FILE* SNAPSHOT::open_view(FILE* data, const std::string& path, int* error) {
  int dummy = 0;
  if (!error) error = &dummy;
  *error = 0;
  if (!data) return nullptr;
  // A file with a write-ahead log is read through it (vzwal.h); without
  // one the gate stays held until the registration below.
  FILE* through_log = vzwal::WAL::open_reader(data, path, error);
  if (through_log != data) return through_log;
  struct GATE {
    FILE* f;
    ~GATE() { vzos::unshare_range(f, reader_lock::kGate); }
  } gate{data};
  SNAPSHOT* s = new (std::nothrow) SNAPSHOT();
  if (!s) return data;
  int number = s->begin(data, path);
  if (number < 0) {  // no snapshot to be had: the file as it is
    s->data_ = nullptr;
    delete s;
    return data;
  }
  if (number > 0) {
    s->data_ = nullptr;  // stays the caller's
    delete s;
    *error = number;
    return nullptr;
  }
  vzos::unshare_range(data, reader_lock::kGate);
  gate.f = nullptr;
  FILE* view = vzos::open_source(s);
  if (!view) {
    *error = vzerr::kPageStreamBuffer;
    return nullptr;  // the snapshot (and data with it) is gone
  }
  return view;
}

SNAPSHOT::~SNAPSHOT() {
  for (JOURNAL_IN& j : chain_)
    if (j.f) vzos::fclose(j.f);
  // Closing the data file's stream drops the registration with it.
  if (data_) vzos::fclose(data_);
}

int SNAPSHOT::begin(FILE* data, const std::string& path) {
  data_ = data;
  journal_ = JOURNAL::name_of(path.c_str());
  if (journal_.empty() || vzos::read_at(data, 0, header_, sizeof header_, vzos::kRaw) != VZ_RESULT::kOk ||
      load_u32(header_ + base_fmt::kMagic) != VZ_MAGIC)
    return -1;
  // Before any look at the journals, so no journal made or retired after
  // it goes unseen.
  size_t slash = journal_.rfind('/');
  names_.watch(journal_.c_str(), slash == std::string::npos ? journal_ : journal_.substr(slash + 1));
  header_size_ = load_u16(header_ + base_fmt::kHeaderSize);
  page_size_ = load_u16(header_ + base_fmt::kPageSize);
  // A layout the open refuses anyway is read as it is.
  if (page_size_ == 0 || header_size_ < sizeof header_) return -1;
  // A crashed writer's journal is used only when it is this file's and
  // sound, as a rollback would (the refusals are the writable open's).
  if (!vzos::locked_elsewhere(data)) {
    JOURNAL::VERDICT v = JOURNAL::inspect(journal_, data).verdict;
    if (v > JOURNAL::kCommitted)
      return journal_file::page_error(JOURNAL::refusal_of(v), vzerr::kPageHotJournal);
  }
  // While the gate is held shared no journal is retired: the generation
  // found and the registration agree (invariant 8).
  if (vzos::share_range(data, reader_lock::kGate, true) != 0) return -1;
  JOURNAL_IN hot;
  int found = open_journal(journal_, hot);
  bool start = false;
  if (found == 1) {
    // A journal marked with a group that committed holds the state before
    // that commit: the file is already past it.
    bool committed = group_committed(hot);
    start = !committed;
    at_hot_ = start;
    first_ = committed ? hot.gen + 1 : hot.gen;
  } else {
    std::vector<U32> kept = JOURNAL::numbered_of(journal_);
    first_ = kept.empty() ? 1 : kept.back() + 1;
  }
  bool registered = found >= 0 && vzos::share_range(data, reader_lock::of(first_)) == 0;
  vzos::unshare_range(data, reader_lock::kGate);
  if (!registered) {
    if (hot.f) vzos::fclose(hot.f);
    return found < 0 ? vzerr::kPageHotJournal : -1;
  }
  int64_t file_length = vzos::raw_size(data);
  bool ok = file_length >= 0;
  if (start) ok = add(hot) && ok;
  else if (hot.f) vzos::fclose(hot.f);
  if (!ok || !refresh()) return vzerr::kPageHotJournal;
  length_ = chain_.empty() ? file_length : chain_[0].old_length;
  return 0;
}

bool SNAPSHOT::group_committed(const JOURNAL_IN& j) {
  if (j.group.empty() || !j.group_final) return false;
  uint64_t id = 0;
  std::vector<group_journal::MEMBER> members;
  std::string why;
  const VZ_RESULT g = group_journal::read(j.group, &id, &members, &why);
  return g == VZ_RESULT::kMissing || (g == VZ_RESULT::kOk && id != j.group_id);
}

int SNAPSHOT::unchanged(FILE* stream) {
  int through_log = vzwal::WAL::reader_current(stream);
  if (through_log >= 0) return through_log;
  SNAPSHOT* s = dynamic_cast<SNAPSHOT*>(vzos::source_of_stream(stream));
  if (!s) return 1;
  // The commit the snapshot reads is over once the journal that began
  // after it (the first of the chain) is retired, or marked with a group
  // that committed.
  JOURNAL_IN hot;
  int found = s->open_journal(s->journal_, hot);
  if (found < 0) return 0;
  bool committed = false;
  if (found == 1) {
    committed = group_committed(hot);
    vzos::fclose(hot.f);
  }
  bool current;
  if (s->at_hot_) {
    current = found == 1 && hot.gen == s->first_ && hot.salt == s->chain_[0].salt && !committed;
  } else {
    // The journal of the generation after the commit read is not retired,
    // and the hot one (if any) is it, uncommitted, or the committed one
    // before it.
    current = !vzos::exists(JOURNAL::numbered_name(s->journal_, s->first_).c_str()) &&
              (found == 0 || (hot.gen == s->first_ && !committed) || (hot.gen + 1 == s->first_ && committed));
  }
  return current ? 1 : 0;
}

int SNAPSHOT::open_journal(const std::string& name, JOURNAL_IN& j) {
  int why = 0;
  FILE* f = vzos::open_own_file(name.c_str(), "rb", &why);
  if (!f) return why == vzos::kOpenMissing ? 0 : -1;
  journal_file::HEAD head;
  const VZ_RESULT h = journal_file::read_head(f, header_, &head);
  if (h != VZ_RESULT::kOk || !vzos::stream_id(f, &j.id)) {
    // A header not yet whole: a journal being begun, read as none.
    const bool begun = h == VZ_RESULT::kEndOfFile;
    if (begun && vzos::stream_id(f, &skipped_)) has_skipped_ = true;
    vzos::fclose(f);
    return begun ? 0 : -1;
  }
  j.f = f;
  j.gen = head.gen;
  j.salt = head.salt;
  j.old_length = head.old_length;
  j.next = journal_file::kFirstRecord;
  j.seen = 0;
  // The marks tell whether it belongs to a group commit.
  int64_t size = vzos::raw_size(f);
  journal_file::RECORD r;
  for (int64_t at = j.next; journal_file::read_record(f, j.salt, at, size, &r) == VZ_RESULT::kOk; at = r.next)
    if (r.mark) {
      j.group = r.group;
      j.group_id = r.group_id;
      j.group_final = r.group_final;
    }
  return 1;
}

bool SNAPSHOT::add(JOURNAL_IN& j) {
  chain_.push_back(j);
  j.f = nullptr;
  has_skipped_ = false;
  if (!scan(chain_.size() - 1)) return false;
  // A journal begins only after the one before it was retired: the
  // earlier ones are read to their ends once more and grow no more.
  for (size_t i = 0; i + 1 < chain_.size(); ++i) {
    if (chain_[i].final) continue;
    if (!scan(i)) return false;
    chain_[i].final = true;
  }
  return true;
}

bool SNAPSHOT::scan(size_t index) {
  JOURNAL_IN& j = chain_[index];
  int64_t size = vzos::raw_size(j.f);
  if (size < 0) return false;
  if (size == j.seen) return true;
  journal_file::RECORD r;
  for (;;) {
    const VZ_RESULT got = journal_file::read_record(j.f, j.salt, j.next, size, &r);
    if (got == VZ_RESULT::kIoError) return false;
    if (got != VZ_RESULT::kOk) break;
    j.next = r.next;
    if (r.mark) continue;
    // The earliest journal of the chain holds the block as this reader's
    // commit left it.
    auto it = places_.find(static_cast<int64_t>(r.offset));
    if (it == places_.end() || it->second.journal > index)
      places_[static_cast<int64_t>(r.offset)] = PLACE{index, r.bytes_at, r.length};
  }
  j.seen = size;
  return true;
}

bool SNAPSHOT::watches_names(FILE* stream) {
  SNAPSHOT* s = dynamic_cast<SNAPSHOT*>(vzos::source_of_stream(stream));
  return s && s->names_.watching();
}

bool SNAPSHOT::refresh() {
  // The journals held are followed through their streams.
  for (size_t i = 0; i < chain_.size(); ++i)
    if (!chain_[i].final && !scan(i)) return false;
  // A journal made or retired since the last look was made before the
  // writer changed the block just read from the file, so its event is
  // already queued, and if that was after the last ask, the block was
  // read at least kQuietNs after it (see the header). An unfinished hot
  // journal is looked at again as it grows, which no event tells.
  const bool forced = has_skipped_ || must_look_ || !names_.watching();
  const int64_t now = vzos::steady_ns();
  if (!forced && asked_ && now - asked_at_ < reader_lock::kQuietNs / 2) return true;
  asked_at_ = now;
  asked_ = true;
  bool look = names_.changed();
  if (!look && !forced) return true;
  must_look_ = true;
  if (!look_at_names()) return false;
  must_look_ = false;
  return true;
}

bool SNAPSHOT::look_at_names() {
  for (;;) {
    U32 top = chain_.empty() ? first_ - 1 : chain_.back().gen;
    // The hot name first, then the numbered one: a journal retired between
    // the two looks is found under its number.
    vzos::FileId id;
    bool between = false;  // numbered journals come before the hot one
    if (vzos::own_id(journal_.c_str(), &id) && (chain_.empty() || !id.same_file(chain_.back().id)) &&
        (!has_skipped_ || !id.same_file(skipped_) || id.size != skipped_.size)) {
      JOURNAL_IN j;
      int got = open_journal(journal_, j);
      if (got < 0) return false;
      if (got == 1) {
        if (j.gen == top + 1) {
          if (!add(j)) return false;
          continue;
        }
        vzos::fclose(j.f);
        if (chain_.empty() && j.gen == top) {
          // The committed group member's journal the snapshot began after.
          skipped_ = id;
          has_skipped_ = true;
        } else if (j.gen <= top) {
          return false;  // one of an older generation cannot follow this chain
        } else {
          between = true;
        }
      }
    }
    JOURNAL_IN j;
    int got = open_journal(JOURNAL::numbered_name(journal_, top + 1), j);
    if (got < 0) return false;
    if (got == 0) return !between;
    if (j.gen != top + 1) {
      vzos::fclose(j.f);
      return false;
    }
    if (!add(j)) return false;
    chain_.back().final = true;
  }
}

int64_t SNAPSHOT::block_start(int64_t at) const {
  if (at < header_size_) return 0;
  return header_size_ + (at - header_size_) / page_size_ * page_size_;
}

int64_t SNAPSHOT::read_at(int64_t offset, void* p, size_t n) {
  if (offset < 0) return -1;
  if (offset >= length_ || n == 0) return 0;
  if (static_cast<int64_t>(n) > length_ - offset) n = static_cast<size_t>(length_ - offset);
  char* out = static_cast<char*>(p);
  // The file first, the journals after (see the header).
  size_t got = 0;
  const VZ_RESULT r = vzos::read_at(data_, offset, out, n, vzos::kRaw, &got);
  if ((r != VZ_RESULT::kOk && r != VZ_RESULT::kEndOfFile) || !refresh()) return -1;
  return from_journals(offset, out, n, static_cast<int64_t>(got)) ? static_cast<int64_t>(n) : -1;
}

int SNAPSHOT::read_blocks_at(const int64_t* offsets, char* const* blocks, int count, size_t n) {
  // All of them from the file, then one look at the journals, which holds
  // for each block as it does for one.
  int within = 0;  // the blocks inside the commit's length
  while (within < count && offsets[within] >= 0 && offsets[within] < length_ &&
         static_cast<int64_t>(n) <= length_ - offsets[within])
    ++within;
  if (within == 0) return 0;
  int whole = 0;
  const VZ_RESULT r = vzos::read_scattered(data_, offsets, blocks, within, n, &whole, vzos::kRaw);
  if ((r != VZ_RESULT::kOk && r != VZ_RESULT::kEndOfFile) || !refresh()) return 0;
  // A block the file no longer holds whole counts only when a journal holds it.
  for (int b = 0; b < within; ++b)
    if (!from_journals(offsets[b], blocks[b], n, b < whole ? static_cast<int64_t>(n) : 0)) return b;
  return within;
}

bool SNAPSHOT::from_journals(int64_t offset, char* out, size_t n, int64_t got) {
  const int64_t end = offset + static_cast<int64_t>(n);
  for (int64_t at = offset; at < end;) {
    int64_t start = block_start(at);
    int64_t stop = start == 0 ? header_size_ : start + page_size_;
    if (stop > end) stop = end;
    int64_t upto = at;  // [at, upto) comes from a journal
    auto it = places_.find(start);
    if (it != places_.end() && start + it->second.length > at) {
      upto = stop < start + it->second.length ? stop : start + it->second.length;
      const JOURNAL_IN& j = chain_[it->second.journal];
      if (vzos::read_at(j.f, it->second.at + (at - start), out + (at - offset),
                        static_cast<size_t>(upto - at), vzos::kRaw) != VZ_RESULT::kOk)
        return false;
    }
    // The rest the file held, unless it is shorter than the committed
    // state (it never is while the journals are sound).
    if (upto < stop && stop > offset + got) return false;
    at = stop;
  }
  return true;
}
