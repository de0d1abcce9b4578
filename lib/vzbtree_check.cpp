// B-tree structure check: a walk over the file's bytes (the offsets are the
// B-tree header fields and node layout of vzbtree.h), and the check of a
// named file with the key order of its key class.
#include "vzbtree_check.h"

#include <cstring>
#include <memory>
#include <set>

#include "vzbtree.h"
#include "vzendian.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzsystab.h"

namespace {

// Little-endian fields of the file; 0 past its end (outside input).
uint32_t u16(const std::vector<unsigned char>& f, size_t o) {
  return o + 2 <= f.size() ? load_u16(&f[o]) : 0;
}
uint32_t u32(const std::vector<unsigned char>& f, size_t o) {
  return o + 4 <= f.size() ? load_u32(&f[o]) : 0;
}
uint32_t le32(const unsigned char* p) { return load_u32(p); }

}  // namespace

// Works in stages: header geometry, tree levels from the root down, free nodes, free cells, then
// an account of every record. A finding that leaves nothing reliable to follow returns at once;
// others are noted and the walk goes on, so walk may be only partly filled when out has findings.
void vz_walk_btree(const std::vector<unsigned char>& f, const BTREE_KEY_ORDER& order,
                   BTREE_WALK& walk, VZ_FINDINGS& out) {
  BTREE_WALK& r = walk;
  auto bad = [&](const std::string& what) { out.add(what); };
  // 118 is the end of the last header field read below, the four bytes at 114.
  if (f.size() < 118) {
    bad("the file is too short for a B-tree header");
    return;
  }
  uint32_t hsize = u16(f, 62), psize = u16(f, 78), pages = u32(f, 64);
  uint32_t nrec = u32(f, 80), reclen = u16(f, 86), rpp = u16(f, 88);
  uint32_t D = u16(f, 90), K = u16(f, 92), free_node = u32(f, 94), I = u16(f, 98), B = u16(f, 100);
  uint32_t nkeys = u32(f, 102), root = u32(f, 106), levels = u16(f, 110), multi = u16(f, 112);
  uint32_t free_cell = u32(f, 114);
  r.levels = static_cast<int>(levels);
  r.records = nrec;
  // One record per page makes record n page n, which node() below depends on.
  if (rpp != 1 || reclen + 1 > psize || pages != nrec) bad("record geometry");
  // The exact length keeps node(n) inside the buffer for each n from 1 to nrec.
  if (f.size() != hsize + static_cast<size_t>(pages) * psize) bad("file length");
  // A leaf entry is key, data and, with multiple values, the 4-byte handle of the key's ring.
  uint32_t E = K + D + (multi ? 4 : 0);
  // Entries start at offset 17 and must fit in the record. A node's count is a single byte, hence
  // the limit of 255.
  if (17 + I * (K + 4) > reclen || 17 + B * E > reclen || B > 255 || I > 255) bad("degrees");
  if (!out.clean()) return;
  // Record numbers start at 1, so callers test in_range first: 0 would point before the buffer.
  auto node = [&](uint32_t n) { return f.data() + hsize + static_cast<size_t>(n - 1) * psize; };
  auto in_range = [&](uint32_t n) { return n >= 1 && n <= nrec; };
  std::set<uint32_t> used;  // records that are accounted for

  // Cell layout, as open computes it.
  int V = 9, cells = 0;
  uint32_t shift = 0, S = 0;
  // Byte 0 of a cell record counts its free cells, leaving R - 1 bytes. A cell is 9 bytes (prev,
  // next, fill) followed by V values.
  if (multi) {
    int R = static_cast<int>(reclen);
    // V drops from 8 until two cells fit, then grows into leftover space. With R = 1007 and D =
    // 100, V stops at 4: cells of 409 bytes, two per record, shift 2.
    do {
      --V;
      cells = (R - 1) / (V * static_cast<int>(D) + 9);
    } while (cells < 2 && V > 0);
    while (V < 255 && cells * ((V + 1) * static_cast<int>(D) + 9) < R - 1) ++V;
    while ((1 << shift) <= cells) ++shift;
    S = static_cast<uint32_t>(V) * D + 9;
  }
  std::set<uint32_t> cell_recs;
  // A handle holds the record number above the low shift bits and the cell's place, from 1, in
  // them: with shift 2, handle 14 is cell 2 of record 3. Without multiple values cells is 0, so
  // any handle gives null. Records reached here are collected for the account at the end.
  auto cell = [&](uint32_t h) -> const unsigned char* {
    uint32_t rec = h >> shift, j = h & ((1u << shift) - 1);
    if (!in_range(rec) || j < 1 || j > static_cast<uint32_t>(cells)) return nullptr;
    cell_recs.insert(rec);
    return node(rec) + 1 + (j - 1) * S;
  };
  std::set<uint32_t> ring_cells;

  // Levels, top down: the nodes of each level in parent order.
  if ((root == 0) != (levels == 0)) bad("root and levels disagree");
  std::vector<uint32_t> level_nodes;
  // The root's entry stays empty, as no parent key exists to compare it with.
  std::vector<std::vector<unsigned char>> expect_max;  // per node of level_nodes
  if (root != 0) {
    if (!in_range(root)) {
      bad("root out of range");
      return;
    }
    level_nodes.push_back(root);
    expect_max.push_back({});
  }
  uint32_t leaf_keys = 0;
  // A level is finished despite findings, but the next one is not entered, since its node list
  // came from the damaged level.
  for (uint32_t lv = 1; lv <= levels && out.clean(); ++lv) {
    bool leaf = lv == levels;
    uint32_t esize = leaf ? E : K + 4, degree = leaf ? B : I;
    std::vector<uint32_t> next_nodes;
    std::vector<std::vector<unsigned char>> next_max;
    // Kept across the nodes of a level, so a node's first key is also compared with the last key
    // of its left neighbour.
    const unsigned char* prev_last = nullptr;
    for (size_t i = 0; i < level_nodes.size(); ++i) {
      uint32_t n = level_nodes[i];
      // Visiting a node once at most also ends the walk when child numbers form a cycle.
      if (!used.insert(n).second) {
        bad("node used twice: " + std::to_string(n));
        return;
      }
      const unsigned char* p = node(n);
      uint32_t count = p[16];
      if (le32(p + 4) != n) bad("node number at offset 4 of " + std::to_string(n));
      // Must return: the loops below would read entries beyond the node's degree.
      if (count < 1 || count > degree) {
        bad("count of node " + std::to_string(n));
        return;
      }
      // Parent order dictates the sibling links: in a level 5, 9, 7, node 9 must have prev 5 and
      // next 7, and the outer ends hold 0.
      uint32_t want_prev = i > 0 ? level_nodes[i - 1] : 0;
      uint32_t want_next = i + 1 < level_nodes.size() ? level_nodes[i + 1] : 0;
      if (le32(p + 12) != want_prev) bad("prev link of " + std::to_string(n));
      if (le32(p) != want_next) bad("next link of " + std::to_string(n));
      for (uint32_t e = 1; e <= count; ++e) {
        const unsigned char* k = p + 17 + (e - 1) * esize;
        // Equal keys are an error too, because further values of a key belong in its ring, not in
        // a second entry.
        if (prev_last && order && order(prev_last, k) >= 0) bad("keys out of order at node " + std::to_string(n));
        prev_last = k;
      }
      const unsigned char* last = p + 17 + (count - 1) * esize;
      if (!expect_max[i].empty() && std::memcmp(expect_max[i].data(), last, K) != 0)
        bad("index key is not the child's largest key: node " + std::to_string(n));
      if (!leaf) {
        for (uint32_t e = 1; e <= count; ++e) {
          const unsigned char* k = p + 17 + (e - 1) * esize;
          uint32_t child = le32(k + K);
          if (!in_range(child)) {
            bad("child out of range");
            return;
          }
          next_nodes.push_back(child);
          next_max.push_back(std::vector<unsigned char>(k, k + K));
        }
      } else {
        leaf_keys += count;
        for (uint32_t e = 1; e <= count; ++e) {
          const unsigned char* k = p + 17 + (e - 1) * esize;
          BTREE_WALK::ENTRY en;
          size_t klen = K;
          en.key.assign(reinterpret_cast<const char*>(k), klen);
          // The first value sits in the leaf entry itself; the ring holds only the additional
          // ones, and head 0 means there are none.
          en.values.emplace_back(reinterpret_cast<const char*>(k + K), D);
          if (multi) {
            uint32_t head = le32(k + K + D);
            uint32_t c = head;
            while (c != 0) {
              const unsigned char* cp = cell(c);
              // A failed insert means the cell is in another ring, or this ring loops without
              // returning to its head.
              if (!cp || !ring_cells.insert(c).second) {
                bad("ring cell bad or shared: " + std::to_string(c));
                return;
              }
              uint32_t used_vals = cp[8];
              uint32_t nx = le32(cp + 4);
              // The ring is circular, so the last cell is the one whose next is head. Only that
              // cell may be partly filled.
              bool is_last = nx == head;
              if (used_vals < 1 || used_vals > static_cast<uint32_t>(V) ||
                  (!is_last && used_vals != static_cast<uint32_t>(V)))
                bad("ring cell fill " + std::to_string(c));
              for (uint32_t v = 0; v < used_vals; ++v)
                en.values.emplace_back(reinterpret_cast<const char*>(cp + 9 + v * D), D);
              // Checked for the last cell too: head's prev must name it, and a ring of one cell
              // links to itself both ways.
              const unsigned char* np = cell(nx);
              if (!np || le32(np) != c) {
                bad("ring link " + std::to_string(c));
                return;
              }
              c = is_last ? 0 : nx;
            }
          }
          r.entries.push_back(std::move(en));
        }
      }
    }
    level_nodes.swap(next_nodes);
    expect_max.swap(next_max);
  }
  // If the level loop stopped early, leaf_keys is short and this finding merely follows from the
  // earlier one.
  if (leaf_keys != nkeys) bad("number of keys " + std::to_string(nkeys) + " but " + std::to_string(leaf_keys) + " in the leaves");

  // Free nodes.
  for (uint32_t n = free_node, steps = 0; n != 0; n = le32(node(n))) {
    // Sharing used with the tree walk catches a free node that is still in the tree. The range
    // test must come first, as the loop step reads the link through node(n).
    if (!in_range(n) || ++steps > nrec || !used.insert(n).second) {
      bad("free node list: bad, cyclic or shared at " + std::to_string(n));
      return;
    }
    ++r.free_nodes;
  }
  // Free cells.
  std::set<uint32_t> free_cells;
  // Unlike a ring, this list is open: its first cell has prev 0 and its last has next 0.
  uint32_t prev = 0;
  for (uint32_t c = free_cell; c != 0;) {
    const unsigned char* cp = cell(c);
    if (!cp || ring_cells.count(c) || !free_cells.insert(c).second) {
      bad("free cell list: bad, cyclic or shared at " + std::to_string(c));
      return;
    }
    if (le32(cp) != prev) bad("free cell prev link");
    prev = c;
    c = le32(cp + 4);
  }
  r.free_cells = static_cast<uint32_t>(free_cells.size());
  // Each cell must be in a ring or on the free list. With 11 cells per record, 8 in rings require
  // 3 free, and byte 0 must say 3.
  for (uint32_t rec : cell_recs) {
    if (!used.insert(rec).second) bad("cell record also used as a node: " + std::to_string(rec));
    uint32_t n_free = 0;
    for (uint32_t c : free_cells)
      if ((c >> shift) == rec) ++n_free;
    uint32_t n_ring = 0;
    for (uint32_t c : ring_cells)
      if ((c >> shift) == rec) ++n_ring;
    if (node(rec)[0] != n_free) bad("free count of cell record " + std::to_string(rec));
    if (n_free + n_ring != static_cast<uint32_t>(cells)) bad("lost cells in record " + std::to_string(rec));
  }
  r.cell_records = static_cast<uint32_t>(cell_recs.size());
  // Only numbers in range enter used, so the subtraction cannot wrap. Cell records that no handle
  // reached show up here.
  if (used.size() != nrec) bad("records not accounted for: " + std::to_string(nrec - used.size()));
}


namespace {

// A tree object of the file's key class, for its key order; null for a
// class this library does not know.
std::unique_ptr<BTREE> key_class(int type_code) {
  switch (type_code) {
    case VZ_TYPE_BTREEA: return std::unique_ptr<BTREE>(new BTREEa);
    case VZ_TYPE_BTREEB: return std::unique_ptr<BTREE>(new BTREEb);
    case VZ_TYPE_BTREEC: return std::unique_ptr<BTREE>(new BTREEc);
    case VZ_TYPE_BTREED: return std::unique_ptr<BTREE>(new BTREEd);
    case VZ_TYPE_BTREEF: return std::unique_ptr<BTREE>(new BTREEf);
    case VZ_TYPE_BTREEI: return std::unique_ptr<BTREE>(new BTREEi);
    case VZ_TYPE_BTREEL: return std::unique_ptr<BTREE>(new BTREEl);
    default: return nullptr;
  }
}

// An empty file counts as read, with no bytes; a failed open, size query or read gives false.
bool read_whole(const char* name, std::vector<unsigned char>& bytes) {
  FILE* f = vzos::open_file(name, "rb", false, nullptr);
  if (!f) return false;
  int64_t size = vzos::raw_size(f);
  bool ok = size >= 0;
  if (ok) {
    bytes.resize(static_cast<size_t>(size));
    ok = size == 0 || vzos::raw_read_at(f, 0, bytes.data(), bytes.size()) == 0;
  }
  vzos::fclose(f);
  return ok;
}

}  // namespace

void vz_check_btree(const char* name, VZ_FINDINGS& out) {
  std::vector<unsigned char> bytes;
  if (!read_whole(name, bytes)) {
    out.add("the file cannot be read");
    return;
  }
  // The code takes two bytes, so both must lie inside the file.
  int type_code = bytes.size() > base_fmt::kTypeCode + 1 ? load_s16(&bytes[base_fmt::kTypeCode]) : 0;
  std::unique_ptr<BTREE> keys = key_class(type_code);
  if (keys) {
    // The key class orders keys of the width it was opened with: opened
    // read-only (nothing written), with its messages kept to the finding.
    int shown = vzmess_print();
    // The previous setting is restored before the result of open is examined, so the early return
    // leaves it intact as well.
    vzmess_print(0);
    keys->read_only(TRUE);
    int opened = keys->open(name, 8);
    int err = keys->error_nr();
    vzmess_print(shown);
    if (!opened) {
      out.add("the B-tree refuses the file (error " + std::to_string(err) + ")");
      return;
    }
  }
  // The lambda holds a bare pointer; keys owns the tree and must outlive the walk. Without a tree,
  // order stays empty and the walk skips the order checks.
  BTREE* order_of = keys.get();
  BTREE_KEY_ORDER order;
  if (order_of)
    order = [order_of](const unsigned char* a, const unsigned char* b) {
      return order_of->compare_key(a, b);
    };
  // The walk's counts and entries are dropped here; the caller gets the findings alone.
  BTREE_WALK walk;
  vz_walk_btree(bytes, order, walk, out);
}
