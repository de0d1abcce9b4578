// B-tree engine: geometry chosen at define, the header extension and node
// layout on disk, splits, the walk, removal and reuse of nodes, the detail
// printer, and the fatal misuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "btree_checker.h"
#include "testutil.h"
#include "vzbtree.h"
#include "vzdate.h"
#include "vzendian.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzos_faults.h"

namespace {

using btcheck::le32;
using Bytes = std::vector<unsigned char>;

// Offsets count from the start of the file, so header fields can be read directly. Neither helper
// checks o against the size of f; the caller has to know that the file reaches that far.
unsigned u16at(const Bytes& f, size_t o) { return load_u16(f.data() + o); }
unsigned u32at(const Bytes& f, size_t o) { return load_u32(f.data() + o); }
// Node n of a file with the given page size (header 2048).
const unsigned char* node(const Bytes& f, unsigned page, unsigned n) {
  // Nodes count from 1, since 0 in a link means no node: with 512-byte pages node 1 starts at 2048
  // and node 3 at 3072. Passing 0 would wrap n - 1 to a huge offset.
  return f.data() + 2048 + static_cast<size_t>(n - 1) * page;
}

// strcasecmp stops at a NUL, so this order suits only trees whose stored keys are shorter than the
// key size and therefore zero-padded, as those in these tests are.
int text_compare(const unsigned char* a, const unsigned char* b) {
  return strcasecmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b));
}

// The duplicates switch comes before define because it takes part in the layout: a data entry of
// such a tree also carries a 4-byte ring handle. A failed ASSERT here returns from this helper
// only, not from the calling test.
void define_tree(BTREE& t, const char* name, int k, int d, int multi) {
  t.multiple_keys(multi);
  ASSERT_EQ(t.define(name, k, d), 1);
}

// The degrees follow from the page size. A record of page - 1 bytes has 17 bytes of node head; the
// rest is divided by key + 4 for index entries and by key + data, plus 4 with duplicates, for data
// entries. For key 4, data 4 with duplicates on 512: 494 / 8 = 61 and 494 / 12 = 41.
struct Geometry {
  int key, data, multi;
  unsigned page, index_degree, data_degree;
};

TEST(BtreeDefine, ChoosesTheSmallestPageWithIndexDegreeTenAndDataDegreeThree) {
  // Each row pins one reason for a page size. With key 4 and data 200 a 512-byte page would hold
  // 494 / 208 = 2 values, below three, so the page doubles and holds 1006 / 208 = 4. With key 500
  // a 4096-byte page gives 4078 / 504 = 8, so 8192 is needed for 16.
  const Geometry cases[] = {
      {10, 4, 0, 512, 35, 35},     // the usual string index
      {4, 4, 1, 512, 61, 41},      // long keys with record numbers
      {46, 4, 0, 1024, 20, 20},    // I = 9 at 512 is too few
      {1, 0, 0, 512, 98, 255},     // B would be 494: capped for the one-byte count
      {8, 8, 1, 512, 41, 24},      // BTREEl of 64-bit longs, generated classes
      {4, 200, 1, 1024, 125, 4},   // large data values
      {500, 4, 0, 8192, 16, 16},   // long keys need large pages
  };
  vztest::ScratchDir dir;
  for (const Geometry& g : cases) {
    SCOPED_TRACE(testing::Message() << "K=" << g.key << " D=" << g.data << " multi=" << g.multi);
    BTREEb t;
    define_tree(t, "g.idx", g.key, g.data, g.multi);
    Bytes f = vztest::read_file("g.idx");
    // No node exists until the first insert, which is why the record count, key count, root, level
    // and free-cell fields checked below are all zero.
    ASSERT_EQ(f.size(), 2048u);  // header only
    EXPECT_EQ(u16at(f, 78), g.page);
    EXPECT_EQ(u16at(f, 86), g.page - 1);  // one node per record and page
    EXPECT_EQ(u16at(f, 88), 1u);
    EXPECT_EQ(u16at(f, 90), static_cast<unsigned>(g.data));
    EXPECT_EQ(u16at(f, 92), static_cast<unsigned>(g.key));
    EXPECT_EQ(u32at(f, 94), 0u);
    EXPECT_EQ(u16at(f, 98), g.index_degree);
    EXPECT_EQ(u16at(f, 100), g.data_degree);
    EXPECT_EQ(u32at(f, 102), 0u);
    EXPECT_EQ(u32at(f, 106), 0u);
    EXPECT_EQ(u16at(f, 110), 0u);
    EXPECT_EQ(u16at(f, 112), static_cast<unsigned>(g.multi));
    EXPECT_EQ(u32at(f, 114), 0u);
    EXPECT_EQ(u32at(f, 4), 0xC80CF07Bu);
    EXPECT_EQ(load_s16(f.data() + 8), 12);  // BTREEb
  }
}

TEST(BtreeDefine, SetNodeSizeGivesLargerNodesInTheSameFormat) {
  struct Case {
    int key, data, multi;
    U32 request;
    unsigned page, record, index_degree, data_degree;
  };
  // The expected degrees come from the same division as for computed sizes, on the larger record:
  // (4095 - 17) / 20 = 203 for the 8-byte pair with duplicates, and (32764 - 17) / 208 = 157 for
  // the last row. Index degrees that would pass 255 are cut to it.
  const Case cases[] = {
      {10, 4, 0, 0, 512, 511, 35, 35},              // 0: the computed size
      {10, 4, 0, 4096, 4096, 4095, 255, 255},       // degrees capped as always
      {8, 8, 1, 4096, 4096, 4095, 255, 203},
      {46, 4, 0, 512, 1024, 1023, 20, 20},          // below the computed size: computed
      {4, 200, 1, 32768, 32768, 32764, 255, 157},   // the longest record a page holds
  };
  vztest::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "K=" << c.key << " D=" << c.data << " size " << c.request);
    BTREEl t;
    // The request has to be made before define, which writes the page size into the header; open
    // then takes the size from the file.
    ASSERT_EQ(t.set_node_size(c.request), 1);
    define_tree(t, "n.idx", c.key, c.data, c.multi);
    Bytes f = vztest::read_file("n.idx");
    EXPECT_EQ(u16at(f, 78), c.page);
    EXPECT_EQ(u16at(f, 86), c.record);
    EXPECT_EQ(u16at(f, 88), 1u);
    EXPECT_EQ(u16at(f, 98), c.index_degree);
    EXPECT_EQ(u16at(f, 100), c.data_degree);
    // The tree works at that size: ascending keys fill nodes to the full
    // degree, and the file is sound.
    ASSERT_EQ(t.open("n.idx", 400), 1);
    EXPECT_EQ(t.node_size(), c.page);
    // Both buffers cover the largest row: 46 key bytes fit in 64, and 25 values of 8 bytes make
    // exactly the 200 data bytes. Only the leading bytes change from key to key, the rest stays
    // zero.
    unsigned char key[64] = {};
    int64_t v[25] = {};
    for (int64_t k = 0; k < 3000; ++k) {
      std::memcpy(key, &k, sizeof k);
      v[0] = k;
      ASSERT_EQ(t.insert(key, v), 1);
    }
    int64_t k = 1234;
    std::memcpy(key, &k, sizeof k);
    ASSERT_EQ(t.find(key, v), 1);
    EXPECT_EQ(v[0], 1234);
    ASSERT_EQ(t.close(), 1);
    // A closed tree reports 0, not the size it had while open.
    EXPECT_EQ(t.node_size(), 0u);
    btcheck::Result r = btcheck::check_file("n.idx", [](const unsigned char* a, const unsigned char* b) {
      // Comparing the low 32 bits is enough because the keys run from 0 to 2999, and for the same
      // reason the subtraction cannot overflow.
      return static_cast<int>(load_u32(a)) - static_cast<int>(load_u32(b));
    });
    ASSERT_TRUE(r.problems.empty()) << r.problems[0];
    EXPECT_EQ(r.entries.size(), 3000u);
  }
}

TEST(BtreeDefine, NodeSizeOtherThanAPowerOfTwoUpTo32768IsRefused) {
  vztest::ScratchDir dir;
  vzmess_print(FALSE);
  BTREEb t;
  ASSERT_EQ(t.set_node_size(2048), 1);
  // 256 is a power of two but lies below the smallest page of 512, 3000 is no power of two, and
  // the last two are powers of two above 32768. Zero is missing on purpose: it is valid and asks
  // for the computed size.
  for (U32 bad : {1u, 256u, 3000u, 65536u, 0x80000000u}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(t.set_node_size(bad), 0);
    EXPECT_EQ(t.error_nr(), 8230);
  }
  define_tree(t, "r.idx", 10, 4, 0);
  // The computed page for this key and data would be 512, so finding 2048 shows that the five
  // refused calls did not reset the earlier request.
  EXPECT_EQ(u16at(vztest::read_file("r.idx"), 78), 2048u) << "the setting before stays";
  vzmess_print(TRUE);
}

TEST(BtreeDefine, RefusesImpossibleTreesWithFatalMessages) {
  vztest::ScratchDir dir;
  vzmess_print(FALSE);
  struct {
    int key, data, multi;
  } cases[] = {{0, 4, 0}, {4, -1, 0}, {4, 0, 1}, {2000, 4, 0}, {20000, 4, 0}};
  // EXPECT_EXIT runs its block in a child process, so the exit with code 12 ends the child and the
  // loop goes on. The rows are an empty key, a negative data size, duplicates without data bytes
  // to tell them apart, and two keys that are too long.
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          BTREEa t;
          t.multiple_keys(c.multi);
          t.define("f.idx", c.key, c.data);
        },
        ::testing::ExitedWithCode(12), "")
        << c.key << " " << c.data << " " << c.multi;
  }
  vzmess_print(TRUE);
}

TEST(BtreeDefine, KeyTypeRefusesKeysShorterThanItCompares) {
  vztest::ScratchDir dir;
  vzmess_print(FALSE);
  BTREEd t;
  // Unlike the impossible sizes above, this is an ordinary failure: define returns 0 and sets an
  // error number. The same sizes pass for BTREEi below, so it is the key type and not the geometry
  // that refuses them.
  EXPECT_EQ(t.define("d.idx", 4, 4), 0);
  EXPECT_EQ(t.error_nr(), 8269);
  BTREEi i;
  EXPECT_EQ(i.define("i.idx", 4, 4), 1);
  vzmess_print(TRUE);
}

TEST(BtreeLayout, FirstInsertMakesLeafOneAndRootTwo) {
  vztest::ScratchDir dir;
  {
    BTREEa t;
    define_tree(t, "a.idx", 10, 4, 0);
    ASSERT_EQ(t.open("a.idx", 20), 1);
    S32 v = 77;
    ASSERT_EQ(t.insert("hello", &v), 1);
    EXPECT_EQ(t.levels(), 2);
    ASSERT_EQ(t.close(), 1);
  }
  Bytes f = vztest::read_file("a.idx");
  ASSERT_EQ(f.size(), 2048u + 2 * 512);
  EXPECT_EQ(u32at(f, 80), 2u);    // records
  EXPECT_EQ(u32at(f, 102), 1u);   // keys
  EXPECT_EQ(u32at(f, 106), 2u);   // root
  EXPECT_EQ(u16at(f, 110), 2u);   // levels
  const unsigned char* leaf = node(f, 512, 1);
  EXPECT_EQ(le32(leaf), 0u);
  EXPECT_EQ(le32(leaf + 4), 1u);
  EXPECT_EQ(le32(leaf + 12), 0u);
  EXPECT_EQ(leaf[16], 1);
  // The length is given explicitly so that the comparison covers all ten key bytes, including the
  // zero padding after the text; a plain C string would end at the first NUL.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(leaf + 17), 10), std::string("hello\0\0\0\0\0", 10));
  EXPECT_EQ(le32(leaf + 27), 77u);
  const unsigned char* root = node(f, 512, 2);
  EXPECT_EQ(le32(root + 4), 2u);
  // Even a single leaf gets a root above it, so the smallest tree with a key has two levels. An
  // index entry holds the highest key of its child followed by the child's node number, here at 17
  // + 10 = 27.
  EXPECT_EQ(root[16], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(root + 17), "hello");
  EXPECT_EQ(le32(root + 27), 1u);  // child: the leaf
}

TEST(BtreeLayout, ThirtySixAscendingKeysSplitTheOnlyLeafEighteenAndEighteen) {
  vztest::ScratchDir dir;
  {
    BTREEa t;
    define_tree(t, "a.idx", 10, 4, 0);
    ASSERT_EQ(t.open("a.idx", 20), 1);
    // A leaf holds 35 of these entries, so the 36th key is the first that forces a split. The new
    // leaf becomes node 3 because the first insert already used 1 and 2.
    for (S32 i = 1; i <= 36; ++i) {
      char k[16];
      std::snprintf(k, sizeof k, "k%03d", i);
      ASSERT_EQ(t.insert(k, &i), 1);
    }
    ASSERT_EQ(t.close(), 1);
  }
  Bytes f = vztest::read_file("a.idx");
  EXPECT_EQ(u32at(f, 80), 3u);
  const unsigned char* old_leaf = node(f, 512, 1);
  const unsigned char* root = node(f, 512, 2);
  const unsigned char* new_leaf = node(f, 512, 3);
  EXPECT_EQ(old_leaf[16], 18);
  EXPECT_EQ(new_leaf[16], 18);  // 17 moved entries and the new key
  EXPECT_STREQ(reinterpret_cast<const char*>(new_leaf + 17), "k019");
  // Leaves form a doubly linked list: the next node is at offset 0, the previous one at 12, and 0
  // marks an end. A split has to set both directions, or walks would lose the new leaf one way.
  EXPECT_EQ(le32(old_leaf), 3u);
  EXPECT_EQ(le32(new_leaf + 12), 1u);
  EXPECT_EQ(le32(new_leaf), 0u);
  ASSERT_EQ(root[16], 2);
  // Root entries are 14 bytes wide, so the second starts at 17 + 14 = 31 and its child number at
  // 41. The keys are the last of each leaf: k018 after the split, and k036 because the root
  // follows when a larger key arrives.
  EXPECT_STREQ(reinterpret_cast<const char*>(root + 17), "k018");
  EXPECT_EQ(le32(root + 27), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(root + 31), "k036");
  EXPECT_EQ(le32(root + 41), 3u);
  EXPECT_TRUE(btcheck::check_file("a.idx", text_compare).problems.empty());
}

TEST(BtreeEmptyTree, ReadsReturnZeroAndCopyNothing) {
  vztest::ScratchDir dir;
  BTREEa t;
  define_tree(t, "e.idx", 10, 4, 0);
  ASSERT_EQ(t.open("e.idx", 20), 1);
  // The key buffer is exactly the key size of 10 with its NUL. Both it and d are preset so that
  // any copy made by a call that returns 0 would show at the end.
  char key[10] = "unchanged";
  S32 d = 5;
  EXPECT_EQ(t.find("x", &d), 0);
  EXPECT_EQ(t.search_dat_ge("", &d), 0);
  EXPECT_EQ(t.min_dat(&d), 0);
  EXPECT_EQ(t.max_dat(&d), 0);
  EXPECT_EQ(t.min_key(key), 0);
  EXPECT_EQ(t.max_key(key), 0);
  EXPECT_EQ(t.current_key(key), 0);
  EXPECT_EQ(t.skip_dat(1, &d), 0);
  EXPECT_EQ(t.skip_dat(-1, &d), 0);
  EXPECT_EQ(t.tBOF(), TRUE);
  EXPECT_EQ(t.tEOF(), TRUE);
  EXPECT_EQ(t.delet("x", &d), 0);
  EXPECT_EQ(d, 5);
  EXPECT_STREQ(key, "unchanged");
  ASSERT_EQ(t.close(), 1);
  Bytes f = vztest::read_file("e.idx");
  EXPECT_EQ(u32at(f, 102), 0u);
  EXPECT_EQ(u32at(f, 106), 0u);
  EXPECT_EQ(u16at(f, 110), 0u);
}

// A tree of the keys k000 .. k(n-1) with data 0 .. n-1.
void fill(BTREEa& t, int n) {
  // Up to n = 1000 the inserts are ascending. Beyond that the number grows to four digits and text
  // order departs from number order, k1000 sorting between k100 and k101, so a caller with more
  // keys must not expect a walk to return data in counting order.
  for (S32 i = 0; i < n; ++i) {
    char k[16];
    std::snprintf(k, sizeof k, "k%03d", i);
    ASSERT_EQ(t.insert(k, &i), 1);
  }
}

TEST(BtreeFind, ReplacesDataOfAnExistingKeyAndFindsBySearch) {
  vztest::ScratchDir dir;
  BTREEa t;
  define_tree(t, "f.idx", 10, 4, 0);
  ASSERT_EQ(t.open("f.idx", 20), 1);
  fill(t, 100);
  S32 v = 1234, d = 0;
  ASSERT_EQ(t.insert("K050", &v), 1);  // same key, other case
  EXPECT_EQ(t.numkeys(), 100);
  EXPECT_EQ(t.find("k050", &d), 1);
  EXPECT_EQ(d, 1234);
  char key[10];
  struct {
    const char* probe;
    int found;
    const char* key;
  } cases[] = {{"", 1, "k000"}, {"k0505", 1, "k051"}, {"k099", 1, "k099"}, {"k0999", 0, ""}, {"z", 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.probe);
    ASSERT_EQ(t.search_dat_ge(c.probe, &d), c.found);
    if (c.found) {
      ASSERT_EQ(t.current_key(key), 1);
      EXPECT_STREQ(key, c.key);
      EXPECT_EQ(d, atoi(c.key + 1) == 50 ? 1234 : atoi(c.key + 1));
    }
  }
  EXPECT_EQ(t.find("k100", &d), 0);
}

// An insert right after the position was set (find, search, walk) may
// reuse that position, but only for the very key it sits on.
TEST(BtreeFind, InsertAfterPositioningReplacesOnlyTheKeyPositionedOn) {
  struct {
    const char* positioned_by;
    const char* insert;  // key inserted next
    S32 keys_after;
  } cases[] = {
      {"find k050", "K050", 100},          // same key, other case: replaced
      {"find k050", "k051", 100},          // a neighbour: found by its own descent
      {"find k050", "k0505", 101},         // a new key next to the position
      {"search k0495", "k050", 100},
      {"min", "k099", 100},
      {"min", "a", 101},                   // new first key
      {"skip", "k002", 100},
      {"miss", "k050", 100},               // no position after a failed find
      {"delete k049", "k050", 99},         // no position after a delete
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.positioned_by) + " then insert " + c.insert);
    vztest::ScratchDir dir;
    BTREEa t;
    define_tree(t, "p.idx", 10, 4, 0);
    ASSERT_EQ(t.open("p.idx", 20), 1);
    fill(t, 100);
    S32 d = 0;
    std::string how = c.positioned_by;
    // Every branch is arranged to give 1 on success so that one assertion serves all. For skip,
    // min_dat gives 1 and a full skip gives 2, so 1 + 2 - 2 = 1 with the position on k002; for
    // miss, the failed find gives 0 and 1 - 0 = 1.
    int r = how == "find k050"      ? t.find("k050", &d)
            : how == "search k0495" ? t.search_dat_ge("k0495", &d)
            : how == "min"          ? t.min_dat(&d)
            : how == "skip"         ? t.min_dat(&d) + t.skip_dat(2, &d) - 2
            : how == "miss"         ? 1 - t.find("k0999", &d)
                                    : t.delet("k049", nullptr);
    ASSERT_EQ(r, 1);
    S32 v = 7777;
    ASSERT_EQ(t.insert(c.insert, &v), 1);
    EXPECT_EQ(t.numkeys(), c.keys_after);
    char key[10];
    // An insert leaves the position on the key it stored or replaced. The comparison ignores case
    // because K050 may replace the data of a key stored as k050.
    ASSERT_EQ(t.current_key(key), 1);
    EXPECT_EQ(strcasecmp(key, c.insert), 0);
    // Reading back every key catches an insert that wrote through a stale position: the count
    // could still be right while a neighbour had lost its data. The find after the loop covers
    // inserted keys such as a and k0505, which the loop does not visit.
    for (S32 i = 0; i < 100; ++i) {
      char k[16];
      std::snprintf(k, sizeof k, "k%03d", i);
      if (how == "delete k049" && i == 49) continue;
      ASSERT_EQ(t.find(k, &d), 1) << k;
      EXPECT_EQ(d, strcasecmp(k, c.insert) == 0 ? 7777 : i) << k;
    }
    ASSERT_EQ(t.find(c.insert, &d), 1);
    EXPECT_EQ(d, 7777);
    ASSERT_EQ(t.close(), 1);
    btcheck::Result res = btcheck::check_file("p.idx", text_compare);
    ASSERT_TRUE(res.problems.empty()) << res.problems[0];
  }
}

TEST(BtreeWalk, SkipMovesAsFarAsItCanAndStopsAtTheEnds) {
  vztest::ScratchDir dir;
  BTREEa t;
  define_tree(t, "w.idx", 10, 4, 0);
  ASSERT_EQ(t.open("w.idx", 20), 1);
  fill(t, 200);  // several leaves
  S32 d = -1;
  char key[10];
  ASSERT_EQ(t.find("k196", &d), 1);
  // skip_dat returns the signed number of steps made, not success or failure. Here 197, 198 and
  // 199 are left, so asking for 5 gives 3, and the data of the last value reached is copied.
  EXPECT_EQ(t.skip_dat(5, &d), 3);  // only three values left
  EXPECT_EQ(d, 199);
  EXPECT_EQ(t.tEOF(), TRUE);
  d = -1;
  EXPECT_EQ(t.skip_dat(1, &d), 0);  // from the last value: nothing moves, nothing copied
  EXPECT_EQ(d, -1);
  ASSERT_EQ(t.current_key(key), 1);
  EXPECT_STREQ(key, "k199");
  EXPECT_EQ(t.skip_dat(0, &d), 0);
  EXPECT_EQ(t.skip_dat(-150, &d), -150);  // backwards across leaves
  EXPECT_EQ(d, 49);
  // From 49 only 49 steps back remain, so the result is -49 and the position stops on the first
  // value.
  EXPECT_EQ(t.skip_dat(-100, &d), -49);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(t.tBOF(), TRUE);
  EXPECT_EQ(t.tEOF(), FALSE);
  EXPECT_EQ(t.skip_dat(-1, &d), 0);
  // This is the smallest 32-bit number, written as a subtraction because 2147483648 does not fit
  // in an int. Its negation does not fit either, so the step count must not simply have its sign
  // turned.
  EXPECT_EQ(t.skip_dat(-2147483647 - 1, &d), 0);
  // min_dat has already taken value 0, so the first skip must bring 1, and n ends as the number of
  // values seen.
  S32 n = 1;
  ASSERT_EQ(t.min_dat(&d), 1);
  while (t.skip_dat(1, &d) == 1) {
    ASSERT_EQ(d, n);
    ++n;
  }
  EXPECT_EQ(n, 200);
  ASSERT_EQ(t.max_key(key), 1);
  EXPECT_STREQ(key, "k199");
  ASSERT_EQ(t.min_key(key), 1);
  EXPECT_STREQ(key, "k000");
}

// Leaves made by ascending inserts lie in a row in the file: a walk reads
// them a run at a time (each transfer takes one read permit), and still
// sees every key once, in order.
TEST(BtreeWalk, AWalkOverLeavesInARowReadsThemInRuns) {
  vztest::ScratchDir dir;
  {
    BTREEa t;
    define_tree(t, "r.idx", 10, 4, 0);
    ASSERT_EQ(t.open("r.idx", 20), 1);
    // Ascending splits leave 18 entries behind in each full leaf, which gives 900 / 18 = 50
    // leaves, numbered almost in file order.
    fill(t, 900);  // about 50 leaves of 512 bytes
    t.close();
  }
  BTREEa t;
  t.read_only(1);
  ASSERT_EQ(t.open("r.idx", 20), 1);  // 36 slots: runs of up to 4 pages
  S32 d = -1, n = 0;
  // The permit count is set after open so that only the walk is measured; what is missing from
  // 100000 afterwards is the number of transfers. The setting is shared by the process, so it is
  // reset before the results are judged.
  vzos::faults().reads_left = 100000;
  ASSERT_EQ(t.min_dat(&d), 1);
  do ASSERT_EQ(d, n++);
  while (t.skip_dat(1, &d) == 1);
  long transfers = 100000 - vzos::faults().reads_left;
  vzos::reset_faults();
  EXPECT_EQ(n, 900);
  EXPECT_LT(transfers, static_cast<long>(t.page_count()) * 2 / 3);
}

// Leaves made by random inserts and removals lie anywhere in the file: a
// walk reads the leaves below one parent together, so it takes far fewer
// transfers than leaves, keeps within the buffer (the root stays held),
// and still sees every key once, in order; so does a walk in the open that
// made the changes, beside the pages marked changed, at any budget.
TEST(BtreeWalk, AWalkOverScatteredLeavesReadsThemTogetherWithinTheBudget) {
  vztest::ScratchDir dir;
  std::set<std::string> model;
  BTREEa t;
  define_tree(t, "s.idx", 40, 4, 0);  // 11 entries a leaf
  // The fixed seed makes every run use the same sequence of keys and removals, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  auto walk_matches = [&](BTREEa& tree) {
    char key[40];
    S32 d = 0;
    // The model is a sorted set of strings, and the four-digit lower-case keys sort the same there
    // as in the tree. Each step of the walk uses up one model key; the check after the loop
    // catches a walk that ends early, and also covers a tree with no keys.
    auto it = model.begin();
    if (tree.min_dat(&d)) {
      do {
        ASSERT_EQ(tree.current_key(key), 1);
        ASSERT_NE(it, model.end());
        ASSERT_EQ(*it++, key);
        ASSERT_EQ(d, std::atoi(key + 1));
        ASSERT_LE(tree.slot_count(), tree.max_slots());
        ASSERT_EQ(tree.class_pages(31, nullptr, 0), 1) << "the root stays held";
      } while (tree.skip_dat(1, &d) == 1);
    }
    ASSERT_EQ(it, model.end());
    ASSERT_EQ(tree.error_nr(), 0);
  };
  // The second round goes on with the file and the model the first one left; neither is cleared,
  // so its changes fall on leaves that are already scattered.
  for (int kB : {4, 20}) {
    SCOPED_TRACE(kB);
    ASSERT_EQ(t.open("s.idx", kB), 1);
    for (int i = 0; i < 1500; ++i) {
      char k[16];
      S32 v = static_cast<S32>(rng() % 4000);
      std::snprintf(k, sizeof k, "k%04d", static_cast<int>(v));
      if (rng() % 3 == 0) {
        // The key may be absent, so the result is not checked; erasing from the set is equally
        // harmless then, and tree and model stay in step.
        t.delet(k, nullptr);
        model.erase(k);
      } else {
        ASSERT_EQ(t.insert(k, &v), 1);
        model.insert(k);
      }
    }
    // An ASSERT inside the lambda leaves only the lambda, so this wrapper is needed to stop the
    // test when the walk went wrong.
    ASSERT_NO_FATAL_FAILURE(walk_matches(t));
    ASSERT_EQ(t.close(), 1);
  }
  for (int kB : {4, 20}) {
    SCOPED_TRACE(kB);
    BTREEa r;
    r.read_only(1);
    ASSERT_EQ(r.open("s.idx", kB), 1);
    // With three levels there are several parents above the leaves, so the walk also has to cross
    // from the leaves of one parent to those of the next.
    ASSERT_GE(r.levels(), 3);
    vzos::faults().reads_left = 100000;
    ASSERT_NO_FATAL_FAILURE(walk_matches(r));
    long transfers = 100000 - vzos::faults().reads_left;
    vzos::reset_faults();
    // Only the larger budget has to save transfers; at 4 the walk must merely be right and stay
    // within its slots.
    if (kB == 20) {
      EXPECT_LT(transfers, static_cast<long>(r.page_count()) / 2) << "leaves below one parent come together";
    }
  }
}

TEST(BtreeSwitches, MultipleKeysCannotChangeWhileOpen) {
  vztest::ScratchDir dir;
  BTREEa t;
  define_tree(t, "m.idx", 10, 4, 0);
  ASSERT_EQ(t.open("m.idx", 20), 1);
  vzmess_print(FALSE);
  EXPECT_EQ(t.multiple_keys(1), 0);
  vzmess_print(TRUE);
  // Without an argument the call reads the setting. The 0 above means refused and this 0 means
  // duplicates are off; the two inserts that follow prove it by behaviour.
  EXPECT_EQ(t.multiple_keys(), 0);
  S32 a = 1, b = 2;
  t.insert("x", &a);
  t.insert("x", &b);
  EXPECT_EQ(t.find("x", &a), 1);
  EXPECT_EQ(a, 2);  // replaced: no second value
}

TEST(BtreeSwitches, ReadOnlyTreeRefusesChangesAndLeavesTheFileAlone) {
  vztest::ScratchDir dir;
  {
    BTREEa t;
    define_tree(t, "r.idx", 10, 4, 0);
    ASSERT_EQ(t.open("r.idx", 20), 1);
    // No close here: the tree's destructor leaves the file complete, as the later find of k001 in
    // a new tree shows.
    fill(t, 50);
  }
  Bytes before = vztest::read_file("r.idx");
  BTREEa t;
  t.read_only(TRUE);
  ASSERT_EQ(t.open("r.idx", 20), 1);
  vzmess_print(FALSE);
  S32 d = 9;
  EXPECT_EQ(t.insert("new", &d), 0);
  EXPECT_EQ(t.error_nr(), 8266);
  EXPECT_EQ(t.delet("k001", nullptr), 0);
  EXPECT_EQ(t.empty(), 0);
  vzmess_print(TRUE);
  EXPECT_EQ(t.find("k001", &d), 1);
  EXPECT_EQ(t.close(), 1);
  // The comparison covers the whole file, header included, so not even the stamp of the last
  // update may change in a read-only session.
  EXPECT_EQ(vztest::read_file("r.idx"), before);
}

TEST(BtreeLifecycle, MisuseEndsTheProgram) {
  vztest::ScratchDir dir;
  {
    BTREEa t;
    define_tree(t, "x.idx", 10, 4, 0);
  }
  vzmess_print(FALSE);
  // Each misuse runs in a child process, which has to end with code 12: opening a tree that is
  // already open, then inserting into one that was never opened.
  EXPECT_EXIT(
      {
        BTREEa t;
        t.open("x.idx", 20);
        t.open("x.idx", 20);
      },
      ::testing::ExitedWithCode(12), "");
  EXPECT_EXIT(
      {
        BTREEa t;
        S32 d = 0;
        t.insert("k", &d);
      },
      ::testing::ExitedWithCode(12), "");
  vzmess_print(TRUE);
}

TEST(BtreeDelete, RemovingEveryKeyFreesEveryNodeAndInsertsReuseThem) {
  vztest::ScratchDir dir;
  BTREEa t;
  define_tree(t, "d.idx", 40, 4, 0);  // small degrees: several levels
  ASSERT_EQ(t.open("d.idx", 20), 1);
  fill(t, 600);
  EXPECT_GE(t.levels(), 3);
  // Removing every second key thins all leaves evenly, so neighbours have to merge throughout the
  // tree and not just at one end. Passing &i also requires the stored data to match.
  for (S32 i = 0; i < 600; i += 2) {
    char k[16];
    std::snprintf(k, sizeof k, "k%03d", i);
    ASSERT_EQ(t.delet(k, &i), 1);
  }
  EXPECT_EQ(t.numkeys(), 300);
  ASSERT_EQ(t.close(), 1);
  btcheck::Result half = btcheck::check_file("d.idx", text_compare);
  ASSERT_TRUE(half.problems.empty()) << half.problems[0];
  EXPECT_GT(half.free_nodes, 0u);  // merged neighbours went to the free list
  ASSERT_EQ(t.open("d.idx", 20), 1);
  for (S32 i = 1; i < 600; i += 2) {
    char k[16];
    std::snprintf(k, sizeof k, "k%03d", i);
    ASSERT_EQ(t.delet(k, nullptr), 1);
  }
  EXPECT_EQ(t.numkeys(), 0);
  // Once the last key goes, the root is released too and the tree is back in the state define gave
  // it, with zero levels.
  EXPECT_EQ(t.levels(), 0);
  S32 d;
  EXPECT_EQ(t.min_dat(&d), 0);
  ASSERT_EQ(t.close(), 1);
  btcheck::Result none = btcheck::check_file("d.idx", text_compare);
  ASSERT_TRUE(none.problems.empty()) << none.problems[0];
  // Released nodes stay in the file as records on the free list, so in an empty tree every record
  // is a free node and the file keeps its size.
  EXPECT_EQ(none.free_nodes, none.records);
  ASSERT_EQ(t.open("d.idx", 20), 1);
  fill(t, 600);
  ASSERT_EQ(t.close(), 1);
  btcheck::Result again = btcheck::check_file("d.idx", text_compare);
  ASSERT_TRUE(again.problems.empty()) << again.problems[0];
  EXPECT_EQ(again.records, none.records);  // every node came from the free list
}

TEST(BtreeLifecycle, FlushLeavesASoundFileAndTheTreeOpen) {
  vztest::ScratchDir dir;
  BTREEa t;
  define_tree(t, "f.idx", 10, 4, 1);
  ASSERT_EQ(t.open("f.idx", 20), 1);
  fill(t, 300);
  ASSERT_EQ(t.flush(), 1);
  // The checker reads the file by name while the tree is still open, so it can see only what flush
  // has really written.
  btcheck::Result r = btcheck::check_file("f.idx", text_compare);
  ASSERT_TRUE(r.problems.empty()) << r.problems[0];
  EXPECT_EQ(r.entries.size(), 300u);
  S32 d = 0;
  ASSERT_EQ(t.find("k150", &d), 1);  // still open and usable
  EXPECT_EQ(d, 150);
  ASSERT_EQ(t.insert("zzz", &d), 1);
  ASSERT_EQ(t.close(), 1);
  // On a closed tree flush returns 0 instead of ending the program as an insert does.
  EXPECT_EQ(t.flush(), 0);
}

TEST(BtreeDelete, DataMustMatchUnlessNull) {
  vztest::ScratchDir dir;
  BTREEa t;
  define_tree(t, "d.idx", 10, 4, 0);
  ASSERT_EQ(t.open("d.idx", 20), 1);
  fill(t, 10);
  S32 wrong = 99, right = 3;
  // Data that does not match leaves the key in place, which the next call proves by removing it.
  // The third call finds no key any more, and null removes k004 whatever its data, so 8 of 10 keys
  // remain.
  EXPECT_EQ(t.delet("k003", &wrong), 0);
  EXPECT_EQ(t.delet("k003", &right), 1);
  EXPECT_EQ(t.delet("k003", &right), 0);
  EXPECT_EQ(t.delet("k004", nullptr), 1);
  EXPECT_EQ(t.numkeys(), 8);
  EXPECT_EQ(t.current_key(nullptr), 0);  // no position after a removal
}

TEST(BtreeEmpty, EmptiedTreeTakesKeysWithoutGrowingTheFile) {
  vztest::ScratchDir dir;
  BTREEa t;
  define_tree(t, "e.idx", 10, 4, 1);
  ASSERT_EQ(t.open("e.idx", 20), 1);
  size_t first_size = 0;
  for (int round = 0; round < 3; ++round) {
    fill(t, 300);
    S32 extra = 1000;
    // The same value is stored 40 times under one key: equal values are accepted and each takes
    // its own place in the ring.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(t.insert("k007", &extra), 1);  // ring cells too
    ASSERT_EQ(t.close(), 1);
    btcheck::Result r = btcheck::check_file("e.idx", text_compare);
    ASSERT_TRUE(r.problems.empty()) << r.problems[0];
    size_t size = vztest::read_file("e.idx").size();
    // The first round sets the size. Later rounds repeat exactly the same inserts, so any node or
    // cell record that empty failed to make reusable would show as a longer file.
    if (round == 0) first_size = size;
    EXPECT_EQ(size, first_size) << "round " << round;
    ASSERT_EQ(t.open("e.idx", 20), 1);
    ASSERT_EQ(t.empty(), 1);
    EXPECT_EQ(t.numkeys(), 0);
    S32 d;
    EXPECT_EQ(t.min_dat(&d), 0);
  }
}

TEST(BtreeDegree, DataDegreeCappedAt255KeepsCountsInOneByte) {
  vztest::ScratchDir dir;
  BTREEb t;
  define_tree(t, "b.idx", 1, 0, 0);
  ASSERT_EQ(t.open("b.idx", 20), 1);
  EXPECT_EQ(t.data_degree(), 255);
  // One key more than a leaf may hold forces a split, though 494 one-byte entries would fit in the
  // record. Without the cap the count byte at offset 16 could not hold the number. Data is null
  // because the data size is 0.
  for (int i = 0; i < 256; ++i) {
    unsigned char k = static_cast<unsigned char>(i);
    ASSERT_EQ(t.insert(&k, nullptr), 1);
  }
  EXPECT_EQ(t.numkeys(), 256);
  unsigned char k = 200;
  EXPECT_EQ(t.find(&k, nullptr), 1);
  ASSERT_EQ(t.close(), 1);
  btcheck::Result r = btcheck::check_file(
      "b.idx", [](const unsigned char* a, const unsigned char* b) { return *a - *b; });
  ASSERT_TRUE(r.problems.empty()) << r.problems[0];
  EXPECT_EQ(r.entries.size(), 256u);
}

TEST(BtreeInfo, PrintsTheDetailLinesToTheByte) {
  vztest::ScratchDir dir;
  {
    BTREEl t;
    define_tree(t, "i.idx", 4, 4, 1);
    ASSERT_EQ(t.open("i.idx", 20), 1);
    for (S32 i = 0; i < 70; ++i) t.insert(&i, &i);
    ASSERT_EQ(t.close(), 1);
  }
  Bytes f = vztest::read_file("i.idx");
  BTREEa t;
  // Opening read-only keeps the header as it was when f was read, so the stamps printed still
  // match those taken from f.
  t.read_only(TRUE);
  ASSERT_EQ(t.open("i.idx", 20), 1);
  testing::internal::CaptureStdout();
  t.print_info();
  std::string out = testing::internal::GetCapturedStdout();
  t.close();
  // The expected stamps are built from the header's own fields, the day number at one offset and
  // the time in hundredths at another, so the test does not depend on the clock.
  auto stamp = [&](int date_off, int time_off) {
    vzDATE d;
    d.format(6);
    d.sem_jul(load_s32(f.data() + date_off));
    char month[16] = "";
    d.month_name(month);
    TIME_OF_DAY tod;
    tod.hundredths(load_s32(f.data() + time_off));
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s %02d %d, %s ", month, d.day(), d.year(), tod.text());
    return std::string(buf);
  };
  // Trailing blanks are part of the output and have to match. The block size is the record length
  // of 511, one less than the page that the last line shows as node size.
  std::string want = "\n   BTREE created at......:  " + stamp(42, 46) +
                     "\n   BTREE last updated at.:  " + stamp(50, 54) +
                     "\n   Multiple keys allowed.:  YES    "
                     "\n   Number of keys........:  70  "
                     "\n   Number of blocks......:  " + std::to_string(u32at(f, 80)) + "  "
                     "\n   Block size............:  511 bytes "
                     "\n   Key size..............:  4 bytes "
                     "\n   Data size.............:  4 bytes "
                     "\n   Data degree...........:  41    "
                     "\n   Index degree..........:  61    "
                     "\n   Number of levels......:  2    "
                     "\n   Node size.............:  512 bytes ";
  EXPECT_EQ(out, want);
}

}  // namespace

namespace {
// Index nodes below the root share the buffer up to a bound the caller may
// lower; lookups still find every key.
TEST(BtreeBuffer, IndexNodesKeepAtMostTheirShareOfTheBuffer) {
  vztest::ScratchDir dir;
  BTREEa t;
  define_tree(t, "s.idx", 10, 4, 0);
  ASSERT_EQ(t.open("s.idx", 40), 1);
  fill(t, 3000);
  ASSERT_GE(t.levels(), 3);
  ASSERT_EQ(t.close(), 1);
  for (int share : {-1, 3, 1}) {  // -1: the default (three quarters)
    SCOPED_TRACE(share);
    ASSERT_EQ(t.open("s.idx", 40), 1);
    // The limit is set after open, since a closed tree ignores it. The -1 round skips the call and
    // so measures the default.
    if (share > 0) t.set_index_slots(static_cast<U16>(share));
    // The integer division rounds the quarter down, so the bound is never less than three
    // quarters: 36 slots would give 36 - 9 = 27.
    int bound = share > 0 ? share : t.max_slots() - t.max_slots() / 4;
    S32 d = 0;
    // Steps of 7 over 3000 keys give 429 lookups spread over the whole tree, so index nodes have
    // to be replaced again and again. With a share of 1 each new index node must push out the one
    // before it.
    for (S32 i = 0; i < 3000; i += 7) {
      char k[16];
      std::snprintf(k, sizeof k, "k%03d", i);
      ASSERT_EQ(t.find(k, &d), 1) << k;
      ASSERT_EQ(d, i);
      ASSERT_LE(t.class_pages(30, nullptr, 0), bound);
    }
    ASSERT_EQ(t.close(), 1);
  }
  t.set_index_slots(5);  // closed: ignored
}
}  // namespace
