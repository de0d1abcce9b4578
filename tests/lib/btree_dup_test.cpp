// B-tree duplicate values: cell records, handles, the walk order of the
// rings, the free-cell list, and removing values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "btree_checker.h"
#include "testutil.h"
#include "vzbtree.h"
#include "vzendian.h"

namespace {

using btcheck::le32;
using Bytes = std::vector<unsigned char>;

int int_compare(const unsigned char* a, const unsigned char* b) {
  S32 x = load_s32(a), y = load_s32(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Values of D bytes that carry a small number in their first byte.
std::vector<char> value(int d, int n) {
  std::vector<char> v(static_cast<size_t>(d), '\0');
  v[0] = static_cast<char>(n);
  return v;
}

std::vector<int> walk_values(BTREE& t, int d) {
  std::vector<int> seen;
  std::vector<char> buf(static_cast<size_t>(d));
  if (t.min_dat(buf.data())) {
    do seen.push_back(buf[0]);
    while (t.skip_dat(1, buf.data()) == 1);
  }
  return seen;
}

TEST(BtreeDuplicates, EightValuesWalkInRingOrder) {
  vztest::ScratchDir dir;
  BTREEi t;
  t.multiple_keys(TRUE);
  ASSERT_EQ(t.define("r.idx", 4, 200), 1);  // 1024-byte pages, 2 cells of 2 values
  ASSERT_EQ(t.open("r.idx", 20), 1);
  S32 key = 7;
  for (int i = 0; i < 8; ++i) ASSERT_EQ(t.insert(&key, value(200, i).data()), 1);
  EXPECT_EQ(t.numkeys(), 1);
  EXPECT_EQ(walk_values(t, 200), (std::vector<int>{0, 5, 6, 3, 4, 1, 2, 7}));
  std::vector<char> buf(200);
  S32 k = 0;
  ASSERT_EQ(t.max_key(&k), 1);
  EXPECT_EQ(k, 7);
  EXPECT_EQ(t.tEOF(), TRUE);  // on d7, the last value
  ASSERT_EQ(t.max_dat(buf.data()), 1);
  EXPECT_EQ(buf[0], 7);
  // Backwards: the same order reversed.
  std::vector<int> back{buf[0]};
  while (t.skip_dat(-1, buf.data()) == -1) back.push_back(buf[0]);
  EXPECT_EQ(back, (std::vector<int>{7, 2, 1, 4, 3, 6, 5, 0}));
  ASSERT_EQ(t.close(), 1);
  Bytes f = vztest::read_file("r.idx");
  EXPECT_EQ(load_u32(f.data() + 80), 4u);  // leaf, root and two cell records
  btcheck::Result r = btcheck::check_file("r.idx", int_compare);
  ASSERT_TRUE(r.problems.empty()) << r.problems[0];
  EXPECT_EQ(r.cell_records, 2u);
  EXPECT_EQ(r.free_cells, 0u);
}

TEST(BtreeDuplicates, SecondInsertTakesOneCellAndFollowsTheOwnValue) {
  vztest::ScratchDir dir;
  BTREEi t;
  t.multiple_keys(TRUE);
  ASSERT_EQ(t.define("r.idx", 4, 4), 1);  // 512-byte pages: 12 cells of 8 values, shift 4
  ASSERT_EQ(t.open("r.idx", 20), 1);
  S32 key = 1, a = 100, b = 200;
  ASSERT_EQ(t.insert(&key, &a), 1);
  ASSERT_EQ(t.close(), 1);
  Bytes f = vztest::read_file("r.idx");
  EXPECT_EQ(le32(f.data() + 2048 + 17 + 8), 0u);  // ring handle of the only entry
  ASSERT_EQ(t.open("r.idx", 20), 1);
  ASSERT_EQ(t.insert(&key, &b), 1);
  S32 d = 0;
  ASSERT_EQ(t.find(&key, &d), 1);
  EXPECT_EQ(d, 100);
  EXPECT_EQ(t.skip_dat(1, &d), 1);
  EXPECT_EQ(d, 200);
  EXPECT_EQ(t.skip_dat(1, &d), 0);
  ASSERT_EQ(t.close(), 1);
  f = vztest::read_file("r.idx");
  const U32 first_cell = (3u << 4) | 1u;             // record 3, cell 1
  EXPECT_EQ(le32(f.data() + 2048 + 17 + 8), first_cell);
  EXPECT_EQ(load_u32(f.data() + 114), first_cell + 1);  // the free list goes on with cell 2
  const unsigned char* rec3 = f.data() + 2048 + 2 * 512;
  EXPECT_EQ(rec3[0], 11);                         // free cells left in the record
  EXPECT_EQ(le32(rec3 + 1), first_cell);          // ring of one: prev and next are itself
  EXPECT_EQ(le32(rec3 + 5), first_cell);
  EXPECT_EQ(rec3[9], 1);
  EXPECT_EQ(le32(rec3 + 10), 200u);
}

TEST(BtreeDuplicates, ThirteenthCellMakesASecondCellRecordAndTheListSurvivesReopen) {
  vztest::ScratchDir dir;
  BTREEi t;
  t.multiple_keys(TRUE);
  ASSERT_EQ(t.define("r.idx", 4, 4), 1);
  ASSERT_EQ(t.open("r.idx", 20), 1);
  S32 key = 5;
  for (S32 v = 0; v < 1 + 12 * 8; ++v) ASSERT_EQ(t.insert(&key, &v), 1);  // twelve full cells
  ASSERT_EQ(t.close(), 1);
  Bytes f = vztest::read_file("r.idx");
  EXPECT_EQ(load_u32(f.data() + 80), 3u);
  EXPECT_EQ(load_u32(f.data() + 114), 0u);  // no free cell left
  ASSERT_EQ(t.open("r.idx", 20), 1);
  S32 v = 97;
  ASSERT_EQ(t.insert(&key, &v), 1);
  ASSERT_EQ(t.close(), 1);
  f = vztest::read_file("r.idx");
  EXPECT_EQ(load_u32(f.data() + 80), 4u);
  EXPECT_EQ(load_u32(f.data() + 114), (4u << 4) | 2u);  // cell 2 of the new record is next
  btcheck::Result r = btcheck::check_file("r.idx", int_compare);
  ASSERT_TRUE(r.problems.empty()) << r.problems[0];
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].values.size(), 98u);
  // A second key's duplicate takes the cell that the header named.
  ASSERT_EQ(t.open("r.idx", 20), 1);
  S32 key2 = 6;
  ASSERT_EQ(t.insert(&key2, &v), 1);
  ASSERT_EQ(t.insert(&key2, &v), 1);
  ASSERT_EQ(t.close(), 1);
  f = vztest::read_file("r.idx");
  EXPECT_EQ(load_u32(f.data() + 114), (4u << 4) | 3u);
}

struct RemoveCase {
  const char* what;
  int n_values;            // values inserted: 0 .. n-1
  std::vector<int> remove;  // in this order
  std::vector<int> left;    // in walk order afterwards
};

TEST(BtreeDuplicates, RemovingValuesKeepsRingsFullAndReturnsCells) {
  const RemoveCase cases[] = {
      // Five values: the walk is 0 3 4 1 2, the ring's last cell holds 1 2.
      {"own value refilled from the ring's last", 5, {0}, {2, 3, 4, 1}},
      {"the ring's last value itself", 5, {2}, {0, 3, 4, 1}},
      {"ring value refilled from the ring's last", 5, {4}, {0, 3, 2, 1}},
      {"a ring emptied cell by cell", 4, {3, 2, 1}, {0}},
      {"every value, the entry goes", 3, {1, 0, 2}, {}},
      {"a value that is not there", 3, {9}, {0, 1, 2}},
      // Nine values walk 0 7 8 5 6 3 4 1 2; emptying the last cell unlinks it.
      {"many values over several cells", 9, {0, 8, 4}, {2, 7, 1, 5, 6, 3}},
  };
  for (const RemoveCase& c : cases) {
    SCOPED_TRACE(c.what);
    vztest::ScratchDir dir;
    BTREEi t;
    t.multiple_keys(TRUE);
    ASSERT_EQ(t.define("r.idx", 4, 200), 1);  // 2 values per cell
    ASSERT_EQ(t.open("r.idx", 20), 1);
    S32 key = 3, other = 4;
    ASSERT_EQ(t.insert(&other, value(200, 50).data()), 1);
    for (int i = 0; i < c.n_values; ++i) ASSERT_EQ(t.insert(&key, value(200, i).data()), 1);
    for (int v : c.remove) EXPECT_EQ(t.delet(&key, value(200, v).data()), v == 9 ? 0 : 1);
    std::vector<int> seen = walk_values(t, 200);
    std::vector<int> want = c.left;
    want.push_back(50);
    EXPECT_EQ(seen, want);
    EXPECT_EQ(t.numkeys(), c.left.empty() ? 1 : 2);
    ASSERT_EQ(t.close(), 1);
    btcheck::Result r = btcheck::check_file("r.idx", int_compare);
    ASSERT_TRUE(r.problems.empty()) << r.problems[0];
  }
}

TEST(BtreeDuplicates, NullDataRemovesTheKeyWithItsWholeRing) {
  vztest::ScratchDir dir;
  BTREEi t;
  t.multiple_keys(TRUE);
  ASSERT_EQ(t.define("r.idx", 4, 4), 1);
  ASSERT_EQ(t.open("r.idx", 20), 1);
  S32 key = 1;
  for (S32 v = 0; v < 30; ++v) ASSERT_EQ(t.insert(&key, &v), 1);
  ASSERT_EQ(t.delet(&key, nullptr), 1);
  EXPECT_EQ(t.numkeys(), 0);
  ASSERT_EQ(t.close(), 1);
  btcheck::Result r = btcheck::check_file("r.idx", int_compare);
  ASSERT_TRUE(r.problems.empty()) << r.problems[0];
  EXPECT_EQ(r.free_cells, 12u);  // all cells of the one cell record are free again
  // Later values reuse those cells: the file does not grow.
  ASSERT_EQ(t.open("r.idx", 20), 1);
  for (S32 v = 0; v < 30; ++v) ASSERT_EQ(t.insert(&key, &v), 1);
  ASSERT_EQ(t.close(), 1);
  EXPECT_EQ(btcheck::check_file("r.idx", int_compare).records, r.records);
}

}  // namespace
