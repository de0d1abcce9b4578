// The pieces the structure checks of the position-tree stores (AVLd, DLAY,
// IBASE, OLAY) share: the walk of a disk AVL tree and its free-slot chain,
// and the walk of the data pages against their index; every page is
// exactly one of node page, data page or empty page.
//
// Every byte read is checked before use; a structure that cannot be walked
// safely (a reference out of range, a cycle) is reported and not followed.
#ifndef VZDPAGE_CHECK_H
#define VZDPAGE_CHECK_H

#include <functional>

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
// Node pages are claimed; entry (when given) receives the nodes in key
// order as they are met. False when the tree cannot be walked completely.
bool check_tree(CHECK& c, const std::function<void(const ENTRY&)>& entry);

// Follows the data pages from the first data page (header offset 110)
// along with the index entries given in key order, one page per entry:
// links both ways, byte counts, the last data page (126) and the number
// of data bytes (118); each page's first position must be the key of the
// entry in the same place. It remembers nothing of the pages behind it.
class DATA_CHAIN {
 public:
  // last_known: the header's last data page is kept (DLAY) and checked.
  DATA_CHAIN(CHECK& c, bool last_known);
  DATA_CHAIN(const DATA_CHAIN&) = delete;
  DATA_CHAIN& operator=(const DATA_CHAIN&) = delete;
  // The next index entry.
  void entry(const ENTRY& e);
  // The pages behind the last entry and the header's counts: the number of
  // data bytes found.
  uint64_t finish();

 private:
  // Reads page n_ and moves on to the next one.
  void step();

  CHECK& c_;
  bool last_known_;
  bool sound_;        // the chain can be followed further
  U32 capacity_;      // data bytes a page holds
  uint64_t pos_;      // position of page n_'s first byte
  U32 prev_;
  U32 n_;             // the next data page, 0 at the end
  uint64_t unplaced_; // entries behind the last data page
};

// The whole data layer (tree, data pages, page roles), as the data layer
// and the indexed record base keep it. False when it could not be walked
// whole; bytes gets the number of data bytes found.
bool check_layer(CHECK& c, uint64_t* bytes);

}  // namespace vzcheck

#endif
