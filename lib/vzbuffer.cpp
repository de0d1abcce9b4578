// Page buffer: slot allocation, class lists with least-recently-used order,
// class limits, replacement and page transfers.
//
// A slot is one allocation: the page bytes (page size, rounded up to 8)
// followed by its SLOT control record. Page n lies at file offset
// header size + (n - 1) x page size.
#include "vzbuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vzerr.h"
#include "vzmess.h"
#include "vzos.h"

using vz_detail::VZ_RESULT;

namespace {
// A class list: circular, doubly linked through a sentinel; first = least
// recently used.
struct LINK {
  LINK* prev;
  LINK* next;
};

constexpr U16 kUnlimited = 0xFFFF;  // limit of class 0
constexpr U16 kDefaultPageSize = 2048;
constexpr U16 kDefaultHeaderSize = 2048;
// Read-ahead of a run: pages asked for by its first transfer, and the most
// any transfer asks for (also the share of the slots: an eighth).
constexpr U32 kFirstWindow = 4;
constexpr U32 kMaxWindow = 64;

// Lowest set bit of a byte (entry 0 is never consulted).
constexpr U8 kLowBit[256] = {
    0, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0,
    1, 0, 5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0,
    2, 0, 1, 0, 6, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 4, 0, 1, 0, 2, 0, 1, 0, 3, 0,
    1, 0, 2, 0, 1, 0, 5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 4, 0, 1, 0, 2, 0, 1, 0,
    3, 0, 1, 0, 2, 0, 1, 0, 7, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 4, 0, 1, 0, 2, 0,
    1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 4, 0, 1, 0,
    2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 6, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 4, 0,
    1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};

// The lowest class whose bit is set in a non-zero mask, a byte at a time.
inline int lowest_class(U32 mask) {
  if (mask & 0xFFu) return kLowBit[mask & 0xFFu];
  if (mask & 0xFF00u) return 8 + kLowBit[(mask >> 8) & 0xFFu];
  if (mask & 0xFF0000u) return 16 + kLowBit[(mask >> 16) & 0xFFu];
  return 24 + kLowBit[mask >> 24];
}

inline int clamp_class(int cls) {
  return cls < 0 ? 0 : cls >= BUF_CLASS_COUNT ? BUF_CLASS_COUNT - 1 : cls;
}

inline void unlink(LINK* l) {
  l->prev->next = l->next;
  l->next->prev = l->prev;
}

inline void append(LINK* head, LINK* l) {
  l->prev = head->prev;
  l->next = head;
  head->prev->next = l;
  head->prev = l;
}

// Puts l first (least recently used) in its list.
inline void prepend(LINK* head, LINK* l) {
  l->next = head->next;
  l->prev = head;
  head->next->prev = l;
  head->next = l;
}
}  // namespace

namespace vz_detail {

// Control record behind the page bytes of a slot.
struct SLOT : LINK {
  U32 page;   // page number held
  U32 flags;  // BUF_CHANGED and the caller's other flags
  S32 cls;    // buffer class, 0 to 31
  U32 index;  // number of the slot: its entry in slot_tab_ and the page map
  U32 used;   // the buffer's tick at the last locate of the page
};

// The page map: page number -> slot number, open addressing with linear
// probing in a power-of-two table kept at most half full. Page 0 is never
// held, so it marks a free entry. A lookup costs one or two probes whatever
// the number of slots; the ordered table it replaces cost a search that
// grew with them, on every located page.
struct MAP_ENTRY {
  U32 page;
  U32 index;
};

struct CLASS_LISTS {
  LINK head[BUF_CLASS_COUNT];   // sentinels; first = least recently used
  U16 limit[BUF_CLASS_COUNT];   // most slots a class keeps (class 0: no limit)
  U16 count[BUF_CLASS_COUNT];   // slots in the class
  MAP_ENTRY* map;               // the page map (nullptr until the first slot)
  U32 map_mask;                 // entries - 1
  int map_shift;                // 32 - log2(entries)
};

}  // namespace vz_detail

using vz_detail::CLASS_LISTS;
using vz_detail::MAP_ENTRY;
using vz_detail::SLOT;

namespace {
inline U32 map_home(const CLASS_LISTS& c, U32 page) {
  return (page * 0x9E3779B1u) >> c.map_shift;
}

// Slot number of page, or -1.
inline S32 map_find(const CLASS_LISTS& c, U32 page) {
  if (!c.map) return -1;
  for (U32 i = map_home(c, page);; i = (i + 1) & c.map_mask) {
    if (c.map[i].page == page) return static_cast<S32>(c.map[i].index);
    if (c.map[i].page == 0) return -1;
  }
}

// Enters page -> index; the page is not in the map and the map has room.
inline void map_put(CLASS_LISTS& c, U32 page, U32 index) {
  U32 i = map_home(c, page);
  while (c.map[i].page != 0) i = (i + 1) & c.map_mask;
  c.map[i].page = page;
  c.map[i].index = index;
}

// Removes page; later entries of its probe run move back so that no run
// has a hole (no tombstones needed).
void map_remove(CLASS_LISTS& c, U32 page) {
  U32 i = map_home(c, page);
  while (c.map[i].page != page) {
    if (c.map[i].page == 0) return;
    i = (i + 1) & c.map_mask;
  }
  for (U32 j = (i + 1) & c.map_mask; c.map[j].page != 0; j = (j + 1) & c.map_mask) {
    U32 home = map_home(c, c.map[j].page);
    // Entry j may fill hole i unless its home lies cyclically in (i, j].
    bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (!stays) {
      c.map[i] = c.map[j];
      i = j;
    }
  }
  c.map[i].page = 0;
}

// Makes room for at least `entries` pages, keeping what the map holds.
// False when there is no memory.
bool map_reserve(CLASS_LISTS& c, U32 entries) {
  U32 size = c.map ? c.map_mask + 1 : 0;
  if (size >= 2 * entries && size != 0) return true;
  U32 want = 16;
  int bits = 4;
  while (want < 2 * entries) {
    want <<= 1;
    ++bits;
  }
  MAP_ENTRY* fresh = static_cast<MAP_ENTRY*>(std::calloc(want, sizeof(MAP_ENTRY)));
  if (!fresh) return false;
  MAP_ENTRY* old = c.map;
  c.map = fresh;
  c.map_mask = want - 1;
  c.map_shift = 32 - bits;
  for (U32 i = 0; i < size; ++i)
    if (old[i].page != 0) map_put(c, old[i].page, old[i].index);
  std::free(old);
  return true;
}
}  // namespace

BUFFER::BUFFER()
    : stream_(nullptr), open_(0), read_only_(0), mask_(0), classes_(nullptr), writes_(0),
      page_size_(0), max_slots_(0), min_slots_(0), slots_(0), slot_size_(0), page_area_(0),
      header_size_(kDefaultHeaderSize), page0_offset_(0), may_grow_(1), slot_tab_(nullptr),
      slot_cap_(0), last_(nullptr), run_next_(0), run_window_(0), tick_(0) {
  set_buffer_page_size(kDefaultPageSize);
}

BUFFER::~BUFFER() { close_buffer(); }

const char* BUFFER::buffer_name() const {
  const char* t = name_;
  return t ? t : "";
}

void BUFFER::set_buffer_name(const char* name) {
  name_ = name;
  set_table_name(name);
}

void BUFFER::set_buffer_page_size(U32 bytes) {
  if (open_) vz_exit_fatal(vzerr::kBufferAlreadyOpen);
  if (bytes > kMaxBufferSize) vz_exit_fatal(vzerr::kBufferSizeTooLarge, buffer_name(), static_cast<S32>(bytes));
  page_size_ = static_cast<U16>(bytes);
  page_area_ = (static_cast<U32>(bytes) + 7u) & ~7u;
  slot_size_ = page_area_ + static_cast<U32>(sizeof(SLOT));
  page0_offset_ = static_cast<int64_t>(header_size_) - page_size_;
}

void BUFFER::set_header_size(U32 bytes) {
  if (bytes > kMaxBufferSize) vz_exit_fatal(vzerr::kBufferSizeTooLarge, buffer_name(), static_cast<S32>(bytes));
  header_size_ = static_cast<U16>(bytes);
  page0_offset_ = static_cast<int64_t>(header_size_) - page_size_;
}

void BUFFER::set_buffer_read_only(int flag) { read_only_ = flag ? 1 : 0; }

void BUFFER::open_buffer(FILE* stream) {
  if (open_) vz_exit_fatal(vzerr::kBufferAlreadyOpen);
  classes_ = new (std::nothrow) CLASS_LISTS;
  if (!classes_) vz_exit_fatal(vzerr::kBufferNoMemory, buffer_name(), 0);
  classes_->map = nullptr;
  classes_->map_mask = 0;
  classes_->map_shift = 32;
  for (int i = 0; i < BUF_CLASS_COUNT; ++i) {
    classes_->head[i].prev = classes_->head[i].next = &classes_->head[i];
    classes_->limit[i] = i == 0 ? kUnlimited : 1;
    classes_->count[i] = 0;
  }
  mask_ = 0;
  writes_ = 0;
  slots_ = 0;
  may_grow_ = 1;
  run_next_ = 0;
  run_window_ = 0;
  tick_ = 0;
  stream_ = stream;
  open_table();
  open_ = 1;
}

void BUFFER::drop_buffer() {
  if (!open_) return;
  for (U32 i = 0; i < slots_; ++i) {
    slot_tab_[i]->~SLOT();
    std::free(page_of(slot_tab_[i]));
  }
  std::free(slot_tab_);
  slot_tab_ = nullptr;
  slot_cap_ = 0;
  last_ = nullptr;
  close_table();
  std::free(classes_->map);
  delete classes_;
  classes_ = nullptr;
  mask_ = 0;
  writes_ = 0;
  max_slots_ = 0;
  slots_ = 0;
  may_grow_ = 1;
  stream_ = nullptr;
  open_ = 0;
}

int BUFFER::close_buffer() {
  if (!open_) return 1;
  flush_buffer();
  drop_buffer();
  return 1;
}

void BUFFER::require_open() const {
  if (!open_) vz_exit_fatal(vzerr::kBufferNotOpen);
}

namespace {
U16 slot_count_of(U32 n) { return static_cast<U16>(n > kMaxBufferSlots ? kMaxBufferSlots : n); }
}  // namespace

void BUFFER::set_buffer_slots(U32 max_slots, U32 min_slots) {
  require_open();
  U16 most = slot_count_of(max_slots), least = slot_count_of(min_slots);
  min_slots_ = least < 1 ? 1 : least;
  max_slots_ = most < min_slots_ ? min_slots_ : most;
}

void BUFFER::set_min_slots(U32 min_slots) {
  require_open();
  U16 least = slot_count_of(min_slots);
  min_slots_ = least < 1 ? 1 : least;
  if (max_slots_ < min_slots_) max_slots_ = min_slots_;
}

void BUFFER::set_class_limit(int cls, U32 limit) {
  require_open();
  if (cls < 1 || cls >= BUF_CLASS_COUNT) return;
  classes_->limit[cls] = slot_count_of(limit);
}

char* BUFFER::page_of(SLOT* s) const {
  return reinterpret_cast<char*>(s) - page_area_;
}

SLOT* BUFFER::slot_of(const void* page) const {
  return reinterpret_cast<SLOT*>(const_cast<char*>(static_cast<const char*>(page)) + page_area_);
}

// Takes s out of its class; a class left empty loses its bit.
void BUFFER::leave_class(SLOT* s) {
  unlink(s);
  --classes_->count[s->cls];
  if (classes_->head[s->cls].next == &classes_->head[s->cls]) mask_ &= ~(1u << s->cls);
}

// Puts s last (most recently used) in class cls and keeps the class within
// its limit: the class's least recently used slots drop to class 0.
void BUFFER::enter_class(SLOT* s, int cls) {
  CLASS_LISTS& c = *classes_;
  s->cls = cls;
  append(&c.head[cls], s);
  mask_ |= 1u << cls;
  ++c.count[cls];
  if (cls == 0) return;
  while (c.count[cls] > c.limit[cls]) {
    SLOT* old = static_cast<SLOT*>(c.head[cls].next);
    unlink(old);
    --c.count[cls];
    old->cls = 0;
    append(&c.head[0], old);
    ++c.count[0];
    mask_ |= 1u;
  }
  if (c.count[cls] == 0) mask_ &= ~(1u << cls);
}

// A fresh zero-filled slot, or nullptr when memory ran out at or above the
// minimum (the buffer then stops growing). Below the minimum that is fatal.
SLOT* BUFFER::new_slot() {
  void* mem = nullptr;
  if (slots_ >= slot_cap_) {
    U32 cap = slot_cap_ ? slot_cap_ * 2 : 16;
    if (cap < max_slots_ && slot_cap_ == 0) cap = max_slots_;
    if (cap > 0xFFFFu) cap = 0xFFFFu;
    void* tab = std::realloc(slot_tab_, cap * sizeof(SLOT*));
    if (tab) {
      slot_tab_ = static_cast<SLOT**>(tab);
      slot_cap_ = cap;
    }
  }
  if (slots_ < slot_cap_ && map_reserve(*classes_, slots_ + 1u)) mem = std::calloc(1, slot_size_);
  if (!mem) {
    if (slots_ > 0 && slots_ >= min_slots_) {
      may_grow_ = 0;
      return nullptr;
    }
    vz_exit_fatal(vzerr::kBufferNoMemorySlot, buffer_name(), 0);
  }
  SLOT* s = new (static_cast<char*>(mem) + page_area_) SLOT();
  s->index = slots_;
  slot_tab_[slots_++] = s;
  return s;
}

void BUFFER::read_slot(SLOT* s) {
  int64_t offset = page0_offset_ + static_cast<int64_t>(s->page) * page_size_;
  const VZ_RESULT r = vzos::read_at(stream_, offset, page_of(s), page_size_);
  if (r != VZ_RESULT::kOk) transfer_failed(r, false, s->page);
}

void BUFFER::transfer_failed(VZ_RESULT r, bool write, U32 page) {
  // An offset the platform layer cannot reach is a seek's failure.
  const bool seek = r == VZ_RESULT::kBadArgument;
  const int number = write ? (seek ? vzerr::kBufferWriteSeek : vzerr::kBufferWrite)
                           : (seek ? vzerr::kBufferReadSeek : vzerr::kBufferRead);
  vz_exit_fatal(number, buffer_name(), static_cast<S32>(page));
}

// Writes the slots of run (k adjacent pages, ascending) in one transfer and
// clears their marks.
void BUFFER::write_run(SLOT* const* run, U32 k) {
  if (read_only_ || k == 0) return;
  // Cleared first: g++ -O3 cannot tell that the transfer reads only the
  // first k (a maybe-uninitialized warning); a page write costs far more.
  char* blocks[kMaxWriteRun] = {};
  for (U32 i = 0; i < k; ++i) blocks[i] = page_of(run[i]);
  int64_t offset = page0_offset_ + static_cast<int64_t>(run[0]->page) * page_size_;
  const VZ_RESULT r = vzos::write_blocks(stream_, offset, blocks, static_cast<int>(k), page_size_);
  if (r != VZ_RESULT::kOk) transfer_failed(r, true, run[0]->page);
  for (U32 i = 0; i < k; ++i) run[i]->flags &= ~BUF_CHANGED;
  writes_ += k;
}

// Writes s, a changed page about to leave, with the changed neighbours
// around it that were not located for a while, in one transfer: the pages
// that follow it out then cost no write of their own.
void BUFFER::write_back(SLOT* s) {
  SLOT* run[kMaxWriteRun];
  const U32 idle = slots_ > 16 ? slots_ : 16;  // locates since a neighbour's last
  auto offset_of = [&](U32 m) { return page0_offset_ + static_cast<int64_t>(m) * page_size_; };
  // A neighbour must not make the write cost what s alone would not (a
  // journal sync): the sync s needs anyway covers every changed page.
  const bool free = vzos::write_is_free(stream_, offset_of(s->page), page_size_);
  auto neighbour = [&](U32 m) -> SLOT* {
    if (m == 0) return nullptr;
    S32 i = map_find(*classes_, m);
    if (i < 0) return nullptr;
    SLOT* n = slot_tab_[i];
    if (!(n->flags & BUF_CHANGED) || n == last_ || tick_ - n->used < idle) return nullptr;
    if (free && !vzos::write_is_free(stream_, offset_of(m), page_size_)) return nullptr;
    return n;
  };
  U32 below = 0;
  while (below + 1 < kMaxWriteRun / 2 && s->page > below + 1 && neighbour(s->page - below - 1)) ++below;
  U32 k = 0;
  for (U32 i = below; i > 0; --i) run[k++] = slot_tab_[map_find(*classes_, s->page - i)];
  run[k++] = s;
  while (k < kMaxWriteRun && s->page + (k - below) != 0) {
    SLOT* n = neighbour(s->page + (k - below));
    if (!n) break;
    run[k++] = n;
  }
  write_run(run, k);
}

// The page located last is already the most recently used of its class,
// so asking for it again in the same or a lower class changes nothing but
// its flags: walks and record loops ask for one page many times. Kept out
// of locate so that this common case costs a few instructions.
inline char* BUFFER::located_again(U32 n, int cls, U32 flags) {
  if (!last_ || last_->page != n || cls > last_->cls) return nullptr;
  last_->flags |= flags;
  return page_of(last_);
}

char* BUFFER::locate(U32 n, int cls, U32 flags, int read) {
  require_open();
  if (n == 0) vz_exit_fatal(vzerr::kBufferPageZero, buffer_name(), 0);
  cls = clamp_class(cls);
  S32 index = map_find(*classes_, n);
  if (index >= 0) {
    SLOT* s = slot_tab_[index];
    s->flags |= flags;
    if (cls > s->cls) {
      leave_class(s);
      enter_class(s, cls);
    } else if (s->next != &classes_->head[s->cls]) {
      unlink(s);
      append(&classes_->head[s->cls], s);
    }
    s->used = ++tick_;
    last_ = s;
    return page_of(s);
  }
  SLOT* s = nullptr;
  if (slots_ == 0 || (slots_ < max_slots_ && may_grow_)) s = new_slot();
  if (!s) {
    // The least recently used slot of the lowest class goes; its page is
    // written back only when marked changed, so a session that changes
    // nothing writes nothing.
    s = static_cast<SLOT*>(classes_->head[lowest_class(mask_)].next);
    if (s->flags & BUF_CHANGED) write_back(s);
    leave_class(s);
    if (s->page != 0) map_remove(*classes_, s->page);  // 0: a slot a read-ahead gave up
  }
  map_put(*classes_, n, s->index);
  s->page = n;
  s->flags = flags;
  enter_class(s, cls);
  s->used = ++tick_;
  if (read) read_slot(s);
  last_ = s;
  return page_of(s);
}

char* BUFFER::locate_page(U32 n, int cls, U32 flags) {
  char* p = located_again(n, cls, flags);
  return p ? p : locate(n, cls, flags, 1);
}

char* BUFFER::locate_in_run(U32 n, U32 last, int cls, U32 flags) {
  char* p = located_again(n, cls, flags);
  if (p) return p;
  require_open();
  bool in_run = n != 0 && n == run_next_;
  run_next_ = n + 1;
  if (!in_run) run_window_ = 0;
  if (!in_run || n >= last) return locate(n, cls, flags, 1);
  U32 most = std::min<U32>(kMaxWindow, max_slots_ / 8u);
  if (most < 2 || map_find(*classes_, n) >= 0) return locate(n, cls, flags, 1);
  run_window_ = run_window_ ? std::min(run_window_ * 2, most) : std::min(kFirstWindow, most);
  p = locate(n, cls, flags, 0);
  if (!read_ahead(last_, std::min(run_window_, last - n))) read_slot(last_);
  return p;
}

// A slot for a page read ahead of a run from run_first to run_last: a fresh
// one while the buffer may grow, else the least recently used slot of the
// lowest class unless it is marked changed, is the page located last or
// holds a page of the run. nullptr when there is none.
SLOT* BUFFER::clean_victim(U32 run_first, U32 run_last) {
  if (SLOT* s = spare_slot()) return s;
  if (!mask_) return nullptr;
  SLOT* s = static_cast<SLOT*>(classes_->head[lowest_class(mask_)].next);
  if ((s->flags & BUF_CHANGED) || s == last_ || (s->page >= run_first && s->page <= run_last)) return nullptr;
  leave_class(s);
  if (s->page != 0) map_remove(*classes_, s->page);
  return s;
}

// A fresh slot for a page read ahead while the buffer may grow, as a miss
// would grow it, else nullptr.
SLOT* BUFFER::spare_slot() {
  return slots_ < max_slots_ && may_grow_ ? new_slot() : nullptr;
}

// A slot whose read-ahead page did not arrive holds no page and goes first.
void BUFFER::give_up(SLOT* s) {
  map_remove(*classes_, s->page);
  s->page = 0;
  leave_class(s);
  prepend(&classes_->head[0], s);
  s->cls = 0;
  ++classes_->count[0];
  mask_ |= 1u;
}

// Reads first's page (its slot taken, not yet read) and up to extra pages
// behind it that are not held, in one transfer. Pages that do not arrive
// whole are given up: their slots hold no page and go first. Result 1 when
// first's page arrived whole.
int BUFFER::read_ahead(SLOT* first, U32 extra) {
  SLOT* run[1 + kMaxWindow];
  char* blocks[1 + kMaxWindow];
  run[0] = first;
  blocks[0] = page_of(first);
  U32 k = 1;
  for (; k <= extra && k <= kMaxWindow; ++k) {
    U32 m = first->page + k;
    if (m == 0 || map_find(*classes_, m) >= 0) break;
    SLOT* s = clean_victim(first->page, m - 1);
    if (!s) break;
    map_put(*classes_, m, s->index);
    s->page = m;
    s->flags = 0;
    enter_class(s, 0);
    run[k] = s;
    blocks[k] = page_of(s);
  }
  int64_t offset = page0_offset_ + static_cast<int64_t>(first->page) * page_size_;
  // A short read (the end of the file) keeps the whole pages it brought.
  int got = 0;
  static_cast<void>(vzos::read_blocks(stream_, offset, blocks, static_cast<int>(k), page_size_, &got));
  for (U32 i = got > 1 ? static_cast<U32>(got) : 1u; i < k; ++i) give_up(run[i]);
  return got >= 1;
}

int BUFFER::prefetch_pages(const U32* pages, int count, U32 last) {
  require_open();
  const U32 most = std::min<U32>(kMaxWindow, max_slots_ / 8u);
  SLOT* taken[kMaxWindow];
  U32 k = 0;
  // Slots of class 0 that were there before this call: only they may go.
  U32 older = mask_ & 1u ? classes_->count[0] : 0;
  for (int i = 0; i < count && k < most; ++i) {
    const U32 m = pages[i];
    if (m == 0 || m > last || map_find(*classes_, m) >= 0) continue;
    SLOT* s = spare_slot();
    if (!s) {
      if (older == 0) break;
      s = static_cast<SLOT*>(classes_->head[0].next);
      if ((s->flags & BUF_CHANGED) || s == last_) break;
      --older;
      leave_class(s);
      if (s->page != 0) map_remove(*classes_, s->page);
    }
    map_put(*classes_, m, s->index);
    s->page = m;
    s->flags = 0;
    enter_class(s, 0);
    taken[k++] = s;
  }
  if (k == 0) return 0;
  std::sort(taken, taken + k, [](const SLOT* a, const SLOT* b) { return a->page < b->page; });
  int64_t offsets[kMaxWindow];
  char* blocks[kMaxWindow];
  for (U32 i = 0; i < k; ++i) {
    offsets[i] = page0_offset_ + static_cast<int64_t>(taken[i]->page) * page_size_;
    blocks[i] = page_of(taken[i]);
  }
  // Pages not read whole are given up: prefetching is only a hint.
  int got = 0;
  static_cast<void>(vzos::read_scattered(stream_, offsets, blocks, static_cast<int>(k), page_size_, &got));
  U32 whole = got > 0 ? static_cast<U32>(got) : 0u;
  for (U32 i = whole; i < k; ++i) give_up(taken[i]);
  return static_cast<int>(whole);
}

char* BUFFER::locate_new_page(U32 n, int cls, U32 flags) {
  char* p = located_again(n, cls, flags);
  return p ? p : locate(n, cls, flags, 0);
}

void BUFFER::mark_page_dirty(const void* page) {
  if (page) slot_of(page)->flags |= BUF_CHANGED;
}

void BUFFER::flush_buffer() {
  if (!open_) return;
  runs_.clear();
  for (U32 i = 0; i < slots_; ++i)
    if (slot_tab_[i]->flags & BUF_CHANGED) runs_.push_back(slot_tab_[i]);
  std::sort(runs_.begin(), runs_.end(), [](const SLOT* a, const SLOT* b) { return a->page < b->page; });
  for (size_t i = 0; i < runs_.size();) {
    size_t k = 1;
    while (i + k < runs_.size() && k < kMaxWriteRun && runs_[i + k]->page == runs_[i]->page + k) ++k;
    if (read_only_) {
      for (size_t j = 0; j < k; ++j) runs_[i + j]->flags &= ~BUF_CHANGED;
    } else {
      write_run(&runs_[i], static_cast<U32>(k));
    }
    i += k;
  }
  runs_.clear();
}

int BUFFER::buffer_modified() const {
  if (writes_ > 0) return 1;
  for (U32 i = 0; i < slots_; ++i)
    if (slot_tab_[i]->flags & BUF_CHANGED) return 1;
  return 0;
}

void BUFFER::changed_pages(std::vector<U32>& out) const {
  out.clear();
  for (U32 i = 0; open_ && i < slots_; ++i)
    if (slot_tab_[i]->flags & BUF_CHANGED) out.push_back(slot_tab_[i]->page);
}

void BUFFER::unmark_pages_above(U32 n) {
  for (U32 i = 0; i < slots_; ++i)
    if (slot_tab_[i]->page > n) slot_tab_[i]->flags &= ~BUF_CHANGED;
}

int BUFFER::page_class(U32 n) const {
  S32 i = open_ && n != 0 ? map_find(*classes_, n) : -1;
  return i < 0 ? -1 : slot_tab_[i]->cls;
}

int BUFFER::page_changed(U32 n) const {
  S32 i = open_ && n != 0 ? map_find(*classes_, n) : -1;
  return i < 0 ? 0 : (slot_tab_[i]->flags & BUF_CHANGED) ? 1 : 0;
}

int BUFFER::class_pages(int cls, U32* out, int max) const {
  if (!open_ || cls < 0 || cls >= BUF_CLASS_COUNT) return 0;
  const LINK* head = &classes_->head[cls];
  int n = 0;
  for (const LINK* l = head->next; l != head; l = l->next, ++n)
    if (out && n < max) out[n] = static_cast<const SLOT*>(l)->page;
  return n;
}
