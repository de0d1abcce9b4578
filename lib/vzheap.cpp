// Item pool: blocks threaded into free lists, see vzheap.h for the layout.
#include "vzheap.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "vzerr.h"
#include "vzmess.h"

namespace vz_detail {
struct HBLOCK {
  HBLOCK* next;         // next block of the same list
  HBLOCK* prev;         // previous block of the same list, none for the first
  unsigned char* free;  // first free item of this block, none when full
  U16 free_count;       // number of free items
};
}  // namespace vz_detail

using vz_detail::HBLOCK;

namespace {

// Items are aligned for pointers and 64-bit members.
constexpr size_t kAlign = 8;
static_assert(alignof(void*) <= kAlign && alignof(HBLOCK) <= kAlign,
              "item alignment too small");

constexpr size_t round_up(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

// Offset of the first item: behind the block header and the item's 16-bit
// distance field.
constexpr size_t kFirstItem = round_up(sizeof(HBLOCK) + 2);

// The distance field of an item lies right in front of it.
inline U16 load_distance(const unsigned char* item) {
  U16 d;
  std::memcpy(&d, item - 2, sizeof d);
  return d;
}
// Bytes from one item to the next: room for the item or a free link, and
// the distance field of the following item.
inline U32 stride_for(U16 item_size) {
  size_t item = item_size < sizeof(unsigned char*) ? sizeof(unsigned char*) : item_size;
  return static_cast<U32>(round_up(item + 2));
}

inline void store_distance(unsigned char* item, U16 d) { std::memcpy(item - 2, &d, sizeof d); }

// A free item holds the link to the next free item of its block.
inline unsigned char* load_link(const unsigned char* item) {
  unsigned char* p;
  std::memcpy(&p, item, sizeof p);
  return p;
}
inline void store_link(unsigned char* item, unsigned char* next) {
  std::memcpy(item, &next, sizeof next);
}

}  // namespace

HEAP::HEAP()
    : item_size_(0), per_block_(0), stride_(0), block_size_(0), blocks_(0), open_(0),
      free_list_(nullptr), full_list_(nullptr) {}

HEAP::~HEAP() { close_heap(); }

void HEAP::define_heap(U16 item_size, U16 block_size) {
  free_blocks();
  item_size_ = item_size;
  stride_ = stride_for(item_size);
  size_t per = block_size > kFirstItem ? (block_size - kFirstItem) / stride_ : 0;
  // Every item's distance must fit its 16-bit field.
  size_t most = (0xFFFFu - (kFirstItem - 2)) / stride_ + 1;
  if (per > most) per = most;
  if (per < 1) per = 1;
  per_block_ = static_cast<U32>(per);
  block_size_ = static_cast<U32>(kFirstItem + per * stride_);
}

U16 HEAP::block_size_for(U16 item_size, U16 items) {
  size_t size = kFirstItem + static_cast<size_t>(items) * stride_for(item_size);
  return static_cast<U16>(size > 0xFFFFu ? 0xFFFFu : size);
}

int HEAP::open_heap() {
  if (open_) {
    vzmess_p(vzerr::kHeapAlreadyOpen);
    return 0;
  }
  if (item_size_ == 0) vz_exit_fatal(vzerr::kHeapNoItemSize);
  open_ = 1;
  return 1;
}

void HEAP::unlink_block(HBLOCK*& list, HBLOCK* b) {
  if (b->prev)
    b->prev->next = b->next;
  else
    list = b->next;
  if (b->next) b->next->prev = b->prev;
  b->next = b->prev = nullptr;
}

void HEAP::push_block(HBLOCK*& list, HBLOCK* b) {
  b->prev = nullptr;
  b->next = list;
  if (list) list->prev = b;
  list = b;
}

void* HEAP::get_item() {
  if (item_size_ == 0 || per_block_ == 0) return nullptr;
  if (!free_list_) {
    void* mem = std::malloc(block_size_);
    if (!mem) return nullptr;
    HBLOCK* b = new (mem) HBLOCK{nullptr, nullptr, nullptr, 0};
    ++blocks_;
    unsigned char* base = static_cast<unsigned char*>(mem);
    unsigned char* prev = nullptr;
    for (U32 i = 0; i < per_block_; ++i) {
      unsigned char* item = base + kFirstItem + static_cast<size_t>(i) * stride_;
      store_distance(item, static_cast<U16>(item - 2 - base));
      store_link(item, prev);
      prev = item;
    }
    b->free = prev;  // the last item is handed out first
    b->free_count = static_cast<U16>(per_block_);
    push_block(free_list_, b);
  }
  HBLOCK* b = free_list_;
  unsigned char* item = b->free;
  --b->free_count;
  if (b->free_count > 0) {
    b->free = load_link(item);
  } else {
    b->free = nullptr;
    unlink_block(free_list_, b);
    push_block(full_list_, b);
  }
  return item;
}

void HEAP::free_item(void* p) {
  if (!p) return;
  unsigned char* item = static_cast<unsigned char*>(p);
  HBLOCK* b = reinterpret_cast<HBLOCK*>(item - 2 - load_distance(item));
  bool was_full = b->free_count == 0;
  ++b->free_count;
  if (b->free_count >= per_block_) {
    unlink_block(was_full ? full_list_ : free_list_, b);
    b->~HBLOCK();
    std::free(b);
    --blocks_;
    return;
  }
  store_link(item, b->free);
  b->free = item;
  if (was_full) {
    unlink_block(full_list_, b);
    push_block(free_list_, b);
  }
}

void HEAP::free_blocks() {
  for (HBLOCK** list : {&free_list_, &full_list_}) {
    HBLOCK* b = *list;
    while (b) {
      HBLOCK* next = b->next;
      b->~HBLOCK();
      std::free(b);
      b = next;
    }
    *list = nullptr;
  }
  blocks_ = 0;
}

void HEAP::close_heap() {
  free_blocks();
  open_ = 0;
}

void HEAP::reset_heap() {
  close_heap();
  item_size_ = 0;
  per_block_ = 0;
}

void HEAP::empty_heap() { free_blocks(); }
