// OLAYI and OLAY: the overlay store with its in-memory position index.
#include "vzolay.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "vzdate.h"
#include "vzendian.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzsystab.h"

namespace {

// Header extension, offsets 90 to 129, in file order. The first six fields
// belong to the extension layout shared with the data layer and are carried
// as read.
const base_fmt::FIELD kExtension[] = {
    {90, 4}, {94, 4}, {98, 2}, {100, 2}, {102, 4}, {106, 4},  // carried
    {110, 4},  // first data page
    {114, 4},  // number of empty pages, as shown by print_info
    {118, 4},  // next free byte position: data bytes + 1
    {122, 4},  // carried
    {126, 4},  // carried
};
const int kHdrFirstPage = 110;
const int kHdrEmptyPages = 114;
const int kHdrNextFree = 118;
const int kHdrValue122 = 122;
const int kHdrValue126 = 126;
const int kHdrExtStart = 90;

const int kEntryBytes = 8;   // one saved index entry: key, page

}  // namespace

OLAYI::~OLAYI() = default;

int OLAYI::type_code() const { return VZ_TYPE_AVLR; }

OLAY::OLAY() { clear_store(); }

OLAY::~OLAY() {
  if (is_open()) close();
}

void OLAY::clear_store() {
  cached_page_ = 0;
  cached_changed_ = 0;
  cached_mem_ = nullptr;
  first_data_page_ = 0;
  next_free_ = 0;
  value126_ = 0;
  data_per_page_ = 0;
  value122_ = 0;
  empty_pages_ = 0;
}

int OLAY::check_id(U32 class_id) {
  if (class_id == VZ_ID_OLAY) return TRUE;
  report_error(8106);
  return FALSE;
}

void OLAY::write_id() { stamp_class(VZ_ID_OLAY); }

int OLAY::type_code() const { return VZ_TYPE_OLAY; }

int OLAY::read_header() {
  if (!BASE::read_header()) return FALSE;
  FILE* f = stream();
  if (f && vzos::fseek(f, kHdrExtStart, SEEK_SET) == 0 &&
      read_class_fields(kExtension, std::size(kExtension)))
    return TRUE;
  report_error(8156);
  return FALSE;
}

int OLAY::write_header() {
  if (read_only()) return TRUE;
  FILE* f = stream();
  if (!BASE::write_header() || !f || vzos::fseek(f, kHdrExtStart, SEEK_SET) != 0 ||
      !write_class_fields(kExtension, std::size(kExtension)))
    vz_exit_fatal(8155, file_name(), 0);
  return TRUE;
}

int OLAY::define(const char* name, U32 page_size) {
  if (is_open()) {
    set_error(PAGE_ERR_ALREADY);
    return FALSE;
  }
  if (page_size <= static_cast<U32>(DATA_HEADER + reserved_bytes())) vz_exit_fatal(8159, name, 0);
  clear_header();
  // The first writable open appends page 1 as the first data page.
  set_hdr_u32(kHdrFirstPage, 1);
  set_hdr_u32(kHdrNextFree, 1);
  return PAGE::define(name, page_size);
}

int OLAY::refuse(int number) {
  refuse_file(number);
  index_.clear_tree();
  clear_store();
  return FALSE;
}

// Every entry of the loaded index names a page of the file, no two entries
// had the same key.
int OLAY::tail_valid(U32 entries) {
  if (index_.node_count() != entries) return FALSE;
  U32 key = 0;
  for (const RNODE* n = index_.first_node(key); n; n = AVLr::next_node(n, key))
    if (n->data <= 0 || static_cast<U32>(n->data) > page_count()) return FALSE;
  return TRUE;
}

unsigned char* OLAY::locate_data_page(U32 page) {
  if (page == cached_page_ && cached_mem_) {
    if (!cached_changed_) {
      mark_page_dirty(cached_mem_);
      cached_changed_ = 1;
    }
    return cached_mem_;
  }
  cached_mem_ = static_cast<unsigned char*>(static_cast<void*>(locate_page(page, BUF_CLASS_CHANGE, BUF_CHANGED)));
  cached_page_ = page;
  cached_changed_ = 1;
  return cached_mem_;
}

int OLAY::open(const char* name, int kb) {
  if (!PAGE::open(name, kb)) return FALSE;
  index_.set_tree_name(file_name());
  first_data_page_ = hdr_u32(kHdrFirstPage);
  empty_pages_ = hdr_u32(kHdrEmptyPages);
  next_free_ = hdr_u32(kHdrNextFree);
  value122_ = static_cast<S32>(hdr_u32(kHdrValue122));
  value126_ = static_cast<S32>(hdr_u32(kHdrValue126));
  if (page_size() <= DATA_HEADER + reserved_bytes()) return refuse(8159);
  data_per_page_ = static_cast<U16>(page_size() - DATA_HEADER);

  U32 pages = page_count();
  S32 next_free = static_cast<S32>(next_free_);
  if (next_free < 0 || static_cast<int64_t>(next_free) - 1 > static_cast<int64_t>(pages) * data_per_page_ ||
      (pages > 0 && (first_data_page_ == 0 || first_data_page_ > pages)))
    return refuse(8158);

  // The tail lies behind the last page (the paged file has checked that it
  // ends inside the file).
  if (pages > 0) {
    FILE* f = stream();
    U32 tail = static_cast<U32>(hdr_tail_length());
    U32 entries = tail / kEntryBytes;
    int64_t tail_at = static_cast<int64_t>(hdr_header_size()) + static_cast<int64_t>(pages) * page_size();
    if (vzos::fseek(f, tail_at, SEEK_SET) != 0) return refuse(8157);
    if (index_.load_tree(f, tail) != entries) return refuse(8157);
    if (!tail_valid(entries)) return refuse(8158);
    return TRUE;
  }
  if (read_only()) return TRUE;

  // A new, writable file: page 1 becomes the first data page at position 1.
  U32 page = append_page();
  std::memset(locate_data_page(page), 0, DATA_HEADER);
  first_data_page_ = page;
  index_.insert_pos(1, static_cast<S32>(page));
  return TRUE;
}

int OLAY::close() {
  if (!is_open()) return FALSE;
  set_hdr_u32(kHdrFirstPage, first_data_page_);
  set_hdr_u32(kHdrNextFree, next_free_);
  set_hdr_u32(kHdrValue122, static_cast<U32>(value122_));
  set_hdr_u32(kHdrValue126, static_cast<U32>(value126_));
  set_hdr_u32(kHdrEmptyPages, empty_pages_);
  if (!read_only()) {
    FILE* f = stream();
    int64_t tail_at = static_cast<int64_t>(hdr_header_size()) + static_cast<int64_t>(page_count()) * page_size();
    if (vzos::fseek(f, tail_at, SEEK_SET) != 0) vz_exit_fatal(9930, file_name(), 0);
    set_hdr_tail_length(static_cast<S32>(index_.save_tree(f)));
  }
  int r = PAGE::close();
  index_.clear_tree();
  clear_store();
  return r;
}

void OLAY::print_info() {
  print_stamp_line("\n   OLAY created at.......:  ", sj_created(), hdr_created_time());
  print_stamp_line("\n   OLAY last updated at..:  ", sj_updated(), hdr_updated_time());
  std::printf("\n   Number of bytes data..:  %ld  ", static_cast<long>(data_bytes()));
  std::printf("\n   Page size.............:  %u bytes  ", static_cast<unsigned>(page_size()));
  std::printf("\n   Number of pages.......:  %lu       ", static_cast<unsigned long>(page_count()));
  std::printf("\n   Number of empty pages.:  %lu       ", static_cast<unsigned long>(empty_pages_));
}
