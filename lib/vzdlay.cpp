// DLAYI and DLAY: the data layer.
#include "vzdlay.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "vzdate.h"
#include "vzendian.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzsystab.h"

namespace {

// Header fields of the data layer, behind the tree's (offsets 90 to 109);
// five 32-bit fields, of which 114 and 122 are reserved and carried through
// unchanged.
const int kHdrFirstPage = 110;    // U32 first data page
const int kHdrReserved114 = 114;  // U32 carried
const int kHdrNextFree = 118;     // S32 next free byte position
const int kHdrReserved122 = 122;  // U32 carried
const int kHdrLastPage = 126;     // S32 last data page
const base_fmt::FIELD kLayerFields[] = {{kHdrFirstPage, 4},   {kHdrReserved114, 4}, {kHdrNextFree, 4},
                                     {kHdrReserved122, 4}, {kHdrLastPage, 4}};

const int kMinSlots = 8;        // buffer slots a layer keeps at least
const int kKeepClassLimit = 5;  // slots of the node pages' buffer class

}  // namespace

DLAYI::~DLAYI() = default;

DLAY::DLAY() { clear_layer(); }

DLAY::~DLAY() {
  if (is_open()) close();
}

void DLAY::clear_layer() {
  first_data_page_ = 0;
  next_free_ = 0;
  last_data_page_ = 0;
  data_per_page_ = 0;
}

int DLAY::check_id(U32 class_id) {
  if (class_id == VZ_ID_DLAY) return TRUE;
  report_error(8105);
  return FALSE;
}

void DLAY::write_id() { stamp_class(VZ_ID_DLAY); }

int DLAY::type_code() const { return VZ_TYPE_DLAY; }

// The extension: the tree's fields, then the layer's, in file order.
int DLAY::read_header() {
  if (!BASE::read_header()) return FALSE;
  if (read_tree_fields() && read_class_fields(kLayerFields, std::size(kLayerFields))) return TRUE;
  report_error(9010);
  return FALSE;
}

int DLAY::write_header() {
  if (read_only()) return TRUE;
  if (!BASE::write_header() || !write_tree_fields() ||
      !write_class_fields(kLayerFields, std::size(kLayerFields)))
    vz_exit_fatal(8155, file_name(), 0);
  return TRUE;
}

int DLAY::define(const char* name, U32 page_size) {
  if (is_open()) {
    set_error(PAGE_ERR_ALREADY);
    return FALSE;
  }
  clear_header();
  return define_layer(name, page_size);
}

int DLAY::define_layer(const char* name, U32 page_size) {
  if (page_size < static_cast<U32>(NODE_SIZE + reserved_bytes())) vz_exit_fatal(9011, name, 0);
  for (const base_fmt::FIELD& fd : kLayerFields) set_hdr_u32(fd.offset, 0);
  set_hdr_u32(kHdrNextFree, 1);
  return define_tree(name, page_size);
}

int DLAY::refuse_layer(int number) {
  clear_layer();
  return refuse_open(number);
}

int DLAY::open(const char* name, int kb) {
  if (is_open()) {
    set_error(PAGE_ERR_ALREADY);
    return FALSE;
  }
  if (!AVLd::open(name, kb)) return FALSE;
  set_min_slots(kMinSlots);
  set_class_limit(BUF_CLASS_KEEP, kKeepClassLimit);

  first_data_page_ = static_cast<S32>(hdr_u32(kHdrFirstPage));
  next_free_ = hdr_u32(kHdrNextFree);
  last_data_page_ = static_cast<S32>(hdr_u32(kHdrLastPage));
  data_per_page_ = static_cast<S16>(page_size() - DATA_HEADER);

  // Data pages must lie inside the file, a file with pages has its first
  // data page and tree, and the data cannot outgrow the pages.
  U32 pages = page_count();
  int64_t most_bytes = static_cast<int64_t>(pages) * data_per_page_;
  S32 next_free = static_cast<S32>(next_free_);
  if (first_data_page_ < 0 || static_cast<U32>(first_data_page_) > pages ||
      last_data_page_ < 0 || static_cast<U32>(last_data_page_) > pages ||
      (pages > 0 && (first_data_page_ == 0 || last_data_page_ == 0 || root_ref().page == 0)) ||
      next_free < 0 || static_cast<int64_t>(next_free) - 1 > most_bytes)
    return refuse_layer(9012);

  if (pages > 0 || read_only()) return TRUE;

  // A new, writable file: its first data page, registered at position 1.
  U32 page = first_empty_page() ? take_empty_page() : append_page();
  forget_node_page();
  unsigned char* p =
      static_cast<unsigned char*>(static_cast<void*>(locate_page(page, BUF_CLASS_CHANGE, BUF_CHANGED)));
  std::memset(p, 0, DATA_HEADER);
  first_data_page_ = static_cast<S32>(page);
  last_data_page_ = static_cast<S32>(page);
  insert_pos(1, static_cast<S32>(page));
  return TRUE;
}

int DLAY::close() {
  if (!is_open()) return FALSE;
  set_hdr_u32(kHdrFirstPage, static_cast<U32>(first_data_page_));
  set_hdr_u32(kHdrNextFree, next_free_);
  set_hdr_u32(kHdrLastPage, static_cast<U32>(last_data_page_));
  int r = AVLd::close();
  clear_layer();
  return r;
}

void DLAY::print_info() {
  print_stamp_line("\n   DLAY created at.......:  ", sj_created(), hdr_created_time());
  print_stamp_line("\n   DLAY last updated at..:  ", sj_updated(), hdr_updated_time());
  std::printf("\n   Number of bytes data..:  %ld  ", static_cast<long>(data_bytes()));
  std::printf("\n   Page size.............:  %u bytes  ", static_cast<unsigned>(page_size()));
  std::printf("\n   Number of pages.......:  %lu       ", static_cast<unsigned long>(page_count()));
  std::printf("\n   Number of empty pages.:  %lu       ", static_cast<unsigned long>(empty_page_count()));
}
