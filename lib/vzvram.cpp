// VRAM: file format, opening, flushing, closing and the detail printer.
#include "vzvram.h"

#include <cstdio>
#include <iterator>
#include <new>

#include "vzdate.h"
#include "vzendian.h"
#include "vzmess.h"
#include "vzstr.h"

namespace {
// The VRAM fields in file order, behind the common header.
const base_fmt::FIELD kFields[] = {{vram_hdr::kMaxChunk, 2},  {vram_hdr::kAllocations, 4},
                                {vram_hdr::kBasketShift, 4}, {vram_hdr::kTablePage, 4},
                                {vram_hdr::kReserved, 4},  {vram_hdr::kSwitch, 2}};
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
      max_chunk_(0) {
  set_hdr_u16(vram_hdr::kSwitch, static_cast<U16>(switch_));
}

VRAM::~VRAM() { close(); }

long VRAM::baskets_for(U16 max_chunk, U32 shift) const {
  U32 n = shift >= 32 ? 0 : (static_cast<U32>(max_chunk) + 2) >> shift;
  long usable = usable_bytes();
  if (n > 0xFFFFu || static_cast<long>(n + 2) * 4 > usable) return -1;
  return static_cast<long>(n);
}

int VRAM::define(const char* name, U16 max_chunk_size, U8 basket_shift) {
  if (is_open()) {
    set_error(9612);
    return 0;
  }
  U32 mask = 0;
  int shift = 0;
  if (!is_power_of_two(page_size(), mask, shift)) {
    set_error(9610);
    return 0;
  }
  if (baskets_for(max_chunk_size, basket_shift) < 0) {
    set_error(9640);
    return 0;
  }
  set_hdr_u16(vram_hdr::kMaxChunk, max_chunk_size);
  set_hdr_u32(vram_hdr::kAllocations, 0);
  set_hdr_u32(vram_hdr::kBasketShift, basket_shift);
  set_hdr_u32(vram_hdr::kTablePage, 0);
  set_hdr_u32(vram_hdr::kReserved, 0);
  set_hdr_u16(vram_hdr::kSwitch, static_cast<U16>(switch_));
  return PAGE::define(name, page_size());
}

int VRAM::open(const char* name, int kB) {
  if (is_open()) {
    set_error(9612);
    return 0;
  }
  if (!PAGE::open(name, kB)) return 0;
  switch_ = static_cast<S16>(hdr_u16(vram_hdr::kSwitch));
  allocations_ = hdr_u32(vram_hdr::kAllocations);
  max_chunk_ = hdr_u16(vram_hdr::kMaxChunk);
  basket_shift_ = static_cast<U8>(hdr_u32(vram_hdr::kBasketShift));

  set_min_slots(4);
  set_class_limit(BUF_CLASS_CHANGE, static_cast<U16>(max_slots() / 3));

  U32 mask = 0;
  int shift = 0;
  if (!is_power_of_two(page_size(), mask, shift)) return refuse_file(9610);
  page_mask_ = static_cast<U16>(mask);
  page_shift_ = static_cast<U8>(shift);

  long n = baskets_for(max_chunk_, basket_shift_);
  if (n < 0) return refuse_file(9640);
  U32 tpage = hdr_u32(vram_hdr::kTablePage);
  if (tpage > page_count()) return refuse_file(9641);
  baskets_ = static_cast<U16>(n);

  table_ = new (std::nothrow) U32[baskets_ + 2u];
  if (!table_) vz_exit_fatal(9620, file_name(), 0);
  if (tpage != 0) {
    const char* p = locate_page(tpage, BUF_CLASS_READ, 0);
    for (U32 i = 0; i < baskets_ + 2u; ++i) table_[i] = load_u32(p + 4 * i);
  } else {
    for (U32 i = 0; i < baskets_ + 2u; ++i) table_[i] = 0;
  }
  table_changed_ = 0;
  return 1;
}

U32 VRAM::table_page() const { return hdr_u32(vram_hdr::kTablePage); }

void VRAM::save_table() {
  if (page_count() == 0) {
    set_hdr_u32(vram_hdr::kTablePage, 0);
    return;
  }
  if (!table_changed_ || !table_) return;
  U32 tpage = hdr_u32(vram_hdr::kTablePage);
  if (tpage == 0) {
    tpage = append_page();
    set_hdr_u32(vram_hdr::kTablePage, tpage);
  }
  char* p = locate_page(tpage, BUF_CLASS_CHANGE, 0);
  for (U32 i = 0; i < baskets_ + 2u; ++i) store_u32(p + 4 * i, table_[i]);
  mark_page_dirty(p);
}

void VRAM::put_fields_in_header() {
  set_hdr_u16(vram_hdr::kSwitch, static_cast<U16>(switch_));
  set_hdr_u32(vram_hdr::kAllocations, allocations_);
  set_hdr_u16(vram_hdr::kMaxChunk, max_chunk_);
  set_hdr_u32(vram_hdr::kBasketShift, basket_shift_);
}

int VRAM::flush() {
  if (!is_open() || read_only()) return 0;
  save_table();
  put_fields_in_header();
  int r = PAGE::flush();
  table_changed_ = 0;
  return r;
}

int VRAM::close() {
  if (!is_open()) return 0;
  flush();
  delete[] table_;
  table_ = nullptr;
  int r = PAGE::close();
  table_changed_ = 0;
  return r;
}

void VRAM::set_switch(S16 value) {
  switch_ = value;
  set_hdr_u16(vram_hdr::kSwitch, static_cast<U16>(value));
}

U32 VRAM::basket_entry(U16 i) const { return table_ && i < baskets_ + 2u ? table_[i] : 0; }

void VRAM::set_basket_entry(U16 i, U32 value) {
  if (!table_ || i >= baskets_ + 2u) return;
  table_[i] = value;
  table_changed_ = 1;
}

int VRAM::check_id(U32 id) {
  if (id == kClassId) return 1;
  report_error(9630);
  return 0;
}

void VRAM::write_id() { stamp_class(kClassId); }

int VRAM::type_code() const { return kTypeCode; }

int VRAM::read_header() {
  if (!BASE::read_header()) return 0;
  if (read_class_fields(kFields, std::size(kFields))) return 1;
  report_error(9656);
  return 0;
}

int VRAM::write_header() {
  if (read_only()) return 1;
  if (!BASE::write_header()) return 0;
  if (write_class_fields(kFields, std::size(kFields))) return 1;
  report_error(9655);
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
