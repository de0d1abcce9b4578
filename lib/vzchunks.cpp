// CHUNKS: allocation, release and resizing of blocks in a paged file. Every
// block, list link and foot read from the file is checked before it is used;
// an operation checks everything it will change before it changes anything,
// so a refused operation leaves the file as it was.
#include "vzchunks.h"

#include <algorithm>
#include <cstring>

#include "vzbuffer.h"
#include "vzendian.h"
#include "vzpage.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::CHUNK_HOST;
using vz_detail::CHUNKS;
using vz_detail::HELD_BLOCKS;
using vz_detail::VZ_RESULT;

using namespace chunk_fmt;

namespace {
// Large-list blocks tried before the heap grows instead; the list is never
// walked further, so no allocation costs more than a few page visits.
constexpr int kLargeTries = 8;
// A shrunk chunk moves into a held block at most this much larger than it
// needs (and smaller than its own): random rewrites then leave files no
// larger than moving every shrunk chunk did, at one page per move.
constexpr U32 kMoveSlack = 4 * kAlign;
// Positions stay below this, so position + 8 and page numbers fit 32 bits.
constexpr uint64_t kPositionLimit = 0xFFFFFF00u;
}  // namespace

struct CHUNKS::FREEING {
  U32 own = 0;    // position of the range freed
  U32 start = 0;
  U32 size = 0;
  U32 flags = 0;  // kPrevUsed of the joined block
  bool merge_prev = false;
  bool merge_next = false;
  bool to_top = false;      // the joined block reaches the top: the top drops
  bool clear_next = false;  // the used block behind loses kPrevUsed
  bool hold = false;        // the joined block is held, not linked
  bool pend = false;        // held pending: nothing is written
  bool next_pending = false;  // the block behind joins and was pending
  bool clear_after = false;   // the used block behind that loses kPrevUsed
  BLOCK prev, next, after;
};

size_t HELD_BLOCKS::run_for(uint64_t k) const {
  return static_cast<size_t>(std::lower_bound(lasts_.begin(), lasts_.end(), k) - lasts_.begin());
}

void HELD_BLOCKS::insert(uint64_t k) {
  if (runs_.empty()) {
    runs_.emplace_back();
    runs_.back().reserve(kRun);
    runs_.back().push_back(k);
    lasts_.assign(1, k);
    count_ = 1;
    return;
  }
  size_t i = run_for(k);
  if (i == runs_.size()) --i;  // past every key: the last run takes it
  std::vector<uint64_t>& r = runs_[i];
  auto at = std::lower_bound(r.begin(), r.end(), k);
  if (at != r.end() && *at == k) return;
  r.insert(at, k);
  lasts_[i] = r.back();
  ++count_;
  if (r.size() <= kRun) return;
  // A full run splits in two halves, each with room for half a run.
  std::vector<uint64_t> upper;
  upper.reserve(kRun);
  upper.assign(r.begin() + r.size() / 2, r.end());
  r.resize(r.size() / 2);
  lasts_[i] = r.back();
  lasts_.insert(lasts_.begin() + static_cast<std::ptrdiff_t>(i) + 1, upper.back());
  runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(upper));
}

bool HELD_BLOCKS::erase(uint64_t k) {
  size_t i = run_for(k);
  if (i == runs_.size()) return false;
  std::vector<uint64_t>& r = runs_[i];
  auto at = std::lower_bound(r.begin(), r.end(), k);
  if (at == r.end() || *at != k) return false;
  r.erase(at);
  --count_;
  if (r.empty()) {
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i));
    lasts_.erase(lasts_.begin() + static_cast<std::ptrdiff_t>(i));
  } else {
    lasts_[i] = r.back();
  }
  return true;
}

bool HELD_BLOCKS::contains(uint64_t k) const {
  size_t i = run_for(k);
  return i != runs_.size() && std::binary_search(runs_[i].begin(), runs_[i].end(), k);
}

bool HELD_BLOCKS::lower_bound(uint64_t k, uint64_t* out) const {
  size_t i = run_for(k);
  if (i == runs_.size()) return false;
  *out = *std::lower_bound(runs_[i].begin(), runs_[i].end(), k);
  return true;
}

bool HELD_BLOCKS::below(uint64_t k, uint64_t* out) const {
  size_t i = run_for(k);
  if (i < runs_.size()) {
    auto at = std::lower_bound(runs_[i].begin(), runs_[i].end(), k);
    if (at != runs_[i].begin()) {
      *out = *(at - 1);
      return true;
    }
  }
  if (i == 0) return false;
  *out = runs_[i - 1].back();
  return true;
}

void HELD_BLOCKS::clear() {
  runs_.clear();
  lasts_.clear();
  count_ = 0;
}

CHUNKS::CHUNKS(PAGE& file, CHUNK_HOST& host)
    : file_(file), host_(host), base_(0), unit_(0), lists_(0), shift_(0), map_built_(false),
      hold_limit_(0), at_page_(0), at_(nullptr), at_change_(false), read_class_(BUF_CLASS_READ) {}

void CHUNKS::setup(U32 usable, U32 lists, U32 shift) {
  unit_ = usable & ~(kAlign - 1);
  lists_ = lists;
  shift_ = shift;
  base_ = 0;
  nonempty_.clear();
  map_built_ = false;
  held_.clear();
  pending_.clear();
}

U32 CHUNKS::hold_limit_for(uint64_t bytes) {
  // A held block costs 8-16 bytes. Even a small budget holds enough blocks
  // for most frees of a long run of random rewrites and deletes to be taken
  // again before they would have to be linked.
  return static_cast<U32>(std::min<uint64_t>(std::max<uint64_t>(bytes / 32, 131072), 1u << 22));
}

// Lists go by capacity, the size less kData, in steps of 2^shift_. With a shift of 5 and 16 lists,
// capacity 100 goes to list 3 (96 to 127), while 600 gives 18 and so the large list, number 16. A
// shift of 32 or more would be undefined in C++, hence the test.
U32 CHUNKS::list_of(U32 size) const {
  U32 c = size - kData;
  U32 i = shift_ >= 32 ? 0 : c >> shift_;
  return i < lists_ ? i : lists_;
}

bool CHUNKS::sane(int read_class) {
  // The host may have located pages since the last operation.
  forget_page();
  read_class_ = read_class;
  if (unit_ < kMinBlock) return false;
  base_ = host_.heap_base();
  U32 top = host_.heap_top();
  if (base_ == 0) return top == 0;
  U32 pages = file_.page_count();
  if (base_ > pages + 1u || top % kAlign != 0) return false;
  uint64_t room = static_cast<uint64_t>(pages + 1u - base_) * unit_;
  return top <= room && top <= kPositionLimit;
}

char* CHUNKS::byte_at(U32 pos, bool change) {
  U32 page = page_of(pos);
  if (page != at_page_ || (change && !at_change_)) {
    at_ = change ? file_.locate_page(page, BUF_CLASS_CHANGE, BUF_CHANGED)
                 : file_.locate_page(page, read_class_, 0);
    at_page_ = page;
    at_change_ = change;
  }
  return at_ + pos % unit_;
}

U32 CHUNKS::get32(U32 pos) { return load_u32(byte_at(pos, false)); }

U16 CHUNKS::get16(U32 pos) { return load_u16(byte_at(pos, false)); }

void CHUNKS::put32(U32 pos, U32 v) { store_u32(byte_at(pos, true), v); }

void CHUNKS::put16(U32 pos, U16 v) { store_u16(byte_at(pos, true), v); }

// Size must not be 0, as the last byte is at pos + size - 1.
bool CHUNKS::spans_foreign(U32 pos, U32 size) const {
  return host_.foreign_page(page_of(pos), page_of(pos + size - 1)) != 0;
}

// Foreign pages are whole pages, so a run of blocks can be cut short only at a page boundary.
bool CHUNKS::run_end(U32 pos) const {
  return pos % unit_ == 0 && host_.foreign_page(page_of(pos), page_of(pos)) != 0;
}

// The shared first test of a handle, which points kData bytes behind the head word. Alignment, top
// and foreign page are tested before the head is read, and the end is summed in 64 bits so that a
// huge size cannot wrap. Foot, links and foreign pages further on are left to the callers; b is
// set only on success.
bool CHUNKS::block_head(U32 handle, bool used, BLOCK* b) {
  if (handle < kData || handle % kAlign != 0) return false;
  U32 pos = handle - kData;
  U32 top = host_.heap_top();
  if (pos >= top || host_.foreign_page(page_of(pos), page_of(pos)) != 0) return false;
  U32 w = get32(pos);
  U32 size = w & ~kFlags;
  if (((w & kUsed) != 0) != used || size < kMinBlock || static_cast<uint64_t>(pos) + size > top)
    return false;
  b->pos = pos;
  b->size = size;
  b->head = w;
  return true;
}

// Deliberately shallow: linked_right uses it on list neighbours, where free_block would check
// their neighbours in turn and so walk the whole list.
bool CHUNKS::plausible_free(U32 handle, BLOCK* b) { return block_head(handle, false, b); }

bool CHUNKS::used_block(U32 handle, BLOCK* b) {
  BLOCK u;
  if (!block_head(handle, true, &u)) return false;
  if (get16(u.pos + kTag) != tag_of(u.pos) || get16(u.pos + kLength) + kData > u.size) return false;
  if (spans_foreign(u.pos, u.size)) return false;
  BLOCK p;
  if (!pending_.empty() && pending_at(u.pos, &p)) return false;
  *b = u;
  return true;
}

bool CHUNKS::pending_at(U32 pos, BLOCK* b) const {
  uint64_t k = 0;
  if (!pending_.lower_bound(pending_key(pos, 0), &k) || static_cast<U32>(k >> 32) != pos) return false;
  b->pos = pos;
  b->size = static_cast<U32>(k);
  b->head = b->size | kUsed | kPrevUsed;
  return true;
}

bool CHUNKS::pending_before(U32 end, BLOCK* b) const {
  uint64_t k = 0;
  if (!pending_.below(pending_key(end, 0), &k)) return false;
  U32 pos = static_cast<U32>(k >> 32), size = static_cast<U32>(k);
  if (static_cast<uint64_t>(pos) + size != end) return false;
  b->pos = pos;
  b->size = size;
  b->head = size | kUsed | kPrevUsed;
  return true;
}

bool CHUNKS::pending_right(const BLOCK& b) {
  // A pending block lies between used blocks, so its head word still says
  // that the block in front is used.
  return static_cast<uint64_t>(b.pos) + b.size <= host_.heap_top() && !spans_foreign(b.pos, b.size) &&
         get32(b.pos + kHead) == b.head && get16(b.pos + kTag) == tag_of(b.pos);
}

// Both neighbours must point back at b, and a block without a predecessor must be the head of the
// list its size belongs to. This is what lets unlink write through the links unchecked. Only for
// blocks of at least kMinBlock; smaller ones have no links.
bool CHUNKS::linked_right(const BLOCK& b) {
  U32 handle = b.pos + kData;
  U32 next = get32(b.pos + kNext);
  U32 prev = get32(b.pos + kPrev);
  BLOCK other;
  if (prev == 0) {
    if (host_.list_head(list_of(b.size)) != handle) return false;
  } else if (prev == handle || !plausible_free(prev, &other) ||
             get32(other.pos + kNext) != handle) {
    return false;
  }
  if (next != 0 && (next == handle || !plausible_free(next, &other) ||
                    get32(other.pos + kPrev) != handle))
    return false;
  return true;
}

bool CHUNKS::free_block(U32 pos, BLOCK* b) {
  U32 top = host_.heap_top();
  if (pos % kAlign != 0 || pos >= top || host_.foreign_page(page_of(pos), page_of(pos)) != 0)
    return false;
  U32 w = get32(pos);
  U32 size = w & ~kFlags;
  if ((w & kUsed) != 0 || size < kAlign || static_cast<uint64_t>(pos) + size > top) return false;
  if (spans_foreign(pos, size) || get32(pos + size - 4) != size) return false;
  b->pos = pos;
  b->size = size;
  b->head = w;
  return size < kMinBlock || is_held(pos, size) || linked_right(*b);
}

// Must hold before insert puts a block on the list, because insert writes into the old head. An
// empty list passes.
bool CHUNKS::head_right(U32 list) {
  U32 h = host_.list_head(list);
  if (h == 0) return true;
  BLOCK b;
  return plausible_free(h, &b) && get32(b.pos + kPrev) == 0 && list_of(b.size) == list &&
         get32(b.pos + b.size - 4) == b.size;
}

bool CHUNKS::next_of(U32 end, BLOCK* next, bool* exists) {
  *exists = false;
  U32 top = host_.heap_top();
  // At the top or at a foreign page there is no next block, which is fine; an end beyond the top
  // is damage.
  if (end >= top || run_end(end)) return end <= top;
  U32 w = get32(end);
  U32 size = w & ~kFlags;
  if (size < kAlign || static_cast<uint64_t>(end) + size > top) return false;
  next->pos = end;
  next->size = size;
  next->head = w;
  *exists = true;
  return true;
}

// Does nothing before the map exists, since next_list builds it from the current heads. List 70 is
// bit 6 of word 1.
void CHUNKS::mark(U32 list, bool nonempty) {
  if (!map_built_) return;
  uint64_t bit = uint64_t{1} << (list % 64);
  if (nonempty)
    nonempty_[list / 64] |= bit;
  else
    nonempty_[list / 64] &= ~bit;
}

// Heads are changed only through here, which keeps the map in step with the host's lists.
void CHUNKS::set_head(U32 list, U32 handle) {
  host_.set_list_head(list, handle);
  mark(list, handle != 0);
}

// Gives the first non-empty small list from `from` on, or lists_ when there is none. Starting at
// 70 it shifts word 1 right by 6; if the result is binary 100, two more steps give list 72. An
// empty word is skipped at once, on to 128.
U32 CHUNKS::next_list(U32 from) {
  if (!map_built_) {
    nonempty_.assign(lists_ / 64 + 1, 0);
    // Set before the loop, because mark ignores calls while it is false.
    map_built_ = true;
    for (U32 i = 0; i <= lists_; ++i) mark(i, host_.list_head(i) != 0);
  }
  for (U32 i = from; i < lists_;) {
    uint64_t w = nonempty_[i / 64] >> (i % 64);
    if (w != 0) {
      while ((w & 1) == 0) {
        w >>= 1;
        ++i;
      }
      // The large list has a bit in the map too, so the search can stop on it; that counts as none
      // found.
      return i < lists_ ? i : lists_;
    }
    i = (i / 64 + 1) * 64;
  }
  return lists_;
}

void CHUNKS::unlink(const BLOCK& b) {
  if (held_.erase(HELD_BLOCKS::key(b.size, b.pos))) {
    if (!pending_.empty()) pending_.erase(pending_key(b.pos, b.size));
    return;
  }
  U32 next = get32(b.pos + kNext);
  U32 prev = get32(b.pos + kPrev);
  if (prev != 0)
    put32(prev - kData + kNext, next);
  else
    set_head(list_of(b.size), next);
  if (next != 0) put32(next - kData + kPrev, prev);
}

void CHUNKS::insert(U32 pos, U32 size, U32 flags, bool hold) {
  put32(pos + kHead, size | flags);
  put32(pos + size - 4, size);
  if (size < kMinBlock) return;
  if (hold) {
    held_.insert(HELD_BLOCKS::key(size, pos));
    return;
  }
  U32 list = list_of(size);
  U32 h = host_.list_head(list);
  put32(pos + kNext, h);
  put32(pos + kPrev, 0);
  if (h != 0) put32(h - kData + kPrev, pos + kData);
  set_head(list, pos + kData);
}

// Used blocks get no foot, so the word in front of a block may be read as one only when its
// kPrevUsed is clear.
void CHUNKS::put_used(U32 pos, U32 size, U32 flags, U32 n) {
  put32(pos + kHead, size | kUsed | flags);
  put16(pos + kLength, static_cast<U16>(n));
  put16(pos + kTag, tag_of(pos));
}

void CHUNKS::zero_bytes(U32 pos, U32 n) {
  while (n > 0) {
    U32 off = pos % unit_;
    U32 k = pMin(n, unit_ - off);
    std::memset(byte_at(pos, true), 0, k);
    pos += k;
    n -= k;
  }
}

void CHUNKS::read_bytes(U32 pos, void* out, U32 n) {
  char* o = static_cast<char*>(out);
  while (n > 0) {
    U32 off = pos % unit_;
    U32 k = pMin(n, unit_ - off);
    std::memcpy(o, byte_at(pos, false), k);
    pos += k;
    o += k;
    n -= k;
  }
}

void CHUNKS::write_bytes(U32 pos, const void* in, U32 n) {
  const char* i = static_cast<const char*>(in);
  while (n > 0) {
    U32 off = pos % unit_;
    U32 k = pMin(n, unit_ - off);
    std::memcpy(byte_at(pos, true), i, k);
    pos += k;
    i += k;
    n -= k;
  }
}

// Goes through a buffer of its own, so source and target pages are never needed together. It
// copies forward and is meant for separate blocks, as in move.
void CHUNKS::copy_bytes(U32 from, U32 to, U32 n) {
  char buf[512];
  while (n > 0) {
    U32 k = pMin(n, static_cast<U32>(sizeof buf));
    read_bytes(from, buf, k);
    write_bytes(to, buf, k);
    from += k;
    to += k;
    n -= k;
  }
}

VZ_RESULT CHUNKS::plan_free(U32 pos, U32 size, U32 head, bool whole, FREEING* f) {
  f->own = pos;
  f->start = pos;
  f->flags = head & kPrevUsed;
  if ((head & kPrevUsed) == 0) {
    if (pos < kAlign) return VZ_RESULT::kDamaged;
    U32 foot = get32(pos - 4);
    if (foot < kAlign || foot > pos || foot % kAlign != 0) return VZ_RESULT::kDamaged;
    if (!free_block(pos - foot, &f->prev) || f->prev.size != foot) return VZ_RESULT::kDamaged;
    f->merge_prev = true;
  } else if (!pending_.empty() && pending_before(pos, &f->prev)) {
    if (!pending_right(f->prev)) return VZ_RESULT::kDamaged;
    f->merge_prev = true;
  }
  if (f->merge_prev) {
    f->start = f->prev.pos;
    f->flags = f->prev.head & kPrevUsed;
  }
  U32 end = pos + size;
  bool exists = false;
  if (!next_of(end, &f->next, &exists)) return VZ_RESULT::kDamaged;
  if (exists && (f->next.head & kUsed) == 0) {
    if (!free_block(end, &f->next)) return VZ_RESULT::kDamaged;
    f->merge_next = true;
    end += f->next.size;
  } else if (exists && !pending_.empty() && pending_at(end, &f->next)) {
    if (!pending_right(f->next)) return VZ_RESULT::kDamaged;
    f->merge_next = true;
    f->next_pending = true;
    end += f->next.size;
    // The block behind the pending one took it for used.
    if (!next_of(end, &f->after, &f->clear_after)) return VZ_RESULT::kDamaged;
    if (f->clear_after && (f->after.head & kUsed) == 0) return VZ_RESULT::kDamaged;
  }
  f->clear_next = exists && !f->merge_next;
  f->size = end - f->start;
  f->to_top = end == host_.heap_top();
  size_t leaving = (f->merge_prev && is_held(f->prev.pos, f->prev.size) ? 1 : 0) +
                   (f->merge_next && is_held(f->next.pos, f->next.size) ? 1 : 0);
  f->hold = can_hold(leaving);
  // A used block between used ones needs no write to be free in memory.
  f->pend = whole && f->hold && !f->merge_prev && !f->merge_next && !f->to_top && f->size >= kMinBlock;
  if (!f->to_top && f->size >= kMinBlock && !f->hold && !head_right(list_of(f->size)))
    return VZ_RESULT::kDamaged;
  return VZ_RESULT::kOk;
}

void CHUNKS::commit_free(const FREEING& f) {
  if (f.pend) {
    held_.insert(HELD_BLOCKS::key(f.size, f.start));
    pending_.insert(pending_key(f.start, f.size));
    return;
  }
  if (f.merge_prev && f.prev.size >= kMinBlock) unlink(f.prev);
  if (f.merge_next && f.next.size >= kMinBlock) unlink(f.next);
  // A block that joins the one in front keeps no head word of its own: its
  // old handle must not pass for a live chunk's (nor a pending block's
  // that joins the one in front).
  if (f.merge_prev) put32(f.own + kHead, 0);
  if (f.next_pending) put32(f.next.pos + kHead, 0);
  if (f.to_top) {
    host_.set_heap_top(f.start);
    return;
  }
  insert(f.start, f.size, f.flags, f.hold);
  if (f.clear_next) put32(f.next.pos, f.next.head & ~kPrevUsed);
  if (f.clear_after) put32(f.after.pos, f.after.head & ~kPrevUsed);
}

VZ_RESULT CHUNKS::settle() {
  if (held_.empty()) return VZ_RESULT::kOk;
  if (!sane(BUF_CLASS_CHANGE)) return VZ_RESULT::kDamaged;
  // Each list's held blocks are chained in front of its old head. held_ is
  // ordered by size, so the blocks of one list follow each other.
  struct LINK {
    U32 pos, size, next, prev;
    bool pend;
  };
  std::vector<LINK> links;
  links.reserve(held_.size());
  struct HEAD {
    U32 list, first, last;
  };
  std::vector<HEAD> heads;
  bool heads_right = true;
  held_.each([&](uint64_t k) {
    U32 size = HELD_BLOCKS::size_of(k), pos = HELD_BLOCKS::pos_of(k);
    U32 list = list_of(size);
    if (heads.empty() || heads.back().list != list) {
      if (!head_right(list)) heads_right = false;
      heads.push_back({list, pos + kData, 0});
    } else {
      links.back().next = pos + kData;
    }
    U32 prev = heads.back().last;
    bool pend = !pending_.empty() && pending_.contains(pending_key(pos, size));
    links.push_back({pos, size, host_.list_head(list), prev, pend});
    heads.back().last = pos + kData;
  });
  if (!heads_right) return VZ_RESULT::kDamaged;
  // Both passes go through the blocks in file order, so each page is
  // visited once per pass; the first checks, the second links.
  std::sort(links.begin(), links.end(), [](const LINK& a, const LINK& b) { return a.pos < b.pos; });
  // A pending block gets its free head word and foot first, and the used
  // block behind it learns that the one in front is free.
  std::vector<BLOCK> after(links.size());
  for (size_t i = 0; i < links.size(); ++i) {
    const LINK& l = links[i];
    if (l.pend) {
      BLOCK b{l.pos, l.size, l.size | kUsed | kPrevUsed};
      bool exists = false;
      if (!pending_right(b) || !next_of(l.pos + l.size, &after[i], &exists) ||
          (exists && (after[i].head & kUsed) == 0))
        return VZ_RESULT::kDamaged;
      if (!exists) after[i].pos = 0;
      continue;
    }
    U32 w = get32(l.pos + kHead);
    if ((w & ~kFlags) != l.size || (w & kUsed) != 0 || get32(l.pos + l.size - 4) != l.size)
      return VZ_RESULT::kDamaged;
  }
  for (size_t i = 0; i < links.size(); ++i) {
    const LINK& l = links[i];
    if (!l.pend) continue;
    put32(l.pos + kHead, l.size | kPrevUsed);
    put32(l.pos + l.size - 4, l.size);
    if (after[i].pos != 0) put32(after[i].pos, after[i].head & ~kPrevUsed);
  }
  pending_.clear();
  for (const LINK& l : links) {
    put32(l.pos + kNext, l.next);
    put32(l.pos + kPrev, l.prev);
  }
  for (const HEAD& h : heads) {
    U32 old = host_.list_head(h.list);
    if (old != 0) put32(old - kData + kPrev, h.last);
    set_head(h.list, h.first);
  }
  held_.clear();
  return VZ_RESULT::kOk;
}

VZ_RESULT CHUNKS::take(const BLOCK& f, bool pend, U32 s, U32 n, U32 zero, U32* handle) {
  U32 rest = f.size - s;
  BLOCK after;
  bool exists = false;
  bool hold = can_hold(is_held(f.pos, f.size) ? 1 : 0);
  if (rest >= kMinBlock) {
    if (!hold && !head_right(list_of(rest))) return VZ_RESULT::kDamaged;
    // Behind a pending block the used flag is set: the rest clears it.
    if (pend && !next_of(f.pos + f.size, &after, &exists)) return VZ_RESULT::kDamaged;
  } else {
    s = f.size;
    if (!pend && !next_of(f.pos + f.size, &after, &exists)) return VZ_RESULT::kDamaged;
  }
  unlink(f);
  put_used(f.pos, s, f.head & kPrevUsed, n);
  if (rest >= kMinBlock) {
    insert(f.pos + s, rest, kPrevUsed, hold);
    if (pend && exists) put32(after.pos, after.head & ~kPrevUsed);
  } else if (exists) {
    put32(after.pos, after.head | kPrevUsed);
  }
  zero_bytes(f.pos + kData, zero);
  *handle = f.pos + kData;
  return VZ_RESULT::kOk;
}

VZ_RESULT CHUNKS::grow_top(U32 end, U32 s, U32* at) {
  // The block goes at `end`, or behind the foreign pages in its way; the
  // room in front of each such page becomes a free block.
  U32 gaps[8][2];
  int ngaps = 0;
  U32 pos = end;
  for (;;) {
    uint64_t stop = static_cast<uint64_t>(pos) + s;
    if (stop > kPositionLimit || base_ + (stop - 1) / unit_ < base_) return VZ_RESULT::kFull;
    U32 f = host_.foreign_page(page_of(pos), page_of(static_cast<U32>(stop - 1)));
    if (f == 0) break;
    if (ngaps == 8) return VZ_RESULT::kFull;  // the host keeps its pages apart; never met
    uint64_t fstart = static_cast<uint64_t>(f - base_) * unit_;
    if (fstart > pos) {
      gaps[ngaps][0] = pos;
      gaps[ngaps][1] = static_cast<U32>(fstart - pos);
      if (gaps[ngaps][1] >= kMinBlock && !head_right(list_of(gaps[ngaps][1]))) return VZ_RESULT::kDamaged;
      ++ngaps;
    }
    if (fstart + unit_ > kPositionLimit) return VZ_RESULT::kFull;
    pos = static_cast<U32>(fstart + unit_);
  }
  for (int i = 0; i < ngaps; ++i) insert(gaps[i][0], gaps[i][1], kPrevUsed, false);
  U32 last = page_of(pos + s - 1);
  while (file_.page_count() < last) file_.append_page();
  forget_page();
  *at = pos;
  return VZ_RESULT::kOk;
}

VZ_RESULT CHUNKS::alloc(U32 n, U32 zero, U32* handle) {
  if (unit_ < kMinBlock) return VZ_RESULT::kFull;  // pages too small for any block
  if (!sane(BUF_CLASS_CHANGE)) return VZ_RESULT::kDamaged;
  U32 s = block_for(n);
  BLOCK b;
  // The best fitting held block costs no list neighbour's page; a listed
  // block is taken instead only when its size class fits better.
  uint64_t fit = 0;
  bool has_fit = held_.lower_bound(HELD_BLOCKS::key(s, 0), &fit);
  U32 fit_size = HELD_BLOCKS::size_of(fit);
  U32 held_list = has_fit ? list_of(fit_size) : lists_ + 1;
  U32 first = shift_ >= 32 ? 0 : n >> shift_;
  if (first > lists_) first = lists_;
  if (first < lists_ && first < held_list) {
    U32 h = host_.list_head(first);
    if (h != 0) {
      if (!head_right(first) || !free_block(h - kData, &b)) return VZ_RESULT::kDamaged;
      if (b.size >= s) return take(b, false, s, n, zero, handle);
    }
    U32 i = next_list(first + 1);
    if (i < lists_ && i < held_list) {
      if (!head_right(i) || !free_block(host_.list_head(i) - kData, &b)) return VZ_RESULT::kDamaged;
      return take(b, false, s, n, zero, handle);
    }
  }
  if (has_fit) {
    U32 at = HELD_BLOCKS::pos_of(fit);
    if (!pending_.empty() && pending_at(at, &b)) {
      if (b.size != fit_size || !pending_right(b)) return VZ_RESULT::kDamaged;
      return take(b, true, s, n, zero, handle);
    }
    if (!free_block(at, &b) || b.size != fit_size) return VZ_RESULT::kDamaged;
    return take(b, false, s, n, zero, handle);
  }
  U32 h = host_.list_head(lists_);
  if (h != 0 && !head_right(lists_)) return VZ_RESULT::kDamaged;
  for (int tries = 0; h != 0 && tries < kLargeTries; ++tries) {
    if (!free_block(h - kData, &b)) return VZ_RESULT::kDamaged;
    if (b.size >= s) return take(b, false, s, n, zero, handle);
    h = get32(b.pos + kNext);
  }
  if (base_ == 0) {
    base_ = host_.start_heap();
    forget_page();
  }
  U32 at = 0;
  VZ_RESULT r = grow_top(host_.heap_top(), s, &at);
  if (r != VZ_RESULT::kOk) return r;
  put_used(at, s, kPrevUsed, n);
  host_.set_heap_top(at + s);
  zero_bytes(at + kData, zero);
  *handle = at + kData;
  return VZ_RESULT::kOk;
}

VZ_RESULT CHUNKS::release(U32 handle) {
  BLOCK b;
  if (!sane(BUF_CLASS_CHANGE)) return VZ_RESULT::kDamaged;
  if (!used_block(handle, &b)) return VZ_RESULT::kBadArgument;
  FREEING f;
  VZ_RESULT r = plan_free(b.pos, b.size, b.head, true, &f);
  if (r == VZ_RESULT::kOk) commit_free(f);
  return r;
}

VZ_RESULT CHUNKS::length(U32 handle, U32* len) {
  BLOCK b;
  if (!sane(BUF_CLASS_READ)) return VZ_RESULT::kDamaged;
  if (!used_block(handle, &b)) return VZ_RESULT::kBadArgument;
  *len = get16(b.pos + kLength);
  return VZ_RESULT::kOk;
}

VZ_RESULT CHUNKS::read(U32 handle, void* buf, U32 cap, U32* len) {
  VZ_RESULT r = length(handle, len);
  if (r != VZ_RESULT::kOk) return r;
  read_bytes(handle, buf, pMin(*len, cap));
  return VZ_RESULT::kOk;
}

VZ_RESULT CHUNKS::write(U32 handle, U32 at, const void* data, U32 n) {
  U32 len = 0;
  VZ_RESULT r = length(handle, &len);
  if (r != VZ_RESULT::kOk) return r;
  if (static_cast<uint64_t>(at) + n > len) return VZ_RESULT::kBadArgument;
  write_bytes(handle + at, data, n);
  return VZ_RESULT::kOk;
}

VZ_RESULT CHUNKS::resize(U32 handle, U32 n, int shrink, bool keep, U32* out) {
  BLOCK b;
  if (!sane(BUF_CLASS_CHANGE)) return VZ_RESULT::kDamaged;
  if (!used_block(handle, &b)) return VZ_RESULT::kBadArgument;
  // Without keep the bytes need neither copying nor zeroing: as if the
  // chunk were n bytes long already, or empty when it moves.
  U32 old = keep ? get16(b.pos + kLength) : n;
  U32 s = block_for(n);
  U32 flags = b.head & kPrevUsed;
  *out = handle;
  if (s <= b.size) {
    U32 rest = b.size - s;
    if (rest >= kMinBlock && shrink == kSplitShrunk) {
      // A held block of nearly the new size takes the chunk: it fills a
      // hole, and the whole old block goes back to join its neighbours,
      // where a cut would leave a small hole beside the chunk.
      uint64_t fit = 0;
      U32 fit_size = held_.lower_bound(HELD_BLOCKS::key(s, 0), &fit) ? HELD_BLOCKS::size_of(fit) : 0;
      if (fit_size != 0 && fit_size <= s + kMoveSlack && fit_size < b.size)
        return move(b, n, keep ? old : 0, keep, out);
    }
    if (rest >= kAlign && shrink == kSplitShrunk) {
      FREEING f;
      VZ_RESULT r = plan_free(b.pos + s, rest, kPrevUsed, false, &f);
      if (r != VZ_RESULT::kOk) return r;
      put_used(b.pos, s, flags, n);
      commit_free(f);
    } else {
      put16(b.pos + kLength, static_cast<U16>(n));
    }
    if (n > old) zero_bytes(handle + old, n - old);
    return VZ_RESULT::kOk;
  }
  U32 end = b.pos + b.size;
  if (end == host_.heap_top()) {
    // The block is the last one: the heap grows under it if nothing
    // foreign is in the way.
    uint64_t stop = static_cast<uint64_t>(b.pos) + s;
    if (stop <= kPositionLimit &&
        host_.foreign_page(page_of(end), page_of(static_cast<U32>(stop - 1))) == 0) {
      U32 last = page_of(static_cast<U32>(stop - 1));
      while (file_.page_count() < last) file_.append_page();
      forget_page();
      put_used(b.pos, s, flags, n);
      host_.set_heap_top(static_cast<U32>(stop));
      zero_bytes(handle + old, n - old);
      return VZ_RESULT::kOk;
    }
  }
  BLOCK next;
  bool exists = false, pend = false;
  if (!next_of(end, &next, &exists)) return VZ_RESULT::kDamaged;
  if (exists && (next.head & kUsed) == 0) {
    if (!free_block(end, &next)) return VZ_RESULT::kDamaged;
  } else if (exists && !pending_.empty() && pending_at(end, &next)) {
    if (!pending_right(next)) return VZ_RESULT::kDamaged;
    pend = true;
  } else {
    exists = false;  // used: no room behind
  }
  if (exists && b.size + next.size >= s && next.size >= kMinBlock) {
    // Join the free neighbour and give back what is left of it. Behind a
    // pending neighbour the used flag is set already: a rest clears it.
    U32 total = b.size + next.size;
    U32 rest = total - s;
    BLOCK after;
    bool after_exists = false;
    bool hold = can_hold(is_held(next.pos, next.size) ? 1 : 0);
    if (rest >= kMinBlock) {
      if (!hold && !head_right(list_of(rest))) return VZ_RESULT::kDamaged;
      if (pend && !next_of(b.pos + total, &after, &after_exists)) return VZ_RESULT::kDamaged;
    } else if (!pend && !next_of(b.pos + total, &after, &after_exists)) {
      return VZ_RESULT::kDamaged;
    }
    unlink(next);
    // Its handle must not pass for a live chunk's.
    if (pend) put32(next.pos + kHead, 0);
    if (rest >= kMinBlock) {
      put_used(b.pos, s, flags, n);
      insert(b.pos + s, rest, kPrevUsed, hold);
      if (after_exists) put32(after.pos, after.head & ~kPrevUsed);
    } else {
      put_used(b.pos, total, flags, n);
      if (after_exists) put32(after.pos, after.head | kPrevUsed);
    }
    zero_bytes(handle + old, n - old);
    return VZ_RESULT::kOk;
  }
  return move(b, n, keep ? old : 0, keep, out);
}

VZ_RESULT CHUNKS::store(U32 handle, const void* data, U32 n, int shrink, U32* out) {
  VZ_RESULT r = handle == 0 ? alloc(n, 0, out) : resize(handle, n, shrink, false, out);
  // The block was placed for n bytes a moment ago: no need to look it up.
  if (r == VZ_RESULT::kOk) write_bytes(*out, data, n);
  return r;
}

VZ_RESULT CHUNKS::move(const BLOCK& b, U32 n, U32 old, bool keep, U32* out) {
  U32 h = 0;
  VZ_RESULT r = alloc(n, 0, &h);
  if (r != VZ_RESULT::kOk) return r;
  U32 kept = pMin(old, n);
  copy_bytes(b.pos + kData, h, kept);
  if (keep) zero_bytes(h + kept, n - kept);
  // The allocation may have changed the old block's neighbours: plan again.
  BLOCK again;
  FREEING f;
  if (!used_block(b.pos + kData, &again) ||
      plan_free(again.pos, again.size, again.head, true, &f) != VZ_RESULT::kOk) {
    // The new block was placed a moment ago; the damage is what the move
    // reports, whatever its release answers.
    static_cast<void>(release(h));
    return VZ_RESULT::kDamaged;
  }
  commit_free(f);
  *out = h;
  return VZ_RESULT::kOk;
}
