// AVLr: the in-memory AVL tree with relative keys.
#include "vzavlr.h"

#include "vzendian.h"
#include "vzmess.h"
#include "vzos.h"

namespace {

const U16 kPoolBlockSize = 1024;  // bytes per pool block
const U32 kEntryBytes = 8;        // one saved entry: key, data

// The node of the smallest key below n, which has key; key becomes its key.
const RNODE* leftmost(const RNODE* n, U32& key) {
  while (n->left) {
    n = n->left;
    key += n->rel_key;
  }
  return n;
}

}  // namespace

AVLr::AVLr() : root_(nullptr), count_(0) {
  name_ = "";
  pool_.define_heap(static_cast<U16>(sizeof(RNODE)), kPoolBlockSize);
}

AVLr::~AVLr() { pool_.reset_heap(); }

void AVLr::set_tree_name(const char* name) { name_ = name ? name : ""; }

void AVLr::replace_child(RNODE* parent, RNODE* old_child, RNODE* new_child) {
  if (!parent)
    root_ = new_child;
  else if (parent->left == old_child)
    parent->left = new_child;
  else
    parent->right = new_child;
}

// Rotation left at p with right child q; every key keeps its value.
void AVLr::rotate_left(RNODE* p) {
  RNODE* q = p->right;
  RNODE* moved = q->left;
  replace_child(p->parent, p, q);
  q->parent = p->parent;
  p->right = moved;
  if (moved) moved->parent = p;
  q->left = p;
  p->parent = q;

  int a = p->balance, b = q->balance;
  int pn = a - 1 - (b > 0 ? b : 0);
  int qn = b - 1 + (pn < 0 ? pn : 0);
  p->balance = static_cast<signed char>(pn);
  q->balance = static_cast<signed char>(qn);

  U32 d = p->rel_key, e = q->rel_key;
  q->rel_key = d + e;
  p->rel_key = 0u - e;
  if (moved) moved->rel_key += e;
}

// Mirror image of rotate_left.
void AVLr::rotate_right(RNODE* p) {
  RNODE* q = p->left;
  RNODE* moved = q->right;
  replace_child(p->parent, p, q);
  q->parent = p->parent;
  p->left = moved;
  if (moved) moved->parent = p;
  q->right = p;
  p->parent = q;

  int a = p->balance, b = q->balance;
  int pn = a + 1 - (b < 0 ? b : 0);
  int qn = b + 1 + (pn > 0 ? pn : 0);
  p->balance = static_cast<signed char>(pn);
  q->balance = static_cast<signed char>(qn);

  U32 d = p->rel_key, e = q->rel_key;
  q->rel_key = d + e;
  p->rel_key = 0u - e;
  if (moved) moved->rel_key += e;
}

// Restores the balance of p (balance +-2). Result: 1 when the subtree got
// lower, 0 when its height stayed.
int AVLr::rebalance(RNODE* p) {
  if (p->balance >= 2) {
    RNODE* q = p->right;
    if (q->balance < 0) {
      rotate_right(q);
      rotate_left(p);
      return 1;
    }
    int lower = q->balance != 0;
    rotate_left(p);
    return lower;
  }
  if (p->balance <= -2) {
    RNODE* q = p->left;
    if (q->balance > 0) {
      rotate_left(q);
      rotate_right(p);
      return 1;
    }
    int lower = q->balance != 0;
    rotate_right(p);
    return lower;
  }
  return 0;
}

int AVLr::insert_pos(U32 key, S32 data) {
  RNODE* parent = nullptr;
  U32 parent_key = 0;
  int go_left = 0;
  U32 sum = 0;
  for (RNODE* n = root_; n;) {
    sum += n->rel_key;
    if (sum == key) return 0;
    parent = n;
    parent_key = sum;
    go_left = key < sum;
    n = go_left ? n->left : n->right;
  }

  if (!pool_.heap_is_open()) pool_.open_heap();
  RNODE* n = static_cast<RNODE*>(pool_.get_item());
  if (!n) vz_exit_fatal(9910, name_, 0);
  n->rel_key = parent ? key - parent_key : key;
  n->balance = 0;
  n->left = nullptr;
  n->right = nullptr;
  n->parent = parent;
  n->data = data;
  ++count_;
  if (!parent) {
    root_ = n;
    return 1;
  }
  if (go_left)
    parent->left = n;
  else
    parent->right = n;

  for (RNODE* q = parent; q; n = q, q = q->parent) {
    q->balance = static_cast<signed char>(q->balance + (q->left == n ? -1 : 1));
    if (q->balance == 0) break;
    if (q->balance == 2 || q->balance == -2) {
      rebalance(q);
      break;
    }
  }
  return 1;
}

const RNODE* AVLr::first_node(U32& key) const {
  if (!root_) return nullptr;
  key = root_->rel_key;
  return leftmost(root_, key);
}

const RNODE* AVLr::next_node(const RNODE* n, U32& key) {
  if (n->right) {
    key += n->right->rel_key;
    return leftmost(n->right, key);
  }
  // Climb until we come up from a left child.
  const RNODE* from = n;
  key -= n->rel_key;
  n = n->parent;
  while (n && n->right == from) {
    from = n;
    key -= n->rel_key;
    n = n->parent;
  }
  return n;
}

U32 AVLr::save_tree(FILE* stream) {
  U32 written = 0;
  U32 key = 0;
  for (const RNODE* n = first_node(key); n; n = next_node(n, key)) {
    unsigned char entry[kEntryBytes];
    store_u32(entry, key);
    store_s32(entry + 4, n->data);
    if (vzos::fwrite(entry, 1, kEntryBytes, stream) != kEntryBytes) vz_exit_fatal(9930, name_, 0);
    written += kEntryBytes;
  }
  return written;
}

U32 AVLr::load_tree(FILE* stream, U32 bytes) {
  U32 entries = bytes / kEntryBytes;
  for (U32 i = 0; i < entries; ++i) {
    unsigned char entry[kEntryBytes];
    if (vzos::fread(entry, 1, kEntryBytes, stream) != kEntryBytes) return i;
    insert_pos(load_u32(entry), load_s32(entry + 4));
  }
  return entries;
}

void AVLr::clear_tree() {
  pool_.close_heap();
  root_ = nullptr;
  count_ = 0;
}
