// OLAYI and OLAY: the overlay store with its in-memory position index.
#include "vzolay.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "vzdate.h"
#include "vzendian.h"
#include "vzerr.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzavld.h"
#include "vzsystab.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::VZ_RESULT;

using namespace dpage_fmt;

namespace {

// Header extension, offsets 90 to 129, in file order. The fields up to 109
// are the disk tree's in the data layer, whose extension layout this store
// shares; here they are carried as read.
const base_fmt::FIELD kExtension[] = {
    {avld_fmt::kHdrCarvePage, 4}, {avld_fmt::kHdrCarveSlot, 4}, {avld_fmt::kHdrCarveLeft, 2},
    {avld_fmt::kHdrCarveFlag, 2}, {avld_fmt::kHdrRootPage, 4},  {avld_fmt::kHdrRootOffset, 4},
    {kHdrFirstPage, 4}, {kHdrValue114, 4}, {kHdrNextFree, 4}, {kHdrValue122, 4}, {kHdrLastPage, 4},
};
const int kHdrExtStart = avld_fmt::kHdrCarvePage;

const int kEntryBytes = 8;   // one saved index entry: key, page


}  // namespace

OLAYI::~OLAYI() = default;

int OLAYI::type_code() const { return VZ_TYPE_AVLR; }

// The tree lies in memory: every page it names is a data page, named once.
int OLAY::TREE_INDEX::mark_pages(std::vector<U8>& use) {
  U32 key = 0;
  for (const AVLr::RNODE* n = tree_->first_node(key); n; n = AVLr::next_node(n, key)) {
    if (n->data <= 0 || static_cast<U32>(n->data) >= use.size() || use[static_cast<U32>(n->data)] != kUnknown)
      return FALSE;
    use[static_cast<U32>(n->data)] = kDataPage;
  }
  return TRUE;
}

OLAY::OLAY() : tree_index_(&index_) { clear_store(); }

OLAY::~OLAY() {
  if (is_open()) close();
}

void OLAY::clear_store() {
  run_.detach();
  data_per_page_ = 0;
  value122_ = 0;
  value126_ = 0;
  empty_pages_ = 0;
}

U32 OLAY::read_bytes(U32 pos, void* buf, U32 n) {
  U32 done = 0;
  run_done(run_.read_bytes(pos, buf, n, done));  // done: the bytes read up to a damage
  return done;
}
int OLAY::write_bytes(U32 pos, const void* data, U32 n) { return run_done(run_.write_bytes(pos, data, n)); }
int OLAY::insert_bytes(U32 pos, const void* data, U32 n) { return run_done(run_.insert_bytes(pos, data, n)); }
int OLAY::remove_bytes(U32 pos, U32 n) { return run_done(run_.remove_bytes(pos, n)); }
int OLAY::append_bytes(const void* data, U32 n) { return run_done(run_.append_bytes(data, n)); }

int OLAY::check_id(U32 class_id) {
  if (class_id == VZ_ID_OLAY) return TRUE;
  report_error(vzerr::kOlayClass);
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
  report_error(vzerr::kOlayExtensionRead);
  return FALSE;
}

int OLAY::write_header() {
  if (read_only()) return TRUE;
  FILE* f = stream();
  if (!BASE::write_header() || !f || vzos::fseek(f, kHdrExtStart, SEEK_SET) != 0 ||
      !write_class_fields(kExtension, std::size(kExtension)))
    vz_exit_fatal(vzerr::kDlayExtensionWrite, file_name(), 0);
  return TRUE;
}

int OLAY::define(const char* name, U32 page_size) {
  if (is_open()) {
    set_error(vzerr::kPageAlreadyOpen);
    return FALSE;
  }
  if (page_size <= static_cast<U32>(DATA_HEADER + reserved_bytes())) vz_exit_fatal(vzerr::kOlayPageSize, name, 0);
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
// had the same key, and the first data page begins at position 1.
int OLAY::tail_valid(U32 entries, U32 first_page) {
  if (index_.node_count() != entries) return FALSE;
  U32 key = 0;
  const AVLr::RNODE* first = index_.first_node(key);
  if (!first || key != 1 || static_cast<U32>(first->data) != first_page) return FALSE;
  for (const AVLr::RNODE* n = first; n; n = AVLr::next_node(n, key))
    if (n->data <= 0 || static_cast<U32>(n->data) > page_count()) return FALSE;
  return TRUE;
}

int OLAY::open(const char* name, int kb) {
  if (!PAGE::open(name, kb)) return FALSE;
  index_.set_tree_name(file_name());
  U32 first = hdr_u32(kHdrFirstPage);
  empty_pages_ = hdr_u32(kHdrValue114);
  U32 next_free = hdr_u32(kHdrNextFree);
  value122_ = static_cast<S32>(hdr_u32(kHdrValue122));
  value126_ = static_cast<S32>(hdr_u32(kHdrValue126));
  if (page_size() <= DATA_HEADER + reserved_bytes()) return refuse(vzerr::kOlayPageSize);
  data_per_page_ = static_cast<U16>(page_size() - DATA_HEADER);
  U16 capacity = static_cast<U16>(usable_bytes() - DATA_HEADER);

  U32 pages = page_count();
  if (static_cast<S32>(next_free) < 0 ||
      static_cast<int64_t>(next_free) - 1 > static_cast<int64_t>(pages) * capacity ||
      (pages > 0 && (first == 0 || first > pages)))
    return refuse(vzerr::kOlayBadIndex);

  // The tail lies behind the last page (the paged file has checked that it
  // ends inside the file).
  if (pages > 0) {
    FILE* f = stream();
    U32 tail = static_cast<U32>(hdr_tail_length());
    U32 entries = tail / kEntryBytes;
    if (vzos::fseek(f, tail_offset(), SEEK_SET) != 0) return refuse(vzerr::kOlayIndexRead);
    if (index_.load_tree(f, tail) != entries) return refuse(vzerr::kOlayIndexRead);
    if (!tail_valid(entries, first)) return refuse(vzerr::kOlayBadIndex);
    // The last data page is the one of the last entry.
    S32 last = 0;
    index_.find_pos(0xFFFFFFFFu, nullptr, &last);
    run_.attach(this, &tree_index_, capacity, first, static_cast<U32>(last), next_free);
    return TRUE;
  }
  run_.attach(this, &tree_index_, capacity, first, 0, next_free);
  if (read_only()) return TRUE;

  // A new, writable file: page 1 becomes the first data page at position 1
  // (a refusal is reported; the open stands, as the file is).
  run_done(run_.make_first_page());
  return TRUE;
}

// The one place the run's results become the store's error numbers.
int OLAY::run_done(VZ_RESULT r) {
  static const vz_detail::RUN_NUMBERS kNumbers = {vzerr::kOlayPosition, vzerr::kOlayReadOnly, vzerr::kOlayBadPages};
  return vz_detail::run_outcome(*this, r, kNumbers);
}

void OLAY::save_state() {
  U32 keep = 0;
  run_done(run_.give_back(keep));  // damage is reported; the pages kept stay
  if (keep) {
    set_page_count(keep);
    unmark_pages_above(keep);
  }
  PAGE::save_state();
  empty_pages_ = empty_page_count();
  set_hdr_u32(kHdrFirstPage, run_.first_page());
  set_hdr_u32(kHdrNextFree, run_.next_free());
  set_hdr_u32(kHdrValue122, static_cast<U32>(value122_));
  set_hdr_u32(kHdrValue126, static_cast<U32>(value126_));
  set_hdr_u32(kHdrValue114, empty_pages_);
}

// The saved index: one entry per data page.
bool OLAY::save_tail(FILE* f) {
  index_.save_tree(f);
  return true;
}

int OLAY::close() {
  if (!is_open()) return FALSE;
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
