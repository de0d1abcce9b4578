// Shared pieces of the position-tree stores' structure checks.
#include "vzdpage_check.h"

#include "vzavld.h"
#include "vzbase.h"
#include "vzdpage.h"
#include "vzendian.h"

namespace vzcheck {

namespace {

const int kMaxDepth = 64;  // as the tree itself: deeper means damaged

}  // namespace

// ---- the disk tree ---------------------------------------------------------------------------

namespace {

using namespace avld_fmt;

struct TREE_WALK {
  RAW_FILE& f;
  ROLES& roles;
  std::vector<ENTRY>& entries;
  VZ_FINDINGS& out;
  BITS seen;   // live node slots
  BITS chain;  // free slots

  // The number of a valid slot.
  uint64_t slot_id(S32 page, U16 offset) const {
    return static_cast<uint64_t>(static_cast<U32>(page) - 1) * (f.usable() / kNodeSize) + offset / kNodeSize;
  }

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
    if (!seen.set(slot_id(page, offset))) {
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
    U32 key = base + load_u32(p + kNodeKey);
    int balance = static_cast<signed char>(p[kNodeBalance]);
    S32 lp = load_s32(p + kNodeLeft + kRefPage), rp = load_s32(p + kNodeRight + kRefPage);
    U16 lo = load_u16(p + kNodeLeft + kRefOffset), ro = load_u16(p + kNodeRight + kRefOffset);
    S32 pp = load_s32(p + kNodeParent + kRefPage);
    U16 po = load_u16(p + kNodeParent + kRefOffset);
    S32 payload = load_s32(p + kNodePayload);
    if (pp != parent_page || (pp != 0 && po != parent_offset))
      out.add(where(page, offset) + " (key " + num(key) + ") does not name its parent");
    int hl = lp ? walk(lp, lo, page, offset, key, depth + 1) : 0;
    if (hl < 0) return -1;
    if (!entries.empty() && entries.back().key >= key) out.add("the keys are out of order at key " + num(key));
    entries.push_back({key, payload});
    int hr = rp ? walk(rp, ro, page, offset, key, depth + 1) : 0;
    if (hr < 0) return -1;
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
      bool slot_ok = flag == 1 ? page > 0 && static_cast<U32>(page) <= f.pages() && offset % kNodeSize == 0
                               : valid(page, offset);
      if (!slot_ok || flag > 1 || static_cast<U32>(offset) + left > f.usable()) {
        out.add("the carving position " + page_text(static_cast<U32>(page)) + " offset " + num(offset) +
                " cannot be right");
        return;
      }
      roles.claim(static_cast<U32>(page), kNodePage, "the node carving");
      if (flag == 1) return;  // a fresh page cut in order
      uint64_t id = slot_id(page, offset);
      if (seen.test(id)) {
        out.add("the free slot " + where(page, offset).substr(4) + " is also a live node");
        return;
      }
      if (!chain.set(id)) {
        out.add("the free-slot chain runs in a cycle");
        return;
      }
      const unsigned char* p = f.page(static_cast<U32>(page));
      if (!p) return;
      p += offset;
      page = load_s32(p + kFreePage);
      offset = load_u16(p + kFreeOffset);
      left = load_u16(p + kFreeLeft);
      flag = p[kFreeFlag];
    }
  }
};

}  // namespace

bool check_tree(CHECK& c, std::vector<ENTRY>& entries) {
  RAW_FILE& f = c.file;
  const uint64_t slots = static_cast<uint64_t>(f.pages()) * (f.usable() / kNodeSize);
  TREE_WALK w{f, c.roles, entries, c.out, BITS(slots), BITS(slots)};
  S32 root = static_cast<S32>(f.hdr_u32(kHdrRootPage));
  U16 root_offset = static_cast<U16>(f.hdr_u32(kHdrRootOffset) & 0xFFFF);
  bool whole = root == 0 || w.walk(root, root_offset, 0, 0, 0, 0) >= 0;
  w.free_slots();
  return whole;
}

// ---- data pages --------------------------------------------------------------

uint64_t check_data_pages(CHECK& c, const std::vector<ENTRY>& entries, bool last_known) {
  using namespace dpage_fmt;
  RAW_FILE& f = c.file;
  ROLES& roles = c.roles;
  VZ_FINDINGS& out = c.out;
  U32 first = f.hdr_u32(kHdrFirstPage);
  U32 last = f.hdr_u32(kHdrLastPage);
  U32 next_free = f.hdr_u32(kHdrNextFree);
  if (f.usable() <= static_cast<U32>(kHeader)) {
    out.add("the pages are too small for data");
    return 0;
  }
  U32 capacity = f.usable() - kHeader;
  uint64_t pos = 1;
  U32 prev = 0, n = first;
  size_t i = 0;
  while (n != 0) {
    if (roles.of(n) == kDataPage) {
      out.add("the chain of data pages runs in a cycle at " + page_text(n));
      return pos - 1;
    }
    if (!roles.claim(n, kDataPage, "the chain of data pages")) return pos - 1;
    const unsigned char* p = f.page(n);
    if (!p) return pos - 1;
    U32 used = load_u16(p + kUsed);
    U32 back = load_u32(p + kPrev);
    U32 next = load_u32(p + kNext);
    if (back != prev) out.add(page_text(n) + " names " + page_text(back) + " as its previous data page, not " + num(prev));
    if (used > capacity) out.add(page_text(n) + " holds " + num(used) + " bytes, more than a page takes");
    if (used == 0 && (prev != 0 || next != 0)) out.add(page_text(n) + " is an empty data page among others");
    if (i >= entries.size())
      out.add(page_text(n) + " at position " + num(pos) + " has no entry in the position index");
    else if (entries[i].key != pos || entries[i].page != static_cast<S32>(n))
      out.add("the position index names " + page_text(static_cast<U32>(entries[i].page)) + " at position " +
              num(entries[i].key) + " where " + page_text(n) + " begins at " + num(pos));
    ++i;
    pos += used > capacity ? capacity : used;
    prev = n;
    n = next;
  }
  if (first == 0 && f.pages() > 0) out.add("the file has pages but no first data page");
  if (i < entries.size()) out.add("the position index has " + num(entries.size() - i) + " entries behind the last data page");
  if (last_known && last != prev) out.add("the header names " + page_text(last) + " as the last data page, the chain ends at " + num(prev));
  if (pos != (next_free ? next_free : 1))
    out.add("the data pages hold " + num(pos - 1) + " bytes, the header says " + num(next_free ? next_free - 1 : 0));
  return pos - 1;
}

}  // namespace vzcheck
