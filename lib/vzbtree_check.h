// The structure check of a B-tree file, from its bytes alone (no store
// operation runs): the header extension, every level of nodes (counts
// within the degrees, keys ordered inside and across nodes, each index key
// equal to its child's largest key, sibling links both ways), the number of
// keys, the rings of duplicate values, and the free lists of nodes and
// cells (acyclic, disjoint from the tree). Every record must be a tree
// node, a cell record or a free node. A structure that cannot be walked
// safely is reported and not followed further.
#ifndef VZBTREE_CHECK_H
#define VZBTREE_CHECK_H

#include <functional>
#include <string>
#include <vector>

#include "vzfindings.h"
#include "vztypes.h"

// What a walk of a B-tree file found besides its findings.
struct BTREE_WALK {
  struct ENTRY {
    std::string key;                  // the stored key bytes
    std::vector<std::string> values;  // the key's values in walk order
  };
  std::vector<ENTRY> entries;  // keys in tree order
  int levels = 0;
  U32 records = 0;
  U32 free_nodes = 0;
  U32 cell_records = 0;
  U32 free_cells = 0;
};

// Orders two stored keys (negative, 0, positive); empty: no order checks.
using BTREE_KEY_ORDER = std::function<int(const unsigned char*, const unsigned char*)>;

// Walks the bytes of a whole B-tree file.
void vz_walk_btree(const std::vector<unsigned char>& file, const BTREE_KEY_ORDER& order,
                   BTREE_WALK& walk, VZ_FINDINGS& out);

// The check of the named B-tree file (read-only), keys ordered by the key
// class of its type code (a tree of another key class: no order checks).
void vz_check_btree(const char* name, VZ_FINDINGS& out);

#endif
