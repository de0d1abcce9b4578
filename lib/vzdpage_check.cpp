// Shared pieces of the position-tree stores' structure checks.
#include "vzdpage_check.h"

#include <functional>
#include <unordered_map>

#include "vzavld.h"
#include "vzbase.h"
#include "vzdpage.h"
#include "vzendian.h"

namespace vzcheck {

namespace {

// Two walks over a store's file gather findings instead of stopping at the first one. The tree
// walk goes through the disk tree in key order, hands each node's key and payload to a callback,
// then follows the chain of free slots. The data walk takes index entries one at a time, steps one
// data page for each, and has to be finished after the last entry. Both claim pages in the same
// role table, so a page used as a node and as data shows up as a conflict.
const int kMaxDepth = 64;  // as the tree itself: deeper means damaged

}  // namespace

// ---- the disk tree ---------------------------------------------------------------------------

namespace {

using namespace avld_fmt;

// A bit for each node slot of the pages that hold nodes (only those: the
// data pages of a layer far outnumber its node pages).
class SLOTS {
 public:
  // The slot count is rounded up to whole bytes: 10 slots take 2 bytes, and slot 9 is bit 1 of
  // byte 1.
  explicit SLOTS(U32 per_page) : per_page_(per_page) {}
  bool test(S32 page, U16 offset) const {
    auto it = pages_.find(page);
    return it != pages_.end() && (it->second[offset / kNodeSize / 8] >> (offset / kNodeSize % 8)) & 1;
  }
  // Sets the bit of a valid slot; false when it was set already.
  bool set(S32 page, U16 offset) {
    // The first use of a page creates an empty vector, which the resize fills with zero bits;
    // later calls leave its size alone. The offset is not checked here, so the caller must have
    // validated it.
    std::vector<unsigned char>& bits = pages_[page];
    bits.resize((per_page_ + 7) / 8);
    unsigned char& b = bits[offset / kNodeSize / 8];
    const unsigned char bit = static_cast<unsigned char>(1u << (offset / kNodeSize % 8));
    if (b & bit) return false;
    b |= bit;
    return true;
  }

 private:
  U32 per_page_;
  std::unordered_map<S32, std::vector<unsigned char>> pages_;
};

// check_tree fills this as an aggregate, so the order of the first six members must match its
// initializer list.
struct TREE_WALK {
  RAW_FILE& f;
  ROLES& roles;
  const std::function<void(const ENTRY&)>& entry;
  VZ_FINDINGS& out;
  SLOTS seen;   // live node slots
  SLOTS chain;  // free slots
  // Without this flag a first key of 0 would be compared with the initial last_key and reported as
  // out of order.
  bool have_last = false;
  U32 last_key = 0;

  std::string where(S32 page, U16 offset) { return "the node at " + page_text(static_cast<U32>(page)) + " offset " + num(offset); }

  bool valid(S32 page, U16 offset) {
    return page > 0 && static_cast<U32>(page) <= f.pages() && offset % kNodeSize == 0 &&
           static_cast<U32>(offset) + kNodeSize <= f.usable();
  }

  // Returns the subtree's height, or -1 when it cannot be walked.
  int walk(S32 page, U16 offset, S32 parent_page, U16 parent_offset, U32 base, int depth) {
    if (depth > kMaxDepth) {
      out.add("the tree is deeper than any sound tree: a cycle or a damaged link");
      return -1;
    }
    if (!valid(page, offset)) {
      out.add("a tree link names " + page_text(static_cast<U32>(page)) + " offset " + num(offset) +
              ", not a node slot of the file");
      return -1;
    }
    // The slot is marked before its children are visited, so a link back to an ancestor is caught
    // too. This must follow valid(), as the bit index relies on it.
    if (!seen.set(page, offset)) {
      out.add(where(page, offset) + " is reached twice: a cycle or shared node");
      return -1;
    }
    if (!roles.claim(static_cast<U32>(page), kNodePage, "a tree node")) return -1;
    const unsigned char* p = f.page(static_cast<U32>(page));
    if (!p) {
      out.add(page_text(static_cast<U32>(page)) + " cannot be read");
      return -1;
    }
    p += offset;
    // A node stores its key relative to its parent's, with 0 as the root's base. Unsigned
    // wraparound covers smaller keys: under parent 100, a stored 0xFFFFFFF6 gives 90.
    U32 key = base + load_u32(p + kNodeKey);
    int balance = static_cast<signed char>(p[kNodeBalance]);
    // All fields are copied out before the recursion, so p is not used again once other pages have
    // been read.
    S32 lp = load_s32(p + kNodeLeft + kRefPage), rp = load_s32(p + kNodeRight + kRefPage);
    U16 lo = load_u16(p + kNodeLeft + kRefOffset), ro = load_u16(p + kNodeRight + kRefOffset);
    S32 pp = load_s32(p + kNodeParent + kRefPage);
    U16 po = load_u16(p + kNodeParent + kRefOffset);
    S32 payload = load_s32(p + kNodePayload);
    // A root has parent page 0, and then the stored parent offset is not compared.
    if (pp != parent_page || (pp != 0 && po != parent_offset))
      out.add(where(page, offset) + " (key " + num(key) + ") does not name its parent");
    // Left subtree, node, right subtree: this order makes the keys ascend. A failed subtree ends
    // the walk, but entries already handed out stay handed out.
    int hl = lp ? walk(lp, lo, page, offset, key, depth + 1) : 0;
    if (hl < 0) return -1;
    // Equal keys are reported as well, so keys must strictly ascend.
    if (have_last && last_key >= key) out.add("the keys are out of order at key " + num(key));
    have_last = true;
    last_key = key;
    if (entry) entry(ENTRY{key, payload});
    int hr = rp ? walk(rp, ro, page, offset, key, depth + 1) : 0;
    if (hr < 0) return -1;
    // Balance is right height minus left height. It is printed shifted by 2 because num takes an
    // unsigned value: -1 appears as "1 - 2".
    if (balance != hr - hl || balance < -1 || balance > 1)
      out.add(where(page, offset) + " (key " + num(key) + ") has balance " + num(static_cast<uint64_t>(balance + 2)) +
              " - 2 where its subtrees give " + std::to_string(hr - hl));
    return 1 + (hl > hr ? hl : hr);
  }

  // The carving position and the free-slot chain behind it.
  void free_slots() {
    S32 page = static_cast<S32>(f.hdr_u32(kHdrCarvePage));
    U16 offset = static_cast<U16>(f.hdr_u32(kHdrCarveSlot) & 0xFFFF);
    U16 left = f.hdr_u16(kHdrCarveLeft);
    U32 flag = f.hdr_u16(kHdrCarveFlag);
    while (page != 0) {
      // With flag 1 the offset may stand at the end of the usable bytes, where no whole slot fits;
      // otherwise a full slot must lie there.
      bool slot_ok = flag == 1 ? page > 0 && static_cast<U32>(page) <= f.pages() && offset % kNodeSize == 0
                               : valid(page, offset);
      if (!slot_ok || flag > 1 || static_cast<U32>(offset) + left > f.usable()) {
        out.add("the carving position " + page_text(static_cast<U32>(page)) + " offset " + num(offset) +
                " cannot be right");
        return;
      }
      roles.claim(static_cast<U32>(page), kNodePage, "the node carving");
      if (flag == 1) return;  // a fresh page cut in order
      // This test relies on the tree walk having filled seen beforehand.
      if (seen.test(page, offset)) {
        out.add("the free slot " + where(page, offset).substr(4) + " is also a live node");
        return;
      }
      if (!chain.set(page, offset)) {
        out.add("the free-slot chain runs in a cycle");
        return;
      }
      const unsigned char* p = f.page(static_cast<U32>(page));
      if (!p) return;
      // A free slot holds the next carving position in its own bytes, and the loop checks that one
      // like the header's.
      p += offset;
      page = load_s32(p + kFreePage);
      offset = load_u16(p + kFreeOffset);
      left = load_u16(p + kFreeLeft);
      flag = p[kFreeFlag];
    }
  }
};

}  // namespace

bool check_tree(CHECK& c, const std::function<void(const ENTRY&)>& entry) {
  RAW_FILE& f = c.file;
  const U32 per_page = f.usable() / kNodeSize;
  TREE_WALK w{f, c.roles, entry, c.out, SLOTS(per_page), SLOTS(per_page)};
  S32 root = static_cast<S32>(f.hdr_u32(kHdrRootPage));
  U16 root_offset = static_cast<U16>(f.hdr_u32(kHdrRootOffset) & 0xFFFF);
  // Root page 0 is an empty tree and counts as whole. Findings from the free slots do not change
  // the result.
  bool whole = root == 0 || w.walk(root, root_offset, 0, 0, 0, 0) >= 0;
  w.free_slots();
  return whole;
}

// ---- data pages --------------------------------------------------------------

DATA_CHAIN::DATA_CHAIN(CHECK& c, bool last_known)
    : c_(c), last_known_(last_known), sound_(true), capacity_(0), pos_(1), prev_(0), n_(0), unplaced_(0) {
  n_ = c.file.hdr_u32(dpage_fmt::kHdrFirstPage);
  // This also keeps the unsigned subtraction below from wrapping.
  if (c.file.usable() <= static_cast<U32>(dpage_fmt::kHeader)) {
    c.out.add("the pages are too small for data");
    sound_ = false;
    return;
  }
  capacity_ = c.file.usable() - dpage_fmt::kHeader;
}

// Entries must come in key order, one for each data page. If the first page holds 100 bytes, the
// second entry must have key 101. After a mismatch the chain still advances by one page.
void DATA_CHAIN::entry(const ENTRY& e) {
  if (!sound_ || n_ == 0) {
    ++unplaced_;
    return;
  }
  if (e.key != pos_ || e.page != static_cast<S32>(n_))
    c_.out.add("the position index names " + page_text(static_cast<U32>(e.page)) + " at position " + num(e.key) +
               " where " + page_text(n_) + " begins at " + num(pos_));
  step();
}

void DATA_CHAIN::step() {
  using namespace dpage_fmt;
  const U32 n = n_;
  // The role table doubles as the visited mark, so this has to be asked before the page is
  // claimed.
  if (c_.roles.of(n) == kDataPage) {
    c_.out.add("the chain of data pages runs in a cycle at " + page_text(n));
    sound_ = false;
    return;
  }
  const unsigned char* p = c_.roles.claim(n, kDataPage, "the chain of data pages") ? c_.file.page(n) : nullptr;
  if (!p) {
    sound_ = false;
    return;
  }
  const U32 used = load_u16(p + kUsed);
  const U32 back = load_u32(p + kPrev);
  const U32 next = load_u32(p + kNext);
  if (back != prev_)
    c_.out.add(page_text(n) + " names " + page_text(back) + " as its previous data page, not " + num(prev_));
  if (used > capacity_) c_.out.add(page_text(n) + " holds " + num(used) + " bytes, more than a page takes");
  // An empty page is accepted only when it is the sole page of the chain.
  if (used == 0 && (prev_ != 0 || next != 0)) c_.out.add(page_text(n) + " is an empty data page among others");
  // A damaged byte count moves the position by no more than one page's capacity.
  pos_ += used > capacity_ ? capacity_ : used;
  prev_ = n;
  n_ = next;
}

uint64_t DATA_CHAIN::finish() {
  using namespace dpage_fmt;
  RAW_FILE& f = c_.file;
  // Pages left over after the last entry are still stepped through, so their links and bytes are
  // checked and counted.
  while (sound_ && n_ != 0) {
    c_.out.add(page_text(n_) + " at position " + num(pos_) + " has no entry in the position index");
    step();
  }
  // After a broken chain the totals are partial, so the header comparisons are skipped.
  if (!sound_) return pos_ - 1;
  const U32 last = f.hdr_u32(kHdrLastPage);
  const U32 next_free = f.hdr_u32(kHdrNextFree);
  if (f.hdr_u32(kHdrFirstPage) == 0 && f.pages() > 0) c_.out.add("the file has pages but no first data page");
  if (unplaced_ > 0) c_.out.add("the position index has " + num(unplaced_) + " entries behind the last data page");
  if (last_known_ && last != prev_)
    c_.out.add("the header names " + page_text(last) + " as the last data page, the chain ends at " + num(prev_));
  // Positions start at 1, so 150 bytes leave pos_ at 151; a header value of 0 is taken as 1,
  // meaning no data.
  if (pos_ != (next_free ? next_free : 1))
    c_.out.add("the data pages hold " + num(pos_ - 1) + " bytes, the header says " + num(next_free ? next_free - 1 : 0));
  return pos_ - 1;
}

}  // namespace vzcheck
