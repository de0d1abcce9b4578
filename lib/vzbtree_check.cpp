// B-tree structure check: a walk over the file's nodes through the checker
// kit, level by level along the sibling chains (the offsets are the B-tree
// format's, vzbtree.h), and the free lists and cell records behind it.
#include "vzbtree_check.h"

#include <cstring>

#include "vzbtree.h"
#include "vzendian.h"
#include "vzmess.h"

namespace {

using namespace btree_fmt;
using vzcheck::num;
using vzcheck::page_text;

std::string node_text(U32 n) { return "node " + num(n); }
std::string cell_text(U32 h) { return "cell " + num(h); }

// A node copied out of the kit's page buffer.
struct NODE {
  U32 n = 0;
  std::vector<unsigned char> bytes;

  U32 next() const { return load_u32(bytes.data() + kNodeNext); }
  U32 prev() const { return load_u32(bytes.data() + kNodePrev); }
  U32 self() const { return load_u32(bytes.data() + kNodeSelf); }
  U32 count() const { return bytes[kNodeCount]; }
  // Entry e (1 .. count()) of width bytes; the tree's degrees keep every
  // entry up to the degree inside the node.
  const unsigned char* entry(U32 e, S32 width) const {
    return bytes.data() + kNodeEntries + static_cast<size_t>(e - 1) * width;
  }
};

class WALKER {
 public:
  WALKER(vzcheck::CHECK& c, const TREE& t, const BTREE_KEY_ORDER& order, BTREE_WALK& walk)
      : c_(c),
        t_(t),
        order_(order),
        walk_(walk),
        cell_count_(t.multi ? static_cast<uint64_t>(t.records) * t.cells.per_rec : 0),
        ring_cells_(cell_count_),
        free_cells_(cell_count_) {
    parent_.bytes.resize(static_cast<size_t>(t.node_size));
    child_.bytes.resize(static_cast<size_t>(t.node_size));
    last_key_.resize(static_cast<size_t>(t.key_size));
  }

  void run() {
    c_.roles.set_names("a tree node", "a cell record", "a free node");
    bool whole = walk_tree();
    whole = walk_free_nodes() && whole;
    whole = walk_free_cells() && whole;
    if (!whole) return;  // what is left unwalked would only repeat the finding
    check_cell_records();
    c_.roles.report_unclaimed();
  }

 private:
  void add(const std::string& what) { c_.out.add(what); }

  // Copies record n into node; false (and a finding) when it cannot be read.
  bool read_node(U32 n, NODE& node) {
    const unsigned char* p = c_.file.page(n);
    if (!p) {
      add(node_text(n) + " cannot be read");
      return false;
    }
    std::memcpy(node.bytes.data(), p, node.bytes.size());
    node.n = n;
    return true;
  }

  // ---- the tree ----

  bool walk_tree() {
    if (t_.root == 0) return check_key_count(0);
    const U32 root = static_cast<U32>(t_.root);
    c_.roles.claim(root, vzcheck::kNodePage, "the root");
    if (!read_node(root, parent_) || !check_node(parent_, 1, 0)) return false;
    if (parent_.next() != 0) add("the root names a right neighbour (" + node_text(parent_.next()) + ")");
    U32 first = root;
    for (S32 level = 1; level < t_.levels; ++level)
      if (!walk_level(level, first, &first)) return false;
    return check_key_count(keys_);
  }

  // The fields of node (at level, its left neighbour prev) that make it a
  // node of that level.
  bool check_node(const NODE& node, S32 level, U32 prev) {
    const bool leaf = level == t_.levels;
    const U32 degree = static_cast<U32>(leaf ? t_.data_degree : t_.index_degree);
    if (node.self() != node.n) add(node_text(node.n) + " names itself " + num(node.self()));
    if (node.count() < 1 || node.count() > degree) {
      add(node_text(node.n) + " at level " + num(static_cast<U32>(level)) + " holds " + num(node.count()) +
          " entries, outside 1 to " + num(degree));
      return false;
    }
    if (node.prev() != prev)
      add(node_text(node.n) + " names " + num(node.prev()) + " as its left neighbour, not " + num(prev));
    const S32 width = leaf ? t_.leaf_entry : t_.index_entry;
    for (U32 e = 1; e <= node.count(); ++e) {
      const unsigned char* key = node.entry(e, width);
      if (order_ && (e > 1 || have_last_) && order_(e > 1 ? node.entry(e - 1, width) : last_key_.data(), key) >= 0) {
        add("the keys are out of order at entry " + num(e) + " of " + node_text(node.n));
        break;
      }
    }
    std::memcpy(last_key_.data(), node.entry(node.count(), width), last_key_.size());
    have_last_ = true;
    return true;
  }

  // The nodes of level + 1 against their parents of level, the first of
  // which is first: each parent entry names the next node of the sibling
  // chain, whose largest key it holds. first_child gets the first node of
  // level + 1. False when the level cannot be walked safely.
  bool walk_level(S32 level, U32 first, U32* first_child) {
    const S32 child_level = level + 1;
    const bool leaf = child_level == t_.levels;
    U32 prev = 0;        // the last child met
    U32 expected = 0;    // its right neighbour, which the next entry must name
    have_last_ = false;  // key order starts again on every level
    for (U32 p = first; p != 0; p = parent_.next()) {
      if (!read_node(p, parent_)) return false;
      // Met as a child already; read again, it must still fit its node (a
      // writer may be changing the file under the check).
      if (parent_.count() < 1 || parent_.count() > static_cast<U32>(t_.index_degree)) {
        add(node_text(p) + " changed its count while it was checked");
        return false;
      }
      for (U32 e = 1; e <= parent_.count(); ++e) {
        const unsigned char* entry = parent_.entry(e, t_.index_entry);
        const U32 child = load_u32(entry + t_.key_size);
        if (prev != 0 && child != expected) {
          add("entry " + num(e) + " of " + node_text(p) + " names " + node_text(child) + " where " +
              node_text(prev) + " names " + num(expected) + " as its right neighbour");
          return false;
        }
        if (child < 1 || child > static_cast<U32>(t_.records)) {
          add("entry " + num(e) + " of " + node_text(p) + " names " + node_text(child) + ", outside the file");
          return false;
        }
        if (c_.roles.of(child) == vzcheck::kNodePage) {
          add(node_text(child) + " is reached twice in the tree");
          return false;
        }
        if (!c_.roles.claim(child, vzcheck::kNodePage, "a tree node")) return false;
        if (!read_node(child, child_) || !check_node(child_, child_level, prev)) return false;
        if (std::memcmp(last_key_.data(), entry, last_key_.size()) != 0)
          add("entry " + num(e) + " of " + node_text(p) + " is not the largest key of " + node_text(child));
        if (leaf && !walk_leaf(child_)) return false;
        if (prev == 0) *first_child = child;
        prev = child;
        expected = child_.next();
      }
    }
    if (expected != 0) {
      add("the last node of level " + num(static_cast<U32>(child_level)) + ", " + node_text(prev) + ", names " +
          num(expected) + " as its right neighbour");
      return false;
    }
    return true;
  }

  // The keys of a leaf, and their rings of further values.
  bool walk_leaf(const NODE& leaf) {
    keys_ += leaf.count();
    for (U32 e = 1; e <= leaf.count(); ++e) {
      const unsigned char* entry = leaf.entry(e, t_.leaf_entry);
      BTREE_WALK::ENTRY en;
      if (walk_.keep_entries) {
        en.key.assign(reinterpret_cast<const char*>(entry), static_cast<size_t>(t_.key_size));
        en.values.emplace_back(reinterpret_cast<const char*>(entry + t_.key_size),
                               static_cast<size_t>(t_.data_size));
      }
      if (t_.multi && !walk_ring(load_u32(entry + t_.key_size + t_.data_size), en)) return false;
      if (walk_.keep_entries) walk_.entries.push_back(std::move(en));
    }
    return true;
  }

  // ---- cells ----

  uint64_t cell_index(U32 h) const {
    return static_cast<uint64_t>((h >> t_.cells.shift) - 1) * t_.cells.per_rec + (h & ((1U << t_.cells.shift) - 1)) - 1;
  }

  // The bytes of cell h inside the kit's page buffer, its record claimed
  // as a cell record; null (and a finding) when h names no cell of one.
  const unsigned char* cell(U32 h, const char* what) {
    if (!cell_handle_ok(t_.cells, t_.records, h)) {
      add(std::string(what) + " names " + cell_text(h) + ", no cell of the file");
      return nullptr;
    }
    const U32 rec = h >> t_.cells.shift;
    if (!c_.roles.claim(rec, vzcheck::kDataPage, what)) return nullptr;
    const unsigned char* p = c_.file.page(rec);
    if (!p) {
      add("cell record " + num(rec) + " cannot be read");
      return nullptr;
    }
    // Inside the record: the cells of a record fill at most its bytes.
    return p + kCellRecCells + static_cast<size_t>((h & ((1U << t_.cells.shift) - 1)) - 1) * t_.cells.size;
  }

  // The ring from head: each cell met once, linked both ways, full but
  // for the last one.
  bool walk_ring(U32 head, BTREE_WALK::ENTRY& en) {
    const U32 values = static_cast<U32>(t_.cells.values);
    for (U32 h = head; h != 0;) {
      const unsigned char* p = cell(h, "a ring");
      if (!p) return false;
      if (!ring_cells_.set(cell_index(h))) {
        add(cell_text(h) + " is met twice in the rings");
        return false;
      }
      const U32 used = p[kCellCount];
      const U32 next = load_u32(p + kCellNext);
      const bool last = next == head;
      if (used < 1 || used > values || (!last && used != values))
        add(cell_text(h) + " holds " + num(used) + " values, the ring's cells hold 1 to " + num(values) +
            " and all but the last are full");
      if (walk_.keep_entries)
        for (U32 v = 0; v < used && v < values; ++v)
          en.values.emplace_back(reinterpret_cast<const char*>(p + kCellValues + static_cast<size_t>(v) * t_.data_size),
                                 static_cast<size_t>(t_.data_size));
      const unsigned char* np = cell(next, "a ring link");
      if (!np) return false;
      if (load_u32(np + kCellPrev) != h) {
        add(cell_text(next) + " does not link back to " + cell_text(h));
        return false;
      }
      h = last ? 0 : next;
    }
    return true;
  }

  // ---- free lists ----

  bool walk_free_nodes() {
    for (U32 n = static_cast<U32>(t_.free_node); n != 0;) {
      if (n > static_cast<U32>(t_.records)) {
        add("the free node list names " + node_text(n) + ", outside the file");
        return false;
      }
      if (c_.roles.of(n) == vzcheck::kEmptyPage) {
        add("the free node list meets " + page_text(n) + " twice, or an empty page");
        return false;
      }
      if (!c_.roles.claim(n, vzcheck::kEmptyPage, "the free node list")) return false;
      ++walk_.free_nodes;
      const unsigned char* p = c_.file.page(n);
      if (!p) {
        add(node_text(n) + " cannot be read");
        return false;
      }
      n = load_u32(p + kNodeNext);
    }
    return true;
  }

  bool walk_free_cells() {
    if (!t_.multi) return true;
    U32 prev = 0;
    for (U32 h = t_.free_cell; h != 0;) {
      const unsigned char* p = cell(h, "the free cell list");
      if (!p) return false;
      if (ring_cells_.test(cell_index(h))) {
        add("free " + cell_text(h) + " is in a ring too");
        return false;
      }
      if (!free_cells_.set(cell_index(h))) {
        add("the free cell list meets " + cell_text(h) + " twice");
        return false;
      }
      ++walk_.free_cells;
      if (load_u32(p + kCellPrev) != prev) add("free " + cell_text(h) + " does not link back to " + num(prev));
      prev = h;
      h = load_u32(p + kCellNext);
    }
    return true;
  }

  // Every cell record's count of free cells, and no cell lost.
  void check_cell_records() {
    if (!t_.multi) return;
    const U32 per_rec = static_cast<U32>(t_.cells.per_rec);
    for (U32 rec = 1; rec <= static_cast<U32>(t_.records); ++rec) {
      if (c_.roles.of(rec) != vzcheck::kDataPage) continue;
      ++walk_.cell_records;
      U32 in_rings = 0, free = 0;
      const uint64_t first = static_cast<uint64_t>(rec - 1) * per_rec;
      for (U32 j = 0; j < per_rec; ++j) {
        in_rings += ring_cells_.test(first + j);
        free += free_cells_.test(first + j);
      }
      const unsigned char* p = c_.file.page(rec);
      if (!p) {
        add("cell record " + num(rec) + " cannot be read");
        return;
      }
      if (p[kCellRecFree] != free)
        add("cell record " + num(rec) + " counts " + num(p[kCellRecFree]) + " free cells, the free list holds " +
            num(free) + " of it");
      if (in_rings + free != per_rec)
        add("cell record " + num(rec) + " has " + num(per_rec - in_rings - free) + " cells in no ring and not free");
    }
  }

  bool check_key_count(uint64_t found) {
    if (found != static_cast<U32>(t_.num_keys))
      add("the header counts " + num(static_cast<U32>(t_.num_keys)) + " keys, the leaves hold " + num(found));
    return true;
  }

  vzcheck::CHECK& c_;
  const TREE& t_;
  const BTREE_KEY_ORDER& order_;
  BTREE_WALK& walk_;
  uint64_t cell_count_;
  vzcheck::BITS ring_cells_;
  vzcheck::BITS free_cells_;
  NODE parent_;
  NODE child_;
  std::vector<unsigned char> last_key_;  // the largest key met on the level
  bool have_last_ = false;
  uint64_t keys_ = 0;
};

}  // namespace

void vz_walk_btree(vzcheck::CHECK& c, const BTREE_KEY_ORDER& order, BTREE_WALK& walk) {
  TREE t;
  if (!tree_of(c.file.header(), &t)) {
    c.out.add("the B-tree fields of the header cannot describe a tree of this file");
    return;
  }
  walk.levels = t.levels;
  walk.records = static_cast<U32>(t.records);
  if (static_cast<U32>(t.records) > c.file.pages() || t.node_size + 1 > static_cast<S32>(c.file.usable())) {
    c.out.add("the header counts " + num(static_cast<U32>(t.records)) + " nodes of " + num(static_cast<U32>(t.node_size)) +
              " bytes, which " + num(c.file.pages()) + " pages do not hold");
    return;
  }
  WALKER(c, t, order, walk).run();
}

void vz_walk_btree_file(const char* name, const BTREE_KEY_ORDER& order, BTREE_WALK& walk, VZ_FINDINGS& out) {
  vzcheck::RAW_FILE f(name, out);
  if (!f.ok()) return;
  vzcheck::ROLES roles(f.pages(), out);
  vzcheck::CHECK c{f, roles, out};
  vzcheck::check_empty_chain(c);
  vz_walk_btree(c, order, walk);
}

void vz_check_btree(vzcheck::CHECK& c, BTREE* keys) {
  BTREE_KEY_ORDER order;
  if (keys) {
    // The key class orders keys of the width it was opened with: opened
    // read-only (nothing written), its messages kept to itself (a refusal
    // is the reading's finding).
    const int shown = vzmess_print();
    vzmess_print(0);
    keys->read_only(TRUE);
    const int opened = keys->open(c.file.name().c_str(), 8);
    vzmess_print(shown);
    if (opened)
      order = [keys](const unsigned char* a, const unsigned char* b) { return keys->compare_key(a, b); };
  }
  BTREE_WALK walk;
  vz_walk_btree(c, order, walk);
  if (keys) keys->close();
}
