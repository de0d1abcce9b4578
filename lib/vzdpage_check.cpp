// Shared pieces of the position-tree stores' structure checks.
#include "vzdpage_check.h"

#include <cstring>
#include <set>

#include "vzavld.h"
#include "vzbase.h"
#include "vzdpage.h"
#include "vzendian.h"
#include "vzos.h"

namespace vzcheck {

namespace {

// The root is depth 0. An AVL tree of distinct 32-bit keys stays below 50 levels, so only damage
// reaches this limit, which also bounds the recursion of the walk.
const int kMaxDepth = 64;  // as the tree itself: deeper means damaged

std::string num(uint64_t v) { return std::to_string(v); }

}  // namespace

std::string page_text(U32 n) { return "page " + num(n); }

// ---- the raw file --------------------------------------------------------------------------

RAW_FILE::RAW_FILE(const char* name, VZ_FINDINGS& out)
    : f_(nullptr), ok_(false), hdr_(), page_size_(0), usable_(0), pages_(0), header_size_(0), cached_(0) {
  f_ = vzos::fopen(name, "rb");
  if (!f_) {
    out.add("the file cannot be opened for reading");
    return;
  }
  if (vzos::read_at(f_, 0, hdr_, sizeof hdr_) != 0) {
    out.add("the header cannot be read");
    return;
  }
  page_size_ = load_u16(hdr_ + base_fmt::kPageSize);
  // A stored 0 thus becomes 65536 and is refused as too large by the range check below.
  if (page_size_ == 0) page_size_ = 0x10000;  // read as 16 bits: 32768 is the largest legal one
  U32 reserved = load_u16(hdr_ + base_fmt::kReservedBytes);
  header_size_ = load_u16(hdr_ + base_fmt::kHeaderSize);
  pages_ = load_u32(hdr_ + base_fmt::kPageCount);
  int64_t size = vzos::file_size(name);
  // Requiring reserved < page_size_ keeps the subtraction that gives usable_ from wrapping.
  if (page_size_ > VZ_MAX_PAGE_SIZE || reserved >= page_size_ || header_size_ < 202) {
    out.add("the page size, header size or reserved bytes cannot be right");
    return;
  }
  // The product is taken in 64 bits: 3,000,000 pages of 2048 bytes are 6,144,000,000 bytes, more
  // than a U32 holds. Extra bytes behind the last page are accepted.
  if (size < 0 || static_cast<uint64_t>(header_size_) + static_cast<uint64_t>(pages_) * page_size_ >
                      static_cast<uint64_t>(size)) {
    out.add("the file is shorter than its " + num(pages_) + " pages");
    return;
  }
  usable_ = page_size_ - reserved;
  buf_.resize(page_size_);
  // Set last, so after any early return above page() gives null for every number.
  ok_ = true;
}

RAW_FILE::~RAW_FILE() {
  if (f_) vzos::fclose(f_);
}

U32 RAW_FILE::hdr_u32(int offset) const { return load_u32(hdr_ + offset); }
U16 RAW_FILE::hdr_u16(int offset) const { return load_u16(hdr_ + offset); }

// There is one page buffer: the pointer returned holds only until a call for another page, so
// callers copy the fields they need before moving on. Null for page 0, a page past the end or a
// failed read.
const unsigned char* RAW_FILE::page(U32 n) {
  if (!ok_ || n == 0 || n > pages_) return nullptr;
  if (n == cached_) return buf_.data();
  // Forgotten before the read, because a failed read may leave the buffer half overwritten and it
  // must not pass for the old page later.
  cached_ = 0;
  // Pages count from 1 behind the header: with a 202-byte header and 2048-byte pages, page 3
  // begins at 202 + 2 * 2048 = 4298.
  uint64_t at = header_size_ + static_cast<uint64_t>(n - 1) * page_size_;
  if (!read_at(at, buf_.data(), page_size_)) return nullptr;
  cached_ = n;
  return buf_.data();
}

bool RAW_FILE::read_at(uint64_t offset, void* to, size_t len) {
  return f_ && vzos::read_at(f_, static_cast<int64_t>(offset), to, len) == 0;
}

// ---- page roles ------------------------------------------------------------------------------

bool ROLES::claim(U32 n, PAGE_ROLE role, const char* what) {
  // Indexed by PAGE_ROLE, so the order here must match the values of that enum.
  static const char* const names[] = {"nothing", "a node page", "a data page", "an empty page"};
  if (n == 0 || n >= roles_.size()) {
    out_.add(std::string(what) + " names " + page_text(n) + ", outside the file");
    return false;
  }
  // Claiming the same role again succeeds, since one node page holds many nodes. The chain walks
  // therefore test of() before claiming, or a cycle would go unnoticed.
  if (roles_[n] == role) return true;
  if (roles_[n] != kNoRole) {
    out_.add(page_text(n) + " is " + names[roles_[n]] + " and also " + names[role] + " (" + what + ")");
    return false;
  }
  roles_[n] = role;
  return true;
}

// Meaningful only after all walks have made their claims. A walk that stopped early leaves its
// remaining pages unclaimed, so one damaged link can bring many of these findings.
void ROLES::report_unclaimed() {
  for (U32 n = 1; n < roles_.size(); ++n)
    if (roles_[n] == kNoRole) out_.add(page_text(n) + " is neither a node page, a data page nor an empty page");
}

// ---- the disk tree ---------------------------------------------------------------------------

namespace {

using namespace avld_fmt;

// Walks the tree in key order, filling entries and seen, then follows the free slots and compares
// them with seen; the walk has to come first.
struct TREE_WALK {
  RAW_FILE& f;
  ROLES& roles;
  std::vector<ENTRY>& entries;
  VZ_FINDINGS& out;
  std::set<uint64_t> seen;  // live node slots
  bool sound;

  // The page goes above the 16 offset bits, so each slot has its own number: page 3, offset 64
  // gives 3 * 65536 + 64 = 196672.
  static uint64_t slot_id(S32 page, U16 offset) { return (static_cast<uint64_t>(static_cast<U32>(page)) << 16) | offset; }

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
    // Entered before descending, so a link back to an ancestor is caught on its first return.
    if (!seen.insert(slot_id(page, offset)).second) {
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
    // Keys are stored relative to the parent's full key (the root's to 0), and unsigned wraparound
    // serves for negative differences: under a parent with key 101, a stored 0xFFFFFF9C (-100)
    // gives key 1. All fields are copied out here because the recursion below reuses the page
    // buffer.
    U32 key = base + load_u32(p + kNodeKey);
    int balance = static_cast<signed char>(p[kNodeBalance]);
    S32 lp = load_s32(p + kNodeLeft + kRefPage), rp = load_s32(p + kNodeRight + kRefPage);
    U16 lo = load_u16(p + kNodeLeft + kRefOffset), ro = load_u16(p + kNodeRight + kRefOffset);
    S32 pp = load_s32(p + kNodeParent + kRefPage);
    U16 po = load_u16(p + kNodeParent + kRefOffset);
    S32 payload = load_s32(p + kNodePayload);
    // The root is walked with parent page 0, for which the offset is not compared. A wrong parent
    // is reported but does not stop the walk.
    if (pp != parent_page || (pp != 0 && po != parent_offset))
      out.add(where(page, offset) + " (key " + num(key) + ") does not name its parent");
    int hl = lp ? walk(lp, lo, page, offset, key, depth + 1) : 0;
    if (hl < 0) return -1;
    // With the left subtree done, the last entry is this node's predecessor; an equal key counts
    // as out of order too.
    if (!entries.empty() && entries.back().key >= key) out.add("the keys are out of order at key " + num(key));
    entries.push_back({key, payload});
    int hr = rp ? walk(rp, ro, page, offset, key, depth + 1) : 0;
    if (hr < 0) return -1;
    // Balance is right height minus left height: subtrees of heights 2 and 3 need +1.
    if (balance != hr - hl || balance < -1 || balance > 1)
      out.add(where(page, offset) + " (key " + num(key) + ") has balance " + num(static_cast<uint64_t>(balance + 2)) +
              " - 2 where its subtrees give " + std::to_string(hr - hl));
    return 1 + (hl > hr ? hl : hr);
  }

  // The carving position and the free-slot chain behind it.
  void free_slots() {
    // The header describes the first position; after that each free slot supplies the page,
    // offset, bytes left and flag of the next, until page 0 or a fresh page ends the chain.
    S32 page = static_cast<S32>(f.hdr_u32(kHdrCarvePage));
    U16 offset = static_cast<U16>(f.hdr_u32(kHdrCarveSlot) & 0xFFFF);
    U16 left = f.hdr_u16(kHdrCarveLeft);
    U32 flag = f.hdr_u16(kHdrCarveFlag);
    std::set<uint64_t> chain;
    while (page != 0) {
      // A fresh page may be cut up completely, its offset standing behind the last slot, so there
      // only alignment is asked here and offset + left is bounded below. A freed slot must fit
      // whole.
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
      // A slot both free and live would be handed out again while a node still uses it.
      if (seen.count(id)) {
        out.add("the free slot " + where(page, offset).substr(4) + " is also a live node");
        return;
      }
      if (!chain.insert(id).second) {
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

// Entries come out in ascending key order. False means that the walk broke off and entries are
// incomplete, so check_layer then skips the data pages. Root page 0 is an empty tree and counts as
// whole.
bool check_tree(RAW_FILE& f, ROLES& roles, std::vector<ENTRY>& entries, VZ_FINDINGS& out) {
  TREE_WALK w{f, roles, entries, out, {}, true};
  S32 root = static_cast<S32>(f.hdr_u32(kHdrRootPage));
  U16 root_offset = static_cast<U16>(f.hdr_u32(kHdrRootOffset) & 0xFFFF);
  bool whole = root == 0 || w.walk(root, root_offset, 0, 0, 0, 0) >= 0;
  // Runs even after a broken walk, though it can then only compare with the nodes reached.
  w.free_slots();
  return whole;
}

// ---- empty pages and data pages --------------------------------------------------------------

void check_empty_chain(RAW_FILE& f, ROLES& roles, VZ_FINDINGS& out) {
  U32 n = f.hdr_u32(base_fmt::kFirstEmpty);
  U32 want = f.hdr_u32(base_fmt::kEmptyPages);
  U32 count = 0;
  while (n != 0) {
    if (roles.of(n) == kEmptyPage) {
      out.add("the empty-page chain runs in a cycle at " + page_text(n));
      return;
    }
    if (!roles.claim(n, kEmptyPage, "the empty-page chain")) return;
    ++count;
    const unsigned char* p = f.page(n);
    if (!p) return;
    // An empty page keeps the number of the next one in its first four bytes.
    n = load_u32(p);
  }
  if (count != want) out.add("the empty-page chain holds " + num(count) + " pages, the header says " + num(want));
}

// Follows the chain of data pages in step with the tree's entries: the i-th page must match the
// i-th entry in number and starting position. Pages of 100 and 50 bytes need keys 1 and 101 and a
// next free position of 151. Returns the bytes counted up to where the walk ended.
uint64_t check_data_pages(RAW_FILE& f, ROLES& roles, const std::vector<ENTRY>& entries, bool last_known,
                          VZ_FINDINGS& out) {
  using namespace dpage_fmt;
  U32 first = f.hdr_u32(kHdrFirstPage);
  U32 last = f.hdr_u32(kHdrLastPage);
  U32 next_free = f.hdr_u32(kHdrNextFree);
  // Without this test the capacity below could wrap to a huge number.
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
    // Only the sole page of an empty run may hold no bytes.
    if (used == 0 && (prev != 0 || next != 0)) out.add(page_text(n) + " is an empty data page among others");
    if (i >= entries.size())
      out.add(page_text(n) + " at position " + num(pos) + " has no entry in the position index");
    else if (entries[i].key != pos || entries[i].page != static_cast<S32>(n))
      out.add("the position index names " + page_text(static_cast<U32>(entries[i].page)) + " at position " +
              num(entries[i].key) + " where " + page_text(n) + " begins at " + num(pos));
    ++i;
    // An impossible count is cut to the capacity, so pos moves on by no more than a page can hold.
    pos += used > capacity ? capacity : used;
    prev = n;
    n = next;
  }
  if (first == 0 && f.pages() > 0) out.add("the file has pages but no first data page");
  if (i < entries.size()) out.add("the position index has " + num(entries.size() - i) + " entries behind the last data page");
  // last_known is false for a store whose header does not keep the last page in this field.
  if (last_known && last != prev) out.add("the header names " + page_text(last) + " as the last data page, the chain ends at " + num(prev));
  // A stored next free position of 0 is taken as 1, an empty run.
  if (pos != (next_free ? next_free : 1))
    out.add("the data pages hold " + num(pos - 1) + " bytes, the header says " + num(next_free ? next_free - 1 : 0));
  return pos - 1;
}

}  // namespace vzcheck
