// Ordered table: search with on-the-fly group splits, insertion, removal
// with group merges, and the binary save format.
//
// Save format (save_table / load_table), one record per entry, ascending
// keys, no header:
//   offset 0  32-bit little-endian signed   key
//   offset 4  32-bit little-endian unsigned value
#include "vztable.h"

#include <cstdint>
#include <new>

#include "vzendian.h"
#include "vzerr.h"
#include "vzmess.h"

using vz_detail::TNODE;

namespace {
constexpr S32 kGroupMax = 7;        // longest group a search leaves alone
constexpr U16 kNodesPerBlock = 38;  // nodes carved from one pool block
constexpr S32 kEntryBytes = 8;      // one saved entry: key and value
}  // namespace

// Where a search ended. level 0: the table is empty; 1 to levels_: the key
// is smaller than index node `node` at that level, where the walk of that
// level began; levels_ + 1: the walk reached the leaves and stopped on leaf
// `node` (found or not), `parent` being the index node a new leaf in front
// of it belongs under.
struct TABLE::WHERE {
  int found;
  S32 level;
  TNODE* node;
  TNODE* parent;
};

TABLE::TABLE()
    : top_(nullptr), group_max_(kGroupMax), levels_(0), top_count_(0), entries_(0),
      cache_(nullptr), open_(0) {
  pool_.define_heap(sizeof(TNODE), HEAP::block_size_for(sizeof(TNODE), kNodesPerBlock));
}

TABLE::~TABLE() { close_table(); }

const char* TABLE::table_name() const {
  const char* t = name_;
  return t ? t : "";
}

void TABLE::set_table_name(const char* name) { name_ = name; }

void TABLE::open_table() {
  if (open_) vz_exit_fatal(vzerr::kTableAlreadyOpen, table_name(), 0);
  pool_.open_heap();
  open_ = 1;
}

int TABLE::close_table() {
  if (!open_) return 0;
  pool_.reset_heap();
  top_ = nullptr;
  cache_ = nullptr;
  levels_ = 0;
  top_count_ = 0;
  entries_ = 0;
  pool_.define_heap(sizeof(TNODE), HEAP::block_size_for(sizeof(TNODE), kNodesPerBlock));
  open_ = 0;
  return 1;
}

TNODE* TABLE::new_node(int message) {
  void* mem = pool_.get_item();
  if (!mem) vz_exit_fatal(message, table_name(), 0);
  return new (mem) TNODE();
}

void TABLE::free_node(TNODE* n) { pool_.free_item(n); }

void TABLE::adopt(TNODE* parent, TNODE* first, S32 n) {
  for (; n > 0 && first; --n, first = first->next) first->parent = parent;
}

// Takes n out of its level; its parent's first child (or the top pointer)
// moves on to n's successor.
void TABLE::unlink_node(TNODE* n) {
  if (n->parent && n->parent->down == n) n->parent->down = n->next;
  if (n == top_) top_ = n->next;
  if (n->prev) n->prev->next = n->next;
  if (n->next) n->next->prev = n->prev;
  n->prev = n->next = nullptr;
}

// Splits the group of p so that p (or, when the group has exactly eight
// members, its predecessor) starts a new group; on the top level a new top
// level of two nodes is made instead.
void TABLE::split_group(TNODE* p) {
  TNODE* q = p->parent;
  if (!q) {
    TNODE* s = new_node(vzerr::kTableNoMemoryNode);
    TNODE* r = new_node(vzerr::kTableNoMemoryNode);
    s->key = top_->key;
    s->down = top_;
    s->count = top_count_;
    r->key = p->key;
    r->down = p;
    s->next = r;
    r->prev = s;
    r->count = s->count - group_max_;
    s->count = group_max_;
    top_ = s;
    top_count_ = 2;
    adopt(s, s->down, s->count);
    adopt(r, p, r->count);
    ++levels_;
    return;
  }
  S32 k = group_max_;
  if (q->count == k + 1) {
    p = p->prev;
    --k;
  }
  TNODE* r = new_node(vzerr::kTableNoMemoryNode);
  r->key = p->key;
  r->parent = q->parent;
  r->prev = q;
  r->next = q->next;
  if (q->next) q->next->prev = r;
  q->next = r;
  if (q->parent)
    ++q->parent->count;
  else
    ++top_count_;
  r->count = q->count - k;
  q->count = k;
  r->down = p;
  adopt(r, p, r->count);
}

void TABLE::search(S32 key, WHERE& w) {
  w = WHERE{0, 0, nullptr, nullptr};
  if (!top_) return;
  if (cache_ && cache_->key == key) {
    w = WHERE{1, levels_ + 1, cache_, cache_->parent};
    return;
  }
  TNODE* p = top_;
  for (S32 level = 1; level <= levels_; ++level) {
    if (key < p->key) {
      w.level = level;
      w.node = p;
      return;
    }
    for (S32 passed = 0; p->key < key && p->next; ++passed) {
      if (passed == group_max_) {
        S32 before = levels_;
        split_group(p);
        level += levels_ - before;  // a new top level pushes this walk down
      }
      p = p->next;
    }
    if (p->key > key) p = p->prev;
    p = p->down;
  }
  // Leaf level: a new leaf in front of the stop leaf belongs to the group the
  // walk was in when it left the last smaller leaf.
  TNODE* parent = p->parent;
  for (S32 passed = 0; p->key < key && p->next; ++passed) {
    if (passed == group_max_) {
      split_group(p);
      parent = p->parent;
    }
    p = p->next;
  }
  w.level = levels_ + 1;
  w.node = p;
  w.found = p->key == key;
  w.parent = w.found ? p->parent : parent;
}

int TABLE::find_key(S32 key, U32* value, U32** cell) {
  WHERE w;
  search(key, w);
  if (!w.found) return 0;
  cache_ = w.node;
  if (value) *value = w.node->value;
  if (cell) *cell = &w.node->value;
  return 1;
}

int TABLE::insert_key(S32 key, U32 value, U32** cell) {
  WHERE w;
  search(key, w);
  if (w.found) {
    w.node->value = value;
    cache_ = w.node;
    if (cell) *cell = &w.node->value;
    return 1;
  }
  TNODE* leaf = new_node(vzerr::kTableNoMemoryEntry);
  leaf->key = key;
  leaf->value = value;
  if (w.level == 0) {
    TNODE* t = new_node(vzerr::kTableNoMemoryNode);
    t->key = key;
    t->count = 1;
    t->down = leaf;
    leaf->parent = t;
    top_ = t;
    top_count_ = 1;
    levels_ = 1;
  } else if (w.level <= levels_) {
    // Smaller than the node where a level's walk began: that node and the
    // first nodes below it take the key, the leaf goes first in the group.
    TNODE* n = w.node;
    for (S32 level = w.level; level <= levels_; ++level) {
      n->key = key;
      n = n->down;
    }
    TNODE* parent = n->parent;
    leaf->prev = n->prev;
    leaf->next = n;
    if (n->prev) n->prev->next = leaf;
    n->prev = leaf;
    leaf->parent = parent;
    parent->down = leaf;
    ++parent->count;
  } else {
    TNODE* q = w.node;
    if (q->key < key) {  // q is the last leaf
      leaf->prev = q;
      q->next = leaf;
      leaf->parent = q->parent;
      ++q->parent->count;
    } else {
      TNODE* parent = w.parent;
      leaf->prev = q->prev;
      leaf->next = q;
      if (q->prev) q->prev->next = leaf;
      q->prev = leaf;
      leaf->parent = parent;
      if (key < parent->down->key) parent->down = leaf;
      ++parent->count;
    }
  }
  ++entries_;
  cache_ = leaf;
  if (cell) *cell = &leaf->value;
  return 1;
}

int TABLE::remove_key(S32 key) {
  WHERE w;
  search(key, w);
  if (!w.found) return 0;
  TNODE* leaf = w.node;
  if (leaf == cache_) cache_ = nullptr;
  TNODE* parent = leaf->parent;
  --parent->count;
  unlink_node(leaf);
  free_node(leaf);
  rebalance(parent);
  --entries_;
  if (!top_) {
    levels_ = 0;
    top_count_ = 0;
  }
  return 1;
}

// Replaces the top level by the level below it, whose sum nodes become the
// new top level.
void TABLE::drop_top_level(S32 sum) {
  TNODE* first = top_->down;
  for (TNODE* t = top_; t;) {
    TNODE* next = t->next;
    free_node(t);
    t = next;
  }
  top_ = first;
  top_count_ = sum;
  adopt(nullptr, first, sum);
  --levels_;
}

void TABLE::rebalance(TNODE* p) {
  while (p) {
    S32 c = p->count;
    TNODE* parent = p->parent;
    if (2 * c >= group_max_) return;
    if (!parent && levels_ > 1 && top_count_ < 4) {
      S32 sum = 0;
      for (TNODE* t = top_; t && sum < group_max_; t = t->next) sum += t->count;
      if (sum < group_max_) {
        drop_top_level(sum);
        return;
      }
    }
    if (c == 0) {
      unlink_node(p);
      free_node(p);
      if (parent)
        --parent->count;
      else
        --top_count_;
      p = parent;
      continue;
    }
    TNODE* left = p->prev && p->prev->parent == parent ? p->prev : nullptr;
    TNODE* right = p->next && p->next->parent == parent ? p->next : nullptr;
    S32 a = left ? left->count : 0;
    S32 b = right ? right->count : 0;
    S32 merged;
    if (left && right && a + b + c < group_max_) {
      adopt(left, p->down, c);
      adopt(left, right->down, b);
      left->count += c + b;
      unlink_node(p);
      unlink_node(right);
      free_node(p);
      free_node(right);
      merged = 2;
    } else if (right && b + c < group_max_) {
      adopt(p, right->down, b);
      p->count += b;
      unlink_node(right);
      free_node(right);
      merged = 1;
    } else if (left && a + c < group_max_) {
      adopt(left, p->down, c);
      left->count += c;
      unlink_node(p);
      free_node(p);
      merged = 1;
    } else {
      return;
    }
    if (parent)
      parent->count -= merged;
    else
      top_count_ -= merged;
    p = parent;
  }
}

S32 TABLE::save_table(FILE* stream) {
  TNODE* n = top_;
  for (S32 level = 1; n && level <= levels_; ++level) n = n->down;
  S32 bytes = 0;
  for (; n; n = n->next) {
    if (bytes > INT32_MAX - kEntryBytes) break;
    if (WriteS32l(stream, n->key) != 0 || WriteU32l(stream, n->value) != 0) break;
    bytes += kEntryBytes;
  }
  return bytes;
}

S32 TABLE::load_table(FILE* stream, S32 n) {
  S32 got = 0;
  for (; got < n; ++got) {
    S32 key;
    U32 value;
    if (ReadS32l(stream, &key) != 0 || ReadU32l(stream, &value) != 0) break;
    insert_key(key, value);
  }
  return got;
}
