// VRAM: file format, opening, flushing, closing and the detail printer.
#include "vzvram.h"

#include <cstdio>
#include <iterator>
#include <new>

#include "vzdate.h"
#include "vzendian.h"
#include "vzerr.h"
#include "vzmess.h"
#include "vzstr.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::CHUNKS;
using vz_detail::VZ_RESULT;

namespace {
// The VRAM fields in file order, behind the common header.
const base_fmt::FIELD kFields[] = {{vram_fmt::kMaxChunk, 2},  {vram_fmt::kAllocations, 4},
                                   {vram_fmt::kBasketShift, 4}, {vram_fmt::kTablePage, 4},
                                   {vram_fmt::kReserved, 4},  {vram_fmt::kSwitch, 2}};
}  // namespace

VRAM::VRAM()
    : table_(nullptr),
      page_mask_(0),
      page_shift_(0),
      basket_shift_(0),
      baskets_(0),
      table_changed_(0),
      allocations_(0),
      switch_(1),
      max_chunk_(0),
      chunks_(*this, *this) {
  set_hdr_u16(vram_fmt::kSwitch, static_cast<U16>(switch_));
}

// drop_file leaves the table to the destructor (it is not virtual).
VRAM::~VRAM() {
  // Has to happen here: while this destructor runs, the virtual calls made under PAGE::close still
  // reach VRAM's save_state and write_header; from the base destructor they would not, and the
  // table would go unsaved.
  close();
  // Does nothing after an ordinary close, which nulls the pointer; it matters when close()
  // returned early because the file had already been dropped.
  delete[] table_;
}

long VRAM::baskets_for(U16 max_chunk, U32 shift) const {
  // Shifting a 32-bit value by 32 or more is undefined, and open passes a shift read from the
  // file, so such a shift counts as no baskets. A maximum of 1000 with shift 4 gives 1002 >> 4 =
  // 62.
  U32 n = shift >= 32 ? 0 : (static_cast<U32>(max_chunk) + 2) >> shift;
  long usable = usable_bytes();
  // The count must fit the 16-bit baskets_, and the table needs two more entries than there are
  // baskets. A maximum of 1000 with shift 0 needs 1004 * 4 = 4016 bytes, too many for a page of
  // 2048.
  if (n > 0xFFFFu || static_cast<long>(n + 2) * 4 > usable) return -1;
  return static_cast<long>(n);
}

int VRAM::define(const char* name, U32 max_chunk_size, U8 basket_shift) {
  if (is_open()) {
    set_error(vzerr::kVramAlreadyOpen);
    return 0;
  }
  // Only the test matters here; open derives the mask and shift again for its own use.
  U32 mask = 0;
  int shift = 0;
  if (!is_power_of_two(page_size(), mask, shift)) {
    set_error(vzerr::kVramPageSize);
    return 0;
  }
  // The header keeps the maximum in 16 bits.
  if (max_chunk_size > vram_fmt::kMaxChunkSize) {
    set_error(vzerr::kVramChunkSize);
    return 0;
  }
  if (baskets_for(static_cast<U16>(max_chunk_size), basket_shift) < 0) {
    set_error(vzerr::kVramTableTooLarge);
    return 0;
  }
  // Everything has been checked by now, so a refused call leaves the header record untouched.
  // Table page 0 says that no heap exists yet.
  set_hdr_u16(vram_fmt::kMaxChunk, static_cast<U16>(max_chunk_size));
  set_hdr_u32(vram_fmt::kAllocations, 0);
  set_hdr_u32(vram_fmt::kBasketShift, basket_shift);
  set_hdr_u32(vram_fmt::kTablePage, 0);
  set_hdr_u32(vram_fmt::kReserved, 0);
  set_hdr_u16(vram_fmt::kSwitch, static_cast<U16>(switch_));
  return PAGE::define(name, page_size());
}

int VRAM::open(const char* name, int kB) {
  if (is_open()) {
    set_error(vzerr::kVramAlreadyOpen);
    return 0;
  }
  if (!PAGE::open(name, kB)) return 0;
  switch_ = static_cast<S16>(hdr_u16(vram_fmt::kSwitch));
  allocations_ = hdr_u32(vram_fmt::kAllocations);
  max_chunk_ = hdr_u16(vram_fmt::kMaxChunk);
  basket_shift_ = static_cast<U8>(hdr_u32(vram_fmt::kBasketShift));

  set_min_slots(4);
  set_class_limit(BUF_CLASS_CHANGE, static_cast<U16>(max_slots() / 3));

  U32 mask = 0;
  int shift = 0;
  if (!is_power_of_two(page_size(), mask, shift)) return refuse_file(vzerr::kVramPageSize);
  page_mask_ = static_cast<U16>(mask);
  page_shift_ = static_cast<U8>(shift);

  // The maximum and the shift come from the file, so the table size is tested again before it is
  // used to allocate and to read a page.
  long n = baskets_for(max_chunk_, basket_shift_);
  if (n < 0) return refuse_file(vzerr::kVramTableTooLarge);
  U32 tpage = hdr_u32(vram_fmt::kTablePage);
  // Pages count from 1, so a table on the last page passes. This must precede locate_page below.
  if (tpage > page_count()) return refuse_file(vzerr::kVramTableBeyond);
  baskets_ = static_cast<U16>(n);

  delete[] table_;  // left by a dropped earlier open
  table_ = new (std::nothrow) U32[baskets_ + 2u];
  if (!table_) vz_exit_fatal(vzerr::kVramNoMemoryTable, file_name(), 0);
  if (tpage != 0) {
    const char* p = locate_page(tpage, BUF_CLASS_READ, 0);
    for (U32 i = 0; i < baskets_ + 2u; ++i) table_[i] = load_u32(p + 4 * i);
  } else {
    // No table page yet: zero heads are empty lists, and a zero last entry is a heap without an
    // end.
    for (U32 i = 0; i < baskets_ + 2u; ++i) table_[i] = 0;
  }
  table_changed_ = 0;
  // Comes after the table is filled, because the heap gets its list heads and its end from table_
  // through the CHUNK_HOST methods.
  chunks_.setup(usable_bytes(), baskets_, basket_shift_);
  // The product is formed in 64 bits so that a large buffer budget cannot overflow it.
  chunks_.set_hold_limit(CHUNKS::hold_limit_for(static_cast<uint64_t>(max_slots()) * page_size()));
  return 1;
}

U32 VRAM::table_page() const { return hdr_u32(vram_fmt::kTablePage); }

void VRAM::save_table() {
  // Held free blocks go into their baskets before the table is saved.
  VZ_RESULT settled = chunks_.settle();
  if (settled != VZ_RESULT::kOk) refused(settled);
  if (page_count() == 0) {
    set_hdr_u32(vram_fmt::kTablePage, 0);
    return;
  }
  // Tested only after settle(), which may itself change list heads and so set table_changed_.
  if (!table_changed_ || !table_) return;
  U32 tpage = hdr_u32(vram_fmt::kTablePage);
  // start_heap normally made the page already; this covers a table whose entries were changed
  // without it.
  if (tpage == 0) {
    tpage = append_page();
    set_hdr_u32(vram_fmt::kTablePage, tpage);
  }
  char* p = locate_page(tpage, BUF_CLASS_CHANGE, 0);
  for (U32 i = 0; i < baskets_ + 2u; ++i) store_u32(p + 4 * i, table_[i]);
  mark_page_dirty(p);
}

void VRAM::put_fields_in_header() {
  set_hdr_u16(vram_fmt::kSwitch, static_cast<U16>(switch_));
  set_hdr_u32(vram_fmt::kAllocations, allocations_);
  set_hdr_u16(vram_fmt::kMaxChunk, max_chunk_);
  set_hdr_u32(vram_fmt::kBasketShift, basket_shift_);
}

// Runs on flush and close, through the virtual call. The flag is cleared only after save_table has
// looked at it. The table page number is not among the fields put here, since start_heap and
// save_table set it in the header as soon as the page exists.
void VRAM::save_state() {
  PAGE::save_state();
  save_table();
  table_changed_ = 0;
  put_fields_in_header();
}

int VRAM::flush() {
  if (!is_open() || read_only()) return 0;
  return PAGE::flush();
}

int VRAM::close() {
  if (!is_open()) return 0;
  // Must come before the table is freed: the commit inside it calls save_state, which copies
  // table_ into its page.
  int r = PAGE::close();
  delete[] table_;
  table_ = nullptr;
  table_changed_ = 0;
  return r;
}

// 0 tells the heap that it has no pages yet; with the table on page 1 the heap starts on page 2.
U32 VRAM::heap_base() const {
  U32 tpage = table_page();
  return tpage == 0 ? 0 : tpage + 1;
}

U32 VRAM::start_heap() {
  // The table page goes in front of the heap, so the heap's pages follow
  // each other without a gap.
  U32 tpage = append_page();
  set_hdr_u32(vram_fmt::kTablePage, tpage);
  // The new page has no table in it yet; the flag makes the next save write one.
  table_changed_ = 1;
  return tpage + 1;
}

int VRAM::usable(bool change) {
  if (!is_open()) {
    set_error(vzerr::kVramNotOpen);
    return 0;
  }
  if (change && read_only()) {
    set_error(vzerr::kVramReadOnly);
    return 0;
  }
  return 1;
}

void VRAM::refused(VZ_RESULT r) {
  switch (r) {
    case VZ_RESULT::kOk: return;
    case VZ_RESULT::kFull: set_error(vzerr::kVramFull); return;
    case VZ_RESULT::kBadArgument: set_error(vzerr::kVramBadHandle); return;
    default: report_error(vzerr::kVramDamaged); return;
  }
}

U32 VRAM::alloc_chunk(U32 size) {
  if (!usable(true)) return 0;
  if (size == 0 || size > max_chunk_) {
    set_error(vzerr::kVramChunkSize);
    return 0;
  }
  U32 h = 0;
  VZ_RESULT r = chunks_.alloc(size, size, &h);
  if (r != VZ_RESULT::kOk) {
    refused(r);
    return 0;
  }
  // Counted only once the heap has accepted the request, so the header's count stays equal to the
  // live chunks, which vz_scan_vram compares.
  ++allocations_;
  return h;
}

int VRAM::free_chunk(U32 handle) {
  if (!usable(true)) return 0;
  VZ_RESULT r = chunks_.release(handle);
  if (r != VZ_RESULT::kOk) {
    refused(r);
    return 0;
  }
  // A header count that was too low must not wrap from 0 to 4294967295.
  if (allocations_ > 0) --allocations_;
  return 1;
}

// A result of 0 is unambiguous as a failure, since chunks hold at least one byte.
U16 VRAM::chunk_size(U32 handle) {
  if (!usable(false)) return 0;
  U32 len = 0;
  VZ_RESULT r = chunks_.length(handle, &len);
  if (r != VZ_RESULT::kOk) {
    refused(r);
    return 0;
  }
  return static_cast<U16>(len);
}

int VRAM::read_chunk(U32 handle, void* buf, U32 cap) {
  if (!usable(false)) return -1;
  U32 len = 0;
  // A null buffer becomes a capacity of 0, which turns the call into a length query. With a chunk
  // of 100 bytes and a cap of 40, 40 are copied and 100 is returned, so callers must compare the
  // result with cap.
  VZ_RESULT r = chunks_.read(handle, buf, buf ? cap : 0, &len);
  if (r != VZ_RESULT::kOk) {
    refused(r);
    return -1;
  }
  return static_cast<int>(len);
}

int VRAM::write_chunk(U32 handle, const void* data, U32 n) {
  if (!usable(true)) return 0;
  U32 len = 0;
  VZ_RESULT r = chunks_.length(handle, &len);
  // The length error is raised only for a good handle; a bad one falls through to refused() with
  // its own error. Null data is accepted when n is 0.
  if (r == VZ_RESULT::kOk && (n > len || (n > 0 && !data))) {
    set_error(vzerr::kVramWriteLength);
    return 0;
  }
  if (r == VZ_RESULT::kOk) r = chunks_.write(handle, 0, data, n);
  if (r != VZ_RESULT::kOk) {
    refused(r);
    return 0;
  }
  return 1;
}

U32 VRAM::realloc_chunk(U32 handle, U32 size) {
  if (!usable(true)) return 0;
  if (size == 0 || size > max_chunk_) {
    set_error(vzerr::kVramChunkSize);
    return 0;
  }
  U32 out = 0;
  // allocations_ stays as it is: a chunk that moves is still one chunk. The caller must drop the
  // old handle for the returned one.
  VZ_RESULT r = chunks_.resize(handle, size, CHUNKS::kSplitShrunk, true, &out);
  if (r != VZ_RESULT::kOk) {
    refused(r);
    return 0;
  }
  return out;
}

U32 VRAM::store_chunk(U32 handle, const void* data, U32 size) {
  if (!usable(true)) return 0;
  if (size == 0 || size > max_chunk_ || !data) {
    set_error(vzerr::kVramChunkSize);
    return 0;
  }
  U32 out = 0;
  VZ_RESULT r = chunks_.store(handle, data, size, CHUNKS::kSplitShrunk, &out);
  if (r != VZ_RESULT::kOk) {
    refused(r);
    return 0;
  }
  // Only handle 0 makes an additional chunk; otherwise an existing one is replaced.
  if (handle == 0) ++allocations_;
  return out;
}

// Kept in the member as well as the header record, because define and put_fields_in_header write
// the member back. open replaces it with the file's value.
void VRAM::set_switch(S16 value) {
  switch_ = value;
  set_hdr_u16(vram_fmt::kSwitch, static_cast<U16>(value));
}

// Without a table, or past its end, the answer is 0, which reads as an empty list.
U32 VRAM::basket_entry(U16 i) const { return table_ && i < baskets_ + 2u ? table_[i] : 0; }

void VRAM::set_basket_entry(U16 i, U32 value) {
  if (!table_ || i >= baskets_ + 2u) return;
  table_[i] = value;
  table_changed_ = 1;
}

int VRAM::check_id(U32 id) {
  if (id == kClassId) return 1;
  report_error(vzerr::kVramClass);
  return 0;
}

void VRAM::write_id() { stamp_class(kClassId); }

int VRAM::type_code() const { return kTypeCode; }

int VRAM::read_header() {
  if (!BASE::read_header()) return 0;
  if (read_class_fields(kFields, std::size(kFields))) return 1;
  report_error(vzerr::kVramHeaderRead);
  return 0;
}

int VRAM::write_header() {
  // Reports success, so that closing a read-only file does not fail over a header it must not
  // write.
  if (read_only()) return 1;
  if (!BASE::write_header()) return 0;
  if (write_class_fields(kFields, std::size(kFields))) return 1;
  report_error(vzerr::kVramHeaderWrite);
  return 0;
}

void VRAM::print_info() {
  if (!is_open()) return;
  print_stamp_line("\n   VRAM created at....................:  ", sj_created(), hdr_created_time());
  print_stamp_line("\n   VRAM last updated at...............:  ", sj_updated(), hdr_updated_time());
  std::printf("\n   Number of allocations..............:  %lu       ",
              static_cast<unsigned long>(allocations_));
  std::printf("\n   Max chunk size.....................:  %u", static_cast<unsigned>(max_chunk_));
  std::printf("\n   Number of empty-baskets............:  %u", static_cast<unsigned>(baskets_));
  std::printf("\n   Page size..........................:  %u bytes  ",
              static_cast<unsigned>(page_size()));
  std::printf("\n   Number of pages....................:  %lu       ",
              static_cast<unsigned long>(page_count()));
}
