// The structure check of a B-tree file, from its bytes alone (no store
// operation runs): the header fields by the tree's own rule, every level of
// nodes (counts within the degrees, keys ordered inside and across nodes,
// each index key equal to its child's largest key, sibling links both
// ways), the number of keys, the rings of duplicate values, and the free
// lists of nodes and cells (acyclic, disjoint from the tree). Every record
// must be a tree node, a cell record or a free node. A structure that
// cannot be walked safely is reported and not followed further.
//
// The walk reads the file a node at a time through the checker kit: it
// keeps two nodes, two bits per record and, with multiple keys, two bits
// per cell.
#ifndef VZBTREE_CHECK_H
#define VZBTREE_CHECK_H

#include <functional>
#include <string>
#include <vector>

#include "vzcheck_kit.h"
#include "vzfindings.h"
#include "vztypes.h"

// What a walk of a B-tree file found besides its findings.
struct BTREE_WALK {
  struct ENTRY {
    std::string key;                  // the stored key bytes
    std::vector<std::string> values;  // the key's values in walk order
  };
  bool keep_entries = false;   // collect the entries (tests compare them with a model)
  std::vector<ENTRY> entries;  // keys in tree order, when kept
  int levels = 0;
  U32 records = 0;
  U32 free_nodes = 0;
  U32 cell_records = 0;
  U32 free_cells = 0;
};

// Orders two stored keys (negative, 0, positive); empty: no order checks.
using BTREE_KEY_ORDER = std::function<int(const unsigned char*, const unsigned char*)>;

// Walks the B-tree of a file read through the kit (its empty-page chain
// already claimed).
void vz_walk_btree(vzcheck::CHECK& c, const BTREE_KEY_ORDER& order, BTREE_WALK& walk);

// Walks the named B-tree file with the given key order: the kit's reading
// of the file, its empty-page chain and vz_walk_btree.
void vz_walk_btree_file(const char* name, const BTREE_KEY_ORDER& order, BTREE_WALK& walk, VZ_FINDINGS& out);

class BTREE;

// The check of a B-tree file (the reader registry's entry for the B-tree
// types): keys is an object of the file's key class, not open, which the
// check opens read-only on the file for its key order; null for a tree of
// a key class this library does not know (no order checks).
void vz_check_btree(vzcheck::CHECK& c, BTREE* keys);

#endif
