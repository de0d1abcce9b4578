// AVLr: the in-memory AVL tree with relative keys.
#include "vzavlr.h"

#include "vzendian.h"
#include "vzerr.h"
#include "vzmess.h"
#include "vzos.h"

using vz_detail::RNODE;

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
  if (!n) vz_exit_fatal(vzerr::kAvlNoMemoryNode, name_, 0);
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

// The node's own relative key takes the change and its children's give it
// back, so no other key moves.
int AVLr::move_key(U32 from, U32 to) {
  U32 sum = 0;
  for (RNODE* n = root_; n; n = from < sum ? n->left : n->right) {
    sum += n->rel_key;
    if (sum != from) continue;
    const U32 d = to - from;
    n->rel_key += d;
    if (n->left) n->left->rel_key -= d;
    if (n->right) n->right->rel_key -= d;
    return 1;
  }
  return 0;
}

int AVLr::remove_pos(U32 key) {
  RNODE* d = root_;
  U32 sum = 0;
  while (d) {
    sum += d->rel_key;
    if (sum == key) break;
    d = key < sum ? d->left : d->right;
  }
  if (!d) return 0;
  RNODE* q;
  int from_left;
  if (!d->left || !d->right) {
    RNODE* c = d->left ? d->left : d->right;
    if (c) {
      c->rel_key += d->rel_key;
      c->parent = d->parent;
    }
    q = d->parent;
    from_left = q && q->left == d;
    replace_child(q, d, c);
  } else {
    // The successor s takes d's place; every other node keeps its key.
    RNODE* s = d->right;
    U32 delta = s->rel_key;
    while (s->left) {
      s = s->left;
      delta += s->rel_key;
    }
    if (s == d->right) {
      q = s;
      from_left = 0;
    } else {
      q = s->parent;
      from_left = 1;
      if (s->right) {
        s->right->rel_key += s->rel_key;
        s->right->parent = q;
      }
      q->left = s->right;
      d->right->rel_key -= delta;
      d->right->parent = s;
      s->right = d->right;
    }
    d->left->rel_key -= delta;
    d->left->parent = s;
    s->left = d->left;
    s->parent = d->parent;
    s->balance = d->balance;
    s->rel_key = d->rel_key + delta;
    replace_child(d->parent, d, s);
  }
  pool_.free_item(d);
  --count_;
  retrace_removal(q, from_left);
  return 1;
}

// Walks up from q, whose left (from_left) or right subtree got lower by one.
void AVLr::retrace_removal(RNODE* q, int from_left) {
  while (q) {
    q->balance = static_cast<signed char>(q->balance + (from_left ? 1 : -1));
    if (q->balance == 1 || q->balance == -1) return;
    RNODE* top = q;
    if (q->balance != 0) {
      int lowered = rebalance(q);
      top = q->parent;  // the rotation put the subtree's new top above q
      if (!lowered) return;
    }
    RNODE* p = top->parent;
    if (!p) return;
    from_left = p->left == top;
    q = p;
  }
}

int AVLr::find_pos(U32 pos, U32* key, S32* data) const {
  const RNODE* found = nullptr;
  U32 found_key = 0, sum = 0;
  for (const RNODE* n = root_; n;) {
    sum += n->rel_key;
    if (sum <= pos) {
      found = n;
      found_key = sum;
      if (sum == pos) break;
      n = n->right;
    } else {
      n = n->left;
    }
  }
  if (!found) return 0;
  if (key) *key = found_key;
  if (data) *data = found->data;
  return 1;
}

int AVLr::find_pos_next(U32 pos, U32* key, S32* data, U32* next_key, S32* next_data) const {
  const RNODE* found = nullptr;
  const RNODE* after = nullptr;
  U32 found_key = 0, after_key = 0, sum = 0;
  for (const RNODE* n = root_; n;) {
    sum += n->rel_key;
    if (sum <= pos) {
      found = n;
      found_key = sum;
      n = n->right;
    } else {
      after = n;
      after_key = sum;
      n = n->left;
    }
  }
  if (!found) return 0;
  if (key) *key = found_key;
  if (data) *data = found->data;
  if (next_key) *next_key = after ? after_key : 0;
  if (next_data) *next_data = after ? after->data : 0;
  return 1;
}

// One walk with the old keys: a node hanging left carries the shift of its
// parent's subtree, so it undoes it when it stays (key <= x); a node
// hanging right (or the root) takes the shift when it moves (key > x).
void AVLr::shift_keys(U32 x, S32 d) {
  U32 ud = static_cast<U32>(d);
  int hangs_left = 0;
  U32 sum = 0;
  for (RNODE* n = root_; n;) {
    sum += n->rel_key;
    if (x < sum) {
      if (!hangs_left) n->rel_key += ud;
      n = n->left;
      hangs_left = 1;
    } else {
      if (hangs_left) n->rel_key -= ud;
      n = n->right;
      hangs_left = 0;
    }
  }
}

void AVLr::rename_data(const std::vector<U32>& to) {
  U32 key = 0;
  for (const RNODE* n = first_node(key); n; n = next_node(n, key)) {
    RNODE* m = const_cast<RNODE*>(n);  // the tree's own node
    if (m->data > 0 && static_cast<U32>(m->data) < to.size() && to[static_cast<U32>(m->data)] != 0)
      m->data = static_cast<S32>(to[static_cast<U32>(m->data)]);
  }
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
    if (vzos::fwrite(entry, 1, kEntryBytes, stream) != kEntryBytes) vz_exit_fatal(vzerr::kAvlIndexWrite, name_, 0);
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
