// B-tree positions: find, search, first and last, and walking values in
// key order both ways (a key's own value first, then its ring of further
// values). Every step checks the links it follows, so a damaged file ends a
// walk with an error instead of sending it round in circles: a walk passes
// each leaf once, so more leaf links in a row than the file has nodes are a
// loop; keys must rise from leaf to leaf as well when the key type is the
// file's own (another type cannot order them).
#include <cstring>

#include "vzbtree.h"
#include "vzendian.h"
#include "vzerr.h"

using namespace btree_fmt;

int BTREE::find(const void* key, void* data) {
  cur_.node = 0;
  if (!keys_usable() || root_ == 0 || key == nullptr) return 0;
  S32 leaf = descend(key);
  if (!leaf) return 0;
  const U8* p = node_read(leaf, kClassRead, data_degree_);
  if (!p) return 0;
  int r;
  int pos = node_search(p, p[kNodeCount], leaf_entry_, key, &r);
  if (r != 0) return 0;
  if (data && data_size_) std::memcpy(data, p + offset_leaf(pos) + key_size_, data_size_);
  cur_ = Pos{leaf, pos, 0, 0, 0};
  return 1;
}

int BTREE::search_dat_ge(const void* key, void* data) {
  cur_.node = 0;
  if (!keys_usable() || root_ == 0 || key == nullptr) return 0;
  S32 leaf = descend(key);
  if (!leaf) return 0;
  const U8* p = node_read(leaf, kClassRead, data_degree_);
  if (!p) return 0;
  int r;
  int pos = node_search(p, p[kNodeCount], leaf_entry_, key, &r);
  if (r > 0) return 0;  // larger than every key (only at the right end)
  if (data && data_size_) std::memcpy(data, p + offset_leaf(pos) + key_size_, data_size_);
  cur_ = Pos{leaf, pos, 0, 0, 0};
  return 1;
}

// The leftmost (last = 0) or rightmost leaf entry, positioned on its first
// or last value.
int BTREE::edge(int last, Pos& q) {
  if (scratch_ == nullptr || root_ == 0) return 0;
  S32 n = root_;
  for (int lv = 1; lv < levels_; ++lv) {
    const U8* p = node_read(n, lv == 1 ? kClassRoot : kClassIndex, index_degree_);
    if (!p) return 0;
    n = load_s32(p + offset_index(last ? p[kNodeCount] : 1) + key_size_);
  }
  const U8* p = node_read(n, kClassRead, data_degree_);
  if (!p) return 0;
  q = Pos{n, last ? p[kNodeCount] : 1, 0, 0, 0};
  return last ? last_value(q) : 1;
}

int BTREE::min_dat(void* data) {
  Pos q;
  if (!edge(0, q)) return 0;
  cur_ = q;
  return copy_value(q, data);
}

int BTREE::max_dat(void* data) {
  Pos q;
  if (!edge(1, q)) return 0;
  cur_ = q;
  return copy_value(q, data);
}

int BTREE::min_key(void* key) {
  Pos q;
  if (!edge(0, q)) return 0;
  cur_ = q;
  return current_key(key);
}

int BTREE::max_key(void* key) {
  Pos q;
  if (!edge(1, q)) return 0;
  cur_ = q;
  return current_key(key);
}

int BTREE::current_key(void* key) {
  if (cur_.node == 0 || scratch_ == nullptr) return 0;
  const U8* p = node_read(cur_.node, kClassRead, data_degree_);
  if (!p) return 0;
  if (cur_.entry < 1 || cur_.entry > p[kNodeCount]) return corrupt(vzerr::kBtreeBadNode);
  if (key) copy_key(key, p + offset_leaf(cur_.entry));
  return 1;
}

// Copies the value at q: the entry's own value or value q.value of cell q.cell.
int BTREE::copy_value(const Pos& q, void* data) {
  const U8* src;
  if (q.value == 0) {
    const U8* p = node_read(q.node, kClassRead, data_degree_);
    if (!p) return 0;
    if (q.entry < 1 || q.entry > p[kNodeCount]) return corrupt(vzerr::kBtreeBadNode);
    src = p + offset_leaf(q.entry) + key_size_;
  } else {
    const U8* c = cell_read(q.cell);
    if (!c) return 0;
    if (q.value > c[kCellCount]) return corrupt(vzerr::kBtreeBadCell);
    src = c + kCellValues + (q.value - 1) * data_size_;
  }
  if (data && data_size_) std::memcpy(data, src, data_size_);
  return 1;
}

// Moves q (on an entry's own value) to the entry's last value: the last
// value of the ring's last cell, if it has a ring.
int BTREE::last_value(Pos& q) {
  if (!multi_) return 1;
  const U8* p = node_read(q.node, kClassRead, data_degree_);
  if (!p) return 0;
  U32 head = load_u32(p + offset_leaf(q.entry) + ring_offset_);
  if (head == 0) return 1;
  const U8* h = cell_read(head);
  if (!h) return 0;
  U32 last = load_u32(h + kCellPrev);
  const U8* c = cell_read(last);
  if (!c) return 0;
  if (load_u32(c + kCellNext) != head || c[kCellCount] < 1) return corrupt(vzerr::kBtreeBadCell);
  q.cell = last;
  q.value = c[kCellCount];
  return 1;
}

// One value forward: 1 moved, 0 at the end, -1 damaged (reported).
int BTREE::step_fwd(Pos& q) {
  const U8* p = node_read(q.node, kClassRead, data_degree_);
  if (!p) return -1;
  if (q.entry < 1 || q.entry > p[kNodeCount]) return corrupt(vzerr::kBtreeBadNode, -1);
  if (multi_) {
    U32 head = load_u32(p + offset_leaf(q.entry) + ring_offset_);
    if (q.value >= 1) {
      const U8* c = cell_read(q.cell);
      if (!c) return -1;
      if (q.value < c[kCellCount]) {
        ++q.value;
        return 1;
      }
      U32 next = load_u32(c + kCellNext);
      if (next != head) {
        const U8* n = cell_read(next);
        if (!n) return -1;
        if (load_u32(n + kCellPrev) != q.cell || n[kCellCount] < 1) return corrupt(vzerr::kBtreeBadCell, -1);
        q.cell = next;
        q.value = 1;
        return 1;
      }
      p = node_read(q.node, kClassRead, data_degree_);  // the cell read moved the buffer
      if (!p) return -1;
    } else if (head != 0) {
      const U8* h = cell_read(head);
      if (!h) return -1;
      if (h[kCellCount] < 1) return corrupt(vzerr::kBtreeBadCell, -1);
      q.cell = head;
      q.value = 1;
      return 1;
    }
  }
  int count = p[kNodeCount];
  if (q.entry < count) {
    q = Pos{q.node, q.entry + 1, 0, 0, q.hops};
    return 1;
  }
  S32 next = load_s32(p + kNodeNext);
  if (next == 0) return 0;
  S32 hops = q.hops > 0 ? q.hops + 1 : 1;
  if (own_type_) {
    std::memcpy(key_c_, p + offset_leaf(count), key_size_);
    if (range_ok(next) && page_class(static_cast<U32>(next)) < 0) read_ahead_leaves(q.node, next);
  }
  const U8* n = node_read(next, kClassRead, data_degree_, true);
  if (!n) return -1;
  // Keys rise strictly from leaf to leaf: a link that leads back is damage.
  if (next == q.node || hops > records() || load_s32(n + kNodePrev) != q.node ||
      (own_type_ && compare_key(n + offset_leaf(1), key_c_) <= 0))
    return corrupt(vzerr::kBtreeBadNode, -1);
  q = Pos{next, 1, 0, 0, hops};
  return 1;
}

// The walk leaves leaf (its last key in key_c_) for next, which the buffer
// does not hold. Splits put new leaves at the end of the file, so leaves in
// key order lie apart and a leaf read as the walk comes to it costs a
// transfer of its own; instead next and the leaves after it below the same
// parent (its entries name them) are read now in one call. Only a hint:
// nothing is reported, and a path that does not lead from leaf to next
// reads nothing.
void BTREE::read_ahead_leaves(S32 leaf, S32 next) {
  const int lv = levels_ - 1;  // the leaves' parents
  if (lv < 1) return;
  S32 node[kPathCapacity];
  int pos[kPathCapacity];
  int count[kPathCapacity];
  S32 n = root_;
  const U8* p = nullptr;
  for (int l = 1; l <= lv; ++l) {
    p = node_at(n, l == 1 ? kClassRoot : kClassIndex, index_degree_);
    if (!p) return;
    node[l] = n;
    count[l] = p[kNodeCount];
    pos[l] = node_search(p, count[l], index_entry_, key_c_, nullptr);
    n = load_s32(p + offset_index(pos[l]) + key_size_);
  }
  if (n != leaf) return;
  // The lowest level where the path does not take the last entry: next's
  // parent is the leftmost node at level lv right of the path from there.
  int up = lv;
  while (up >= 1 && pos[up] == count[up]) --up;
  if (up < 1) return;
  int first = pos[up] + 1;
  if (up < lv) {
    p = node_at(node[up], up == 1 ? kClassRoot : kClassIndex, index_degree_);
    for (int l = up + 1; p && l <= lv; ++l) {
      p = node_at(load_s32(p + offset_index(first) + key_size_), kClassIndex, index_degree_);
      first = 1;
    }
    if (!p) return;
  }
  U32 pages[kMaxDegree];
  int k = 0;
  for (int i = first; i <= p[kNodeCount]; ++i) {
    S32 c = load_s32(p + offset_index(i) + key_size_);
    if (!range_ok(c)) break;
    pages[k++] = static_cast<U32>(c);
  }
  if (k > 0 && pages[0] == static_cast<U32>(next)) prefetch_pages(pages, k, page_count());
}

// One value backward: 1 moved, 0 at the start, -1 damaged (reported).
int BTREE::step_back(Pos& q) {
  const U8* p = node_read(q.node, kClassRead, data_degree_);
  if (!p) return -1;
  if (q.entry < 1 || q.entry > p[kNodeCount]) return corrupt(vzerr::kBtreeBadNode, -1);
  if (multi_ && q.value >= 1) {
    if (q.value > 1) {
      --q.value;
      return 1;
    }
    U32 head = load_u32(p + offset_leaf(q.entry) + ring_offset_);
    if (q.cell == head) {
      q.cell = 0;
      q.value = 0;
      return 1;
    }
    const U8* c = cell_read(q.cell);
    if (!c) return -1;
    U32 prev = load_u32(c + kCellPrev);
    const U8* b = cell_read(prev);
    if (!b) return -1;
    if (load_u32(b + kCellNext) != q.cell || b[kCellCount] < 1) return corrupt(vzerr::kBtreeBadCell, -1);
    q.cell = prev;
    q.value = b[kCellCount];
    return 1;
  }
  if (q.entry > 1) {
    q = Pos{q.node, q.entry - 1, 0, 0, q.hops};
    return last_value(q) ? 1 : -1;
  }
  S32 prev = load_s32(p + kNodePrev);
  if (prev == 0) return 0;
  S32 hops = q.hops < 0 ? q.hops - 1 : -1;
  if (own_type_) std::memcpy(key_c_, p + offset_leaf(1), key_size_);
  const U8* b = node_read(prev, kClassRead, data_degree_);
  if (!b) return -1;
  int count = b[kNodeCount];
  if (prev == q.node || -hops > records() || load_s32(b + kNodeNext) != q.node ||
      (own_type_ && compare_key(b + offset_leaf(count), key_c_) >= 0))
    return corrupt(vzerr::kBtreeBadNode, -1);
  q = Pos{prev, count, 0, 0, hops};
  return last_value(q) ? 1 : -1;
}

int BTREE::skip_dat(int n, void* data) {
  if (n == 0 || cur_.node == 0 || scratch_ == nullptr) return 0;
  if (n == 1 && !multi_) {
    // A scan's usual step, to the next entry of the same leaf: one look at
    // the leaf instead of one for the step and one for the copy.
    const U8* p = node_read(cur_.node, kClassRead, data_degree_);
    if (!p) return 0;
    if (cur_.entry >= 1 && cur_.entry < p[kNodeCount]) {
      ++cur_.entry;
      if (data && data_size_) std::memcpy(data, p + offset_leaf(cur_.entry) + key_size_, data_size_);
      return 1;
    }
  }
  long want = n > 0 ? static_cast<long>(n) : -static_cast<long>(n);
  Pos q = cur_;
  long moved = 0;
  while (moved < want) {
    int r = n > 0 ? step_fwd(q) : step_back(q);
    if (r <= 0) break;
    ++moved;
  }
  if (moved == 0) return 0;
  cur_ = q;
  copy_value(q, data);
  return static_cast<int>(n > 0 ? moved : -moved);
}

int BTREE::tBOF() {
  if (cur_.node == 0 || scratch_ == nullptr) return TRUE;
  Pos q = cur_;
  return step_back(q) > 0 ? FALSE : TRUE;
}

int BTREE::tEOF() {
  if (cur_.node == 0 || scratch_ == nullptr) return TRUE;
  Pos q = cur_;
  return step_fwd(q) > 0 ? FALSE : TRUE;
}
