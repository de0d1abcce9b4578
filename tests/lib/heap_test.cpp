/*
 * Drives an item pool that cuts equal-sized items out of blocks and gives a block back once its
 * last item is freed. A pool takes its item and block size in define_heap, gets ready in
 * open_heap, and then serves get_item and free_item, while heap_blocks shows how many blocks it
 * holds. Closing keeps the sizes for a later open, but resetting forgets them, so define_heap must
 * come again before the next open. Messages are caught through the process-wide hook, which the
 * last test sets and clears.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "vzheap.h"
#include "vzmess.h"

namespace {

TEST(Heap, DefineSizesBlocksWithoutAllocating) {
  struct Case {
    U16 item, block;
  };
  const Case cases[] = {{1, 1024}, {21, 1024}, {40, 2048}, {1000, 64}, {0xFFFF, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    HEAP h;
    h.define_heap(c.item, c.block);
    EXPECT_EQ(h.heap_item_size(), c.item);
    EXPECT_GE(h.heap_items_per_block(), 1u) << "a block always holds an item";
    EXPECT_EQ(h.heap_blocks(), 0);
    EXPECT_FALSE(h.heap_is_open());
  }
  HEAP h;
  // block_size_for works backwards from a count: the block it names for 38 items of 40 bytes must
  // divide into exactly 38 again.
  h.define_heap(40, HEAP::block_size_for(40, 38));
  EXPECT_EQ(h.heap_items_per_block(), 38u);
}

TEST(Heap, ItemsAreDistinctAlignedAndWholeBlocksComeBack) {
  HEAP h;
  h.define_heap(21, 1024);
  ASSERT_EQ(h.open_heap(), 1);
  const U32 per = h.heap_items_per_block();
  std::vector<void*> items;
  std::set<void*> seen;
  // Three full blocks and one item more, so the last get_item has to take a fourth block.
  for (U32 i = 0; i < 3 * per + 1; ++i) {
    void* p = h.get_item();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    std::memset(p, static_cast<int>(i), 21);  // the whole item is usable
    EXPECT_TRUE(seen.insert(p).second) << "item handed out twice";
    items.push_back(p);
  }
  EXPECT_EQ(h.heap_blocks(), 4);
  // Giving back all items of the first block frees that block at once.
  for (U32 i = 0; i < per; ++i) h.free_item(items[i]);
  EXPECT_EQ(h.heap_blocks(), 3);
  // A freed item is reused before a new block is taken.
  h.free_item(items[per]);
  void* again = h.get_item();
  EXPECT_EQ(again, items[per]);
  EXPECT_EQ(h.heap_blocks(), 3);
  // Items given back in any order: all blocks go.
  for (size_t i = items.size(); i-- > per;) h.free_item(items[i]);
  // The item taken again is the pointer items[per], so the loop gives it back once like the
  // others.
  EXPECT_EQ(h.heap_blocks(), 0);
  h.free_item(nullptr);
}

TEST(Heap, OneItemBlocksMoveBetweenFullAndFree) {
  HEAP h;
  h.define_heap(5000, 100);  // smaller than one item: one item per block
  ASSERT_EQ(h.open_heap(), 1);
  EXPECT_EQ(h.heap_items_per_block(), 1u);
  void* a = h.get_item();
  void* b = h.get_item();
  EXPECT_EQ(h.heap_blocks(), 2);
  h.free_item(a);
  EXPECT_EQ(h.heap_blocks(), 1);
  h.free_item(b);
  EXPECT_EQ(h.heap_blocks(), 0);
}

TEST(Heap, CloseEmptyAndResetFreeItemsStillTaken) {
  HEAP h;
  h.define_heap(16, 256);
  ASSERT_EQ(h.open_heap(), 1);
  for (int i = 0; i < 100; ++i) ASSERT_NE(h.get_item(), nullptr);
  h.empty_heap();
  EXPECT_EQ(h.heap_blocks(), 0);
  EXPECT_TRUE(h.heap_is_open()) << "emptying keeps the pool open";
  EXPECT_EQ(h.heap_item_size(), 16);
  for (int i = 0; i < 100; ++i) ASSERT_NE(h.get_item(), nullptr);
  h.close_heap();
  EXPECT_EQ(h.heap_blocks(), 0);
  EXPECT_FALSE(h.heap_is_open());
  EXPECT_EQ(h.open_heap(), 1) << "a closed pool keeps its item size";
  for (int i = 0; i < 10; ++i) ASSERT_NE(h.get_item(), nullptr);
  // Resetting an open pool with ten items out drops its blocks and its item size together.
  h.reset_heap();
  EXPECT_EQ(h.heap_item_size(), 0);
  EXPECT_EQ(h.get_item(), nullptr) << "a reset pool hands out nothing";
  // Items left in the destructor's care are freed too (the leak check
  // of the sanitizer build watches this).
  h.define_heap(16, 256);
  h.open_heap();
  for (int i = 0; i < 10; ++i) ASSERT_NE(h.get_item(), nullptr);
}

std::string shown;  // what the message hook received

TEST(Heap, OpeningTwiceIsRefusedAndAnUndefinedPoolIsFatal) {
  // The hook is a plain function pointer, so the lambda can capture nothing and adds to a
  // namespace variable.
  vzmess_set_hook([](const char* text) { shown += text; });
  HEAP h;
  h.define_heap(8, 128);
  EXPECT_EQ(h.open_heap(), 1);
  EXPECT_EQ(shown, "");
  EXPECT_EQ(h.open_heap(), 0);
  EXPECT_EQ(shown, "1610 Item pool is already open\n");
  EXPECT_TRUE(h.heap_is_open());
  // EXPECT_EXIT matches what the child process writes to stderr, so the hook now sends messages
  // there.
  vzmess_set_hook([](const char* text) { std::fputs(text, stderr); });
  HEAP undefined;
  const char* fatal = "1620 Item pool opened without an item size";
  EXPECT_EXIT(undefined.open_heap(), ::testing::ExitedWithCode(12), fatal);
  h.reset_heap();
  EXPECT_EXIT(h.open_heap(), ::testing::ExitedWithCode(12), fatal);
  vzmess_set_hook(nullptr);
}

}  // namespace
