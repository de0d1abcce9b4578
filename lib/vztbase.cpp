// TBASE: define with the automatic page size, open and close, records and
// their flags, pack, and the detail lines of vzinfo.
#include "vztbase.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vzdate.h"
#include "vzerr.h"
#include "vzmess.h"
#include "vzqa.h"
#include "vzsystab.h"

namespace {

// The automatic choice looks at twice the first fitting page size only up
// to this size.
constexpr U32 kDoubleLimit = 32765;
// Page sizes the automatic choice starts from.
constexpr U32 kFirstAutoPage = 2048;
// Percentages of the automatic choice.
constexpr U32 kClearlyLess = 5;
// The tests compare strictly, so a page that wastes exactly 27 percent still passes.
constexpr U32 kTooMuch = 27;

// Percentage of a page of e bytes (e - reserved usable) left after whole
// slots.
U32 waste(U32 e, U32 reserved, U32 slot) { return ((e - reserved) % slot) * 100 / e; }

}  // namespace

// Zero in both records_per_page_ and define_page_size_ is what sends the first define to
// auto_page_size.
TBASE::TBASE()
    : record_length_(0),
      records_per_page_(0),
      flag_bytes_(tbase_fmt::kFlagBytes),
      slot_size_(0),
      records_(0),
      accesses_(0),
      define_page_size_(0),
      one_record_page_(0) {}

// Closing has to happen here: once the base destructor runs, virtual calls no longer reach
// TBASE::save_state, and the record fields would not be put into the header.
TBASE::~TBASE() { close(); }

int TBASE::type_code() const { return VZ_TYPE_TBASE; }

// Works as a pair with write_id: a derived class that stamps another identifier must override
// both, or its own files are refused on open.
int TBASE::check_id(U32 class_id) {
  if (class_id == VZ_ID_TBASE) return 1;
  report_error(vzerr::kTbaseClass);
  return 0;
}

void TBASE::write_id() { stamp_class(VZ_ID_TBASE); }

void TBASE::set_page_size(U32 n) {
  BASE::set_page_size(n);
  // The size is kept for define only when the object is closed and the base took over exactly n; a
  // rejected size leaves the earlier choice in place.
  if (!is_open() && BASE::page_size() == n) define_page_size_ = n;
}

// ---- define -------------------------------------------------------------------------

U32 TBASE::auto_page_size(U32 slot, U32 reserved) {
  U32 e = kFirstAutoPage;
  while (e <= VZ_MAX_PAGE_SIZE && (e < reserved || e - reserved < slot)) e *= 2;
  // The zero test also protects waste from a division by zero.
  if (e > VZ_MAX_PAGE_SIZE || slot == 0) return 0;
  // With no reserved bytes, a slot of 1100 wastes 948 of 2048 bytes (46 percent) but 796 of 4096
  // (19), so 4096 is chosen. A slot of 1400 wastes 31 percent of either size, so the page becomes
  // 1400 bytes.
  U32 f = waste(e, reserved, slot);
  // From e = 16384 on the doubled size is above the limit; the 100 stands in for its waste, so
  // doubling can never win.
  U32 h = 2 * e <= kDoubleLimit ? waste(2 * e, reserved, slot) : 100;
  U32 size = e;
  // The order of these tests matters, as a later one overrides an earlier one: with 60 and 40
  // percent the first picks the doubled size, then the next replaces it by a single slot.
  if (f > h + kClearlyLess) size = 2 * e;
  if (f > kTooMuch && h > kTooMuch) size = slot + reserved;
  if (f > kTooMuch && h < kTooMuch) size = 2 * e;
  return size;
}

int TBASE::define(const char* name, U32 record_length) {
  if (!name) name = "";
  if (is_open()) vz_exit_fatal(vzerr::kTbaseDefineOpen, name, 0);
  // This limit also keeps the 16-bit casts below exact: the largest slot is 32764 + 1 = 32765.
  if (record_length > tbase_fmt::kMaxRecord) vz_exit_fatal(vzerr::kTbaseTooLong, name, 0);
  U32 slot = record_length + tbase_fmt::kFlagBytes;
  U32 reserved = reserved_bytes();
  U32 size;
  if (records_per_page_ == 1) {
    size = slot + reserved;
    if (one_record_page_ > size) size = one_record_page_;
  } else if (define_page_size_ != 0) {
    size = define_page_size_ < slot + reserved ? slot + reserved : define_page_size_;
  } else {
    size = auto_page_size(slot, reserved);
  }
  // Only a reserved area left from another file can push a slot past the
  // largest page.
  if (size == 0 || size > VZ_MAX_PAGE_SIZE) vz_exit_fatal(vzerr::kTbaseTooLong, name, 0);
  define_page_size_ = size;
  record_length_ = static_cast<U16>(record_length);
  flag_bytes_ = tbase_fmt::kFlagBytes;
  slot_size_ = static_cast<U16>(slot);
  records_per_page_ = static_cast<U16>((size - reserved) / slot);
  records_ = 0;
  // The fields must be in the header record before PAGE::define creates the file, because the
  // object is left closed afterwards.
  put_fields();
  return PAGE::define(name, size);
}

// ---- open, close, flush ---------------------------------------------------------------

int TBASE::open(const char* name, int kB) {
  if (is_open()) vz_exit_fatal(vzerr::kTbaseAlreadyOpen, name ? name : "", 0);
  if (!PAGE::open(name, kB)) return 0;
  U32 per_page = hdr_records_per_page();
  U32 flags = hdr_flag_bytes();
  // The sum is kept in 32 bits and the product below in 64, so that large header values cannot
  // wrap around and slip past the layout test.
  U32 slot = static_cast<U32>(hdr_record_length()) + flags;
  U32 usable = usable_bytes();
  // The flag byte must lie inside the slot and every slot inside the page.
  if (per_page == 0 || flags == 0 || static_cast<uint64_t>(per_page) * slot > usable)
    return refuse_file(vzerr::kTbaseLayout);
  uint64_t room = static_cast<uint64_t>(per_page) * page_count();
  // The first limit keeps the count within the signed records_. The second ties it to the pages:
  // with 20 slots per page and 3 pages, 60 records are accepted and 61 refused.
  if (hdr_records() > 0x7FFFFFFFu || hdr_records() > room)
    return refuse_file(vzerr::kTbaseRecords);
  records_ = static_cast<S32>(hdr_records());
  record_length_ = hdr_record_length();
  records_per_page_ = static_cast<U16>(per_page);
  flag_bytes_ = static_cast<U16>(flags);
  slot_size_ = static_cast<U16>(slot);
  accesses_ = 0;
  define_page_size_ = BASE::page_size();
  return 1;
}

U32 TBASE::pages_needed(S32 records) const {
  if (records_per_page_ == 0) return 0;
  // The division must be signed: with 20 per page, 20 records give 1 page, 21 give 2, and 0
  // records give -1 / 20 + 1 = 1.
  S32 n = (records - 1) / static_cast<S32>(records_per_page_) + 1;
  return n < 0 ? 0 : static_cast<U32>(n);
}

void TBASE::put_fields() {
  set_hdr_records(static_cast<U32>(records_));
  set_hdr_record_length(record_length_);
  set_hdr_records_per_page(records_per_page_);
  set_hdr_flag_bytes(flag_bytes_);
}

void TBASE::save_state() {
  U32 needed = pages_needed(records_);
  if (page_count() < needed) set_page_count(needed);
  PAGE::save_state();
  put_fields();
}

int TBASE::close() {
  if (!is_open()) return 0;
  // The paged file must close before the counters are cleared, since closing commits the record
  // fields; clearing first would store a count of 0.
  PAGE::close();
  records_ = 0;
  record_length_ = 0;
  accesses_ = 0;
  return 1;
}

// ---- records --------------------------------------------------------------------------

int TBASE::valid_number(S32 n) {
  // A closed object has records_ at 0, so every number is refused here without a separate test for
  // an open file.
  if (n >= 1 && n <= records_) return TRUE;
  set_error(vzerr::kTbaseNumber);
  vzmess_p(vzerr::kTbaseNumber, file_name(), n);
  return FALSE;
}

char* TBASE::append_slot(char** page) {
  if (!is_open()) {
    report_error(vzerr::kTbaseClosed);
    return nullptr;
  }
  if (read_only()) {
    set_error(vzerr::kPageAppendReadOnly);
    vz_exit_fatal(vzerr::kPageAppendReadOnly, file_name(), 0);
  }
  // Tested before the addition below, which would otherwise overflow a signed number.
  if (records_ == INT32_MAX) {
    set_error(vzerr::kTbaseFull);
    vz_exit_fatal(vzerr::kTbaseFull, file_name(), 0);
  }
  S32 n = records_ + 1;
  U32 pg = page_of(n);
  while (page_count() < pg) append_page();
  char* p = locate_page(pg, BUF_CLASS_READ, 0);
  records_ = n;
  *page = p;
  return p + offset_of(n);
}

S32 TBASE::append_rec() {
  char* page;
  char* slot = append_slot(&page);
  if (!slot) return 0;
  if (static_cast<U8>(slot[record_length_]) != tbase_fmt::kPresent) {
    slot[record_length_] = static_cast<char>(tbase_fmt::kPresent);
    mark_page_dirty(page);
  }
  return records_;
}

// The source must hold record_length_ bytes and must not be a pointer from locate_rec of this
// object, because append_slot may move pages in the buffer. A null record leaves the slot's bytes
// alone and sets only the flag.
S32 TBASE::append_rec(const void* record) {
  char* page;
  char* slot = append_slot(&page);
  if (!slot) return 0;
  if (record) std::memcpy(slot, record, record_length_);
  slot[record_length_] = static_cast<char>(tbase_fmt::kPresent);
  mark_page_dirty(page);
  return records_;
}

// With 20 slots of 101 bytes per page, record 45 is found on page 44 / 20 + 1 = 3 at byte 4 x 101
// = 404.
char* TBASE::locate_rec(S32 n) {
  if (!valid_number(n)) return nullptr;
  // Records read in number order read their pages in runs.
  return locate_in_run(page_of(n), page_count(), BUF_CLASS_READ, 0) + offset_of(n);
}

bool TBASE::changeable(S32 n) {
  if (!valid_number(n)) return false;
  if (read_only()) {
    report_error(vzerr::kTbaseReadOnly);
    return false;
  }
  return true;
}

// The flag byte is not touched, so a deleted record stays deleted after its bytes are replaced.
int TBASE::write_rec(S32 n, const void* record) {
  if (!changeable(n) || !record) return FALSE;
  char* p = locate_page(page_of(n), BUF_CLASS_READ, BUF_CHANGED);
  std::memcpy(p + offset_of(n), record, record_length_);
  return TRUE;
}

int TBASE::mark_rec(S32 n) {
  if (!changeable(n)) return FALSE;
  locate_page(page_of(n), BUF_CLASS_READ, BUF_CHANGED);
  return TRUE;
}

int TBASE::is_delet(S32 n) {
  if (!valid_number(n)) return 0;
  const char* p = locate_page(page_of(n), BUF_CLASS_READ, 0);
  // The raw flag byte is returned, 42 for a record marked by delet, so callers must test for
  // nonzero and not for 1.
  return static_cast<U8>(p[offset_of(n) + record_length_]);
}

int TBASE::set_flag(S32 n, U8 v) {
  if (!changeable(n)) return FALSE;
  char* p = locate_page(page_of(n), BUF_CLASS_READ, 0);
  char* flag = p + offset_of(n) + record_length_;
  // The exact value is compared: a record whose flag is another nonzero value is already deleted,
  // yet delet rewrites the flag to '*' and marks the page.
  if (static_cast<U8>(*flag) != v) {
    *flag = static_cast<char>(v);
    mark_page_dirty(p);
  }
  return TRUE;
}

int TBASE::delet(S32 n) { return set_flag(n, tbase_fmt::kDeleted); }

int TBASE::undelet(S32 n) { return set_flag(n, tbase_fmt::kPresent); }

// ---- pack -----------------------------------------------------------------------------

S32 TBASE::pack() {
  if (!is_open()) return 0;
  if (read_only()) {
    report_error(vzerr::kTbaseReadOnly);
    return 0;
  }
  const U32 per_page = records_per_page_;
  const U32 slot = slot_size_;
  const U32 last_page = pages_needed(records_);
  // One page of slots: a source page is copied here so that locating the
  // target page cannot pull it away.
  QA copy(static_cast<size_t>(per_page) * slot);
  // Number of the last slot filled so far. It never exceeds the records already read, so a target
  // slot is never one whose record is still waiting to be copied.
  S32 kept = 0;
  for (U32 pg = 1; pg <= last_page && records_ > 0; ++pg) {
    S32 first = static_cast<S32>((pg - 1) * per_page) + 1;
    U32 count = per_page;
    // The last page may be partly filled: of 45 records at 20 per page, page 3 starts at 41 and
    // holds 5.
    if (static_cast<U32>(records_ - first) + 1 < count) count = static_cast<U32>(records_ - first) + 1;
    const char* src = locate_page(pg, BUF_CLASS_READ, 0);
    U32 live = 0;
    for (U32 i = 0; i < count; ++i)
      if (static_cast<U8>(src[i * slot + record_length_]) == tbase_fmt::kPresent) ++live;
    // Full pages before the first deleted record are left unwritten. After one record is dropped,
    // kept stays behind first - 1, and each later page with live records goes through the copy.
    if (kept == first - 1 && live == count) {  // nothing to move yet
      kept += static_cast<S32>(count);
      continue;
    }
    if (live == 0) continue;
    std::memcpy(copy, src, static_cast<size_t>(count) * slot);
    // Reset for each source page, since locating that page may have moved the previous target.
    char* dst = nullptr;
    U32 dst_page = 0;
    for (U32 i = 0; i < count; ++i) {
      const char* rec = copy + i * slot;
      if (static_cast<U8>(rec[record_length_]) != tbase_fmt::kPresent) continue;
      ++kept;
      // If records 3 and 4 of 45 are deleted at 20 per page, records 21 and 22 become 19 and 20 on
      // page 1, and record 23 becomes 21, which switches the target to page 2.
      if (!dst || page_of(kept) != dst_page) {
        dst_page = page_of(kept);
        dst = locate_page(dst_page, BUF_CLASS_READ, BUF_CHANGED);
      }
      std::memcpy(dst + offset_of(kept), rec, slot);
    }
  }
  S32 removed = records_ - kept;
  if (removed == 0) return 0;
  // Clear the slots left behind on the last page kept, so that no deleted
  // data stays in the file and a blank append finds zeros.
  U32 pages = pages_needed(kept);
  if (pages > 0) {
    // With nothing kept, offset_of(0) would wrap around, so clearing starts at byte 0. With 43
    // kept in slots of 101 bytes it starts at 202 + 101 = 303.
    U32 from = kept == 0 ? 0 : offset_of(kept) + slot;
    if (from < per_page * slot) {
      char* p = locate_page(pages, BUF_CLASS_READ, BUF_CHANGED);
      std::memset(p + from, 0, per_page * slot - from);
    }
  }
  // The count drops only after all moves, because the loop takes its bounds from records_.
  records_ = kept;
  if (page_count() > pages) set_page_count(pages);
  unmark_pages_above(pages);
  return removed;
}

// ---- detail lines ---------------------------------------------------------------------

void TBASE::print_info() {
  // Each line begins with its line break and none ends with one, so the caller has to finish the
  // last line.
  print_stamp_line("\n   TBASE created at......:  ", hdr_created_date(), hdr_created_time());
  print_stamp_line("\n   TBASE last updated at.:  ", hdr_updated_date(), hdr_updated_time());
  std::printf("\n   Number of records.....:  %lu       ",
              static_cast<unsigned long>(static_cast<U32>(records_)));
  std::printf("\n   Record size...........:  %u bytes  ", static_cast<unsigned>(record_length_));
  std::printf("\n   Number of pages.......:  %lu       ",
              static_cast<unsigned long>(page_count()));
  std::printf("\n   Page size.............:  %u bytes  ",
              static_cast<unsigned>(BASE::page_size()));
  std::printf("\n   Records per page......:  %u        ",
              static_cast<unsigned>(records_per_page_));
}
