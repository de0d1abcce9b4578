// AVLd: the disk AVL tree with relative keys.
#include "vzavld.h"

#include <algorithm>
#include <iterator>

#include "vzendian.h"
#include "vzerr.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzsystab.h"

using namespace avld_fmt;

namespace {

// The fields in file order, with their widths.
const base_fmt::FIELD kTreeFields[] = {{kHdrCarvePage, 4}, {kHdrCarveSlot, 4}, {kHdrCarveLeft, 2},
                                    {kHdrCarveFlag, 2}, {kHdrRootPage, 4},  {kHdrRootOffset, 4}};

// An AVL tree of n nodes is at most 1.44 log2(n + 2) high; a file holds far
// fewer than 2^43 nodes, so a longer path can only come from a damaged tree.
const int kMaxDepth = 64;

// lay_out runs after at least this many pages' worth of node changes.
const U32 kLayoutLeast = 4;


AVLd::REF load_ref(const unsigned char* p) {
  AVLd::REF r;
  r.page = load_s32(p + kRefPage);
  r.offset = load_u16(p + kRefOffset);
  return r;
}

void store_ref(unsigned char* p, const AVLd::REF& r) {
  store_s32(p + kRefPage, r.page);
  store_u16(p + kRefOffset, r.offset);
}

}  // namespace

AVLd::AVLd() { clear_state(); }

AVLd::~AVLd() {
  if (is_open()) close();
}

void AVLd::clear_state() {
  carve_page_ = 0;
  carve_offset_ = 0;
  carve_left_ = 0;
  carve_flag_ = 0;
  root_.page = 0;
  root_.offset = 0;
  have_walk_key_ = 0;
  walk_key_ = 0;
  node_count_ = 0;
  held_.clear();
  changes_ = 0;
  next_layout_ = 0;
  layouts_ = false;
  node_class_ = BUF_CLASS_KEEP;
  set_deep_nodes(kMaxDepth, BUF_CLASS_KEEP, 0xFFFFFFFFu);
  forget_node_page();
}

void AVLd::forget_node_page() {
  node_page_ = 0;
  node_page_marked_ = 0;
  node_mem_ = nullptr;
}

// ---- identity and header ---------------------------------------------------

int AVLd::check_id(U32 class_id) {
  if (class_id == VZ_ID_AVLD) return TRUE;
  report_error(vzerr::kAvlClass);
  return FALSE;
}

void AVLd::write_id() { stamp_class(VZ_ID_AVLD); }

int AVLd::type_code() const { return VZ_TYPE_AVLD; }

int AVLd::read_tree_fields() {
  FILE* f = stream();
  if (!f || vzos::fseek(f, kHdrCarvePage, SEEK_SET) != 0) return FALSE;
  return read_class_fields(kTreeFields, std::size(kTreeFields));
}

int AVLd::write_tree_fields() {
  FILE* f = stream();
  if (!f || vzos::fseek(f, kHdrCarvePage, SEEK_SET) != 0) return FALSE;
  return write_class_fields(kTreeFields, std::size(kTreeFields));
}

// A plain tree file keeps its fields too (a derived class reads them as the
// start of its own extension).
int AVLd::read_header() {
  if (!BASE::read_header()) return FALSE;
  if (read_tree_fields()) return TRUE;
  report_error(vzerr::kAvlHeaderRead);
  return FALSE;
}

int AVLd::write_header() {
  if (read_only()) return TRUE;
  if (!BASE::write_header() || !write_tree_fields()) vz_exit_fatal(vzerr::kAvlHeaderWrite, file_name(), 0);
  return TRUE;
}

void AVLd::load_fields() {
  carve_page_ = static_cast<S32>(hdr_u32(kHdrCarvePage));
  carve_offset_ = static_cast<U16>(hdr_u32(kHdrCarveSlot) & 0xFFFF);
  carve_left_ = hdr_u16(kHdrCarveLeft);
  U16 flag = hdr_u16(kHdrCarveFlag);
  carve_flag_ = static_cast<U8>(flag > 1 ? 2 : flag);  // 2: refused by fields_valid
  root_.page = static_cast<S32>(hdr_u32(kHdrRootPage));
  root_.offset = static_cast<U16>(hdr_u32(kHdrRootOffset) & 0xFFFF);
}

void AVLd::store_fields() {
  set_hdr_u32(kHdrCarvePage, static_cast<U32>(carve_page_));
  set_hdr_u32(kHdrCarveSlot, carve_offset_ | (static_cast<U32>(carve_left_) << 16));
  set_hdr_u16(kHdrCarveLeft, carve_left_);
  set_hdr_u16(kHdrCarveFlag, carve_flag_);
  set_hdr_u32(kHdrRootPage, static_cast<U32>(root_.page));
  set_hdr_u32(kHdrRootOffset, root_.offset);
}

// The carving position and the root must name slots inside the file's pages.
int AVLd::fields_valid() {
  U16 usable = usable_bytes();
  if (carve_page_ != 0) {
    if (carve_page_ < 0 || static_cast<U32>(carve_page_) > page_count()) return FALSE;
    if (carve_offset_ % NODE_SIZE != 0 || carve_flag_ > 1) return FALSE;
    if (static_cast<U32>(carve_offset_) + carve_left_ > usable) return FALSE;
  }
  if (root_.page != 0 && !valid_ref(root_)) return FALSE;
  return TRUE;
}

// ---- define, open, close ----------------------------------------------------

int AVLd::define(const char* name, U32 page_size) {
  if (is_open()) {
    set_error(vzerr::kPageAlreadyOpen);
    return FALSE;
  }
  clear_header();
  return define_tree(name, page_size);
}

int AVLd::define_tree(const char* name, U32 page_size) {
  if (page_size < static_cast<U32>(NODE_SIZE + reserved_bytes())) vz_exit_fatal(vzerr::kAvlPageSize, name, 0);
  clear_state();
  store_fields();
  return PAGE::define(name, page_size);
}

int AVLd::open(const char* name, int kb) {
  if (!PAGE::open(name, kb)) return FALSE;
  load_fields();
  if (usable_bytes() < NODE_SIZE) return refuse_open(vzerr::kAvlPageSize);
  if (!fields_valid()) return refuse_open(vzerr::kAvlBadTree);
  node_count_ = root_.page ? -1 : 0;
  changes_ = 0;
  next_layout_ = std::max<U32>(page_count(), kLayoutLeast * (usable_bytes() / NODE_SIZE));
  return TRUE;
}

int AVLd::refuse_open(int number) {
  refuse_file(number);
  clear_state();
  return FALSE;
}

void AVLd::save_state() {
  PAGE::save_state();
  settle_slots();
  store_fields();
  // The commit writes the page and clears its changed mark: a later change
  // of the node page must mark it again.
  forget_node_page();
}

int AVLd::close() {
  if (!is_open()) return FALSE;
  int r = PAGE::close();
  clear_state();
  return r;
}

// ---- node access ------------------------------------------------------------

int AVLd::valid_ref(const REF& r) {
  if (r.page <= 0 || static_cast<U32>(r.page) > page_count()) return FALSE;
  if (r.offset % NODE_SIZE != 0) return FALSE;
  return static_cast<U32>(r.offset) + NODE_SIZE <= usable_bytes();
}

int AVLd::damaged() {
  report_error(vzerr::kAvlBadTree);
  return FALSE;
}

void AVLd::require_writable() {
  if (!is_open() || read_only()) vz_exit_fatal(vzerr::kAvlReadOnly, file_name(), 0);
}

// The page is located without the changed flag for reading and marked
// changed once before the first write, so a walk alone changes nothing.
unsigned char* AVLd::node_bytes(const REF& r, int for_change) {
  if (!valid_ref(r)) return nullptr;
  if (r.page != node_page_ || !node_mem_) {
    node_mem_ = static_cast<unsigned char*>(
        static_cast<void*>(locate_page(static_cast<U32>(r.page), node_class_, 0)));
    node_page_ = r.page;
    node_page_marked_ = 0;
  }
  if (for_change && !node_page_marked_) {
    mark_page_dirty(node_mem_);
    node_page_marked_ = 1;
  }
  return node_mem_ + r.offset;
}

int AVLd::get_node(const REF& r, NODE& n) {
  const unsigned char* p = node_bytes(r, 0);
  if (!p) return damaged();
  n.key = load_u32(p + kNodeKey);
  n.balance = static_cast<signed char>(p[kNodeBalance]);
  n.left = load_ref(p + kNodeLeft);
  n.right = load_ref(p + kNodeRight);
  n.parent = load_ref(p + kNodeParent);
  n.payload = load_s32(p + kNodePayload);
  return TRUE;
}

int AVLd::path_node(const REF& r, int depth, NODE& n) {
  if (depth >= kMaxDepth) return damaged();
  return depth < deep_depth_ ? get_node(r, n) : deep_node(r, n);
}

int AVLd::step_node(const REF& r, int steps, NODE& n) {
  if (steps >= kMaxDepth) return damaged();
  return deep_node(r, n);
}

int AVLd::deep_node(const REF& r, NODE& n) {
  if (page_count() <= deep_from_pages_) return get_node(r, n);
  node_class_ = deep_class_;
  int got = get_node(r, n);
  node_class_ = BUF_CLASS_KEEP;
  return got;
}

void AVLd::set_deep_nodes(int depth, int cls, U32 from_pages) {
  deep_depth_ = depth;
  deep_class_ = cls;
  deep_from_pages_ = from_pages;
}

int AVLd::put_node(const REF& r, const NODE& n) {
  unsigned char* p = node_bytes(r, 1);
  if (!p) return damaged();
  store_u32(p + kNodeKey, n.key);
  p[kNodeBalance] = static_cast<unsigned char>(static_cast<signed char>(n.balance));
  store_ref(p + kNodeLeft, n.left);
  store_ref(p + kNodeRight, n.right);
  store_ref(p + kNodeParent, n.parent);
  store_s32(p + kNodePayload, n.payload);
  return TRUE;
}

// ---- node slots ----------------------------------------------------------------

int AVLd::take_slot(REF& out) {
  if (carve_page_ == 0 || carve_left_ < NODE_SIZE) {
    U32 page = first_empty_page() ? take_empty_page() : append_page();
    forget_node_page();
    out.page = static_cast<S32>(page);
    out.offset = 0;
    carve_page_ = static_cast<S32>(page);
    carve_offset_ = NODE_SIZE;
    carve_left_ = static_cast<U16>(usable_bytes() - NODE_SIZE);
    carve_flag_ = 1;
    return TRUE;
  }
  out.page = carve_page_;
  out.offset = carve_offset_;
  if (carve_left_ > NODE_SIZE) {
    carve_offset_ = static_cast<U16>(carve_offset_ + NODE_SIZE);
    carve_left_ = static_cast<U16>(carve_left_ - NODE_SIZE);
    return TRUE;
  }
  if (carve_flag_) {
    carve_page_ = 0;
    return TRUE;
  }
  // A slot from the free-slot chain: resume the carving position it holds.
  const unsigned char* p = node_bytes(out, 0);
  if (!p) return damaged();
  S32 page = load_s32(p + kFreePage);
  U16 offset = load_u16(p + kFreeOffset);
  U16 left = load_u16(p + kFreeLeft);
  U8 flag = p[kFreeFlag];
  carve_page_ = page;
  carve_offset_ = offset;
  carve_left_ = left;
  carve_flag_ = flag;
  if (!fields_valid()) {
    carve_page_ = 0;
    return damaged();
  }
  return TRUE;
}

int AVLd::take_slot_near(S32 near, REF& out) {
  auto h = held_.find(near);
  if (h == held_.end()) return take_slot(out);
  out = REF{near, h->second.back()};
  h->second.pop_back();
  if (h->second.empty()) held_.erase(h);
  return TRUE;
}

void AVLd::settle_slots() {
  if (held_.empty()) return;
  std::vector<std::pair<S32, std::vector<U16>>> pages(held_.begin(), held_.end());
  held_.clear();
  // Highest page first, so the chain hands out the lowest page's slots first.
  std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& p : pages)
    for (U16 offset : p.second) (void)free_slot(REF{p.first, offset});  // slots this open took: valid
}

int AVLd::free_slot(const REF& r) {
  require_writable();
  unsigned char* p = node_bytes(r, 1);
  if (!p) return damaged();
  store_s32(p + kFreePage, carve_page_);
  store_u16(p + kFreeOffset, carve_offset_);
  store_u16(p + kFreeLeft, carve_left_);
  p[kFreeFlag] = carve_flag_;
  carve_page_ = r.page;
  carve_offset_ = r.offset;
  carve_left_ = NODE_SIZE;
  carve_flag_ = 0;
  return TRUE;
}

// ---- insertion and rebalancing ---------------------------------------------------

// Makes the reference to old_child (in parent, or the root) name new_child.
int AVLd::hang(const REF& parent, const REF& old_child, const REF& new_child) {
  if (parent.page == 0) {
    root_ = new_child;
    return TRUE;
  }
  NODE p;
  if (!get_node(parent, p)) return FALSE;
  if (same(p.left, old_child))
    p.left = new_child;
  else if (same(p.right, old_child))
    p.right = new_child;
  else
    return damaged();
  return put_node(parent, p);
}

// Rotation left at A with right child R; every key keeps its value.
int AVLd::rotate_left(const REF& a_ref) {
  NODE a, r, m;
  if (!get_node(a_ref, a)) return FALSE;
  REF r_ref = a.right;
  if (r_ref.page == 0) return damaged();
  if (!get_node(r_ref, r)) return FALSE;
  REF m_ref = r.left;
  if (m_ref.page != 0 && !get_node(m_ref, m)) return FALSE;
  if (!hang(a.parent, a_ref, r_ref)) return FALSE;

  r.parent = a.parent;
  a.right = m_ref;
  r.left = a_ref;
  a.parent = r_ref;
  int ab = a.balance, rb = r.balance;
  a.balance = ab - 1 - (rb > 0 ? rb : 0);
  r.balance = rb - 1 + (a.balance < 0 ? a.balance : 0);
  U32 e = r.key;
  r.key = a.key + e;
  a.key = 0u - e;
  if (!put_node(a_ref, a) || !put_node(r_ref, r)) return FALSE;
  if (m_ref.page != 0) {
    m.parent = a_ref;
    m.key += e;
    if (!put_node(m_ref, m)) return FALSE;
  }
  return TRUE;
}

// Mirror image of rotate_left.
int AVLd::rotate_right(const REF& a_ref) {
  NODE a, l, m;
  if (!get_node(a_ref, a)) return FALSE;
  REF l_ref = a.left;
  if (l_ref.page == 0) return damaged();
  if (!get_node(l_ref, l)) return FALSE;
  REF m_ref = l.right;
  if (m_ref.page != 0 && !get_node(m_ref, m)) return FALSE;
  if (!hang(a.parent, a_ref, l_ref)) return FALSE;

  l.parent = a.parent;
  a.left = m_ref;
  l.right = a_ref;
  a.parent = l_ref;
  int ab = a.balance, lb = l.balance;
  a.balance = ab + 1 - (lb < 0 ? lb : 0);
  l.balance = lb + 1 + (a.balance > 0 ? a.balance : 0);
  U32 e = l.key;
  l.key = a.key + e;
  a.key = 0u - e;
  if (!put_node(a_ref, a) || !put_node(l_ref, l)) return FALSE;
  if (m_ref.page != 0) {
    m.parent = a_ref;
    m.key += e;
    if (!put_node(m_ref, m)) return FALSE;
  }
  return TRUE;
}

// Restores the balance of A (balance +-2). Result 1 done (lowered: the
// subtree got lower), 0 damaged.
int AVLd::rebalance(const REF& a_ref, int* lowered) {
  NODE a, c;
  *lowered = 0;
  if (!get_node(a_ref, a)) return FALSE;
  if (a.balance >= 2) {
    if (a.right.page == 0 || !get_node(a.right, c)) return damaged();
    *lowered = c.balance != 0;
    if (c.balance < 0 && !rotate_right(a.right)) return FALSE;
    return rotate_left(a_ref);
  }
  if (a.balance <= -2) {
    if (a.left.page == 0 || !get_node(a.left, c)) return damaged();
    *lowered = c.balance != 0;
    if (c.balance > 0 && !rotate_left(a.left)) return FALSE;
    return rotate_right(a_ref);
  }
  return TRUE;
}

int AVLd::insert_pos(U32 x, S32 v) {
  require_writable();
  REF last = {0, 0};
  U32 last_key = 0;
  int go_left = 0;
  U32 sum = 0;
  REF cur = root_;
  for (int depth = 0; cur.page != 0; ++depth) {
    NODE n;
    if (!path_node(cur, depth, n)) return FALSE;
    sum += n.key;
    if (sum == x) return FALSE;
    last = cur;
    last_key = sum;
    go_left = x < sum;
    cur = go_left ? n.left : n.right;
  }

  REF nr;
  if (!take_slot_near(last.page, nr)) return FALSE;
  NODE nn;
  nn.key = last.page ? x - last_key : x;
  nn.balance = 0;
  nn.left = REF{0, 0};
  nn.right = REF{0, 0};
  nn.parent = last;
  nn.payload = v;
  if (!put_node(nr, nn)) return FALSE;
  if (node_count_ >= 0) ++node_count_;
  if (last.page == 0) {
    root_ = nr;
    return note_change();
  }
  NODE q;
  if (!get_node(last, q)) return FALSE;
  (go_left ? q.left : q.right) = nr;
  if (!put_node(last, q)) return FALSE;

  // Retrace towards the root.
  REF n_ref = nr, q_ref = last;
  for (int depth = 0; q_ref.page != 0; ++depth) {
    if (!step_node(q_ref, depth, q)) return FALSE;
    q.balance += same(q.left, n_ref) ? -1 : 1;
    if (!put_node(q_ref, q)) return FALSE;
    if (q.balance == 0) break;
    if (q.balance >= 2 || q.balance <= -2) {
      int lowered;
      if (!rebalance(q_ref, &lowered)) return FALSE;
      break;
    }
    n_ref = q_ref;
    q_ref = q.parent;
  }
  return note_change();
}

// ---- moving keys ------------------------------------------------------------------

int AVLd::shift_keys(U32 x, S32 d) {
  require_writable();
  if (d == 0 || root_.page == 0) return TRUE;

  // Smallest key above x and the largest key, to refuse a shift that would
  // break the order or leave the key space.
  AROUND a;
  if (!around(x, a)) return FALSE;
  if (!a.have_above) return TRUE;
  if (d < 0) {
    if (static_cast<int64_t>(a.above) + d <= static_cast<int64_t>(x)) {
      report_error(vzerr::kAvlBadShift);
      return FALSE;
    }
  } else {
    U32 max = 0, sum = 0;
    REF cur = root_;
    for (int depth = 0; cur.page != 0; ++depth) {
      NODE n;
      if (!path_node(cur, depth, n)) return FALSE;
      sum += n.key;
      max = sum;
      cur = n.right;
    }
    if (static_cast<int64_t>(max) + d > 0xFFFFFFFFLL) {
      report_error(vzerr::kAvlBadShift);
      return FALSE;
    }
  }
  return move_keys(x, d);
}

// One walk with the old keys: a node hanging left carries the shift of its
// parent's subtree, so it undoes it when it stays (k <= x); a node hanging
// right carries none and takes it when it moves (k > x).
int AVLd::move_keys(U32 x, S32 d) {
  require_writable();
  U32 ud = static_cast<U32>(d);
  int hangs_left = 0;
  U32 sum = 0;
  REF cur = root_;
  for (int depth = 0; cur.page != 0; ++depth) {
    NODE n;
    if (!path_node(cur, depth, n)) return FALSE;
    sum += n.key;
    if (hangs_left) {
      if (x < sum) {
        cur = n.left;
        hangs_left = 1;
        continue;
      }
      n.key -= ud;
      if (!put_node(cur, n)) return FALSE;
      cur = n.right;
      hangs_left = 0;
    } else {
      if (x < sum) {
        n.key += ud;
        if (!put_node(cur, n)) return FALSE;
        cur = n.left;
        hangs_left = 1;
        continue;
      }
      cur = n.right;
      hangs_left = 0;
    }
  }
  return TRUE;
}

// The node's own relative key takes the change and its children's give it
// back, so no other key moves.
int AVLd::move_key(U32 from, U32 to) {
  require_writable();
  REF at;
  NODE n;
  if (find_node(from, at, n) <= 0) return FALSE;
  const U32 d = to - from;
  n.key += d;
  if (!put_node(at, n)) return FALSE;
  for (const REF& c : {n.left, n.right}) {
    NODE child;
    if (c.page == 0) continue;
    if (!get_node(c, child)) return FALSE;
    child.key -= d;
    if (!put_node(c, child)) return FALSE;
  }
  return TRUE;
}

// Finds the first node with a <= key <= e on the search path and its
// neighbours. Result 1 found (found, key; next_key = the smallest key above
// it, 0 when there is none), 0 no node in the range, 2 a second node lies in
// the range, -1 damaged (reported).
int AVLd::find_in_range(U32 a, U32 e, REF& found, U32& key, U32& next_key) {
  U32 sum = 0;
  next_key = 0;
  REF cur = root_;
  for (int depth = 0; cur.page != 0; ++depth) {
    NODE n;
    if (!path_node(cur, depth, n)) return -1;
    sum += n.key;
    if (sum < a) {
      cur = n.right;
      continue;
    }
    if (sum > e) {
      next_key = sum;  // nearest ancestor on the right so far
      cur = n.left;
      continue;
    }
    found = cur;
    key = sum;
    // Largest key of the left subtree: inside the range means a second node.
    U32 s = sum;
    REF c = n.left;
    for (int steps = depth + 1; c.page != 0; ++steps) {
      NODE m;
      if (!step_node(c, steps, m)) return -1;
      s += m.key;
      if (s >= a) return 2;
      c = m.right;
    }
    // Smallest key of the right subtree, if any, is the next key.
    s = sum;
    c = n.right;
    for (int steps = depth + 1; c.page != 0; ++steps) {
      NODE m;
      if (!step_node(c, steps, m)) return -1;
      s += m.key;
      next_key = s;
      c = m.left;
    }
    return 1;
  }
  return 0;
}

int AVLd::close_gap(U32 a, U32 b) {
  require_writable();
  if (b == 0 || root_.page == 0) return TRUE;
  if (static_cast<uint64_t>(a) + b - 1 > 0xFFFFFFFFULL) {
    report_error(vzerr::kAvlBadRange);
    return FALSE;
  }
  U32 e = a + (b - 1);
  REF found = {0, 0};
  U32 k = 0, above = 0;
  int r = find_in_range(a, e, found, k, above);
  if (r < 0) return FALSE;
  // Refused: several nodes in the range, or the node found would share its
  // new key a with the next node (a key e + 1 moves down to a).
  if (r == 2 || (r == 1 && above != 0 && static_cast<uint64_t>(above) <= static_cast<uint64_t>(e) + 1)) {
    report_error(vzerr::kAvlBadRange);
    return FALSE;
  }

  int hangs_left = 0;
  U32 sum = 0;
  REF cur = root_;
  for (int depth = 0; cur.page != 0; ++depth) {
    NODE n;
    if (!path_node(cur, depth, n)) return FALSE;
    sum += n.key;
    if (sum < a) {
      if (hangs_left) {
        n.key += b;
        if (!put_node(cur, n)) return FALSE;
      }
      cur = n.right;
      hangs_left = 0;
    } else if (sum > e) {
      if (!hangs_left) {
        n.key -= b;
        if (!put_node(cur, n)) return FALSE;
      }
      cur = n.left;
      hangs_left = 1;
    } else {
      U32 o = sum - a;
      n.key += hangs_left ? b - o : 0u - o;
      if (!put_node(cur, n)) return FALSE;
      NODE c;
      if (n.right.page != 0) {
        if (!get_node(n.right, c)) return FALSE;
        c.key -= b - o;
        if (!put_node(n.right, c)) return FALSE;
      }
      if (n.left.page != 0) {
        if (!get_node(n.left, c)) return FALSE;
        c.key += o;
        if (!put_node(n.left, c)) return FALSE;
      }
      break;
    }
  }
  return TRUE;
}

// ---- removal ------------------------------------------------------------------------

int AVLd::remove_pos(U32 x) {
  require_writable();
  REF at;
  NODE n;
  if (find_node(x, at, n) <= 0) return FALSE;
  if (!unlink_node(at, n, x) || !free_slot(at)) return FALSE;
  if (node_count_ > 0) --node_count_;
  return note_change();
}

// ---- layout -------------------------------------------------------------------------

int AVLd::note_change() {
  if (!layouts_ || ++changes_ < next_layout_ || root_.page == 0) return TRUE;
  return lay_out();
}

int AVLd::lay_out() {
  require_writable();
  const U16 slots = static_cast<U16>(usable_bytes() / NODE_SIZE);
  const U32 old_count = page_count();
  const uint64_t most = static_cast<uint64_t>(old_count) * slots;
  changes_ = 0;
  if (root_.page == 0 || slots < 2) return TRUE;
  forget_node_page();

  // The old node pages: every live node's, the carving page, the chain's.
  std::vector<char> old(static_cast<size_t>(old_count) + 1, 0);
  auto mark_old = [&](S32 page) {
    if (page > 0 && static_cast<U32>(page) <= old_count) old[static_cast<size_t>(page)] = 1;
  };
  mark_old(carve_page_);
  for (const auto& h : held_) mark_old(h.first);
  if (!each_free_slot([&](const REF& slot) {
        const unsigned char* p = node_bytes(slot, 0);
        if (!p) return FALSE;
        mark_old(slot.page);
        mark_old(load_s32(p + kFreePage));
        return TRUE;
      }))
    return FALSE;

  // A piece: nodes taken breadth first from its top, up to a page's slots
  // and, above the deep depth, not past it; children left out start pieces
  // of their own. Pieces are taken depth first, each on the current page
  // when it fits there, else on a fresh one.
  struct TOP {
    REF old;     // the piece's top node
    REF parent;  // its copy's parent (page 0: the new root)
    int left;    // it hangs left of it
    int depth;
  };
  struct ITEM {
    REF old;
    NODE n;
    int depth;
    int child[2];  // left, right: index of the child in the piece, -1 none
  };
  std::vector<TOP> tops{{root_, REF{0, 0}, 0, 0}};
  std::vector<ITEM> piece;
  std::vector<S32> fresh;
  std::unordered_map<S32, std::vector<U16>> held;
  REF new_root = {0, 0};
  U16 used = slots;  // of the current page: none yet
  uint64_t copied = 0;
  int ok = TRUE;
  while (ok && !tops.empty()) {
    const TOP t = tops.back();
    tops.pop_back();
    const int limit = t.depth < deep_depth_ ? deep_depth_ : kMaxDepth;
    piece.clear();
    piece.push_back(ITEM{t.old, NODE{}, t.depth, {-1, -1}});
    ok = get_node(t.old, piece[0].n);
    for (size_t i = 0; ok && i < piece.size(); ++i) {
      if (piece[i].depth + 1 >= kMaxDepth || (copied += 1) > most) ok = damaged();
      for (int side = 0; ok && side < 2; ++side) {
        const REF c = side ? piece[i].n.right : piece[i].n.left;
        if (c.page == 0 || piece.size() >= slots || piece[i].depth + 1 >= limit) continue;
        piece[i].child[side] = static_cast<int>(piece.size());
        piece.push_back(ITEM{c, NODE{}, piece[i].depth + 1, {-1, -1}});
        ok = get_node(c, piece.back().n);
      }
    }
    if (!ok) break;
    if (used + piece.size() > slots) {
      if (!fresh.empty() && used < slots) {
        std::vector<U16>& h = held[fresh.back()];
        for (U16 k = slots; k-- > used;) h.push_back(static_cast<U16>(k * NODE_SIZE));
      }
      fresh.push_back(static_cast<S32>(first_empty_page() ? take_empty_page() : append_page()));
      forget_node_page();
      used = 0;
    }
    const S32 page = fresh.back();
    auto at = [&](int i) { return REF{page, static_cast<U16>((used + i) * NODE_SIZE)}; };
    for (size_t i = 0; ok && i < piece.size(); ++i) {
      NODE m = piece[i].n;
      for (int side = 0; side < 2; ++side) {
        REF& c = side ? m.right : m.left;
        const int ci = piece[i].child[side];
        if (ci >= 0) {
          piece[static_cast<size_t>(ci)].n.parent = at(static_cast<int>(i));
          c = at(ci);
        } else if (c.page != 0) {
          c = REF{0, 0};  // set when its piece is copied
        }
      }
      if (i == 0) m.parent = t.parent;
      ok = put_node(at(static_cast<int>(i)), m);
    }
    // Hang the piece below its parent's copy.
    if (ok && t.parent.page == 0) {
      new_root = at(0);
    } else if (ok) {
      NODE q;
      ok = get_node(t.parent, q);
      (t.left ? q.left : q.right) = at(0);
      ok = ok && put_node(t.parent, q);
    }
    for (size_t i = piece.size(); ok && i-- > 0;)
      for (int side = 2; side-- > 0;) {
        const REF c = side ? piece[i].n.right : piece[i].n.left;
        if (c.page != 0 && piece[i].child[side] < 0)
          tops.push_back(TOP{c, at(static_cast<int>(i)), side == 0, piece[i].depth + 1});
      }
    for (size_t i = 0; i < piece.size(); ++i) mark_old(piece[i].old.page);
    used = static_cast<U16>(used + piece.size());
  }
  forget_node_page();
  if (!ok) {
    for (size_t i = fresh.size(); i-- > 0;) free_page(static_cast<U32>(fresh[i]));
    return FALSE;
  }

  root_ = new_root;
  held_.swap(held);
  carve_page_ = fresh.back();
  carve_offset_ = static_cast<U16>(used * NODE_SIZE);
  carve_left_ = static_cast<U16>(usable_bytes() - carve_offset_);
  carve_flag_ = 1;
  if (carve_left_ < NODE_SIZE) carve_page_ = 0;
  for (U32 p = old_count; p > 0; --p)
    if (old[p]) free_page(p);
  forget_node_page();
  next_layout_ = std::max<U32>(kLayoutLeast * slots, static_cast<U32>(std::min<uint64_t>(copied, 0xFFFFFFFFu)));
  return TRUE;
}

int AVLd::find_node(U32 x, REF& at, NODE& n) {
  U32 sum = 0;
  at = root_;
  for (int depth = 0; at.page != 0; ++depth) {
    if (!path_node(at, depth, n)) return -1;
    sum += n.key;
    if (sum == x) return 1;
    at = x < sum ? n.left : n.right;
  }
  return 0;
}

// Takes node d (key d_key) out of the tree and rebalances; every other node
// keeps its key. A node with two children is replaced by its successor s,
// which moves into d's place (so d's slot, not s's, is the one freed).
int AVLd::unlink_node(REF& d_ref, NODE& d, U32 d_key) {
  NODE n;
  if (d.left.page != 0 && d.right.page != 0) {
    // Two children: d's slot takes the key and payload of its successor s
    // (which has no left child), and s's slot leaves the tree instead, so
    // the slots of the upper tree stay where lay_out put them.
    REF s_ref = d.right;
    NODE s;
    if (!get_node(s_ref, s)) return FALSE;
    U32 s_key = d_key + s.key;
    for (int steps = 0; s.left.page != 0; ++steps) {
      s_ref = s.left;
      if (!step_node(s_ref, steps, s)) return FALSE;
      s_key += s.key;
    }
    const U32 delta = s_key - d_key;
    // d's key grows by delta; its subtrees' tops give it back, so every
    // other key stays.
    for (const REF& c : {d.left, d.right}) {
      if (!get_node(c, n)) return FALSE;
      n.key -= delta;
      if (!put_node(c, n)) return FALSE;
    }
    d.key += delta;
    d.payload = s.payload;
    if (!put_node(d_ref, d) || !get_node(s_ref, s)) return FALSE;
    d_ref = s_ref;
    d = s;
  }
  // d has at most one child: that child takes its place.
  REF c = d.left.page ? d.left : d.right;
  if (c.page != 0) {
    if (!get_node(c, n)) return FALSE;
    n.key += d.key;
    n.parent = d.parent;
    if (!put_node(c, n)) return FALSE;
  }
  int from_left = 0;
  if (d.parent.page != 0) {
    if (!get_node(d.parent, n)) return FALSE;
    from_left = same(n.left, d_ref);
  }
  if (!hang(d.parent, d_ref, c)) return FALSE;
  return d.parent.page == 0 ? TRUE : retrace_removal(d.parent, from_left);
}

// Walks up from q, whose left (from_left) or right subtree got lower by one.
int AVLd::retrace_removal(REF q_ref, int from_left) {
  for (int depth = 0; q_ref.page != 0; ++depth) {
    NODE q;
    if (!step_node(q_ref, depth, q)) return FALSE;
    q.balance += from_left ? 1 : -1;
    if (!put_node(q_ref, q)) return FALSE;
    if (q.balance == 1 || q.balance == -1) return TRUE;
    REF top = q_ref;
    if (q.balance != 0) {
      int lowered;
      if (!rebalance(q_ref, &lowered)) return FALSE;
      if (!lowered) return TRUE;
      if (!get_node(q_ref, q)) return FALSE;
      top = q.parent;  // the rotation put the subtree's new top above q
    }
    NODE t, p;
    if (!get_node(top, t)) return FALSE;
    if (t.parent.page == 0) return TRUE;
    if (!get_node(t.parent, p)) return FALSE;
    if (same(p.left, top))
      from_left = 1;
    else if (same(p.right, top))
      from_left = 0;
    else
      return damaged();
    q_ref = t.parent;
  }
  return TRUE;
}

// ---- lookup and walks -----------------------------------------------------------------

int AVLd::nearest(U32 pos, int below, U32* key, S32* payload) {
  int found = 0;
  U32 sum = 0;
  REF cur = root_;
  for (int depth = 0; cur.page != 0; ++depth) {
    NODE n;
    if (!path_node(cur, depth, n)) return -1;
    sum += n.key;
    if (sum == pos || (below ? sum < pos : sum > pos)) {
      found = 1;
      *key = sum;
      *payload = n.payload;
      if (sum == pos) break;
      cur = below ? n.right : n.left;
    } else {
      cur = below ? n.left : n.right;
    }
  }
  return found;
}

int AVLd::walk_result(int r, U32 key, U32* key_out) {
  if (r <= 0) return FALSE;
  have_walk_key_ = 1;
  walk_key_ = key;
  if (key_out) *key_out = key;
  return TRUE;
}

int AVLd::find_pos(U32 pos, U32* key, S32* payload) {
  U32 k = 0;
  S32 v = 0;
  int r = nearest(pos, 1, &k, &v);
  if (r > 0 && payload) *payload = v;
  return walk_result(r, k, key);
}

int AVLd::around(U32 pos, AROUND& a) {
  a = AROUND{0, 0, 0, 0, 0, 0};
  // No stop on an equal key: the walk goes on down to the node after it.
  REF cur = root_;
  for (U32 depth = 0, sum = 0; cur.page != 0; ++depth) {
    NODE n;
    if (!path_node(cur, static_cast<int>(depth), n)) return FALSE;
    sum += n.key;
    if (sum <= pos) {
      a.have_below = 1;
      a.below = sum;
      a.below_payload = n.payload;
      cur = n.right;
    } else {
      a.have_above = 1;
      a.above = sum;
      a.above_payload = n.payload;
      cur = n.left;
    }
  }
  return TRUE;
}

int AVLd::find_pos_next(U32 pos, U32* key, S32* payload, U32* next_key, S32* next_payload) {
  AROUND a;
  int found = around(pos, a) && a.have_below;
  if (found && payload) *payload = a.below_payload;
  if (found && next_key) *next_key = a.above;
  if (found && next_payload) *next_payload = a.above_payload;
  return walk_result(found, a.below, key);
}

int AVLd::first_pos(U32* key, S32* payload) {
  U32 k = 0;
  S32 v = 0;
  int r = nearest(0, 0, &k, &v);
  if (r > 0 && payload) *payload = v;
  return walk_result(r, k, key);
}

int AVLd::last_pos(U32* key, S32* payload) { return find_pos(0xFFFFFFFFu, key, payload); }

int AVLd::next_pos(U32* key, S32* payload) {
  if (!have_walk_key_ || walk_key_ == 0xFFFFFFFFu) return FALSE;
  U32 k = 0;
  S32 v = 0;
  int r = nearest(walk_key_ + 1, 0, &k, &v);
  if (r > 0 && payload) *payload = v;
  return walk_result(r, k, key);
}

int AVLd::prev_pos(U32* key, S32* payload) {
  if (!have_walk_key_ || walk_key_ == 0) return FALSE;
  return find_pos(walk_key_ - 1, key, payload);
}

int AVLd::each_node(const std::function<int(const REF&, NODE&)>& visit) {
  if (root_.page == 0) return TRUE;
  const uint64_t most = static_cast<uint64_t>(page_count()) * (usable_bytes() / NODE_SIZE);
  uint64_t count = 0;
  REF stack[kMaxDepth];
  int depth = 0;
  stack[depth++] = root_;
  while (depth > 0) {
    REF r = stack[--depth];
    NODE n;
    if (!get_node(r, n)) return FALSE;
    if (++count > most) return damaged();
    if (!visit(r, n)) return FALSE;
    for (const REF& c : {n.left, n.right}) {
      if (c.page == 0) continue;
      if (depth >= kMaxDepth) return damaged();
      stack[depth++] = c;
    }
  }
  return TRUE;
}

int AVLd::each_free_slot(const std::function<int(const REF&)>& visit) {
  const uint64_t most = static_cast<uint64_t>(page_count()) * (usable_bytes() / NODE_SIZE);
  REF slot = {carve_page_, carve_offset_};
  U8 flag = carve_flag_;
  for (uint64_t steps = 0; slot.page != 0 && !flag; ++steps) {
    if (steps > most) return damaged();
    if (!visit(slot)) return FALSE;
    const unsigned char* p = node_bytes(slot, 0);
    if (!p) return damaged();
    slot = REF{load_s32(p + kFreePage), load_u16(p + kFreeOffset)};
    flag = p[kFreeFlag];
  }
  return TRUE;
}

// Counts by an explicit walk; a tree with more nodes than the file has
// slots, or one too deep, is damaged.
U32 AVLd::count_nodes() {
  if (!is_open() || root_.page == 0) return 0;
  U32 count = 0;
  return each_node([&](const REF&, NODE&) { return ++count, TRUE; }) ? count : 0;
}

int AVLd::mark_tree_pages(std::vector<U8>& use, U8 node_kind, U8 payload_kind) {
  forget_node_page();
  auto mark = [&](S32 page, U8 kind) {
    if (page <= 0 || static_cast<U32>(page) >= use.size()) return false;
    U8& u = use[static_cast<U32>(page)];
    if (u != 0 && (u != kind || kind == payload_kind)) return false;  // a data page is named once
    u = kind;
    return true;
  };
  int r = each_node([&](const REF& at, NODE& n) { return mark(at.page, node_kind) && mark(n.payload, payload_kind); });
  // The carving position and the free slots behind it (each names the next).
  r = r && (carve_page_ == 0 || mark(carve_page_, node_kind)) && each_free_slot([&](const REF& slot) {
        const unsigned char* p = node_bytes(slot, 0);
        S32 next = p ? load_s32(p + kFreePage) : 0;
        return p && (next == 0 || mark(next, node_kind));
      });
  forget_node_page();
  return r;
}

int AVLd::move_tree_pages(const std::vector<U32>& to) {
  forget_node_page();
  auto moved = [&](S32 page) {
    return page > 0 && static_cast<U32>(page) < to.size() && to[static_cast<U32>(page)] != 0
               ? static_cast<S32>(to[static_cast<U32>(page)])
               : page;
  };
  root_.page = moved(root_.page);
  int r = each_node([&](const REF& at, NODE& n) {
    const NODE was = n;
    n.left.page = moved(n.left.page);
    n.right.page = moved(n.right.page);
    n.parent.page = moved(n.parent.page);
    n.payload = moved(n.payload);
    bool same_pages = n.left.page == was.left.page && n.right.page == was.right.page &&
                      n.parent.page == was.parent.page && n.payload == was.payload;
    return same_pages || put_node(at, n);
  });
  carve_page_ = moved(carve_page_);
  r = r && each_free_slot([&](const REF& slot) {
        unsigned char* p = node_bytes(slot, 0);
        if (!p) return FALSE;
        S32 next = load_s32(p + kFreePage);
        if (moved(next) != next) store_s32(node_bytes(slot, 1) + kFreePage, moved(next));
        return TRUE;
      });
  forget_node_page();
  return r;
}

U32 AVLd::nodes() const {
  if (node_count_ < 0) node_count_ = const_cast<AVLd*>(this)->count_nodes();
  return static_cast<U32>(node_count_);
}
