// Test helper: the library's B-tree structure check (vz_walk_btree_file) over a
// closed B-tree file, with the key order the test gives, in the shape the
// tests use: the problems found and the keys with their values.
#ifndef VZ_BTREE_CHECKER_H
#define VZ_BTREE_CHECKER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testutil.h"
#include "vzbtree_check.h"

namespace btcheck {

using Entry = BTREE_WALK::ENTRY;

// A little-endian field of a node, for tests that read nodes themselves.
inline uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct Result {
  std::vector<std::string> problems;  // empty when the file is sound
  std::vector<Entry> entries;         // keys in tree order
  int levels = 0;
  uint32_t records = 0;
  uint32_t free_nodes = 0;
  uint32_t cell_records = 0;
  uint32_t free_cells = 0;
};

// compare orders two stored keys (negative, 0, positive).
inline Result check_file(const std::string& name,
                         const std::function<int(const unsigned char*, const unsigned char*)>& compare) {
  BTREE_WALK walk;
  walk.keep_entries = true;
  VZ_FINDINGS found;
  vz_walk_btree_file(name.c_str(), compare, walk, found);
  Result r;
  r.problems = found.lines;
  r.entries = std::move(walk.entries);
  r.levels = walk.levels;
  r.records = walk.records;
  r.free_nodes = walk.free_nodes;
  r.cell_records = walk.cell_records;
  r.free_cells = walk.free_cells;
  return r;
}

}  // namespace btcheck

#endif
