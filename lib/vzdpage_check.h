// The pieces the structure checks of the position-tree stores (AVLd, DLAY,
// IBASE, OLAY) share: the walk of a disk AVL tree and its free-slot chain,
// and the walk of the data pages against their index; every page is
// exactly one of node page, data page or empty page.
//
// Every byte read is checked before use; a structure that cannot be walked
// safely (a reference out of range, a cycle) is reported and not followed.
#ifndef VZDPAGE_CHECK_H
#define VZDPAGE_CHECK_H

#include <vector>

#include "vzcheck_kit.h"
#include "vztypes.h"

namespace vzcheck {

// One index entry: a position and the page it names.
struct ENTRY {
  U32 key;
  S32 page;
};

// Walks the disk AVL tree whose header fields start at offset 90: node
// references, parent links, balance, key order; then its free-slot chain.
// Node pages are claimed; entries receive the nodes in key order. False
// when the tree cannot be walked completely.
bool check_tree(CHECK& c, std::vector<ENTRY>& entries);

// Follows the data pages from the first data page (header offset 110):
// links both ways, byte counts, the last data page (126) and the number of
// data bytes (118); each page's first position must be the key of the
// index entry in the same place. Returns the number of data bytes found.
uint64_t check_data_pages(CHECK& c, const std::vector<ENTRY>& entries, bool last_known);

// The whole data layer (tree, data pages, page roles), as the data layer
// and the indexed record base keep it. Returns the number of data bytes
// found.
uint64_t check_layer(CHECK& c);

}  // namespace vzcheck

#endif
