// DPAGES: byte operations on a run kept in data pages.
#include "vzdpage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "vzendian.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::DPAGE_INDEX;
using vz_detail::DPAGES;
using vz_detail::VZ_RESULT;

using namespace dpage_fmt;

namespace {

// A source of bytes made of pieces one after the other (the page's bytes
// before the point, the new data, the bytes it displaces), copied out in
// order.
struct PIECES {
  static const int kCount = 3;
  const unsigned char* from[kCount];
  U32 len[kCount];
  int piece;  // the piece handed out next
  U32 at;     // bytes of it handed out so far

  void take(unsigned char* to, U32 n) {
    while (n > 0) {
      while (at == len[piece]) ++piece, at = 0;
      U32 k = std::min(len[piece] - at, n);
      std::memcpy(to, from[piece] + at, k);
      to += k;
      at += k;
      n -= k;
    }
  }
};

// Empty pages given back at least: fewer are not worth a walk of the index.
const U32 kGiveBackLeast = 16;

}  // namespace

DPAGES::DPAGES()
    : file_(nullptr), index_(nullptr), capacity_(0), first_(0), last_(0), next_free_(0), freed_(0), chain_known_(false) {}

void DPAGES::attach(PAGE* file, DPAGE_INDEX* index, U16 capacity, U32 first, U32 last, U32 next_free) {
  file_ = file;
  index_ = index;
  capacity_ = capacity;
  first_ = first;
  last_ = last;
  next_free_ = next_free;
  freed_ = 0;
  freed_pages_.clear();
  chain_known_ = file->first_empty_page() == 0 && file->empty_page_count() == 0;
}

void DPAGES::detach() {
  file_ = nullptr;
  index_ = nullptr;
  capacity_ = 0;
  first_ = 0;
  last_ = 0;
  next_free_ = 0;
  freed_ = 0;
  freed_pages_.clear();
  chain_known_ = false;
}

int vz_detail::run_outcome(PAGE& owner, VZ_RESULT r, const RUN_NUMBERS& numbers) {
  switch (r) {
    case VZ_RESULT::kOk: return TRUE;
    case VZ_RESULT::kBadArgument: owner.set_error(numbers.position); return FALSE;
    case VZ_RESULT::kReadOnly: owner.set_error(numbers.read_only); return FALSE;
    case VZ_RESULT::kReported: return FALSE;
    default: owner.report_error(numbers.damaged); return FALSE;
  }
}

VZ_RESULT DPAGES::writable() const {
  if (!file_ || !file_->is_open() || file_->read_only()) return VZ_RESULT::kReadOnly;
  if (last_ == 0 || first_ == 0) return VZ_RESULT::kDamaged;
  return VZ_RESULT::kOk;
}

// The page's bytes in the buffer; change: located as changed. Null for a
// page number outside the file.
unsigned char* DPAGES::page_mem(U32 page, int change, bool in_run) {
  if (page == 0 || page > file_->page_count()) return nullptr;
  char* p = in_run && !change ? file_->locate_in_run(page, file_->page_count(), BUF_CLASS_READ, 0)
                              : file_->locate_page(page, change ? BUF_CLASS_CHANGE : BUF_CLASS_READ,
                                                   change ? BUF_CHANGED : 0);
  return static_cast<unsigned char*>(static_cast<void*>(p));
}

// The page holding position pos (1 <= pos <= size): its key (the position
// of its first byte), number and byte count, checked against each other,
// and the index entry after it.
bool DPAGES::locate(U32 pos, PLACE& at, bool in_run) {
  S32 p = 0;
  if (!index_->find_pos(pos, &at.key, &p, &at.next_key, &at.next_page)) return false;
  const unsigned char* m = p > 0 ? page_mem(static_cast<U32>(p), 0, in_run) : nullptr;
  if (!m) return false;
  at.page = static_cast<U32>(p);
  at.used = load_u16(m + kUsed);
  return at.used <= capacity_ && pos - at.key < at.used;
}

bool DPAGES::link(U32 page, int field, U32 to) {
  unsigned char* m = page_mem(page, 1);
  if (!m) return false;
  store_u32(m + field, to);
  return true;
}

bool DPAGES::neighbours(U32 page, U32& prev, U32& next) {
  const unsigned char* m = page_mem(page, 0);
  if (!m) return false;
  prev = load_u32(m + kPrev);
  next = load_u32(m + kNext);
  return true;
}

// Checks that a located page sits where the chain and the index put it:
// the next page links back to it, it is first or last exactly when the run
// says so, and the index's next key (no other key falls inside the page)
// is the next page's, right behind it. Sets its neighbours. The page
// before it is not read: no change relinks it but a removal of whole
// pages, which checks the pages from the one before the range on, each
// through its predecessor's check.
bool DPAGES::check_place(const PLACE& at, U32& prev, U32& next) {
  if (!neighbours(at.page, prev, next)) return false;
  if ((prev == 0) != (at.page == first_) || (next == 0) != (at.page == last_)) return false;
  const U32 behind = at.key + at.used;
  if (next == 0) return at.next_key == 0 && behind == next_free_;
  const unsigned char* nm = page_mem(next, 0);
  if (!nm || load_u32(nm + kPrev) != at.page) return false;
  U16 next_used = load_u16(nm + kUsed);
  if (next_used == 0 || next_used > capacity_) return false;
  return at.next_key == behind && at.next_page == static_cast<S32>(next);
}

// Whether the index finds key -> page as the last key not above pos.
bool DPAGES::index_at(U32 pos, U32 key, U32 page) {
  U32 found = 0, next_key = 0;
  S32 found_page = 0, next_page = 0;
  return index_->find_pos(pos, &found, &found_page, &next_key, &next_page) && found == key &&
         found_page == static_cast<S32>(page);
}

// Takes a page out of the chain of data pages.
bool DPAGES::unlink_page(U32 page) {
  U32 prev, next;
  if (!neighbours(page, prev, next)) return false;
  if ((prev == 0) != (page == first_) || (next == 0) != (page == last_)) return false;
  if (prev == 0)
    first_ = next;
  else if (!link(prev, kNext, next))
    return false;
  if (next == 0)
    last_ = prev;
  else if (!link(next, kPrev, prev))
    return false;
  return true;
}

U32 DPAGES::new_page() {
  if (!file_->first_empty_page()) return file_->append_page();
  U32 page = file_->take_empty_page();
  if (!freed_pages_.empty() && freed_pages_.back() == page)
    freed_pages_.pop_back();
  else
    chain_known_ = false;
  return page;
}

void DPAGES::free_page(U32 page) {
  file_->free_page(page);
  ++freed_;
  freed_pages_.push_back(page);
}

VZ_RESULT DPAGES::make_first_page() {
  U32 page = new_page();
  unsigned char* m = page_mem(page, 1);
  if (!m) return VZ_RESULT::kDamaged;
  std::memset(m, 0, kHeader);
  first_ = page;
  last_ = page;
  if (next_free_ == 0) next_free_ = 1;
  return index_->insert_pos(1, static_cast<S32>(page)) ? VZ_RESULT::kOk : VZ_RESULT::kReported;
}

VZ_RESULT DPAGES::read_bytes(U32 pos, void* buf, U32 n, U32& done) {
  done = 0;
  if (!file_) return VZ_RESULT::kOk;
  if (pos == 0) return VZ_RESULT::kBadArgument;
  if (pos > size()) return VZ_RESULT::kOk;
  n = std::min(n, size() - pos + 1);
  unsigned char* to = static_cast<unsigned char*>(buf);
  while (done < n) {
    PLACE at;
    if (!locate(pos + done, at, true)) return VZ_RESULT::kDamaged;
    U32 off = pos + done - at.key;
    U32 k = std::min(static_cast<U32>(at.used - off), n - done);
    std::memcpy(to + done, page_mem(at.page, 0, true) + kHeader + off, k);
    done += k;
  }
  return VZ_RESULT::kOk;
}

VZ_RESULT DPAGES::write_bytes(U32 pos, const void* data, U32 n) {
  if (VZ_RESULT w = writable(); w != VZ_RESULT::kOk) return w;
  if (pos == 0 || pos > next_free_ || static_cast<uint64_t>(pos) - 1 + n > MAX_SIZE) return VZ_RESULT::kBadArgument;
  const unsigned char* from = static_cast<const unsigned char*>(data);
  U32 over = std::min(n, size() - pos + 1);
  // Every page written over is found before the first byte changes.
  struct PIECE {
    U32 page, off, len;
  };
  std::vector<PIECE> pieces;
  for (U32 done = 0; done < over;) {
    PLACE at;
    if (!locate(pos + done, at)) return VZ_RESULT::kDamaged;
    U32 off = pos + done - at.key;
    U32 k = std::min(static_cast<U32>(at.used - off), over - done);
    pieces.push_back({at.page, off, k});
    done += k;
  }
  if (over < n && !check_append()) return VZ_RESULT::kDamaged;
  for (const PIECE& p : pieces) {
    std::memcpy(page_mem(p.page, 1) + kHeader + p.off, from, p.len);
    from += p.len;
  }
  return over == n ? VZ_RESULT::kOk : append_bytes(from, n - over);
}

// Checks the last data page before bytes are added behind it: a sound
// header, the end of the chain, and no key of the index at or behind the
// next free position.
bool DPAGES::check_append() {
  const unsigned char* m = page_mem(last_, 0);
  if (!m) return false;
  U16 used = load_u16(m + kUsed);
  if (used > capacity_ || used > size() || (used == 0 && size() != 0) || load_u32(m + kNext) != 0)
    return false;
  return index_at(0xFFFFFFFFu, next_free_ - used, last_);
}

VZ_RESULT DPAGES::append_bytes(const void* data, U32 n) {
  if (VZ_RESULT w = writable(); w != VZ_RESULT::kOk) return w;
  if (static_cast<uint64_t>(size()) + n > MAX_SIZE) return VZ_RESULT::kBadArgument;
  if (n == 0) return VZ_RESULT::kOk;
  if (!check_append()) return VZ_RESULT::kDamaged;
  const unsigned char* from = static_cast<const unsigned char*>(data);
  unsigned char* m = page_mem(last_, 0);
  U16 used = load_u16(m + kUsed);
  U32 fill = std::min(static_cast<U32>(capacity_ - used), n);
  if (fill > 0) {
    m = page_mem(last_, 1);
    std::memcpy(m + kHeader + used, from, fill);
    store_u16(m + kUsed, static_cast<U16>(used + fill));
    next_free_ += fill;
  }
  for (U32 done = fill; done < n;) {
    U32 k = std::min(static_cast<U32>(capacity_), n - done);
    U32 page = new_page();
    if (!link(last_, kNext, page)) return VZ_RESULT::kDamaged;
    m = page_mem(page, 1);
    if (!m) return VZ_RESULT::kDamaged;
    store_u32(m + kNext, 0);
    store_u32(m + kPrev, last_);
    store_u16(m + kUsed, static_cast<U16>(k));
    std::memcpy(m + kHeader, from + done, k);
    last_ = page;
    if (!index_->insert_pos(next_free_, static_cast<S32>(page))) return VZ_RESULT::kDamaged;
    next_free_ += k;
    done += k;
  }
  return VZ_RESULT::kOk;
}

VZ_RESULT DPAGES::insert_bytes(U32 pos, const void* data, U32 n) {
  if (VZ_RESULT w = writable(); w != VZ_RESULT::kOk) return w;
  if (pos == 0 || pos > next_free_ || static_cast<uint64_t>(size()) + n > MAX_SIZE) return VZ_RESULT::kBadArgument;
  if (n == 0) return VZ_RESULT::kOk;
  if (pos == next_free_) return append_bytes(data, n);
  const unsigned char* from = static_cast<const unsigned char*>(data);
  PLACE place;
  if (!locate(pos, place)) return VZ_RESULT::kDamaged;
  const U32 key = place.key, page = place.page;
  const U16 used = place.used;
  U32 off = pos - key;
  // An insert that fits changes the page alone (and the keys behind it);
  // one that splits also relinks the page behind it: then the page's place
  // in the chain and the index is checked first.
  U32 before, after;
  if (used + n > capacity_ && !check_place(place, before, after)) return VZ_RESULT::kDamaged;

  // Checked: nothing below is refused by a sound index. Later pages move up
  // by n first: the keys of the pages added below lie between this page's
  // key and the moved ones.
  if (!index_->shift_keys(key, static_cast<S32>(std::min<U32>(n, 0x7FFFFFFFu)))) return VZ_RESULT::kReported;
  if (n > 0x7FFFFFFFu && !index_->shift_keys(key, static_cast<S32>(n - 0x7FFFFFFFu))) return VZ_RESULT::kReported;

  unsigned char* m = page_mem(page, 1);
  if (used + n <= capacity_) {
    std::memmove(m + kHeader + off + n, m + kHeader + off, used - off);
    std::memcpy(m + kHeader + off, from, n);
    store_u16(m + kUsed, static_cast<U16>(used + n));
    next_free_ += n;
    return VZ_RESULT::kOk;
  }

  // Split: the page's bytes with the new data among them are shared out
  // evenly over as few pages as hold them, the page itself first and new
  // pages chained in behind it, so that every one of them keeps room for
  // the next inserts (as in a B-tree) and none starts nearly empty.
  std::vector<unsigned char>& old = scratch_;
  old.assign(m + kHeader, m + kHeader + used);
  PIECES src = {{old.data(), from, old.data() + off}, {off, n, used - off}, 0, 0};
  uint64_t total = static_cast<uint64_t>(used) + n;
  U32 count = static_cast<U32>((total + capacity_ - 1) / capacity_);  // at least 2
  U32 share = static_cast<U32>(total / count), more = static_cast<U32>(total % count);
  auto share_of = [&](U32 i) { return share + (i < more ? 1u : 0u); };  // page i of the split
  src.take(m + kHeader, share_of(0));
  store_u16(m + kUsed, static_cast<U16>(share_of(0)));

  std::vector<U32> pages;
  pages.reserve(count - 1);
  while (pages.size() + 1 < count) pages.push_back(new_page());
  U32 at = key + share_of(0);  // position of the next page's first byte
  U32 prev = page;
  for (size_t i = 0; i < pages.size(); ++i) {
    U32 k = share_of(static_cast<U32>(i) + 1);
    m = page_mem(pages[i], 1);
    if (!m) return VZ_RESULT::kDamaged;
    store_u32(m + kNext, i + 1 < pages.size() ? pages[i + 1] : after);
    store_u32(m + kPrev, prev);
    store_u16(m + kUsed, static_cast<U16>(k));
    src.take(m + kHeader, k);
    if (!index_->insert_pos(at, static_cast<S32>(pages[i]))) return VZ_RESULT::kDamaged;
    at += k;
    prev = pages[i];
  }
  if (!link(page, kNext, pages.front())) return VZ_RESULT::kDamaged;
  if (after == 0)
    last_ = prev;
  else if (!link(after, kPrev, prev))
    return VZ_RESULT::kDamaged;
  next_free_ += n;
  return VZ_RESULT::kOk;
}

VZ_RESULT DPAGES::remove_bytes(U32 pos, U32 n) {
  if (VZ_RESULT w = writable(); w != VZ_RESULT::kOk) return w;
  if (pos == 0 || pos > next_free_) return VZ_RESULT::kBadArgument;
  n = std::min(n, next_free_ - pos);
  if (n == 0) return VZ_RESULT::kOk;
  // Every page the removal and the merge behind it touch is checked first:
  // from the one before the range to the one behind it. Each check has
  // found the next page's key right behind its page; the removal then
  // works on the pages as checked.
  // A removal inside one page that leaves it more than two thirds full
  // changes that page alone (and the keys behind it), as an insert that
  // fits does: it is the only page read and checked, and no join is looked
  // for (the next page would have to be under a third full to join it).
  PLACE at;
  if (!locate(pos, at)) return VZ_RESULT::kDamaged;
  const U32 off = pos - at.key;
  if (off + n <= at.used && (at.used - n) * 3 > capacity_ * 2) {
    if (!index_->shift_keys(at.key, -static_cast<S32>(n))) return VZ_RESULT::kReported;
    unsigned char* m = page_mem(at.page, 1);
    std::memmove(m + kHeader + off, m + kHeader + off + n, at.used - off - n);
    store_u16(m + kUsed, static_cast<U16>(at.used - n));
    next_free_ -= n;
    return VZ_RESULT::kOk;
  }
  const U32 end = std::min(pos + n, next_free_ - 1);
  std::vector<PLACE>& pages = places_;
  pages.resize(1);
  if (off > 0)
    pages[0] = at;
  else if (!locate(pos > 1 ? pos - 1 : 1, pages[0]))
    return VZ_RESULT::kDamaged;
  for (;;) {
    const PLACE& at = pages.back();
    U32 prev, next;
    if (!check_place(at, prev, next)) return VZ_RESULT::kDamaged;
    if (at.key + at.used > end) break;
    PLACE behind;
    if (!locate(at.next_key, behind) || behind.page != next) return VZ_RESULT::kDamaged;
    pages.push_back(behind);
  }
  // The first page cut holds pos; every later one begins at pos once the
  // bytes before it are gone.
  size_t i = pos < pages[0].key + pages[0].used ? 0 : 1;
  while (n > 0) {
    if (i >= pages.size()) return VZ_RESULT::kDamaged;
    const U32 key = i == 0 ? pages[0].key : pos;
    const U32 page = pages[i].page;
    const U16 used = pages[i].used;
    U32 off = pos - key;
    U32 cut = std::min(static_cast<U32>(used - off), n);
    if (cut == used && size() > cut) {
      // The whole page goes; the pages behind move down onto its key.
      if (!unlink_page(page)) return VZ_RESULT::kDamaged;
      if (!index_->remove_pos(key) || !index_->shift_keys(key - 1, -static_cast<S32>(cut)))
        return VZ_RESULT::kReported;
      free_page(page);
    } else {
      unsigned char* m = page_mem(page, 1);
      std::memmove(m + kHeader + off, m + kHeader + off + cut, used - off - cut);
      store_u16(m + kUsed, static_cast<U16>(used - cut));
      if (!index_->shift_keys(key, -static_cast<S32>(cut))) return VZ_RESULT::kReported;
    }
    next_free_ -= cut;
    n -= cut;
    ++i;
  }
  // The page of pos - 1 stays where it was checked.
  const bool joined = pos > 1 ? merge_behind(pages[0].key, pages[0].page) : merge_at(pos);
  return joined ? VZ_RESULT::kOk : VZ_RESULT::kDamaged;
}

// Joins the page holding position pos - 1 (or 1) with the page behind it
// when both fit into one, so removals do not leave runs of small pages.
bool DPAGES::merge_at(U32 pos) {
  if (size() == 0) return true;
  PLACE at;
  return locate(std::min(pos > 1 ? pos - 1 : 1, size()), at) && merge_behind(at.key, at.page);
}

// While removals outrun inserts, and the two pages from page on fill at
// most a fifth more than one (closer to two, the third page would seldom
// take the rest): when the page
// behind them has room for the rest, the bytes of the three are shared
// between the first and the third and the middle one goes, so that pages
// stay about two thirds full under removals. Only the three pages change
// (the third keeps its next link); the middle and the third page and their
// keys are checked first.
bool DPAGES::spread_three(U32 key, U32 page, U16 used) {
  U32 prev, mid, last;
  if (!neighbours(page, prev, mid) || mid == 0 || !neighbours(mid, prev, last) || prev != page) return false;
  if (last == 0) return true;
  const unsigned char* m = page_mem(mid, 0);
  const U16 mid_used = load_u16(m + kUsed);
  m = page_mem(last, 0);
  if (!m || load_u32(m + kPrev) != mid) return false;
  const U16 last_used = load_u16(m + kUsed);
  if (mid_used == 0 || mid_used > capacity_ || last_used == 0 || last_used > capacity_) return false;
  const U32 total = static_cast<U32>(used) + mid_used + last_used;
  if (total > 2u * capacity_) return true;
  const U32 mid_key = key + used;
  U32 found, after;
  S32 found_page, after_page;
  if (!index_->find_pos(mid_key, &found, &found_page, &after, &after_page) || found != mid_key ||
      found_page != static_cast<S32>(mid) || after != mid_key + mid_used || after_page != static_cast<S32>(last))
    return false;

  std::vector<unsigned char>& bytes = scratch_;
  bytes.resize(total);
  std::memcpy(bytes.data(), page_mem(page, 0) + kHeader, used);
  std::memcpy(bytes.data() + used, page_mem(mid, 0) + kHeader, mid_used);
  std::memcpy(bytes.data() + used + mid_used, page_mem(last, 0) + kHeader, last_used);
  const U32 first_share = total - total / 2;
  if (!index_->remove_pos(mid_key) || !index_->move_key(mid_key + mid_used, key + first_share)) return false;
  unsigned char* w = page_mem(page, 1);
  std::memcpy(w + kHeader, bytes.data(), first_share);
  store_u16(w + kUsed, static_cast<U16>(first_share));
  store_u32(w + kNext, last);
  w = page_mem(last, 1);
  std::memcpy(w + kHeader, bytes.data() + first_share, total - first_share);
  store_u16(w + kUsed, static_cast<U16>(total - first_share));
  store_u32(w + kPrev, page);
  free_page(mid);
  return true;
}

// Whether removals outrun inserts: a sixteenth of the file's pages or more
// lie emptied on the chain (inserts take them first). Mixed edits join
// pages as they meet them and leave pages about two thirds full; when
// removals come in a row, sharing three pages between two (a third page
// read, one more page written) keeps them fuller.
bool DPAGES::removals_outrun() const {
  return static_cast<uint64_t>(file_->empty_page_count()) * 16 >= file_->page_count();
}

// merge_at for the page with this key, known to the caller.
bool DPAGES::merge_behind(U32 key, U32 page) {
  if (size() == 0) return true;
  const unsigned char* m = page_mem(page, 0);
  if (!m) return false;
  U16 used = load_u16(m + kUsed);
  U32 next = load_u32(m + kNext);
  if (used > capacity_) return false;
  if (next == 0) return true;
  // The next page follows in the chain; only when the two fit into one is
  // the index asked whether it begins at key + used.
  const unsigned char* nm = page_mem(next, 0);
  if (!nm) return false;
  U16 next_used = load_u16(nm + kUsed);
  if (next_used > capacity_) return false;
  if (used + next_used > capacity_)
    return used + next_used > capacity_ / 5 * 6 || !removals_outrun() || spread_three(key, page, used);
  U32 next_key = key + used;
  if (!index_at(next_key, next_key, next)) return false;
  nm = page_mem(next, 0);
  std::vector<unsigned char>& moved = scratch_;
  moved.assign(nm + kHeader, nm + kHeader + next_used);
  if (!index_->remove_pos(next_key) || !unlink_page(next)) return false;
  free_page(next);
  unsigned char* pm = page_mem(page, 1);
  std::memcpy(pm + kHeader + used, moved.data(), moved.size());
  store_u16(pm + kUsed, static_cast<U16>(used + next_used));
  return true;
}

VZ_RESULT DPAGES::give_back(U32& keep_pages) {
  keep_pages = 0;
  if (!file_ || !file_->is_open() || file_->read_only() || freed_ == 0) return VZ_RESULT::kOk;
  const U32 pages = file_->page_count();
  const U32 empty = file_->empty_page_count();
  if (empty < kGiveBackLeast || static_cast<uint64_t>(empty) * 8 < pages || first_ == 0 || last_ == 0)
    return VZ_RESULT::kOk;
  freed_ = 0;
  typedef DPAGE_INDEX U;
  std::vector<U8> use(static_cast<size_t>(pages) + 1, U::kUnknown);
  if (!index_->mark_pages(use)) return VZ_RESULT::kOk;  // nothing is given back
  // The empty pages leave their chain: known when every one was freed in
  // this open (the chain was empty at the open and only the run took pages
  // from it), else read one after the other; on a doubt they go back in
  // their order and nothing else has changed.
  std::vector<U32> taken;
  bool sound = true;
  if (chain_known_ && freed_pages_.size() == empty && freed_pages_.back() == file_->first_empty_page()) {
    taken.assign(freed_pages_.rbegin(), freed_pages_.rend());
    for (U32 p : taken) {
      if (p == 0 || p > pages || use[p] != U::kUnknown) return VZ_RESULT::kOk;  // the chain stays as it is
      use[p] = U::kEmptyPage;
    }
    file_->clear_empty_chain();
  } else {
    taken.reserve(empty);
    while (sound && taken.size() < empty) {
      U32 p = file_->first_empty_page();
      sound = p != 0 && p <= pages && use[p] == U::kUnknown;
      if (sound) {
        taken.push_back(file_->take_empty_page());
        use[p] = U::kEmptyPage;
      }
    }
    sound = sound && file_->first_empty_page() == 0;
  }
  // From here the chain is empty and taken holds its pages.
  freed_pages_.clear();
  chain_known_ = true;
  const U32 keep = pages - static_cast<U32>(taken.size());
  std::vector<U32> movers, holes;
  for (U32 p = keep + 1; sound && p <= pages; ++p)
    if (use[p] == U::kUnknown)
      sound = false;
    else if (use[p] != U::kEmptyPage)
      movers.push_back(p);
  for (U32 p : taken)
    if (p <= keep) holes.push_back(p);
  std::sort(holes.begin(), holes.end());
  sound = sound && holes.size() == movers.size();
  // A data page that moves must sit in the chain as its neighbours say.
  for (size_t i = 0; sound && i < movers.size(); ++i) {
    const U32 p = movers[i];
    if (use[p] != U::kDataPage) continue;
    U32 prev, next, link;
    sound = neighbours(p, prev, next) && (prev == 0) == (p == first_) && (next == 0) == (p == last_);
    for (U32 side : {prev, next}) {
      if (!sound || side == 0) continue;
      const unsigned char* m = side <= pages && use[side] == U::kDataPage ? page_mem(side, 0) : nullptr;
      link = m ? load_u32(m + (side == prev ? kNext : kPrev)) : 0;
      sound = link == p;
    }
  }
  if (!sound) {
    for (size_t i = taken.size(); i-- > 0;) file_->free_page(taken[i]);
    chain_known_ = false;  // pages behind a chain stopped short stay on it
    return VZ_RESULT::kOk;
  }

  std::vector<U32> to(static_cast<size_t>(pages) + 1, 0);
  std::vector<char> bytes(file_->buffer_page_size());
  for (size_t i = 0; i < movers.size(); ++i) {
    std::memcpy(bytes.data(), file_->locate_page(movers[i], BUF_CLASS_READ, 0), bytes.size());
    std::memcpy(file_->locate_new_page(holes[i], BUF_CLASS_CHANGE, BUF_CHANGED), bytes.data(), bytes.size());
    to[movers[i]] = holes[i];
  }
  if (!index_->move_pages(to)) return VZ_RESULT::kDamaged;
  auto moved = [&](U32 p) { return p != 0 && to[p] != 0 ? to[p] : p; };
  for (U32 p : movers) {
    if (use[p] != U::kDataPage) continue;
    const U32 q = to[p];
    unsigned char* m = page_mem(q, 1);
    const U32 prev = moved(load_u32(m + kPrev)), next = moved(load_u32(m + kNext));
    store_u32(m + kPrev, prev);
    store_u32(m + kNext, next);
    if (prev == 0)
      first_ = q;
    else if (!link(prev, kNext, q))
      return VZ_RESULT::kDamaged;
    if (next == 0)
      last_ = q;
    else if (!link(next, kPrev, q))
      return VZ_RESULT::kDamaged;
  }
  keep_pages = keep;
  return VZ_RESULT::kOk;
}
