// B-tree indexes: an ordered map from fixed-size keys to fixed-size data
// values, kept in a file of its own. Every node is one record of a TBASE
// with one record per page, so all node traffic goes through the page
// buffer. Leaves hold the keys with their data and are chained both ways;
// index nodes hold, per child, the largest key below it. With multiple keys
// a key may carry further values, kept in rings of cells inside "cell
// records" of the same file.
//
// BTREE cannot order keys itself: the key-type classes at the end of this
// header (BTREEa ... BTREEl) supply compare_key (and BTREEa copy_key).
// A tree object owns its file, its page buffer and its scratch memory; it
// is opened on one file at a time and closes itself when destroyed.
//
// Page pointers handed out by the buffer stay valid only until its next
// operation, so the engine never holds two of them across a buffer call:
// entries that move between nodes go through a node-size work block.
#ifndef VZBTREE_H
#define VZBTREE_H

#include "vztbase.h"
#include "vztypes.h"

// The B-tree's own format. Header extension (file offsets), written in
// this order behind offset 89; then the node and the duplicate-cell layout
// (offsets inside a record). Every node is one record of the record file.
namespace btree_fmt {
constexpr int kHdrDataSize = 90;     // u16 D: data bytes per value
constexpr int kHdrKeySize = 92;      // u16 K: key bytes
constexpr int kHdrFreeNode = 94;     // s32 first free node, 0 = none
constexpr int kHdrIndexDegree = 98;  // u16 I: entries per index node
constexpr int kHdrDataDegree = 100;  // u16 B: entries per leaf
constexpr int kHdrNumKeys = 102;     // s32 distinct keys
constexpr int kHdrRoot = 106;        // s32 root node, 0 = empty tree
constexpr int kHdrLevels = 110;      // u16 levels
constexpr int kHdrMulti = 112;       // u16 multiple keys 0/1
constexpr int kHdrFreeCell = 114;    // u32 first free cell, 0 = none
// Node.
constexpr int kNodeNext = 0;         // s32 right neighbour / next free node
constexpr int kNodeSelf = 4;         // s32 own record number
constexpr int kNodeReserved = 8;     // s32, 0
constexpr int kNodePrev = 12;        // s32 left neighbour
constexpr int kNodeCount = 16;       // u8 entries in use
constexpr int kNodeEntries = 17;     // entry 1: key, then data (leaf) or child s32 (index)
// Cell record: a count of free cells, then the cells.
constexpr int kCellRecFree = 0;      // u8 free cells in the record
constexpr int kCellRecCells = 1;     // cell 1
// Cell of a ring of further values of one key.
constexpr int kCellPrev = 0;         // u32 handle
constexpr int kCellNext = 4;         // u32 handle
constexpr int kCellCount = 8;        // u8 values in use
constexpr int kCellValues = 9;       // value 1
constexpr int kMaxDegree = 255;      // the entry count is one byte
constexpr int kPathCapacity = 25;    // levels stay below it

// Where the duplicate values of a tree go: cells of a cell record.
struct CELLS {
  S32 values;    // V: values per cell
  S32 per_rec;   // cells in one cell record
  S32 size;      // 9 + V * D bytes of a cell
  S32 shift;     // handle = record << shift | cell (1 ..)
};
// The tree a header describes: its fields and the node geometry they give.
struct TREE {
  S32 data_size;     // D
  S32 key_size;      // K
  S32 index_degree;  // I
  S32 data_degree;   // B
  S32 levels;        // root is level 1, leaves level levels
  S32 multi;         // 0/1
  S32 free_node;
  S32 num_keys;
  S32 root;
  U32 free_cell;
  S32 node_size;     // the record length
  S32 records;       // records (nodes of any kind) in the file
  S32 leaf_entry;    // K + D (+ 4 for a ring head)
  S32 index_entry;   // K + 4
  CELLS cells;       // with multiple keys
};
// The cell geometry of nodes of node_size bytes for values of data_size
// bytes; false when no cell fits.
bool cells_of(S32 node_size, S32 data_size, CELLS* cells);
// Whether handle h names a cell of a tree of records records.
bool cell_handle_ok(const CELLS& cells, S32 records, U32 h);
// Reads the tree from the first kClassEnd header bytes h (the common
// record fields included): false when they cannot describe a tree that
// the file holds; the open refuses such a file and the checks walk no
// further.
bool tree_of(const unsigned char* h, TREE* t);
}  // namespace btree_fmt

// The record file under every B-tree; it adds nothing but its type code.
class BBASE : public TBASE {
 public:
  BBASE() = default;
  ~BBASE() override = default;
  BBASE(const BBASE&) = delete;
  BBASE& operator=(const BBASE&) = delete;
  int type_code() const override;  // 7, as TBASE
};

class BTREE : public BBASE {
 public:
  BTREE();
  ~BTREE() override;  // closes an open tree
  BTREE(const BTREE&) = delete;
  BTREE& operator=(const BTREE&) = delete;

  // Whether a key may carry several values; only before define/open
  // (open takes the setting from the file). On an open tree: message 8225,
  // nothing changes. Result 1, or 0 when refused.
  int multiple_keys(int flag);
  // Node size for the next define, in bytes of a file page: a power of
  // two from 512 to 32768, used when it is larger than the size define
  // computes (the smallest that gives index degree 10 and data degree 3);
  // 0 returns to the computed size. Larger nodes mean fewer levels and
  // fewer page transfers for walks and ascending loads, but each node
  // read or written costs more bytes. Result 1; 0 after reporting 8230
  // for any other size (the setting is kept).
  int set_node_size(U32 bytes);
  // Creates the file for keys of key_size bytes and data of data_size
  // bytes and leaves it closed. Result of the record file's define (1/0).
  // Fatal (exit 12): 8226 key size < 1, 8227 data size < 0, 8228 multiple
  // keys without data, 8229 node above 32765 bytes. 8269 (result 0): the key
  // type cannot compare keys that short.
  int define(const char* name, int key_size, int data_size);
  // Opens an existing tree with kB of page buffer: 1, or 0 when the record
  // file cannot be opened (its errors), the header is not a sound B-tree
  // header (8264), or the file was made with another key-type class and the
  // open is not read-only (8270: inserts in another order would damage it).
  // A read-only open with another key type finds nothing it has to compare
  // for but walks every value. Fatal: 8215 already open (the B-tree's
  // contract, unlike the paged file's 9585), 8216 no memory, 8217 no cell
  // fits.
  int open(const char* name, int kB);
  // Buffer slots that index nodes below the root may hold before their
  // least recently used one joins the common pool. Open sets three
  // quarters of the buffer, since each index node serves many keys; keys
  // that come in clusters do better with a smaller share, which leaves
  // more slots to leaves. Best set right after open: nodes already held
  // above the share leave it as further index nodes come in. Ignored when
  // the tree is not open.
  void set_index_slots(U32 slots);
  // Writes the tree state into the header and closes the file: the record
  // file's result, 0 if the tree was not open.
  int close();
  // flush (from the paged file) commits the changed nodes and the header
  // with the tree state; the tree stays open.

  // Adds the key with its data; an existing key gets its data replaced or,
  // with multiple keys, one more value. 1, or 0 on a damaged file (8260 to
  // 8263), a read-only tree (8266), a key the type cannot compare (8269), a
  // tree 24 levels deep (8268). Afterwards the position is on the value
  // just stored. Fatal: 8267 tree not open.
  int insert(const void* key, const void* data);
  // Removes one value of the key: the first in walk order equal to data
  // (data null: the key with all its values). The entry goes when its last
  // value goes; emptied nodes and cells go to the free lists. 1 when
  // something was removed, 0 when not found or on the errors of insert.
  // Afterwards there is no position.
  int delet(const void* key, const void* data);
  // Removes every key; all records become free nodes for later inserts.
  // 1, or 0 with the errors of insert.
  int empty();

  // 1 and the key's first value copied out (position on it) when present,
  // else 0 and no position.
  int find(const void* key, void* data);
  // Positions on the first value of the first key not smaller than key and
  // copies it: 1, or 0 when every key is smaller (no position).
  int search_dat_ge(const void* key, void* data);
  // First value of the first key / its key: 1, or 0 on an empty tree.
  int min_dat(void* data);
  int min_key(void* key);
  // Last value of the last key / its key: 1, or 0 on an empty tree.
  int max_dat(void* data);
  int max_key(void* key);
  // Key of the current position: 1, or 0 without a position.
  int current_key(void* key);
  // Moves n values forward (n > 0) or -n values backward (n < 0) in walk
  // order and copies the value reached. Result: the signed number of values
  // moved; 0 (position unchanged, nothing copied) when no step is possible.
  int skip_dat(int n, void* data);
  // TRUE when no value precedes / follows the position (also for an empty
  // tree or without a position).
  int tBOF();
  int tEOF();

  // The detail lines of vzinfo, to standard output.
  void print_info();

  S32 numkeys() const { return num_keys_; }       // distinct keys
  int key_size() const { return key_size_; }       // K
  int data_size() const { return static_cast<int>(data_size_); }  // D
  int data_degree() const { return data_degree_; }   // B
  int index_degree() const { return index_degree_; } // I
  int levels() const { return levels_; }           // 0 for an empty tree
  int multiple_keys() const { return multi_; }
  // Bytes of a node's file page (0 while closed): the size define chose.
  U32 node_size() const { return is_open() ? page_size() : 0; }

  // Class check, class stamp, type code and the header with its extension.
  int check_id(U32 id) override;
  void write_id() override;
  int type_code() const override;  // 2
  int read_header() override;
  int write_header() override;
  // Copies one key (K bytes) from src to dst.
  virtual void copy_key(void* dst, const void* src);
  // <0, 0, >0 as a sorts before, equal to or after b.
  virtual int compare_key(const void* a, const void* b) = 0;

 protected:
  // Shortest key the type's comparison can read (define refuses shorter).
  virtual int min_key_size() const { return 1; }

 private:
  // Record-level changes would bypass the tree: a B-tree does not offer them.
  using BBASE::append_rec;
  using BBASE::is_delet;
  using BBASE::locate_rec;
  using BBASE::pack;
  using BBASE::undelet;
  using BBASE::write_rec;
  using BBASE::append_page;
  using BBASE::locate_in_run;
  using BBASE::locate_new_page;
  using BBASE::locate_page;
  using BBASE::prefetch_pages;
  using BBASE::take_empty_page;

  static constexpr int kPathCapacity = btree_fmt::kPathCapacity;
  // Buffer classes: the root is kept longest, then the index nodes below
  // it (their class is limited to three quarters of the buffer), nodes about to change
  // (limited to a third), and plain reads of leaves and cells.
  static constexpr int kClassRead = 2;
  static constexpr int kClassChange = 4;
  static constexpr int kClassIndex = 30;
  static constexpr int kClassRoot = 31;
  static constexpr U32 kChanged = 1;  // page flag: written back
  static constexpr int kMaxDegree = btree_fmt::kMaxDegree;

  // A place in walk order: leaf, entry, and the ring cell and value (value
  // 0 = the entry's own data value).
  struct Pos {
    S32 node;
    S32 entry;
    U32 cell;
    S32 value;
    S32 hops;   // leaf links followed in a row: > 0 forward, < 0 backward
  };

  // ---- storage glue (the only calls into the record file and buffer) ----------
  // in_run: n is the next leaf of a walk in key order, which the buffer may
  // read together with the pages behind it when the leaves lie in a row.
  U8* fetch(S32 n, int cls, U32 flags, bool in_run = false);
  void dirty(U8* page);
  S32 records() const;
  const char* file_name_text() const;
  int hdr_load();   // header fields -> state, checked
  void hdr_store(); // state -> header fields
  void save_state() override;  // the record file's, then hdr_store

  // ---- nodes (vzbtree_nodes.cpp) ---------------------------------------------
  int offset_leaf(int i) const { return btree_fmt::kNodeEntries + (i - 1) * leaf_entry_; }
  int offset_index(int i) const { return btree_fmt::kNodeEntries + (i - 1) * index_entry_; }
  U8* node_read(S32 n, int cls, int degree, bool in_run = false);
  U8* node_at(S32 n, int cls, int degree, bool in_run = false);
  U8* node_write(S32 n, int cls, int degree);
  int range_ok(S32 n) const { return n >= 1 && n <= records(); }
  int node_search(const U8* node, int count, int esize, const void* key, int* cmp);
  S32 node_alloc();
  void node_free(S32 n);
  void node_init(U8* p, S32 self, S32 next, S32 prev, int count);
  S32 descend(const void* key, const U8* root_page = nullptr);
  // Reports a damaged file (number shown and kept) and returns result: 0
  // in the yes/no calls, -1 in the calls that answer -1/0/1.
  int corrupt(int number, int result = 0);
  int writable();
  int keys_usable();
  int split(int level, int degree, int esize, S32* new_node);
  int index_insert(int level, int pos, const U8* key, S32 child);
  int leaf_store(S32 leaf, int pos, const void* key, const void* data);
  void put_data(U8* dst, const void* data);
  int insert_right(const void* key, const void* data);
  int remove_entry(int level, int pos);
  void fix_max(int level, const U8* key);
  int merge_check(int level);
  int merge_into(int level, S32 left, S32 right);
  int collapse_root();

  // ---- walking (vzbtree_walk.cpp) --------------------------------------------
  int step_fwd(Pos& p);
  void read_ahead_leaves(S32 leaf, S32 next);
  int step_back(Pos& p);
  int copy_value(const Pos& p, void* data);
  int last_value(Pos& p);
  int edge(int last, Pos& p);

  // ---- duplicate cells (vzbtree_cells.cpp) -----------------------------------
  void cell_layout();
  int cell_ok(U32 h) const;
  U8* cell_read(U32 h);
  U8* cell_write(U32 h);
  U32 cell_take();
  void cell_release(U32 h);
  int ring_add(U32* head, const void* data, Pos* at);
  int ring_remove(U32* head, const void* data, void* out, int own);

  // ---- state --------------------------------------------------------------------
  S32 root_;            // root node, 0 when the tree is empty
  S32 free_node_;       // first free node, 0 when none
  S32 path_[kPathCapacity];      // descent path: [1] root ... [levels_] leaf
  S32 path_pos_[kPathCapacity];  // entry taken in path_[i] towards path_[i+1]
  U32 free_cell_;       // first free duplicate cell, 0 when none
  S32 levels_;          // levels including leaves, 0 when empty
  U32 data_size_;       // D
  S32 key_size_;        // K
  S32 ring_offset_;     // K + D: where a leaf entry keeps its ring handle
  S32 leaf_entry_;      // E: K + D (+ 4 with multiple keys)
  S32 index_entry_;     // K + 4
  S32 multi_;           // multiple keys 0/1 (the define setting while closed)
  U8* scratch_;         // at open: three keys and one node (see work_)
  U8* key_a_;           // key scratch inside scratch_
  U8* key_b_;           // second key scratch
  U8* key_c_;           // third key scratch
  U8* work_;            // one node of entries in transit
  S32 num_keys_;        // distinct keys
  Pos cur_;             // current position; cur_.node 0 = none
  S32 vals_per_cell_;   // V
  S32 cells_per_rec_;   // cells in one cell record
  S32 cell_size_;       // S = 9 + V * D
  S32 handle_shift_;    // s: handle = record << s | cell
  U32 slot_mask_;       // 2^s - 1
  S32 data_degree_;     // B: entries per leaf
  S32 index_degree_;    // I: entries per index node
  S32 node_size_;       // P - 1: bytes of one node
  U8 leaf_keep_, leaf_give_;    // B - B/2 and B/2
  U8 index_keep_, index_give_;  // I - I/2 and I/2
  int usable_;          // 1 while open with keys the type can compare
  int own_type_;        // 1 while open with the key type the file was made with
  U32 node_request_;    // set_node_size: page size for define, 0 = computed
};

// Binary keys of K bytes, compared as unsigned bytes.
class BTREEb : public BTREE {
 public:
  int type_code() const override;  // 12
  int compare_key(const void* a, const void* b) override;
};

// Signed 32-bit int keys.
class BTREEi : public BTREE {
 public:
  int type_code() const override;  // 13
  int compare_key(const void* a, const void* b) override;

 protected:
  int min_key_size() const override { return 4; }
};

// One signed character.
class BTREEc : public BTREE {
 public:
  int type_code() const override;  // 14
  int compare_key(const void* a, const void* b) override;
};

// Signed long keys of the width the tree was defined with (4 or 8 bytes;
// 1 and 2 work too, other widths compare their first 8 bytes).
class BTREEl : public BTREE {
 public:
  int type_code() const override;  // 15
  int compare_key(const void* a, const void* b) override;
};

// 32-bit float keys; a NaN compares equal to every key.
class BTREEf : public BTREE {
 public:
  int type_code() const override;  // 16
  int compare_key(const void* a, const void* b) override;

 protected:
  int min_key_size() const override { return 4; }
};

// 64-bit double keys; a NaN compares equal to every key.
class BTREEd : public BTREE {
 public:
  int type_code() const override;  // 17
  int compare_key(const void* a, const void* b) override;

 protected:
  int min_key_size() const override { return 8; }
};

// NUL-terminated text of at most K-1 characters, ASCII letters without
// regard to case.
class BTREEa : public BTREE {
 public:
  int type_code() const override;  // 18
  void copy_key(void* dst, const void* src) override;
  int compare_key(const void* a, const void* b) override;
};

#endif
