// PAGE: define, open, close and flush of the paged file, page numbers and
// the empty-page chain.
#include "vzpage.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "vzerr.h"
#include "vzfname.h"
#include "vzjournal_file.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzsnapshot.h"
#include "vzsystab.h"
#include "vzwal.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::JOURNAL;
using vz_detail::VZ_RESULT;

namespace {

// Budget per slot on top of the page itself, in bytes.
constexpr U32 kSlotOverhead = 50;
// The budget is a 16-bit signed number of kilobytes.
constexpr int kMaxKB = 32767;
// The buffer counts slots in 16 bits.
constexpr U32 kMaxSlots = 0xFFFF;
constexpr U16 kMinSlots = 2;

}  // namespace

PAGE::PAGE()
    : committed_header_(), committed_writes_(0), tail_changed_(false), committed_tail_at_(-1),
      first_empty_(0), empty_pages_(0), stream_buf_(nullptr), own_file_(false) {}

PAGE::~PAGE() { close_file(); }

int PAGE::type_code() const { return VZ_TYPE_PAGE; }

int PAGE::check_id(U32 class_id) {
  if (class_id == VZ_ID_PAGE) return 1;
  report_error(vzerr::kPageClass);
  return 0;
}

void PAGE::write_id() { stamp_class(VZ_ID_PAGE); }

int PAGE::read_only(int flag) {
  if (!BASE::read_only(flag)) return 0;
  set_buffer_read_only(flag);
  return 1;
}

// ---- define -----------------------------------------------------------------------

int PAGE::refuse_path(const char* path, bool creating) {
  switch (vzos::path_kind(path)) {
    case vzos::kPathRegular: break;
    case vzos::kPathMissing:
      if (!creating) return vzerr::kPageMissing;
      break;
    case vzos::kPathNoDir: return vzerr::kPageNoDirectory;
    case vzos::kPathTooLong: return vzerr::kPageNameTooLong;
    case vzos::kPathOther: return vzerr::kPageNotFile;
    case vzos::kPathError: return creating ? vzerr::kPageCreate : vzerr::kPageOpen;
  }
  if (read_only() || !use_lock_file()) return 0;
  char lock[VZ_PATH_MAX + 1];
  lock_file_name(path, lock);
  if (!lock[0]) return vzerr::kPageNameTooLong;
  // "x.!!t" would be its own lock file: the lock could never be taken, or
  // removing it would remove the data.
  FILE_NAME data;
  data.set_name(path);
  char full[VZ_PATH_MAX + 1];
  if (std::strcmp(data.full_name(full), lock) == 0) return vzerr::kPageOwnLockName;
  return 0;
}

namespace {
// The error number of a failed vzos::open_file.
int open_failure(int why, const char* path, int otherwise) {
  switch (why) {
    case vzos::kOpenMissing: return vzerr::kPageMissing;
    case vzos::kOpenNotRegular: return vzerr::kPageNotFile;
    case vzos::kOpenLocked: return vzerr::kPageInUse;
    default: return otherwise == vzerr::kPageOpen && !file_exist(path) ? vzerr::kPageMissing : otherwise;
  }
}
}  // namespace

int PAGE::define(const char* name, U32 page_size) {
  if (!name) name = "";
  if (is_open()) return set_error(vzerr::kPageAlreadyOpen), 0;
  set_buffer_name(name);
  set_file_name(name);
  if (read_only()) return set_error(vzerr::kBaseCreateReadOnly), 0;
  const std::string path = native_path(name);
  if (int err = refuse_path(path.c_str(), true)) return set_error(err), 0;
  if (!create_lock_file(path.c_str(), vzerr::kBaseCreateLocked, vzerr::kBaseCreateLockFail)) return 0;
  // Locked before it is emptied: a writer holding it under another name
  // keeps its data.
  int why = 0;
  FILE* f = vzos::open_file(path.c_str(), "wb", true, &why, own_file_);
  if (!f) {
    set_error(open_failure(why, path.c_str(), vzerr::kPageCreate));
    remove_lock_file();
    return 0;
  }
  // A journal left by an earlier file of this name belongs to data that is
  // gone: rolled back into the new file, it would write garbage. So does a
  // group journal beside it, whose recovery would reach other files.
  vzos::remove(JOURNAL::name_of(path.c_str()).c_str());
  vzos::remove(JOURNAL::group_name_of(path.c_str()).c_str());
  vzos::remove(vzwal::name_of(path.c_str()).c_str());
  set_page_size(page_size);
  set_page_count(0);
  first_empty_ = 0;
  empty_pages_ = 0;
  U16 header_size = buffer_header_size();
  set_hdr_page_size(BASE::page_size());
  set_hdr_page_count(0);
  set_hdr_first_empty(0);
  set_hdr_empty_pages(0);
  set_hdr_reserved_bytes(reserved_bytes());
  set_hdr_header_size(header_size);
  set_hdr_reserved14(0);
  stamp_new();
  write_id();

  // The header region is zero except for the fields.
  static const char zeros[512] = {};
  bool ok = true;
  for (U32 left = header_size; left > 0 && ok;) {
    size_t n = left < sizeof zeros ? left : sizeof zeros;
    ok = vzos::fwrite(zeros, 1, n, f) == n;
    left -= static_cast<U32>(n);
  }
  if (ok) {
    set_stream(f);
    ok = write_header() != 0;
    set_stream(nullptr);
  }
  // The new file and its directory entry become durable with journaling
  // on: what define made is the first committed state.
  if (ok && journal() && (vzos::sync(f) != 0 || vzos::sync_dir_of(path.c_str()) != 0)) ok = false;
  if (vzos::fclose(f) != 0) ok = false;
  if (!ok) {
    // A file without a complete header would only be refused later.
    vzos::remove(path.c_str());
    set_error(vzerr::kPageCreate);
  }
  remove_lock_file();
  return ok ? 1 : 0;
}

// ---- open ---------------------------------------------------------------------------

void PAGE::release_file() {
  journal_.detach();
  vzos::fclose(stream());
  set_stream(nullptr);
  wal_ = nullptr;  // gone with the stream
  delete[] stream_buf_;
  stream_buf_ = nullptr;
  set_open(FALSE);
  // A lock file left behind would keep the file locked for good.
  remove_lock_file();
}

namespace page_fmt {

LAYOUT layout_of(const unsigned char* h) {
  return LAYOUT{load_u16(h + base_fmt::kHeaderSize), load_u16(h + base_fmt::kPageSize),
                load_u32(h + base_fmt::kPageCount),  load_u16(h + base_fmt::kReservedBytes),
                load_u32(h + base_fmt::kFirstEmpty), load_u32(h + base_fmt::kEmptyPages),
                load_s32(h + base_fmt::kTailLength)};
}

LAYOUT_FAULT layout_fault(const LAYOUT& l, int64_t file_size) {
  // Page size 0 would put every page at one offset; one above the limit
  // would be refused by set_page_size and the file read with another size.
  if (l.page_size == 0 || l.page_size > VZ_MAX_PAGE_SIZE) return kLayoutPageSize;
  if (l.reserved >= l.page_size) return kLayoutReserved;
  if (l.header_size < kMinHeaderSize) return kLayoutHeaderSize;
  bool chain = l.first_empty != 0 || l.empty_pages != 0;
  if (chain && l.page_size < kEmptyNextSize) return kLayoutChainRoom;
  if (l.first_empty > l.pages || l.empty_pages > l.pages) return kLayoutChainBeyond;
  if (l.tail < 0) return kLayoutTail;
  int64_t need = static_cast<int64_t>(l.header_size) + static_cast<int64_t>(l.pages) * l.page_size + l.tail;
  if (file_size < need) return kLayoutShort;
  return kLayoutSound;
}

int layout_error(LAYOUT_FAULT fault) {
  switch (fault) {
    case kLayoutSound: return 0;
    case kLayoutPageSize:
    case kLayoutReserved:
    case kLayoutHeaderSize:
    case kLayoutChainRoom: return vzerr::kPageLayout;
    case kLayoutChainBeyond:
    case kLayoutTail:
    case kLayoutShort: break;
  }
  return vzerr::kPageBeyond;
}

}  // namespace page_fmt

int PAGE::check_layout() {
  FILE* f = stream();
  if (vzos::fseek(f, 0, SEEK_END) != 0) return vzerr::kPageBeyond;
  const page_fmt::LAYOUT l{hdr_header_size(), hdr_page_size(),  hdr_page_count(), hdr_reserved_bytes(),
                           hdr_first_empty(), hdr_empty_pages(), hdr_tail_length()};
  return page_fmt::layout_error(page_fmt::layout_fault(l, vzos::ftell(f)));
}

bool PAGE::take_view(FILE* view, int number, const std::string& refused_name) {
  if (view) {
    set_stream(view);
    return true;
  }
  if (number == vzerr::kPageStreamBuffer) {
    set_stream(nullptr);  // gone with the view
    set_error(number);
  } else {
    refuse_journal(number, refused_name);
  }
  release_file();
  return false;
}

int PAGE::open(const char* name, int kB) {
  if (is_open()) return set_error(vzerr::kPageAlreadyOpen), 0;
  if (!name) name = "";
  set_buffer_name(name);
  set_file_name(name);
  const std::string path = native_path(name);
  if (int err = refuse_path(path.c_str(), false)) return set_error(err), 0;
  if (!read_only() && !create_lock_file(path.c_str(), vzerr::kBaseLocked, vzerr::kBaseLockCreate)) return 0;
  // A writer also locks the file itself, which no other name of it escapes.
  int why = 0;
  FILE* f = vzos::open_file(path.c_str(), read_only() ? "rb" : "rb+", !read_only(), &why, own_file_);
  if (!f) {
    set_error(open_failure(why, path.c_str(), vzerr::kPageOpen));
    remove_lock_file();
    return 0;
  }
  set_stream(f);
  // Changes a writer never committed: a writable open rolls them back (it
  // holds the file's lock); a read-only one reads the last commit through
  // the journals, whatever a writer does meanwhile (vzsnapshot.h).
  const std::string journal_name = JOURNAL::name_of(path.c_str());
  if (!read_only()) {
    int number = 0;
    const VZ_RESULT recovered = JOURNAL::recover(journal_name, f, nullptr);
    if (recovered != VZ_RESULT::kOk) {
      refuse_journal(journal_file::page_error(recovered, vzerr::kPageRollBack), journal_name);
      release_file();
      return 0;
    }
    // Log mode (vzwal.h): the stream becomes the view through the log. A
    // log left beside the file is recovered whatever the mode; with the
    // rollback journal the mode, the session then goes on without it when
    // no reader keeps it (so that the files of a group take one mode).
    const std::string log_name = vzwal::name_of(path.c_str());
    const bool log_mode = journal() && vzwal::log_default();
    if (log_mode || vzos::own_kind(log_name.c_str()) != vzos::kPathMissing) {
      FILE* view = vzwal::WAL::open_writer(f, path, &number, &wal_);
      if (!take_view(view, number, log_name)) return 0;
      f = stream();
      if (!log_mode) {
        if (FILE* data = wal_->leave()) {
          vzos::fclose(view);  // the view and the log go, the file stays open
          wal_ = nullptr;
          set_stream(data);
          f = data;
        }
      }
    }
  } else {
    int number = 0;
    FILE* view = SNAPSHOT::open_view(f, path, &number);
    if (!take_view(view, number, journal_name)) return 0;
    f = stream();
  }
  if (!read_header() || !check_id(hdr_class_id())) {
    release_file();
    return 0;
  }
  if (int err = check_layout()) {
    report_error(err);
    release_file();
    return 0;
  }

  U16 page_size = hdr_page_size();
  set_page_count(hdr_page_count());
  set_reserved_bytes(hdr_reserved_bytes());
  first_empty_ = hdr_first_empty();
  empty_pages_ = hdr_empty_pages();
  set_page_size(page_size);
  set_buffer_page_size(page_size);
  set_header_size(hdr_header_size());
  set_buffer_read_only(read_only());

  // A page transfer is one block through a buffer of exactly one page.
  stream_buf_ = new (std::nothrow) char[page_size];
  if (!stream_buf_ || vzos::fflush(f) != 0 ||
      vzos::setvbuf(f, stream_buf_, _IOFBF, page_size) != 0) {
    set_error(vzerr::kPageStreamBuffer);
    release_file();
    return 0;
  }

  open_buffer(f);
  if (kB < 0) kB = 0;
  if (kB > kMaxKB) kB = kMaxKB;
  U32 slots = static_cast<U32>(kB) * 1024u / (page_size + kSlotOverhead);
  if (slots > kMaxSlots) slots = kMaxSlots;
  set_buffer_slots(static_cast<U16>(slots), kMinSlots);
  // The committed tail, to tell at each commit whether the class's differs
  // (one that cannot be read is written again).
  tail_.clear();
  if (!read_only() && hdr_tail_length() > 0) {
    tail_.resize(static_cast<size_t>(hdr_tail_length()));
    if (vzos::read_at(f, tail_offset(), &tail_[0], tail_.size(), vzos::kRaw) != VZ_RESULT::kOk) tail_.clear();
  }
  note_commit();
  if (committed_tail_.size() != static_cast<size_t>(hdr_tail_length())) committed_tail_at_ = -1;
  if (!read_only() && journal() && !wal_) {
    journal_.attach(f, journal_name, hdr_header_size(), page_size);
    journal_.set_pending([this](std::vector<U32>& pages) { changed_pages(pages); });
  }
  set_open(TRUE);
  return 1;
}

// ---- close, flush, drop -------------------------------------------------------------

void PAGE::save_state() {}

bool PAGE::save_tail(FILE*) { return false; }

int64_t PAGE::tail_offset() const {
  return static_cast<int64_t>(buffer_header_size()) + static_cast<int64_t>(page_count()) * BASE::page_size();
}

bool PAGE::changed_since_commit() const {
  if (journal_.begun() || (wal_ && wal_->dirty()) || page_writes() != committed_writes_ || tail_changed_)
    return true;
  std::vector<U32> pages;
  changed_pages(pages);
  return !pages.empty() ||
         std::memcmp(header_record(), committed_header_, sizeof committed_header_) != 0;
}

bool PAGE::gather_state() {
  tail_changed_ = false;
  if (read_only()) return false;
  save_state();
  // After the class's state: it may have taken pages for it.
  set_hdr_page_count(page_count());
  set_hdr_first_empty(first_empty_);
  set_hdr_empty_pages(empty_pages_);
  vzos::MemoryStream m;
  if (!m.stream()) {
    set_error(vzerr::kPageStreamBuffer);
    vz_exit_fatal(vzerr::kPageStreamBuffer, file_name(), 0);
  }
  if (save_tail(m.stream())) {
    tail_ = m.take();
    set_hdr_tail_length(static_cast<S32>(tail_.size()));
    tail_changed_ = !tail_.empty() && (tail_offset() != committed_tail_at_ || tail_ != committed_tail_);
  }
  return changed_since_commit();
}

void PAGE::note_commit() {
  std::memcpy(committed_header_, header_record(), sizeof committed_header_);
  committed_writes_ = page_writes();
  committed_tail_.swap(tail_);
  tail_.clear();
  committed_tail_at_ = tail_offset();
  tail_changed_ = false;
}

bool PAGE::journal_changes() {
  if (!journal_.attached()) return true;
  std::vector<U32> blocks;
  changed_pages(blocks);
  blocks.push_back(0);  // the header
  // The tail's bytes lie in the blocks of the pages behind the last one.
  if (tail_changed_) {
    U32 first = page_count() + 1;
    U32 last = page_count() + static_cast<U32>((tail_.size() + BASE::page_size() - 1) / BASE::page_size());
    for (U32 b = first; b <= last; ++b) blocks.push_back(b);
  }
  const VZ_RESULT covered = journal_.cover(blocks);
  if (covered == VZ_RESULT::kOk) return true;
  // Nothing of the changes reached the file: it refuses them from now on.
  refuse_journal(journal_file::page_error(covered, vzerr::kPageCommit), journal_.name());
  enter_failed();
  return false;
}

void PAGE::refuse_journal(int number, const std::string& journal_name) {
  set_error(number);
  if (number == vzerr::kPageJournalForeign || number == vzerr::kPageJournalDamaged ||
      number == vzerr::kPageJournalNotFile)
    vzmess_p(number, file_name(), journal_name.c_str());
  else
    vzmess_p(number, file_name(), 0);
}

void PAGE::enter_failed() {
  journal_.fail();
  // Changed pages that leave the buffer from now on are dropped, not written.
  set_buffer_read_only(TRUE);
}

int PAGE::commit_failed() const { return journal_.failed(); }

int PAGE::open_commit_current() const {
  if (!is_open() || !read_only()) return 1;
  return SNAPSHOT::unchanged(stream());
}

bool PAGE::write_state() {
  FILE* f = stream();
  // A tail or header that did not get written whole must not be
  // committed: the journal then stays and the next open rolls the file back.
  if (tail_changed_ && vzos::write_at(f, tail_offset(), tail_.data(), tail_.size()) != VZ_RESULT::kOk) {
    report_error(vzerr::kPageCommit);
    enter_failed();
    return false;
  }
  bool whole = write_header() != 0;
  if (set_file_length(f, tail_offset() + hdr_tail_length()) != 0) {
    set_error(vzerr::kPageLength);
    vz_exit_fatal(vzerr::kPageLength, file_name(), 0);
  }
  if (!whole) {
    // The header's own error is shown.
    if (!journal_.attached() && !wal_) return true;
    enter_failed();
    return false;
  }
  if (vzos::fflush(f) != 0) {
    report_error(vzerr::kPageCommit);
    enter_failed();
    return false;
  }
  return true;
}

int PAGE::commit_point() {
  if (wal_) return wal_->commit();
  return journal_.commit() == VZ_RESULT::kOk ? 0 : -1;
}

bool PAGE::commit_state() {
  if (!write_state()) return false;
  if (commit_point() != 0) {
    report_error(vzerr::kPageCommit);
    enter_failed();
    return false;
  }
  note_commit();
  return true;
}

// A writable session that changed nothing since its last commit leaves
// every byte as it was (no update stamp, no header write, no new length).
// After a failed commit nothing more is written: the journal stays and the
// next writable open rolls the file back.
void PAGE::close_file() {
  if (!is_open()) return;
  bool changed = !journal_.failed() && gather_state();
  if (changed) stamp_updated();
  if (journal_.failed() || (changed && !journal_changes())) {
    set_error(vzerr::kPageFailed);
    drop_buffer();
    release_file();
    return;
  }
  close_buffer();
  if (changed && !commit_state()) {
    release_file();
    return;
  }
  if (wal_) wal_->close_log();
  release_file();
}

int PAGE::close() {
  close_file();
  return 1;
}

int PAGE::prepare_commit() {
  if (journal_.failed()) {
    report_error(vzerr::kPageFailed);
    return 0;
  }
  // Nothing since the last commit: nothing to write or commit (a flush
  // right before a close commits the same bytes the close would).
  if (!gather_state()) return 2;
  stamp_updated();
  if (!journal_changes()) return 0;
  flush_buffer();
  return write_state() ? 1 : 0;
}

int PAGE::flush() {
  if (!is_open()) return 0;
  int prepared = prepare_commit();
  if (prepared != 1) return prepared ? 1 : 0;
  if (commit_point() != 0) {
    report_error(vzerr::kPageCommit);
    enter_failed();
    return 0;
  }
  note_commit();
  return 1;
}

void PAGE::drop_file() {
  if (!is_open()) return;
  // Whatever reached the file since the last commit goes back out.
  // A failure leaves the journal failed: the next open rolls the file back.
  static_cast<void>(journal_.abandon());
  if (wal_) wal_->abandon();
  drop_buffer();
  release_file();
}

int PAGE::refuse_file(int number) {
  report_error(number);
  drop_file();
  return 0;
}

// ---- pages --------------------------------------------------------------------------

U32 PAGE::append_page() {
  if (read_only()) {
    set_error(vzerr::kPageAppendReadOnly);
    vz_exit_fatal(vzerr::kPageAppendReadOnly, file_name(), 0);
  }
  if (page_count() == 0xFFFFFFFFu) {
    set_error(vzerr::kPageFull);
    vz_exit_fatal(vzerr::kPageFull, file_name(), 0);
  }
  U32 n = page_count() + 1;
  char* p = locate_new_page(n, BUF_CLASS_APPEND, BUF_CHANGED);
  std::memset(p, 0, BASE::page_size());
  set_page_count(n);
  return n;
}

void PAGE::free_page(U32 n) {
  char* p = locate_page(n, BUF_CLASS_READ, BUF_CHANGED);
  store_u32(p, first_empty_);
  first_empty_ = n;
  ++empty_pages_;
}

U32 PAGE::take_empty_page() {
  if (first_empty_ == 0 || BASE::page_size() < page_fmt::kEmptyNextSize) return 0;
  U32 n = first_empty_;
  const char* p = locate_page(n, BUF_CLASS_READ, 0);
  U32 next = load_u32(p + page_fmt::kEmptyNext);
  if (next > page_count()) {
    report_error(vzerr::kPageBeyond);
    first_empty_ = 0;
    empty_pages_ = 0;
    return n;
  }
  first_empty_ = next;
  if (empty_pages_ > 0) --empty_pages_;
  return n;
}
