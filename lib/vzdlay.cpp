// DLAYI and DLAY: the data layer.
#include "vzdlay.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "vzdate.h"
#include "vzendian.h"
#include "vzerr.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzsystab.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::VZ_RESULT;

using namespace dpage_fmt;

namespace {

// The layer's header fields behind the tree's, in file order.
const base_fmt::FIELD kLayerFields[] = {
    {kHdrFirstPage, 4}, {kHdrValue114, 4}, {kHdrNextFree, 4}, {kHdrValue122, 4}, {kHdrLastPage, 4}};

const int kMinSlots = 8;        // buffer slots a layer keeps at least
const int kKeepClassLimit = 5;  // slots of the node pages' buffer class, as first set
// Slots left to the data pages when the node pages' class is widened: the
// few pages an edit touches (the page, its neighbours, a new page).
const int kDataSlots = 8;
// The class and slots of node pages found deep in a tree the buffer cannot
// hold whole (AVLd::set_deep_nodes): the upper tree's pages outlast them.
const int kDeepClass = 30;
const int kDeepSlots = 1;

}  // namespace

DLAYI::~DLAYI() = default;

int DLAY::TREE_INDEX::find_pos(U32 pos, U32* key, S32* page, U32* next_key, S32* next_page) {
  layer_->forget_node_page();
  return layer_->find_pos_next(pos, key, page, next_key, next_page);
}

int DLAY::TREE_INDEX::insert_pos(U32 key, S32 page) {
  layer_->forget_node_page();
  return layer_->AVLd::insert_pos(key, page);
}

int DLAY::TREE_INDEX::remove_pos(U32 key) {
  layer_->forget_node_page();
  return layer_->AVLd::remove_pos(key);
}

int DLAY::TREE_INDEX::shift_keys(U32 x, S32 d) {
  // The run's shifts keep the order by construction: one walk, unchecked.
  layer_->forget_node_page();
  return layer_->move_keys(x, d);
}

int DLAY::TREE_INDEX::move_key(U32 from, U32 to) {
  layer_->forget_node_page();
  return layer_->AVLd::move_key(from, to);
}

int DLAY::TREE_INDEX::mark_pages(std::vector<U8>& use) {
  return layer_->mark_tree_pages(use, kIndexPage, kDataPage);
}

int DLAY::TREE_INDEX::move_pages(const std::vector<U32>& to) { return layer_->move_tree_pages(to); }

DLAY::DLAY() : index_(this) { clear_layer(); }

// Closing here stores the run's end positions in the header even when the owner never called
// close.
DLAY::~DLAY() {
  if (is_open()) close();
}

void DLAY::clear_layer() {
  run_.detach();
  data_per_page_ = 0;
}

U32 DLAY::read_bytes(U32 pos, void* buf, U32 n) {
  U32 done = 0;
  run_done(run_.read_bytes(pos, buf, n, done));  // done: the bytes read up to a damage
  return done;
}
int DLAY::write_bytes(U32 pos, const void* data, U32 n) { return run_done(run_.write_bytes(pos, data, n)); }
int DLAY::insert_bytes(U32 pos, const void* data, U32 n) { return run_done(run_.insert_bytes(pos, data, n)); }
int DLAY::remove_bytes(U32 pos, U32 n) { return run_done(run_.remove_bytes(pos, n)); }
int DLAY::append_bytes(const void* data, U32 n) { return run_done(run_.append_bytes(data, n)); }

int DLAY::check_id(U32 class_id) {
  if (class_id == VZ_ID_DLAY) return TRUE;
  report_error(vzerr::kDlayClass);
  return FALSE;
}

void DLAY::write_id() { stamp_class(VZ_ID_DLAY); }

int DLAY::type_code() const { return VZ_TYPE_DLAY; }

// The extension: the tree's fields, then the layer's, in file order.
int DLAY::read_header() {
  // The base header is read first; if that fails, no extension error is reported on top. The
  // tree's fields must come before the layer's, as in the file.
  if (!BASE::read_header()) return FALSE;
  if (read_tree_fields() && read_class_fields(kLayerFields, std::size(kLayerFields))) return TRUE;
  report_error(vzerr::kDlayExtensionRead);
  return FALSE;
}

int DLAY::write_header() {
  // A read-only file counts as written, so closing it does not fail. For a writable file any
  // failed part ends the program.
  if (read_only()) return TRUE;
  if (!BASE::write_header() || !write_tree_fields() ||
      !write_class_fields(kLayerFields, std::size(kLayerFields)))
    vz_exit_fatal(vzerr::kDlayExtensionWrite, file_name(), 0);
  return TRUE;
}

int DLAY::define(const char* name, U32 page_size) {
  // Tested before clear_header, which would otherwise wipe the header of the file that is open.
  if (is_open()) {
    set_error(vzerr::kPageAlreadyOpen);
    return FALSE;
  }
  clear_header();
  return define_layer(name, page_size);
}

int DLAY::define_layer(const char* name, U32 page_size) {
  if (page_size < static_cast<U32>(NODE_SIZE + reserved_bytes())) vz_exit_fatal(vzerr::kDlayPageSize, name, 0);
  for (const base_fmt::FIELD& fd : kLayerFields) set_hdr_u32(fd.offset, 0);
  // Byte positions start at 1, so an empty layer has 1 as its next free position and next free - 1
  // is the number of data bytes.
  set_hdr_u32(kHdrNextFree, 1);
  return define_tree(name, page_size);
}

// Detaches the run before the open is refused, so a rejected file leaves no layer state behind.
int DLAY::refuse_layer(int number) {
  clear_layer();
  return refuse_open(number);
}

int DLAY::open(const char* name, int kb) {
  if (is_open()) {
    set_error(vzerr::kPageAlreadyOpen);
    return FALSE;
  }
  if (!AVLd::open(name, kb)) return FALSE;
  set_min_slots(kMinSlots);
  set_class_limit(BUF_CLASS_KEEP, kKeepClassLimit);
  // Every edit and every read walks the tree from its root: its node pages
  // (one for 75 data pages) keep all the buffer but what the data pages of
  // one edit need, so a walk reads no node page again. The class holds only
  // as many slots as the tree has pages; the rest serve the data pages.
  // When the tree outgrows the class, the node pages reached only deep
  // down share one slot of a class of their own and give way first, so that
  // the upper tree, which every walk passes, stays whole.
  if (max_slots() > kKeepClassLimit + kDataSlots + kDeepSlots) {
    const U32 node_slots = max_slots() - kDataSlots - kDeepSlots;
    set_class_limit(BUF_CLASS_KEEP, node_slots);
    set_class_limit(kDeepClass, kDeepSlots);
    const U32 per_page = usable_bytes() / NODE_SIZE;
    int depth = 0;
    while (depth < 31 && (2u << depth) <= node_slots * per_page / 2) ++depth;
    // One node per data page: a file of n pages has about n / (per_page + 1)
    // node pages.
    set_deep_nodes(depth, kDeepClass, node_slots * (per_page + 1));
  }
  // From time to time the tree is copied into pages laid out for walks
  // (AVLd::lay_out), so that a walk crosses few node pages.
  set_layouts(TRUE);

  U32 first = hdr_u32(kHdrFirstPage);
  U32 next_free = hdr_u32(kHdrNextFree);
  U32 last = hdr_u32(kHdrLastPage);
  data_per_page_ = static_cast<S16>(page_size() - DATA_HEADER);

  // Data pages must lie inside the file, a file with pages has its first
  // data page and tree, and the data cannot outgrow the pages.
  U32 pages = page_count();
  if (usable_bytes() <= DATA_HEADER) return refuse_layer(vzerr::kDlayBadFields);
  U16 capacity = static_cast<U16>(usable_bytes() - DATA_HEADER);
  int64_t most_bytes = static_cast<int64_t>(pages) * capacity;
  if (first > pages || last > pages || (pages > 0 && (first == 0 || last == 0 || root_ref().page == 0)) ||
      static_cast<S32>(next_free) < 0 || static_cast<int64_t>(next_free) - 1 > most_bytes)
    return refuse_layer(vzerr::kDlayBadFields);
  run_.attach(this, &index_, capacity, first, last, next_free);

  if (pages > 0 || read_only()) return TRUE;

  // A new, writable file: its first data page, registered at position 1
  // (a refusal is reported; the open stands, as the file is).
  run_done(run_.make_first_page());
  return TRUE;
}

// The one place the run's results become the store's error numbers.
int DLAY::run_done(VZ_RESULT r) {
  static const vz_detail::RUN_NUMBERS kNumbers = {vzerr::kDlayPosition, vzerr::kDlayReadOnly, vzerr::kDlayBadPages};
  return vz_detail::run_outcome(*this, r, kNumbers);
}

void DLAY::save_state() {
  settle_slots();  // the give-back walks the free-slot chain
  U32 keep = 0;
  run_done(run_.give_back(keep));  // damage is reported; the pages kept stay
  if (keep) {
    forget_node_page();
    set_page_count(keep);
    unmark_pages_above(keep);
  }
  AVLd::save_state();
  set_hdr_u32(kHdrFirstPage, run_.first_page());
  set_hdr_u32(kHdrNextFree, run_.next_free());
  set_hdr_u32(kHdrLastPage, run_.last_page());
}

int DLAY::close() {
  if (!is_open()) return FALSE;
  int r = AVLd::close();
  clear_layer();
  return r;
}

void DLAY::print_info() {
  print_stamp_line("\n   DLAY created at.......:  ", sj_created(), hdr_created_time());
  print_stamp_line("\n   DLAY last updated at..:  ", sj_updated(), hdr_updated_time());
  // Each line starts with its newline and ends without one, so the next output continues the
  // block. The casts match the printf formats whatever types the getters return.
  std::printf("\n   Number of bytes data..:  %ld  ", static_cast<long>(data_bytes()));
  std::printf("\n   Page size.............:  %u bytes  ", static_cast<unsigned>(page_size()));
  std::printf("\n   Number of pages.......:  %lu       ", static_cast<unsigned long>(page_count()));
  std::printf("\n   Number of empty pages.:  %lu       ", static_cast<unsigned long>(empty_page_count()));
}
