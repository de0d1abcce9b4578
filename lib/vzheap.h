// HEAP: a pool of small fixed-size items carved out of larger blocks, so
// that many tiny nodes (table nodes, in-memory tree nodes) cost one
// allocation per block instead of one per node. The pool owns every block;
// items handed out stay valid until they are given back or the pool is
// closed, reset or emptied, which frees all blocks at once.
//
// Block layout in memory (offsets from the block start, pointer-sized
// links on this platform):
//   0                  link to the next block of its list
//   1 pointer          link to the previous block (none for the first)
//   2 pointers         first free item of the block (none when full)
//   3 pointers         number of free items (16-bit)
//   then the items, one every stride bytes; the 16 bits in front of each
//   item hold the distance from the block start to those 16 bits, so an
//   item finds its block as item - 2 - distance. Items are aligned for any
//   pointer or 64-bit member; a free item holds the link to the next free
//   item of its block in its first bytes.
#ifndef VZHEAP_H
#define VZHEAP_H

#include <cstddef>

#include "vztypes.h"

namespace vz_detail {
struct HBLOCK;  // one block: header and items (defined in vzheap.cpp)
}

class HEAP {
 public:
  HEAP();
  ~HEAP();  // frees every block (close_heap)
  HEAP(const HEAP&) = delete;
  HEAP& operator=(const HEAP&) = delete;

  // Sets the item size and the block size the pool will carve from; does
  // not allocate. The stride is the item size raised to the size of a link,
  // plus the 16-bit distance, rounded up for alignment; a block holds at
  // least one item whatever block size is asked for. Blocks still held
  // from before are freed; the open flag is kept.
  void define_heap(U16 item_size, U16 block_size);

  // Makes the pool usable. Result 1; 0 and message 1610 when it is open
  // already. An item size of 0 (never defined, or reset) is fatal: message
  // 1620, exit code 12.
  int open_heap();

  // A free item of the item size, or nullptr when no new block can be had
  // or the pool has no item size (no message).
  void* get_item();

  // Gives an item taken with get_item back; a block whose items have all
  // come back is freed at once. nullptr is ignored.
  void free_item(void* item);

  // Frees every block (items need not be given back first) and closes the
  // pool; the item size stays, so it can be opened again.
  void close_heap();

  // As close_heap, and the item size becomes 0: define before reopening.
  void reset_heap();

  // Frees every block; the pool stays open with its item size, so every
  // item taken before is gone at once.
  void empty_heap();

  // The block size at which a block holds exactly `items` items of
  // item_size (at most what a 16-bit block size allows).
  static U16 block_size_for(U16 item_size, U16 items);

  U16 heap_item_size() const { return item_size_; }
  U32 heap_items_per_block() const { return per_block_; }
  U32 heap_block_size() const { return block_size_; }
  S32 heap_blocks() const { return blocks_; }
  int heap_is_open() const { return open_ != 0; }

 private:
  void free_blocks();
  using HBLOCK = vz_detail::HBLOCK;
  static void unlink_block(HBLOCK*& list, HBLOCK* b);
  static void push_block(HBLOCK*& list, HBLOCK* b);

  U16 item_size_;     // item size as requested
  U32 per_block_;     // items per block (0 until defined)
  U32 stride_;        // bytes from one item to the next
  U32 block_size_;    // bytes of one block allocation
  S32 blocks_;        // number of blocks held
  U16 open_;          // 1 while open
  HBLOCK* free_list_;  // blocks with at least one free item
  HBLOCK* full_list_;  // blocks with no free item
};

#endif
