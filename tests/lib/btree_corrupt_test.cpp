// Damaged B-tree files: a header extension that describes no sound tree is
// refused at open; damaged nodes, cells and free lists give an error
// number of the B-tree area; nothing crashes, hangs or loops without end.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testutil.h"
#include "vzbtree.h"
#include "vzendian.h"
#include "vzmess.h"
#include "vzos.h"

namespace {

using Bytes = std::vector<unsigned char>;
// A node is a 17-byte header and then its entries, in a record one byte shorter than the page. An
// index entry takes 40 + 4 = 44 bytes, and 494 / 44 gives 11; a leaf entry takes 40 + 4 + 4 = 48
// with its ring handle, and 494 / 48 gives 10. The offsets in these tests rest on those sizes.
constexpr unsigned kPage = 512;  // BTREEa, K = 40, D = 4, multiple keys: B = 10, I = 11

// A three-level tree with duplicate values; returns the file's bytes.
Bytes build_tree() {
  BTREEa t;
  t.multiple_keys(TRUE);
  EXPECT_EQ(t.define("c.idx", 40, 4), 1);
  EXPECT_EQ(t.open("c.idx", 20), 1);
  // Every seventh key gets twelve more values, which need two cells of eight, so the rings have
  // more than one cell. The damage cases depend on this, and on the free node that the removals
  // below leave behind.
  for (S32 i = 0; i < 400; ++i) {
    char k[16];
    std::snprintf(k, sizeof k, "key%04d", i);
    EXPECT_EQ(t.insert(k, &i), 1);
    if (i % 7 == 0) {
      for (S32 j = 0; j < 12; ++j) EXPECT_EQ(t.insert(k, &j), 1);
    }
  }
  for (S32 i = 0; i < 400; i += 5) {  // some free nodes and free cells too
    char k[16];
    std::snprintf(k, sizeof k, "key%04d", i);
    EXPECT_EQ(t.delet(k, nullptr), 1);
  }
  EXPECT_EQ(t.levels(), 3);
  EXPECT_EQ(t.close(), 1);
  return vztest::read_file("c.idx");
}

// Nodes count from 1, so node 1 starts right after the 2048-byte header. n must not be 0: the
// unsigned n - 1 would wrap around.
unsigned char* node(Bytes& f, unsigned n) { return f.data() + 2048 + static_cast<size_t>(n - 1) * kPage; }
unsigned child(Bytes& f, unsigned n, int entry) { return load_u32(node(f, n) + 17 + (entry - 1) * 44 + 40); }

// Every operation once; returns the error numbers seen. Walks must end
// within the number of values the file could hold.
std::set<int> exercise(const char* name) {
  // The inserts and deletes below change the file, so the caller writes a fresh copy before each
  // call. A refused open ends here, and its number counts like one from a later operation.
  std::set<int> errors;
  BTREEa t;
  if (!t.open(name, 20)) {
    errors.insert(t.error_nr());
    return errors;
  }
  auto note = [&]() {
    if (int e = t.error_nr()) errors.insert(e);
  };
  S32 d = 0;
  char key[48];
  for (S32 i = 0; i < 400; i += 3) {
    char k[16];
    std::snprintf(k, sizeof k, "key%04d", i);
    t.find(k, &d);
    note();
    t.search_dat_ge(k, &d);
    note();
  }
  // The limit is 816000 steps. EXPECT_LT does not leave the loop, so the break is what turns a
  // walk caught in circular links into a failure instead of a hang.
  const long limit = 400L * 255 * 8;
  long steps = 0;
  if (t.min_dat(&d)) {
    while (t.skip_dat(1, &d) == 1) {
      t.current_key(key);
      EXPECT_LT(++steps, limit) << "forward walk does not end";
      if (steps >= limit) break;
    }
  }
  note();
  steps = 0;
  if (t.max_dat(&d)) {
    while (t.skip_dat(-1, &d) == -1) {
      EXPECT_LT(++steps, limit) << "backward walk does not end";
      if (steps >= limit) break;
    }
  }
  note();
  t.tBOF();
  t.tEOF();
  // The reads above take nothing from the free lists. Sixty keys at the right end fill leaves of
  // degree 10 again and again, and those splits bring damaged free node links to light.
  for (S32 i = 0; i < 60; ++i) {  // new keys at the right end: splits need nodes
    char k[16];
    std::snprintf(k, sizeof k, "zz%03d", i);
    t.insert(k, &i);
    note();
  }
  for (S32 i = 0; i < 400; i += 11) {
    char k[16];
    std::snprintf(k, sizeof k, "key%04d", i);
    t.insert(k, &i);
    note();
    t.insert("new", &i);
    note();
    t.delet(k, &i);
    note();
  }
  t.close();
  note();
  return errors;
}

bool btree_error(const std::set<int>& e) {
  for (int n : e)
    if (n >= 8260 && n <= 8269) return true;
  return false;
}

TEST(BtreeDamage, HeaderThatDescribesNoSoundTreeIsRefused) {
  vztest::ScratchDir dir;
  vzmess_print(FALSE);
  const Bytes good = build_tree();
  // Each case breaks one header field. An index degree of 12 would need 17 + 12 * 44 = 545 bytes
  // in a 511-byte record. A cell handle is the record number times 16 plus the cell number,
  // counted from 1, so 3 << 4 names cell 0 of record 3.
  struct Case {
    const char* what;
    int offset, width;
    U32 value;
  } cases[] = {
      {"levels beyond the descent path", 110, 2, 25},
      {"root beyond the last record", 106, 4, 9999},
      {"root without levels", 110, 2, 0},
      {"one level only", 110, 2, 1},
      {"index degree too large for the node", 98, 2, 12},
      {"data degree zero", 100, 2, 0},
      {"data degree above the one-byte count", 100, 2, 256},
      {"key size zero", 92, 2, 0},
      {"multiple-keys flag neither 0 nor 1", 112, 2, 2},
      {"first free node beyond the last record", 94, 4, 9999},
      {"negative number of keys", 102, 4, 0x80000000u},
      {"first free cell in no cell record", 114, 4, (9999u << 4) | 1u},
      {"first free cell number zero", 114, 4, 3u << 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes f = good;
    if (c.width == 2)
      store_u16(f.data() + c.offset, static_cast<U16>(c.value));
    else
      store_u32(f.data() + c.offset, c.value);
    vztest::write_file("h.idx", f);
    BTREEa t;
    EXPECT_EQ(t.open("h.idx", 20), 0);
    EXPECT_EQ(t.error_nr(), 8264);
    EXPECT_FALSE(vzos::exists("h.!!"));
    EXPECT_EQ(vztest::read_file("h.idx"), f);  // nothing written
  }
  vzmess_print(TRUE);
}

TEST(BtreeDamage, DamagedNodesAndCellsGiveErrorsNotCrashes) {
  vztest::ScratchDir dir;
  vzmess_print(FALSE);
  const Bytes good = build_tree();
  // node() and child() take a non-const reference, hence this second copy; it is only read.
  Bytes probe = good;
  const unsigned root = load_u32(probe.data() + 106);
  const unsigned inner = child(probe, root, 1);
  const unsigned leaf = child(probe, inner, 1);
  const unsigned leaf2 = load_u32(node(probe, leaf));  // its right neighbour
  const unsigned leaf3 = load_u32(node(probe, leaf2));
  // The first leaf entry that has a ring, and the cell after its head.
  unsigned ring = 0;
  // Both loops stop as soon as ring is set, so ring_entry keeps the file offset of that very
  // handle. It lies 44 bytes into the leaf entry, after key and data; 0 there means no ring.
  size_t ring_entry = 0;
  for (unsigned n = leaf; n && !ring; n = load_u32(node(probe, n)))
    for (int e = 1; e <= node(probe, n)[16] && !ring; ++e) {
      ring_entry = 2048 + (n - 1) * size_t{kPage} + 17 + (e - 1) * 48 + 44;
      ring = load_u32(probe.data() + ring_entry);
    }
  ASSERT_NE(ring, 0u);
  // A handle of 49 is record 3, cell 1: 2048 + 2 * 512 + 1 = 3073, where the 1 skips the record's
  // free-cell count. Cells are 41 bytes long, so cell 2 starts at 3114.
  auto cell_at = [](unsigned h) { return 2048 + static_cast<size_t>((h >> 4) - 1) * kPage + 1 + ((h & 15) - 1) * 41; };
  const size_t cell_off = cell_at(ring);
  // The next link is at offset 4 of a cell. It must lead to another cell, or the case that makes
  // the second cell point to itself would not cut off the head.
  const unsigned next_cell = load_u32(probe.data() + cell_off + 4);
  ASSERT_NE(next_cell, ring);
  const unsigned first_free = load_u32(probe.data() + 94);
  ASSERT_NE(first_free, 0u);
  struct Case {
    const char* what;
    size_t offset;
    int width;
    U32 value;
  } cases[] = {
      {"leaf count zero", 2048 + (leaf - 1) * size_t{kPage} + 16, 1, 0},
      {"leaf count above the degree", 2048 + (leaf - 1) * size_t{kPage} + 16, 1, 200},
      {"index node count above the degree", 2048 + (inner - 1) * size_t{kPage} + 16, 1, 12},
      {"node number at offset 4 wrong", 2048 + (inner - 1) * size_t{kPage} + 4, 4, 1},
      {"child beyond the last record", 2048 + (inner - 1) * size_t{kPage} + 17 + 40, 4, 99999},
      {"leaf linked to itself", 2048 + (leaf2 - 1) * size_t{kPage}, 4, leaf2},
      {"leaf linked back to an earlier leaf", 2048 + (leaf3 - 1) * size_t{kPage}, 4, leaf},
      {"leaf's left link wrong", 2048 + (leaf2 - 1) * size_t{kPage} + 12, 4, leaf3},
      {"ring handle in no cell record", ring_entry, 4, (5000u << 4) | 1u},
      {"cell count above the values per cell", cell_off + 8, 1, 200},
      {"cell ring that loops without the head", cell_at(next_cell) + 4, 4, next_cell},
      {"free node list into a live node", 94, 4, root},
      {"free node list out of range", 2048 + (first_free - 1) * size_t{kPage}, 4, 77777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes f = good;
    if (c.width == 1)
      f[c.offset] = static_cast<unsigned char>(c.value);
    else
      store_u32(f.data() + c.offset, c.value);
    vztest::write_file("n.idx", f);
    std::set<int> errors = exercise("n.idx");
    EXPECT_TRUE(btree_error(errors)) << "no B-tree error reported";
  }
  vzmess_print(TRUE);
}

TEST(BtreeDamage, RandomByteDamageNeverCrashesOrHangs) {
  vztest::ScratchDir dir;
  vzmess_print(FALSE);
  const Bytes good = build_tree();
  const size_t pages = (good.size() - 2048) / kPage;
  // The fixed seed repeats the same damage on every run. Only pages after the header are hit,
  // since header damage has its own test.
  std::mt19937 rng(99);
  int reported = 0;
  for (int round = 0; round < 60; ++round) {
    Bytes f = good;
    int flips = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < flips; ++i) {
      size_t page = rng() % pages;
      // Mostly the node header and the first entries, where the links are.
      size_t off = rng() % 4 ? rng() % 120 : rng() % kPage;
      f[2048 + page * kPage + off] = static_cast<unsigned char>(rng());
    }
    vztest::write_file("x.idx", f);
    if (btree_error(exercise("x.idx"))) ++reported;
  }
  // Damage in key text or unused bytes can go unnoticed, so not every round has to report. The
  // bound shows that a fair share of the damage reaches the checks.
  EXPECT_GT(reported, 10);
  vzmess_print(TRUE);
}

}  // namespace
