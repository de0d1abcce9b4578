// B-tree nodes: node access and checks, the search inside a node, the
// descent, node allocation, insertion with splits, and removal with merges.
#include <cstring>

#include "vzbtree.h"
#include "vzendian.h"
#include "vzerr.h"
#include "vzmess.h"

using namespace btree_fmt;

// ---- checks ---------------------------------------------------------------------

int BTREE::corrupt(int number, int result) {
  report_error(number);
  return result;
}

// Reading operations: 0 on a closed tree, 8269 when the key type cannot
// compare this file's keys.
int BTREE::keys_usable() {
  if (!usable_) {
    if (scratch_ != nullptr) report_error(vzerr::kBtreeKeyTooShort);
    return 0;
  }
  return 1;
}

// Modifying operations need an open, writable tree whose keys compare.
int BTREE::writable() {
  if (scratch_ == nullptr) vz_exit_fatal(vzerr::kBtreeNotOpen, file_name_text(), 0);
  if (read_only()) {
    report_error(vzerr::kBtreeReadOnly);
    return 0;
  }
  if (!usable_) {
    report_error(vzerr::kBtreeKeyTooShort);
    return 0;
  }
  return 1;
}

// Node n as a tree node of at most degree entries: in range, its own
// number at offset 4, at least one entry. Null (error 8260 reported) if not.
U8* BTREE::node_read(S32 n, int cls, int degree, bool in_run) {
  U8* p = node_at(n, cls, degree, in_run);
  if (!p) corrupt(vzerr::kBtreeBadNode);
  return p;
}

// node_read without the report.
U8* BTREE::node_at(S32 n, int cls, int degree, bool in_run) {
  if (!range_ok(n)) return nullptr;
  U8* p = fetch(n, cls, 0, in_run);
  int count = p[kNodeCount];
  if (load_s32(p + kNodeSelf) != n || count < 1 || count > degree) return nullptr;
  return p;
}

U8* BTREE::node_write(S32 n, int cls, int degree) {
  U8* p = node_read(n, cls, degree);
  if (p) dirty(p);
  return p;
}

void BTREE::node_init(U8* p, S32 self, S32 next, S32 prev, int count) {
  store_s32(p + kNodeNext, next);
  store_s32(p + kNodeSelf, self);
  std::memset(p + kNodeSelf + 4, 0, 4);
  store_s32(p + kNodePrev, prev);
  p[kNodeCount] = static_cast<U8>(count);
}

// ---- search and descent ----------------------------------------------------------

// Binary search over entries 1..count: the first entry whose key is not
// smaller than key, or count when all are smaller. *cmp (if given) gets the
// sign of compare_key(key, that entry).
int BTREE::node_search(const U8* node, int count, int esize, const void* key, int* cmp) {
  const U8* base = node + kNodeEntries - esize;  // entry i at base + i * esize
  int lo = 1, hi = count;
  int hi_greater = 0;  // entry hi is known to sort after key
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    int r = compare_key(key, base + mid * esize);
    if (r == 0) {
      if (cmp) *cmp = 0;
      return mid;
    }
    if (r < 0) {
      hi = mid;
      hi_greater = 1;
    } else {
      lo = mid + 1;
    }
  }
  if (cmp) {
    if (hi_greater) {
      *cmp = -1;
    } else {
      int r = compare_key(key, base + hi * esize);
      *cmp = r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
  }
  return hi;
}

// Walks from the root to the leaf where key belongs, filling path_ and
// path_pos_. Returns the leaf's number (not yet checked), 0 on damage.
// root_page: the root's bytes when the caller has just located them.
S32 BTREE::descend(const void* key, const U8* root_page) {
  S32 n = root_;
  path_[0] = 0;
  for (int lv = 1; lv < levels_; ++lv) {
    path_[lv] = n;
    const U8* p = lv == 1 && root_page ? root_page
                                       : node_read(n, lv == 1 ? kClassRoot : kClassIndex, index_degree_);
    if (!p) return 0;
    int pos = node_search(p, p[kNodeCount], index_entry_, key, nullptr);
    path_pos_[lv] = pos;
    n = load_s32(p + offset_index(pos) + key_size_);
  }
  path_[levels_] = n;
  return n;
}

// ---- allocation ------------------------------------------------------------------------

// A node for new use: the first free node, or a new record. Its own number
// is set; the caller fills the rest. A free list that does not hold a freed
// node is abandoned (error 8262) and the file grows instead.
S32 BTREE::node_alloc() {
  if (free_node_ != 0) {
    S32 n = free_node_;
    if (range_ok(n)) {
      U8* p = fetch(n, kClassChange, kChanged);
      S32 next = load_s32(p + kNodeNext);
      if (load_s32(p + kNodeSelf) == n && p[kNodeCount] == 0 && next != n &&
          (next == 0 || range_ok(next))) {
        free_node_ = next;
        return n;
      }
    }
    free_node_ = 0;
    corrupt(vzerr::kBtreeBadFreeNodes);
  }
  S32 n = append_rec();
  U8* p = fetch(n, kClassChange, kChanged);
  store_s32(p + kNodeSelf, n);
  return n;
}

void BTREE::node_free(S32 n) {
  U8* p = fetch(n, kClassChange, kChanged);
  node_init(p, n, free_node_, 0, 0);
  free_node_ = n;
}

// ---- insertion ---------------------------------------------------------------------------

// Splits the full node path_[level]: its last half moves into a new node
// linked in at its right. *new_node gets the new node's number.
int BTREE::split(int level, int degree, int esize, S32* new_node) {
  S32 old = path_[level];
  int keep = level == levels_ ? leaf_keep_ : index_keep_;
  int give = level == levels_ ? leaf_give_ : index_give_;
  int cls = level == 1 ? kClassRoot : kClassChange;
  const U8* p = node_read(old, cls, degree);
  if (!p) return 0;
  S32 next = load_s32(p + kNodeNext);
  if (p[kNodeCount] != degree || (next != 0 && !range_ok(next))) return corrupt(vzerr::kBtreeBadNode);
  std::memcpy(work_, p + kNodeEntries + keep * esize, static_cast<size_t>(give) * esize);

  S32 nn = node_alloc();
  U8* q = fetch(nn, kClassChange, kChanged);
  node_init(q, nn, next, old, give);
  std::memcpy(q + kNodeEntries, work_, static_cast<size_t>(give) * esize);

  U8* o = fetch(old, cls, kChanged);
  o[kNodeCount] = static_cast<U8>(keep);
  store_s32(o + kNodeNext, nn);

  if (next != 0) {
    U8* r = fetch(next, kClassChange, kChanged);
    if (load_s32(r + kNodeSelf) != next) return corrupt(vzerr::kBtreeBadNode);
    store_s32(r + kNodePrev, nn);
  }
  *new_node = nn;
  return 1;
}

// After node path_[level] (old) was split into old and nn: the parent's
// entry for old now names nn, and (largest key of old, old) goes in front
// of it; a split root gets a new root above it.
int BTREE::index_insert(int level, int pos, const U8* key, S32 child) {
  S32 n = path_[level];
  int cls = level == 1 ? kClassRoot : kClassChange;
  U8* p = node_write(n, cls, index_degree_);
  if (!p) return 0;
  int count = p[kNodeCount];
  if (pos < 1 || pos > count + 1) return corrupt(vzerr::kBtreeBadNode);
  S32 target = n;
  int tpos = pos;
  S32 nn = 0;
  if (count >= index_degree_) {
    if (!split(level, index_degree_, index_entry_, &nn)) return 0;
    if (pos > index_keep_) {
      target = nn;
      tpos = pos - index_keep_;
    }
    p = fetch(target, target == n ? cls : kClassChange, kChanged);
    count = p[kNodeCount];
  }
  U8* e = p + offset_index(tpos);
  std::memmove(e + index_entry_, e, static_cast<size_t>(count - tpos + 1) * index_entry_);
  std::memcpy(e, key, key_size_);
  store_s32(e + key_size_, child);
  p[kNodeCount] = static_cast<U8>(count + 1);
  if (nn == 0) return 1;

  // Largest key of the old node (key may be key_a_ itself: it is stored).
  const U8* o = fetch(n, cls, 0);
  std::memcpy(key_a_, o + offset_index(o[kNodeCount]), key_size_);
  if (level > 1) {
    U8* pp = fetch(path_[level - 1], level - 1 == 1 ? kClassRoot : kClassChange, kChanged);
    store_s32(pp + offset_index(path_pos_[level - 1]) + key_size_, nn);
    return index_insert(level - 1, path_pos_[level - 1], key_a_, n);
  }
  const U8* q = fetch(nn, kClassChange, 0);
  std::memcpy(key_b_, q + offset_index(q[kNodeCount]), key_size_);
  S32 r = node_alloc();
  U8* rp = fetch(r, kClassRoot, kChanged);
  node_init(rp, r, 0, 0, 2);
  std::memcpy(rp + offset_index(1), key_a_, key_size_);
  store_s32(rp + offset_index(1) + key_size_, n);
  std::memcpy(rp + offset_index(2), key_b_, key_size_);
  store_s32(rp + offset_index(2) + key_size_, nn);
  root_ = r;
  ++levels_;
  return 1;
}

// Stores a new entry at pos (1..count+1) of the leaf path_[levels_],
// splitting it when full. The position becomes the new entry.
int BTREE::leaf_store(S32 leaf, int pos, const void* key, const void* data) {
  U8* p = node_write(leaf, kClassChange, data_degree_);
  if (!p) return 0;
  int count = p[kNodeCount];
  if (pos < 1 || pos > count + 1) return corrupt(vzerr::kBtreeBadNode);
  S32 target = leaf;
  int tpos = pos;
  S32 nn = 0;
  if (count >= data_degree_) {
    if (!split(levels_, data_degree_, leaf_entry_, &nn)) return 0;
    if (pos > leaf_keep_) {
      target = nn;
      tpos = pos - leaf_keep_;
    }
    p = fetch(target, kClassChange, kChanged);
    count = p[kNodeCount];
  }
  U8* e = p + offset_leaf(tpos);
  std::memmove(e + leaf_entry_, e, static_cast<size_t>(count - tpos + 1) * leaf_entry_);
  copy_key(e, key);
  put_data(e + key_size_, data);
  if (multi_) store_u32(e + ring_offset_, 0);
  p[kNodeCount] = static_cast<U8>(count + 1);
  ++num_keys_;
  cur_ = Pos{target, tpos, 0, 0, 0};
  if (nn == 0) return 1;

  int level = levels_;
  const U8* o = fetch(leaf, kClassChange, 0);
  std::memcpy(key_a_, o + offset_leaf(o[kNodeCount]), key_size_);
  U8* pp = fetch(path_[level - 1], level - 1 == 1 ? kClassRoot : kClassChange, kChanged);
  store_s32(pp + offset_index(path_pos_[level - 1]) + key_size_, nn);
  return index_insert(level - 1, path_pos_[level - 1], key_a_, leaf);
}

// A key larger than every stored key goes down the right edge; each last
// index key on the way becomes the new key.
int BTREE::insert_right(const void* key, const void* data) {
  S32 n = root_;
  for (int lv = 1; lv < levels_; ++lv) {
    path_[lv] = n;
    U8* p = node_write(n, lv == 1 ? kClassRoot : kClassChange, index_degree_);
    if (!p) return 0;
    int count = p[kNodeCount];
    copy_key(p + offset_index(count), key);
    path_pos_[lv] = count;
    n = load_s32(p + offset_index(count) + key_size_);
  }
  path_[levels_] = n;
  const U8* p = node_read(n, kClassChange, data_degree_);
  if (!p) return 0;
  return leaf_store(n, p[kNodeCount] + 1, key, data);
}

// D bytes of data into a value; zeros for null data.
void BTREE::put_data(U8* dst, const void* data) {
  if (data)
    std::memcpy(dst, data, data_size_);
  else
    std::memset(dst, 0, data_size_);
}

int BTREE::insert(const void* key, const void* data) {
  if (!writable() || key == nullptr) return 0;
  Pos was = cur_;
  cur_.node = 0;
  // A find just before often left the position on this very key: its data
  // is replaced without a second descent.
  if (!multi_ && was.node != 0) {
    U8* p = node_read(was.node, kClassChange, data_degree_);
    if (!p) return 0;
    if (was.entry >= 1 && was.entry <= p[kNodeCount] &&
        compare_key(key, p + offset_leaf(was.entry)) == 0) {
      put_data(p + offset_leaf(was.entry) + key_size_, data);
      dirty(p);
      cur_ = Pos{was.node, was.entry, 0, 0, 0};
      return 1;
    }
  }
  if (levels_ >= kPathCapacity - 1) return corrupt(vzerr::kBtreeTooDeep);  // no room for a new root
  if (root_ == 0) {
    S32 leaf = node_alloc();
    U8* p = fetch(leaf, kClassChange, kChanged);
    node_init(p, leaf, 0, 0, 1);
    copy_key(p + offset_leaf(1), key);
    put_data(p + offset_leaf(1) + key_size_, data);
    if (multi_) store_u32(p + offset_leaf(1) + ring_offset_, 0);
    S32 root = node_alloc();
    p = fetch(root, kClassRoot, kChanged);
    node_init(p, root, 0, 0, 1);
    copy_key(p + offset_index(1), key);
    store_s32(p + offset_index(1) + key_size_, leaf);
    root_ = root;
    levels_ = 2;
    num_keys_ = 1;
    cur_ = Pos{leaf, 1, 0, 0, 0};
    return 1;
  }
  const U8* rp = node_read(root_, kClassRoot, index_degree_);
  if (!rp) return 0;
  if (compare_key(key, rp + offset_index(rp[kNodeCount])) > 0) return insert_right(key, data);

  S32 leaf = descend(key, rp);
  if (!leaf) return 0;
  U8* p = node_read(leaf, kClassChange, data_degree_);
  if (!p) return 0;
  int r;
  int pos = node_search(p, p[kNodeCount], leaf_entry_, key, &r);
  if (r > 0) return corrupt(vzerr::kBtreeBadNode);  // the parent promised a larger key here
  if (r < 0) return leaf_store(leaf, pos, key, data);

  U8* e = p + offset_leaf(pos);
  if (!multi_) {
    put_data(e + key_size_, data);
    dirty(p);
    cur_ = Pos{leaf, pos, 0, 0, 0};
    return 1;
  }
  U32 head = load_u32(e + ring_offset_);
  U32 new_head = head;
  Pos at{leaf, pos, 0, 0, 0};
  if (!ring_add(&new_head, data, &at)) return 0;
  if (new_head != head) {
    p = fetch(leaf, kClassChange, kChanged);
    store_u32(p + offset_leaf(pos) + ring_offset_, new_head);
  }
  cur_ = at;
  return 1;
}

// ---- removal ---------------------------------------------------------------------------

// The largest key below path_[level] changed to key: each parent entry on
// the path takes it while the entry is its node's last.
void BTREE::fix_max(int level, const U8* key) {
  for (int lv = level - 1; lv >= 1; --lv) {
    U8* p = fetch(path_[lv], lv == 1 ? kClassRoot : kClassChange, kChanged);
    std::memcpy(p + offset_index(path_pos_[lv]), key, key_size_);
    if (path_pos_[lv] != p[kNodeCount]) break;
  }
}

// Removes entry pos of node path_[level]. A node left empty is unlinked
// from its level and freed, and its entry goes from the parent; a node
// left small may merge with a neighbour under the same parent; a root with
// a single child above the leaves' parents gives way to that child.
int BTREE::remove_entry(int level, int pos) {
  S32 n = path_[level];
  int leaf = level == levels_;
  int esize = leaf ? leaf_entry_ : index_entry_;
  int degree = leaf ? data_degree_ : index_degree_;
  int cls = level == 1 ? kClassRoot : kClassChange;
  U8* p = node_write(n, cls, degree);
  if (!p) return 0;
  int count = p[kNodeCount];
  if (pos < 1 || pos > count) return corrupt(vzerr::kBtreeBadNode);
  if (count == 1) {
    S32 next = load_s32(p + kNodeNext);
    S32 prev = load_s32(p + kNodePrev);
    if ((next != 0 && !range_ok(next)) || (prev != 0 && !range_ok(prev))) return corrupt(vzerr::kBtreeBadNode);
    node_free(n);
    if (level == 1) {
      root_ = 0;
      levels_ = 0;
      return 1;
    }
    if (prev != 0) store_s32(fetch(prev, kClassChange, kChanged) + kNodeNext, next);
    if (next != 0) store_s32(fetch(next, kClassChange, kChanged) + kNodePrev, prev);
    return remove_entry(level - 1, path_pos_[level - 1]);
  }
  U8* e = p + kNodeEntries + (pos - 1) * esize;
  std::memmove(e, e + esize, static_cast<size_t>(count - pos) * esize);
  p[kNodeCount] = static_cast<U8>(count - 1);
  if (pos == count && level > 1) {
    std::memcpy(key_a_, p + kNodeEntries + (count - 2) * esize, key_size_);
    fix_max(level, key_a_);
  }
  if (level == 1) return collapse_root();
  return merge_check(level);
}

// Merges node path_[level] with a neighbour under the same parent when it
// is less than half full and the two fit well into one node.
int BTREE::merge_check(int level) {
  int leaf = level == levels_;
  int degree = leaf ? data_degree_ : index_degree_;
  const U8* p = node_read(path_[level], kClassRead, degree);
  if (!p) return 0;
  int count = p[kNodeCount];
  if (count * 2 >= degree) return 1;
  int limit = degree - degree / 4;
  int ppos = path_pos_[level - 1];
  const U8* pp = node_read(path_[level - 1], level - 1 == 1 ? kClassRoot : kClassIndex, index_degree_);
  if (!pp) return 0;
  int pcount = pp[kNodeCount];
  S32 right = ppos < pcount ? load_s32(pp + offset_index(ppos + 1) + key_size_) : 0;
  S32 left = ppos > 1 ? load_s32(pp + offset_index(ppos - 1) + key_size_) : 0;
  if (right != 0) {
    const U8* r = node_read(right, kClassRead, degree);
    if (!r) return 0;
    if (count + r[kNodeCount] <= limit) return merge_into(level, path_[level], right);
  }
  if (left != 0) {
    const U8* l = node_read(left, kClassRead, degree);
    if (!l) return 0;
    if (count + l[kNodeCount] <= limit) {
      path_pos_[level - 1] = ppos - 1;
      return merge_into(level, left, path_[level]);
    }
  }
  return 1;
}

// Moves every entry of left in front of those of its right neighbour
// right (both at level, left named by parent entry path_pos_[level - 1]),
// frees left and removes its parent entry.
int BTREE::merge_into(int level, S32 left, S32 right) {
  int leaf = level == levels_;
  int esize = leaf ? leaf_entry_ : index_entry_;
  int degree = leaf ? data_degree_ : index_degree_;
  const U8* l = node_read(left, kClassChange, degree);
  if (!l) return 0;
  int lcount = l[kNodeCount];
  S32 lprev = load_s32(l + kNodePrev);
  if (load_s32(l + kNodeNext) != right || (lprev != 0 && !range_ok(lprev))) return corrupt(vzerr::kBtreeBadNode);
  std::memcpy(work_, l + kNodeEntries, static_cast<size_t>(lcount) * esize);

  U8* r = node_write(right, kClassChange, degree);
  if (!r) return 0;
  int rcount = r[kNodeCount];
  if (load_s32(r + kNodePrev) != left || lcount + rcount > degree) return corrupt(vzerr::kBtreeBadNode);
  std::memmove(r + kNodeEntries + lcount * esize, r + kNodeEntries,
               static_cast<size_t>(rcount) * esize);
  std::memcpy(r + kNodeEntries, work_, static_cast<size_t>(lcount) * esize);
  r[kNodeCount] = static_cast<U8>(lcount + rcount);
  store_s32(r + kNodePrev, lprev);
  if (lprev != 0) store_s32(fetch(lprev, kClassChange, kChanged) + kNodeNext, right);
  node_free(left);
  return remove_entry(level - 1, path_pos_[level - 1]);
}

// A root with one child gives way to it while the tree keeps two levels.
int BTREE::collapse_root() {
  while (levels_ > 2) {
    const U8* p = node_read(root_, kClassRoot, index_degree_);
    if (!p) return 0;
    if (p[kNodeCount] != 1) break;
    S32 child = load_s32(p + offset_index(1) + key_size_);
    if (!range_ok(child)) return corrupt(vzerr::kBtreeBadNode);
    node_free(root_);
    root_ = child;
    --levels_;
  }
  return 1;
}

int BTREE::delet(const void* key, const void* data) {
  if (!writable() || key == nullptr) return 0;
  cur_.node = 0;
  if (root_ == 0) return 0;
  S32 leaf = descend(key);
  if (!leaf) return 0;
  U8* p = node_read(leaf, kClassChange, data_degree_);
  if (!p) return 0;
  int r;
  int pos = node_search(p, p[kNodeCount], leaf_entry_, key, &r);
  if (r != 0) return 0;
  U8* e = p + offset_leaf(pos);
  int own = data == nullptr || data_size_ == 0 || std::memcmp(e + key_size_, data, data_size_) == 0;
  if (multi_) {
    U32 head = load_u32(e + ring_offset_);
    if (head != 0) {
      U32 new_head = head;
      if (data == nullptr) {
        int rc = ring_remove(&new_head, nullptr, nullptr, 0);
        if (rc < 0) return 0;
      } else {
        // The entry's own value is refilled from the ring.
        int rc = ring_remove(&new_head, data, work_, own);
        if (rc <= 0) return 0;
        p = fetch(leaf, kClassChange, kChanged);
        e = p + offset_leaf(pos);
        if (own) std::memcpy(e + key_size_, work_, data_size_);
        if (new_head != head) store_u32(e + ring_offset_, new_head);
        return 1;
      }
    }
  }
  if (!own) return 0;
  if (!remove_entry(levels_, pos)) return 0;
  --num_keys_;
  return 1;
}

int BTREE::empty() {
  if (!writable()) return 0;
  S32 total = records();
  free_node_ = 0;
  for (S32 n = total; n >= 1; --n) node_free(n);
  root_ = 0;
  levels_ = 0;
  num_keys_ = 0;
  free_cell_ = 0;
  cur_.node = 0;
  return 1;
}
