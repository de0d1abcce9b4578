// B-tree life: construction, define with the node geometry, open with the
// header checks, close, the header extension, the class identity and the
// detail printer; and the few calls into the record file and page buffer.
#include "vzbtree.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "vzdate.h"
#include "vzendian.h"
#include "vzerr.h"
#include "vzmess.h"
#include "vzsystab.h"

using namespace btree_fmt;

namespace {
// The header extension, in file order.
const base_fmt::FIELD kTreeFields[] = {
    {kHdrDataSize, 2},    {kHdrKeySize, 2},    {kHdrFreeNode, 4}, {kHdrIndexDegree, 2},
    {kHdrDataDegree, 2},  {kHdrNumKeys, 4},    {kHdrRoot, 4},     {kHdrLevels, 2},
    {kHdrMulti, 2},       {kHdrFreeCell, 4}};
constexpr long kFirstPageSize = 512;  // define starts here and doubles
// This is compared with the page size less one, so the doubling in define can settle on 16384 at
// most: 32768 - 1 = 32767 is already above it. Only set_node_size leads to a page of 32768.
constexpr long kMaxNodeSize = 32765;
constexpr int kMinIndexDegree = 10;   // define's targets
constexpr int kMinDataDegree = 3;
}  // namespace

int BBASE::type_code() const { return VZ_TYPE_TBASE; }

BTREE::BTREE()
    : root_(0),
      free_node_(0),
      path_{},
      path_pos_{},
      free_cell_(0),
      levels_(0),
      data_size_(0),
      key_size_(0),
      ring_offset_(0),
      leaf_entry_(0),
      index_entry_(0),
      multi_(0),
      scratch_(nullptr),
      key_a_(nullptr),
      key_b_(nullptr),
      key_c_(nullptr),
      work_(nullptr),
      num_keys_(0),
      cur_{0, 0, 0, 0, 0},
      vals_per_cell_(0),
      cells_per_rec_(0),
      cell_size_(0),
      handle_shift_(0),
      slot_mask_(0),
      data_degree_(0),
      index_degree_(0),
      node_size_(0),
      leaf_keep_(0),
      leaf_give_(0),
      index_keep_(0),
      index_give_(0),
      usable_(0),
      own_type_(0),
      node_request_(0) {}

BTREE::~BTREE() {
  // The close has to happen here, because once this destructor has finished, virtual calls no
  // longer reach the tree's own write_header and state_in_record.
  if (is_open()) close();
  delete[] scratch_;
}

// ---- storage glue ---------------------------------------------------------------

U8* BTREE::fetch(S32 n, int cls, U32 flags, bool in_run) {
  count_access();
  char* p = in_run ? locate_in_run(static_cast<U32>(n), page_count(), cls, flags)
                   : locate_page(static_cast<U32>(n), cls, flags);
  return static_cast<U8*>(static_cast<void*>(p));
}

void BTREE::dirty(U8* page) { mark_page_dirty(page); }

S32 BTREE::records() const { return static_cast<S32>(numrec()); }

const char* BTREE::file_name_text() const { return file_name(); }

// ---- identity and header ------------------------------------------------------------

int BTREE::type_code() const { return VZ_TYPE_BTREE; }

int BTREE::check_id(U32 id) {
  if (id == VZ_ID_BTREE) return TRUE;
  report_error(vzerr::kBtreeClass);
  return FALSE;
}

void BTREE::write_id() { stamp_class(VZ_ID_BTREE); }

int BTREE::read_header() {
  if (!BBASE::read_header()) return FALSE;
  if (!read_class_fields(kTreeFields, std::size(kTreeFields))) {
    report_error(vzerr::kBtreeHeaderRead);
    return FALSE;
  }
  return TRUE;
}

// The extension is written from the tree's state (define sets it up for
// the new file before the record file writes the header).
int BTREE::write_header() {
  // The fields are refreshed before the record file writes its part, so both parts of the header
  // come from the same tree state.
  hdr_store();
  if (!BBASE::write_header()) return FALSE;
  if (read_only()) return TRUE;
  // A failed write ends the program, while a failed read in read_header is reported and returned
  // to the caller.
  if (!write_class_fields(kTreeFields, std::size(kTreeFields)))
    vz_exit_fatal(vzerr::kBtreeHeaderWrite, file_name_text(), 0);
  return TRUE;
}

// The 16-bit casts lose nothing for a tree made by define: at least 10 index entries and 3 leaf
// entries must fit in a node, which keeps key and data sizes far below 65536, and degrees are
// capped at 255.
void BTREE::hdr_store() {
  set_hdr_u16(kHdrDataSize, static_cast<U16>(data_size_));
  set_hdr_u16(kHdrKeySize, static_cast<U16>(key_size_));
  set_hdr_u32(kHdrFreeNode, static_cast<U32>(free_node_));
  set_hdr_u16(kHdrIndexDegree, static_cast<U16>(index_degree_));
  set_hdr_u16(kHdrDataDegree, static_cast<U16>(data_degree_));
  set_hdr_u32(kHdrNumKeys, static_cast<U32>(num_keys_));
  set_hdr_u32(kHdrRoot, static_cast<U32>(root_));
  set_hdr_u16(kHdrLevels, static_cast<U16>(levels_));
  set_hdr_u16(kHdrMulti, static_cast<U16>(multi_));
  set_hdr_u32(kHdrFreeCell, free_cell_);
}

void BTREE::save_state() {
  BBASE::save_state();
  hdr_store();
}

// Takes the tree's state from the header fields of an opened file and
// checks that they describe a tree this file can hold: 0 if not.
int BTREE::hdr_load() {
  btree_fmt::TREE t;
  if (!btree_fmt::tree_of(header_record(), &t)) return 0;
  data_size_ = static_cast<U32>(t.data_size);
  key_size_ = t.key_size;
  multi_ = t.multi;
  ring_offset_ = t.key_size + t.data_size;
  leaf_entry_ = t.leaf_entry;
  index_entry_ = t.index_entry;
  index_degree_ = t.index_degree;
  data_degree_ = t.data_degree;
  node_size_ = t.node_size;
  leaf_give_ = static_cast<U8>(t.data_degree / 2);
  leaf_keep_ = static_cast<U8>(t.data_degree - t.data_degree / 2);
  index_give_ = static_cast<U8>(t.index_degree / 2);
  index_keep_ = static_cast<U8>(t.index_degree - t.index_degree / 2);
  root_ = t.root;
  levels_ = t.levels;
  free_node_ = t.free_node;
  num_keys_ = t.num_keys;
  free_cell_ = 0;
  if (multi_) {
    cell_layout();
    free_cell_ = t.free_cell;
  }
  return 1;
}

namespace btree_fmt {

bool tree_of(const unsigned char* h, TREE* t) {
  t->data_size = load_u16(h + kHdrDataSize);
  t->key_size = load_u16(h + kHdrKeySize);
  t->index_degree = load_u16(h + kHdrIndexDegree);
  t->data_degree = load_u16(h + kHdrDataDegree);
  t->levels = load_u16(h + kHdrLevels);
  t->multi = load_u16(h + kHdrMulti);
  t->free_node = load_s32(h + kHdrFreeNode);
  t->num_keys = load_s32(h + kHdrNumKeys);
  t->root = load_s32(h + kHdrRoot);
  t->free_cell = load_u32(h + kHdrFreeCell);
  t->node_size = load_u16(h + base_fmt::kRecordLength);
  const U32 records = load_u32(h + base_fmt::kRecords);
  t->records = records > 0x7FFFFFFFu ? 0 : static_cast<S32>(records);
  const long a = t->node_size;
  const long k = t->key_size;
  const long e = k + t->data_size + (t->multi == 1 ? 4 : 0);
  t->leaf_entry = static_cast<S32>(e);
  t->index_entry = static_cast<S32>(k + 4);
  t->cells = CELLS{0, 0, 0, 0};
  auto in_file = [t](S32 n) { return n >= 1 && n <= t->records; };
  const int ideg = t->index_degree, bdeg = t->data_degree, lv = t->levels;
  if (load_u16(h + base_fmt::kRecordsPerPage) != 1 || a + 1 > load_u16(h + base_fmt::kPageSize) || k < 1 ||
      t->multi > 1 || (t->multi == 1 && t->data_size < 1) || ideg < 2 || ideg > kMaxDegree || bdeg < 2 ||
      bdeg > kMaxDegree || kNodeEntries + static_cast<long>(ideg) * (k + 4) > a || kNodeEntries + bdeg * e > a ||
      lv >= kPathCapacity || (t->root == 0) != (lv == 0) || (t->root != 0 && (lv < 2 || !in_file(t->root))) ||
      (t->free_node != 0 && !in_file(t->free_node)) || t->num_keys < 0 || records > 0x7FFFFFFFu)
    return false;
  if (t->multi) {
    if (!cells_of(t->node_size, t->data_size, &t->cells)) return false;
    if (t->free_cell != 0 && !cell_handle_ok(t->cells, t->records, t->free_cell)) return false;
  }
  return true;
}

}  // namespace btree_fmt

// ---- life -----------------------------------------------------------------------

int BTREE::multiple_keys(int flag) {
  // The setting decides the leaf entry size, so it cannot change under an open tree. Opening a
  // file overwrites it and close leaves it alone, so a later define on the same object uses the
  // last file's setting unless this is called again.
  if (is_open()) {
    report_error(vzerr::kBtreeMultiOpen);
    return 0;
  }
  multi_ = flag ? 1 : 0;
  return 1;
}

int BTREE::define(const char* name, int key_size, int data_size) {
  if (key_size < 1) vz_exit_fatal(vzerr::kBtreeKeySize, name, 0);
  if (data_size < 0) vz_exit_fatal(vzerr::kBtreeDataSize, name, 0);
  if (multi_ && data_size == 0) vz_exit_fatal(vzerr::kBtreeMultiDataSize);
  if (key_size < min_key_size()) {
    vzmess_p(vzerr::kBtreeKeyTooShort, name, 0);
    set_error(vzerr::kBtreeKeyTooShort);
    return 0;
  }
  long e = static_cast<long>(key_size) + data_size + (multi_ ? 4 : 0);
  long p = kFirstPageSize;
  long a = 0, ideg = 0, bdeg = 0;
  // Doubles the page until both degrees are reached. Keys of 60 and data of 100 bytes give 494 /
  // 64 = 7 and 494 / 160 = 3 at 512, which is too few index entries; 1024 gives 15 and 6 and ends
  // the loop.
  for (;;) {
    a = p - 1;
    ideg = (a - kNodeEntries) / (key_size + 4L);
    bdeg = (a - kNodeEntries) / e;
    if ((ideg >= kMinIndexDegree && bdeg >= kMinDataDegree) || a > kMaxNodeSize) break;
    p *= 2;
  }
  if (a > kMaxNodeSize) vz_exit_fatal(vzerr::kBtreeNodeTooLarge, name, 0);
  if (node_request_ > static_cast<U32>(p)) {
    // The record of a node fills its page but for the flag byte; a page of
    // 32768 holds the longest record a page may hold.
    const long longest = static_cast<long>(tbase_fmt::kMaxRecord);
    p = static_cast<long>(node_request_);
    a = p - 1 > longest ? longest : p - 1;
    ideg = (a - kNodeEntries) / (key_size + 4L);
    bdeg = (a - kNodeEntries) / e;
  }
  // The entry count of a node is one byte.
  if (ideg > kMaxDegree) ideg = kMaxDegree;
  // Space beyond the cap stays unused: a requested 2048-byte page with 4-byte keys and no data has
  // room for 2030 / 4 = 507 leaf entries but takes 255.
  if (bdeg > kMaxDegree) bdeg = kMaxDegree;

  data_size_ = static_cast<U32>(data_size);
  key_size_ = key_size;
  index_degree_ = static_cast<S32>(ideg);
  data_degree_ = static_cast<S32>(bdeg);
  root_ = free_node_ = num_keys_ = levels_ = 0;
  free_cell_ = 0;
  set_records_per_page(1, static_cast<U32>(p));
  int rc = BBASE::define(name, static_cast<U16>(a));
  // The object is still closed, so the sizes lent to the header are taken back; multi_ and
  // node_request_ remain for the next define.
  data_size_ = 0;
  key_size_ = index_degree_ = data_degree_ = 0;
  return rc;
}

int BTREE::set_node_size(U32 bytes) {
  // A power of two shares no bit with its predecessor, as in 1024 & 1023 = 0. Zero would pass that
  // test too, so it is excluded here and accepted below as the way back to the computed size.
  bool power = bytes != 0 && (bytes & (bytes - 1)) == 0;
  if (bytes != 0 && (!power || bytes < kFirstPageSize || bytes > VZ_MAX_PAGE_SIZE)) {
    vzmess_p(vzerr::kBtreeNodeSize, file_name_text(), static_cast<S32>(bytes));
    set_error(vzerr::kBtreeNodeSize);
    return 0;
  }
  node_request_ = bytes;
  return 1;
}

void BTREE::set_index_slots(U32 slots) {
  if (is_open()) set_class_limit(kClassIndex, slots);
}

int BTREE::open(const char* name, int kB) {
  if (is_open()) vz_exit_fatal(vzerr::kBtreeAlreadyOpen, name, 0);
  if (!BBASE::open(name, kB)) return 0;
  // Keys of another type sort in another order: reading is fine, changing
  // would put keys where the file's own type does not look for them.
  own_type_ = hdr_type_code() == type_code();
  if (!own_type_ && !read_only()) return refuse_file(vzerr::kBtreeKeyType);
  set_min_slots(8);
  // With 40 slots, nodes about to change may hold 13 and index nodes 30.
  set_class_limit(kClassChange, static_cast<U16>(max_slots() / 3));
  set_class_limit(kClassIndex, static_cast<U16>(max_slots() - max_slots() / 4));
  if (!hdr_load()) {
    // hdr_load may have stored most of the state before it rejects the free cell handle, so what
    // it left is cleared.
    root_ = free_node_ = num_keys_ = levels_ = 0;
    free_cell_ = 0;
    return refuse_file(vzerr::kBtreeBadHeader);
  }
  size_t k = static_cast<size_t>(key_size_);
  // One block serves all four areas, and only scratch_ may be deleted. With 4-byte keys and a
  // 511-byte node it has 523 bytes: keys at 0, 4 and 8, the work node at 12.
  scratch_ = new (std::nothrow) U8[3 * k + static_cast<size_t>(node_size_)];
  if (scratch_ == nullptr) vz_exit_fatal(vzerr::kBtreeNoMemoryScratch, name, 0);
  key_a_ = scratch_;
  key_b_ = scratch_ + k;
  key_c_ = scratch_ + 2 * k;
  work_ = scratch_ + 3 * k;
  cur_.node = 0;
  // A file opened read-only under another key type can hold keys shorter than the comparison
  // reads, such as 2-byte keys under BTREEi, which needs 4.
  usable_ = key_size_ >= min_key_size();
  return 1;
}

int BTREE::close() {
  if (!is_open()) return 0;
  // This must come before the members are cleared, since hdr_store takes the header from them; the
  // other way round an empty tree would be recorded.
  int rc = BBASE::close();
  delete[] scratch_;
  scratch_ = key_a_ = key_b_ = key_c_ = work_ = nullptr;
  root_ = free_node_ = num_keys_ = levels_ = 0;
  free_cell_ = 0;
  cur_.node = 0;
  usable_ = 0;
  own_type_ = 0;
  return rc;
}

// ---- detail printer -------------------------------------------------------------

void BTREE::print_info() {
  print_stamp_line("\n   BTREE created at......:  ", hdr_created_date(), hdr_created_time());
  print_stamp_line("\n   BTREE last updated at.:  ", hdr_updated_date(), hdr_updated_time());
  std::printf("\n   Multiple keys allowed.:  %s    ", multi_ ? "YES" : "NO");
  std::printf("\n   Number of keys........:  %lu  ", static_cast<unsigned long>(static_cast<U32>(num_keys_)));
  // Counts every record of the file, so free nodes and cell records are included.
  std::printf("\n   Number of blocks......:  %lu  ", static_cast<unsigned long>(numrec()));
  std::printf("\n   Block size............:  %d bytes ", static_cast<int>(lengthrec()));
  std::printf("\n   Key size..............:  %d bytes ", static_cast<int>(key_size_));
  std::printf("\n   Data size.............:  %d bytes ", static_cast<int>(data_size_));
  std::printf("\n   Data degree...........:  %d    ", static_cast<int>(data_degree_));
  std::printf("\n   Index degree..........:  %d    ", static_cast<int>(index_degree_));
  std::printf("\n   Number of levels......:  %d    ", static_cast<int>(levels_));
  // This is the file page, whereas the block size above is the record inside it: 512 against 511
  // for the smallest node.
  std::printf("\n   Node size.............:  %u bytes ", static_cast<unsigned>(BASE::page_size()));
}
