// B-tree key types: how each orders its keys, the string key's case
// folding and cutting, and that any key type opens any B-tree file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "testutil.h"
#include "vzbtree.h"
#include "vzendian.h"
#include "vzmess.h"

namespace {

// The keys of a walk in order, each K bytes.
std::vector<std::string> walk_keys(BTREE& t) {
  std::vector<std::string> keys;
  std::vector<char> k(static_cast<size_t>(t.key_size()));
  S32 d;
  if (t.min_dat(&d)) {
    do {
      t.current_key(k.data());
      keys.emplace_back(k.data(), k.size());
    } while (t.skip_dat(1, &d) == 1);
  }
  return keys;
}

template <class T>
std::string bytes(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// Inserts the keys in the given order and expects the walk in sorted order.
template <class Tree, class T>
void expect_order(int key_size, const std::vector<T>& inserted, const std::vector<T>& sorted) {
  vztest::ScratchDir dir;
  Tree t;
  ASSERT_EQ(t.define("k.idx", key_size, 4), 1);
  ASSERT_EQ(t.open("k.idx", 20), 1);
  S32 d = 0;
  for (const T& k : inserted) {
    std::string b = bytes(k);
    b.resize(static_cast<size_t>(key_size), '\0');
    ASSERT_EQ(t.insert(b.data(), &d), 1);
    ++d;
  }
  std::vector<std::string> want;
  for (const T& k : sorted) {
    std::string b = bytes(k);
    b.resize(static_cast<size_t>(key_size), '\0');
    want.push_back(b);
  }
  EXPECT_EQ(walk_keys(t), want);
}

TEST(BtreeKeys, NumbersSortBySignedValue) {
  expect_order<BTREEi, int32_t>(4, {5, -1, 0, INT32_MIN, INT32_MAX}, {INT32_MIN, -1, 0, 5, INT32_MAX});
  expect_order<BTREEl, int32_t>(4, {5, -1, 0, INT32_MIN}, {INT32_MIN, -1, 0, 5});
  const int64_t big = int64_t{1} << 40;
  expect_order<BTREEl, int64_t>(8, {big, 1, -big, 0, INT64_MIN}, {INT64_MIN, -big, 0, 1, big});
  expect_order<BTREEf, float>(4, {1.5f, -2.0f, 0.0f, 1e30f}, {-2.0f, 0.0f, 1.5f, 1e30f});
  expect_order<BTREEd, double>(8, {1e-300, -1e300, 0.5, 2.0}, {-1e300, 1e-300, 0.5, 2.0});
}

TEST(BtreeKeys, BytesAreUnsignedButCharIsSigned) {
  expect_order<BTREEb, unsigned char>(1, {0x80, 0x7F, 0x00, 0xFF}, {0x00, 0x7F, 0x80, 0xFF});
  expect_order<BTREEc, unsigned char>(1, {0x80, 0x7F, 0x00, 0xFF}, {0x80, 0xFF, 0x00, 0x7F});
  // BTREEb compares all K bytes; the first difference decides.
  expect_order<BTREEb, uint32_t>(4, {0x01000000u, 0x00000001u, 0x00000100u},
                                 {0x01000000u, 0x00000100u, 0x00000001u});
}

TEST(BtreeKeys, CompareResultsFollowTheirRules) {
  BTREEc c;
  BTREEf f;
  BTREEd d;
  BTREEi i;
  const float fnan = std::numeric_limits<float>::quiet_NaN(), f1 = 1.0f;
  const double dnan = std::numeric_limits<double>::quiet_NaN(), d1 = -3.0;
  EXPECT_EQ(f.compare_key(&fnan, &f1), 0);  // not a number: equal to every key
  EXPECT_EQ(f.compare_key(&f1, &fnan), 0);
  EXPECT_EQ(d.compare_key(&dnan, &d1), 0);
  const int32_t m1 = -1, z = 0;
  EXPECT_EQ(i.compare_key(&m1, &z), -1);
  EXPECT_EQ(i.compare_key(&z, &m1), 1);
  const signed char x = -128, y = 127;
  EXPECT_EQ(c.compare_key(&x, &y), -255);
  // Unaligned keys are read byte-wise (no misaligned loads).
  unsigned char raw[16] = {};
  int32_t v = 7;
  std::memcpy(raw + 1, &v, 4);
  std::memcpy(raw + 6, &m1, 4);
  EXPECT_EQ(i.compare_key(raw + 1, raw + 6), 1);
}

TEST(BtreeKeys, StringKeysFoldCaseAndKeepAtMostKMinusOneCharacters) {
  vztest::ScratchDir dir;
  BTREEa t;
  ASSERT_EQ(t.define("a.idx", 10, 4), 1);
  ASSERT_EQ(t.open("a.idx", 20), 1);
  S32 one = 1, two = 2, d = 0;
  ASSERT_EQ(t.insert("ABCDEFGHIJ", &one), 1);
  ASSERT_EQ(t.insert("abcdefghiX", &two), 1);  // same first nine, other case: same key
  EXPECT_EQ(t.numkeys(), 1);
  ASSERT_EQ(t.find("AbCdEfGhI", &d), 1);
  EXPECT_EQ(d, 2);  // the second insertion replaced the data
  char key[10];
  ASSERT_EQ(t.min_key(key), 1);
  EXPECT_EQ(std::string(key, 10), std::string("ABCDEFGHI\0", 10));  // first spelling kept
  ASSERT_EQ(t.insert("twenty characters!!!", &one), 1);
  ASSERT_EQ(t.max_key(key), 1);
  EXPECT_EQ(std::string(key, 10), std::string("twenty ch\0", 10));
  // Only A-Z fold: '[' (91, right after 'Z') sorts before every letter.
  ASSERT_EQ(t.insert("[", &one), 1);
  ASSERT_EQ(t.insert("a", &one), 1);
  ASSERT_EQ(t.insert("\xC4", &one), 1);  // a byte above 127 sorts last (unsigned)
  std::vector<std::string> keys = walk_keys(t);
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_STREQ(keys[0].c_str(), "[");
  EXPECT_STREQ(keys[1].c_str(), "a");
  EXPECT_STREQ(keys[4].c_str(), "\xC4");
  EXPECT_EQ(t.compare_key("Zeta", "alpha"), 'z' - 'a');
  EXPECT_EQ(t.compare_key("", ""), 0);
}

TEST(BtreeKeys, AnyKeyTypeOpensAnyBtreeFile) {
  vztest::ScratchDir dir;
  {
    BTREEl t;
    t.multiple_keys(TRUE);
    ASSERT_EQ(t.define("l.idx", 8, 8), 1);
    ASSERT_EQ(t.open("l.idx", 20), 1);
    for (int64_t k = -5; k < 5; ++k) ASSERT_EQ(t.insert(&k, &k), 1);
    ASSERT_EQ(t.close(), 1);
  }
  std::vector<unsigned char> f = vztest::read_file("l.idx");
  EXPECT_EQ(load_s16(f.data() + 8), 15);  // type code of BTREEl
  BTREEa a;
  a.read_only(TRUE);
  ASSERT_EQ(a.open("l.idx", 20), 1);
  EXPECT_EQ(a.numkeys(), 10);
  EXPECT_EQ(a.key_size(), 8);
  EXPECT_EQ(a.multiple_keys(), 1);
  int64_t first = 0;
  ASSERT_EQ(a.min_dat(&first), 1);  // first and last need no comparison
  EXPECT_EQ(first, -5);
  ASSERT_EQ(a.max_dat(&first), 1);
  EXPECT_EQ(first, 4);
  EXPECT_EQ(a.close(), 1);
}

// Values of a whole walk, forwards or backwards, at most limit of them;
// the tree's error number afterwards goes to *error.
std::vector<int64_t> walk_values(BTREE& t, int dir, size_t limit, int* error) {
  std::vector<int64_t> out;
  int64_t v = 0;
  if (dir > 0 ? t.min_dat(&v) : t.max_dat(&v)) {
    do out.push_back(v);
    while (out.size() < limit && t.skip_dat(dir, &v) == dir);
  }
  *error = t.error_nr();
  return out;
}

// Another key type orders keys otherwise: BTREEa reads a BTREEl file's keys
// as texts. Walks follow the leaf links to the end in both directions; a
// writable open is refused, since inserts would go where BTREEl never looks.
TEST(BtreeKeys, AnotherKeyTypeWalksToTheEndButMayNotWrite) {
  vztest::ScratchDir dir;
  std::vector<int64_t> own_walk;
  {
    BTREEl t;
    t.multiple_keys(TRUE);
    ASSERT_EQ(t.define("l.idx", 8, 8), 1);
    ASSERT_EQ(t.open("l.idx", 20), 1);
    for (int64_t k = -1000; k < 1000; ++k)
      for (int64_t v = 0; v <= (k & 1); ++v) {
        int64_t value = k * 2 + v;
        ASSERT_EQ(t.insert(&k, &value), 1);
      }
    int error = 0;
    own_walk = walk_values(t, 1, 100000, &error);
    ASSERT_EQ(own_walk.size(), 3000u);
    ASSERT_EQ(t.close(), 1);
  }
  const std::vector<unsigned char> before = vztest::read_file("l.idx");

  BTREEa a;
  a.read_only(TRUE);
  ASSERT_EQ(a.open("l.idx", 20), 1);
  int error = -1;
  EXPECT_EQ(walk_values(a, 1, 100000, &error), own_walk);
  EXPECT_EQ(error, 0);
  std::vector<int64_t> back = walk_values(a, -1, 100000, &error);
  EXPECT_EQ(std::vector<int64_t>(back.rbegin(), back.rend()), own_walk);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(a.close(), 1);

  vzmess_print(FALSE);
  BTREEa w;
  EXPECT_EQ(w.open("l.idx", 20), 0);
  EXPECT_EQ(w.error_nr(), 8270);
  EXPECT_FALSE(BASE::lock_file_exist("l.idx"));
  vzmess_print(TRUE);
  EXPECT_EQ(vztest::read_file("l.idx"), before);
  BTREEl own;
  ASSERT_EQ(own.open("l.idx", 20), 1) << "the file's own key type still writes";
  ASSERT_EQ(own.close(), 1);

  // Two leaves linked into a ring whose back links agree: without keys to
  // compare, the walk stops once it has followed more links than the file
  // has nodes.
  std::vector<unsigned char> f = before;
  const size_t page = load_u16(f.data() + 78);
  unsigned char* leaf1 = f.data() + 2048;  // node 1 stays the leftmost leaf
  const U32 leaf2 = load_u32(leaf1);
  store_u32(f.data() + 2048 + (leaf2 - 1) * page, 1);
  store_u32(leaf1 + 12, leaf2);
  vztest::write_file("l.idx", f);
  vzmess_print(FALSE);
  for (int dir : {1, -1}) {
    SCOPED_TRACE(dir);
    BTREEa r;
    r.read_only(TRUE);
    ASSERT_EQ(r.open("l.idx", 20), 1);
    int64_t v = 0;
    ASSERT_EQ(r.min_dat(&v), 1);
    size_t steps = 0;
    while (steps < 1000000 && r.skip_dat(dir, &v) == dir) ++steps;
    EXPECT_LT(steps, 1000000u) << "the walk went round";
    EXPECT_EQ(r.error_nr(), 8260);
  }
  vzmess_print(TRUE);
}

TEST(BtreeKeys, FixedWidthKeyTypesRefuseShorterKeysInTheFile) {
  vztest::ScratchDir dir;
  {
    BTREEb t;
    ASSERT_EQ(t.define("s.idx", 2, 4), 1);
    ASSERT_EQ(t.open("s.idx", 20), 1);
    short k = 3;
    S32 d = 1;
    ASSERT_EQ(t.insert(&k, &d), 1);
  }
  BTREEd t;
  t.read_only(TRUE);
  ASSERT_EQ(t.open("s.idx", 20), 1);  // it opens (for its numbers) ...
  EXPECT_EQ(t.numkeys(), 1);
  double k = 3;
  S32 d;
  testing::internal::CaptureStdout();
  EXPECT_EQ(t.find(&k, &d), 0);  // ... but does not read 8 bytes from 2-byte keys
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(t.error_nr(), 8269);
}

}  // namespace
