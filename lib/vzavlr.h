// AVLr: a height-balanced binary search tree held in RAM, mapping unsigned
// 32-bit keys to 32-bit values. Every node stores its key relative to its
// parent, so the keys of a whole subtree move together when one relative key
// changes. The overlay store (OLAY) keeps its position index in one and saves
// it into its file's tail.
//
// Ownership: the tree owns its nodes, which live in its own item pool (HEAP);
// clear_tree and destruction release them all at once.
#ifndef VZAVLR_H
#define VZAVLR_H

#include <cstdio>
#include <vector>

#include "vzheap.h"
#include "vzstr.h"
#include "vzsystab.h"
#include "vztypes.h"

// One node, an item of the tree's pool (which aligns items for pointers).
// A child hangs on the side of its parent whose pointer names it (the sign
// of a relative key is not trusted: keys may lie 2^31 or more apart). In
// vz_detail, so that it names nothing in a program's global namespace;
// users of the walk below write AVLr::RNODE.
namespace vz_detail {
struct RNODE {
  U32 rel_key;     // key minus the parent's key (mod 2^32); the root holds its key
  signed char balance;  // height of right subtree minus height of left one
  RNODE* left;     // subtree of smaller keys
  RNODE* right;    // subtree of greater keys
  RNODE* parent;   // none for the root
  S32 data;        // the value stored with the key
};
}  // namespace vz_detail

class AVLr {
 public:
  using RNODE = vz_detail::RNODE;

  AVLr();
  virtual ~AVLr();
  AVLr(const AVLr&) = delete;
  AVLr& operator=(const AVLr&) = delete;

  // 10, the type code of an in-memory AVL tree.
  virtual int type_code() const { return VZ_TYPE_AVLR; }

  // The name shown in this tree's messages (normally its owner's file name).
  void set_tree_name(const char* name);

  // Adds key -> data. Result: 1 inserted, 0 the key is already present
  // (nothing changes). No node from the pool: message 9910 with the tree's
  // name, exit code 12.
  int insert_pos(U32 key, S32 data);

  // Removes the node with that key and rebalances. Result 1, or 0 when no
  // node has it.
  int remove_pos(U32 key);
  // Gives the entry with key from the key to. The caller keeps the order:
  // no other key lies between them. Result 1, or 0 when no entry has key
  // from.
  int move_key(U32 from, U32 to);
  // The entry with the largest key not above pos: 1 (key and data set;
  // either pointer may be null), or 0 when there is none.
  int find_pos(U32 pos, U32* key, S32* data) const;
  // As find_pos, and the entry after it: the smallest key above pos and its
  // data (both 0 when there is none).
  int find_pos_next(U32 pos, U32* key, S32* data, U32* next_key, S32* next_data) const;
  // Adds d to every key greater than x, changing the relative keys of one
  // root-to-leaf path. The caller keeps the order: no key above x may move
  // to x or below, none past 2^32 - 1.
  void shift_keys(U32 x, S32 d);

  // Writes every entry in ascending key order as 8 bytes (key, then data,
  // each 32-bit little-endian) at the stream's position. Result: the number
  // of bytes written (8 per node). A failed write: message 9930, exit code 12.
  U32 save_tree(FILE* stream);

  // Reads bytes / 8 entries from the stream's position and inserts each
  // (a trailing partial entry is ignored). Result: the number of entries
  // read; fewer than bytes / 8 when the stream ends or fails early.
  U32 load_tree(FILE* stream, U32 bytes);

  // Every node's data d with to[d] != 0 (d inside to) becomes to[d]: for
  // an owner whose values are page numbers when pages move.
  void rename_data(const std::vector<U32>& to);

  // Releases every node; the tree is empty afterwards and can be used again.
  void clear_tree();

  // Number of nodes, and the root (none when empty) for walking the tree.
  U32 node_count() const { return count_; }
  const RNODE* root() const { return root_; }

  // Walk in ascending key order along the parent links: the node of the
  // smallest key (none when empty) and the node after n (none after the
  // last); key receives the returned node's key (next_node expects n's key
  // in it).
  const RNODE* first_node(U32& key) const;
  static const RNODE* next_node(const RNODE* n, U32& key);

 private:
  void replace_child(RNODE* parent, RNODE* old_child, RNODE* new_child);
  int rebalance(RNODE* p);
  void retrace_removal(RNODE* q, int from_left);
  void rotate_left(RNODE* p);
  void rotate_right(RNODE* p);

  vzSTR name_;       // used in messages
  RNODE* root_;      // root node, none for an empty tree
  HEAP pool_;        // the node pool
  U32 count_;        // number of nodes in the tree
};

#endif
