// The data layer: its file, header extension, first open, detail block and
// refusals of headers that cannot be right.
#include "vzdlay.h"
#include "vzcheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "iofaults.h"
#include "shown.h"
#include "testutil.h"
#include "vzendian.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzos_faults.h"

namespace {

using Bytes = std::vector<unsigned char>;

using vzos::exists;
using vztest::to_stderr;

// Reaches the tree of the layer.
class Probe : public DLAY {
 public:
  using DLAY::get_node;
  using DLAY::root_ref;
};

// gtest builds a fresh fixture for each test, so the tests get separate scratch directories and
// can reuse the relative name lay.dat.
class DLAYTest : public ::testing::Test {
 protected:
  // Message printing is off because many tests here provoke errors on purpose and check them
  // through return values and error_nr().
  void SetUp() override { vzmess_print(FALSE); }
  void TearDown() override {
    // The print switch and the fault settings outlive the fixture object, so both are put back
    // here, even when a test stopped early at a failed ASSERT.
    vzmess_print(TRUE);
    vzos::reset_faults();
  }
  // A layer file after its first writable open and close.
  void make() {
    // define() leaves a header without pages; the writable open then adds data page 1 and node
    // page 2, so tests that start from make() see 3 * 2048 bytes. A failed ASSERT returns from
    // make() but does not stop the calling test.
    DLAY d;
    ASSERT_EQ(d.define("lay.dat", 2048), 1);
    ASSERT_EQ(d.open("lay.dat", 30), 1);
    ASSERT_EQ(d.close(), 1);
  }
  vztest::ScratchDir dir;
};

TEST_F(DLAYTest, DefineWritesAHeaderOnlyFileWithTheLayerIdentity) {
  DLAY d;
  ASSERT_EQ(d.define("lay.dat", 2048), 1);
  EXPECT_FALSE(exists("lay.!!t"));
  Bytes f = vztest::read_file("lay.dat");
  ASSERT_EQ(f.size(), 2048u);
  EXPECT_EQ(load_u32(&f[0]), 0x2AD01C66u);
  EXPECT_EQ(load_u32(&f[4]), 0x41EFBC16u);
  EXPECT_EQ(load_s16(&f[8]), 6);
  EXPECT_EQ(load_u32(&f[10]), 20004u);
  EXPECT_EQ(load_s16(&f[40]), 6);
  EXPECT_EQ(load_u32(&f[64]), 0u);    // no pages yet
  EXPECT_EQ(load_u16(&f[78]), 2048);
  // These bytes cover the carving state, the tree root and the first data page number, which stay
  // zero until pages exist.
  for (int off = 90; off < 118; ++off) EXPECT_EQ(f[off], 0) << off;
  EXPECT_EQ(load_s32(&f[118]), 1);     // next free position: no data
  for (int off = 122; off < 130; ++off) EXPECT_EQ(f[off], 0) << off;
}

TEST_F(DLAYTest, FirstWritableOpenMakesTheFirstDataPageAtPositionOne) {
  make();
  Bytes f = vztest::read_file("lay.dat");
  // The header takes up one page length, so page n starts at n * 2048: data page 1 at 2048 and
  // node page 2 at 4096.
  ASSERT_EQ(f.size(), 2048u + 2 * 2048u);
  EXPECT_EQ(load_u32(&f[64]), 2u);          // data page 1, node page 2
  EXPECT_EQ(load_u32(&f[110]), 1u);         // first data page
  EXPECT_EQ(load_s32(&f[126]), 1);          // last data page
  EXPECT_EQ(load_s32(&f[118]), 1);          // next free position
  EXPECT_EQ(load_u32(&f[90]), 2u);          // carving on page 2 ...
  // Two 16-bit values read as one: 27 in the low half and 2021 in the high half. The root node
  // takes the first 27 bytes of page 2, which leaves 2048 - 27 = 2021.
  EXPECT_EQ(load_u32(&f[94]), 27u | (2021u << 16));
  EXPECT_EQ(load_u16(&f[98]), 2021);
  EXPECT_EQ(load_u16(&f[100]), 1);
  EXPECT_EQ(load_u32(&f[102]), 2u);         // ... behind the root at 2:0
  EXPECT_EQ(load_u32(&f[106]), 0u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(f[2048 + i], 0);  // data page header
  const unsigned char* node = &f[2048 + 2048];
  // The key sits at the start of the node. The four payload bytes at offset 23 end at 27, which is
  // where carving goes on.
  EXPECT_EQ(load_s32(node + 0), 1);         // key 1
  EXPECT_EQ(load_s32(node + 23), 1);        // payload: page 1

  Probe d;
  ASSERT_EQ(d.read_only(TRUE), 1);
  ASSERT_EQ(d.open("lay.dat", 30), 1);
  EXPECT_FALSE(exists("lay.!!t"));
  EXPECT_EQ(d.first_data_page(), 1);
  EXPECT_EQ(d.last_data_page(), 1);
  EXPECT_EQ(d.next_free_pos(), 1u);
  // Positions count from 1, so next free position 1 means 1 - 1 = 0 bytes of data. A data page
  // holds 2048 bytes less its 10-byte header, hence 2038.
  EXPECT_EQ(d.data_bytes(), 0);
  EXPECT_EQ(d.data_per_page(), 2038);
  Probe::NODE root;
  ASSERT_EQ(d.get_node(d.root_ref(), root), 1);
  EXPECT_EQ(root.key, 1u);
  EXPECT_EQ(root.payload, 1);
  EXPECT_EQ(root.left.page, 0);
  EXPECT_EQ(root.right.page, 0);
  ASSERT_EQ(d.close(), 1);
  // Comparing the whole file shows that a read-only session leaves even the time of the last
  // update alone.
  EXPECT_EQ(vztest::read_file("lay.dat"), f);
}

// A file without pages has no tree either. A read-only open must accept this state and report
// first data page 0, where a writable open would build the pages.
TEST_F(DLAYTest, ReadOnlyOpenOfAFileWithoutPagesCreatesNothing) {
  DLAY d;
  ASSERT_EQ(d.define("lay.dat", 2048), 1);
  Bytes before = vztest::read_file("lay.dat");
  ASSERT_EQ(d.read_only(TRUE), 1);
  ASSERT_EQ(d.open("lay.dat", 30), 1);
  EXPECT_FALSE(exists("lay.!!t"));
  EXPECT_EQ(d.first_data_page(), 0);
  EXPECT_EQ(d.page_count(), 0u);
  ASSERT_EQ(d.close(), 1);
  EXPECT_EQ(vztest::read_file("lay.dat"), before);
}

// Both open() and define() refuse with 9585 while the layer is open, and the session in progress
// stays usable. Closing twice is refused with 0 as well.
TEST_F(DLAYTest, OpeningAnOpenLayerReturnsZeroAndChangesNothing) {
  make();
  DLAY d;
  ASSERT_EQ(d.open("lay.dat", 30), 1);
  EXPECT_EQ(d.open("lay.dat", 30), 0);
  EXPECT_EQ(d.error_nr(), 9585);
  EXPECT_EQ(d.define("other.dat"), 0);
  EXPECT_EQ(d.error_nr(), 9585);
  EXPECT_FALSE(exists("other.dat"));
  EXPECT_EQ(d.first_data_page(), 1);
  EXPECT_TRUE(d.is_open());
  ASSERT_EQ(d.close(), 1);
  EXPECT_EQ(d.close(), 0);
}

TEST_F(DLAYTest, ReservedFieldsAreCarriedThroughAWritableOpen) {
  make();
  Bytes f = vztest::read_file("lay.dat");
  // Recognizable patterns go into two fields that are otherwise zero, since a header rebuilt from
  // known fields alone would lose them at close.
  store_u32(&f[114], 0xA1B2C3D4u);
  store_u32(&f[122], 0x01020304u);
  vztest::write_file("lay.dat", f);
  DLAY d;
  ASSERT_EQ(d.open("lay.dat", 30), 1);
  ASSERT_EQ(d.close(), 1);
  Bytes g = vztest::read_file("lay.dat");
  EXPECT_EQ(load_u32(&g[114]), 0xA1B2C3D4u);
  EXPECT_EQ(load_u32(&g[122]), 0x01020304u);
}

TEST_F(DLAYTest, PrintInfoShowsTheDetailBlockToTheByte) {
  make();
  Bytes f = vztest::read_file("lay.dat");
  // A date is packed as year * 512 + month * 32 + day.
  store_s32(&f[42], 2001 * 512 + 1 * 32 + 7);    // January 07 2001
  // A time counts hundredths of a second: 12:35:00 is 45300 seconds, so 4530000 plus 50. The
  // largest value of a day is 24 * 360000 - 1 = 8639999.
  store_s32(&f[46], 4530050);                    // 12:35:00,50
  store_s32(&f[50], 2024 * 512 + 12 * 32 + 31);  // December 31 2024
  store_s32(&f[54], 8639999);                    // 23:59:59,99
  store_s32(&f[118], 1 + 1234);
  vztest::write_file("lay.dat", f);
  DLAY d;
  d.read_only(TRUE);
  ASSERT_EQ(d.open("lay.dat", 20), 1);
  ::testing::internal::CaptureStdout();
  d.print_info();
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "\n   DLAY created at.......:  January 07 2001, 12:35:00,50 "
            "\n   DLAY last updated at..:  December 31 2024, 23:59:59,99 "
            "\n   Number of bytes data..:  1234  "
            "\n   Page size.............:  2048 bytes  "
            "\n   Number of pages.......:  2       "
            "\n   Number of empty pages.:  0       ");
}

// The byte count is the next free position less 1 without clamping, so a stored 0 passes the open
// checks and yields -1.
TEST_F(DLAYTest, ACounterOfZeroOpensAndShowsMinusOneBytes) {
  make();
  Bytes f = vztest::read_file("lay.dat");
  store_s32(&f[118], 0);
  vztest::write_file("lay.dat", f);
  DLAY d;
  d.read_only(TRUE);
  ASSERT_EQ(d.open("lay.dat", 30), 1);
  EXPECT_EQ(d.data_bytes(), -1);
}

TEST_F(DLAYTest, HeadersThatCannotBeRightAreRefusedWithoutALockFile) {
  make();
  const Bytes good = vztest::read_file("lay.dat");
  struct Case {
    const char* what;
    int offset;
    U32 value;
    int error;
  };
  // Each case changes one 32-bit field of a good header with two pages, so page 3 is the first one
  // past the end. Signed fields are written as bit patterns: 0xFFFFFFFF reads back as -1. A
  // missing tree gives 9012, but a root outside the file gives 9923.
  const Case cases[] = {
      {"first data page past the end", 110, 3, 9012},
      {"no first data page in a file with pages", 110, 0, 9012},
      {"last data page past the end", 126, 0x7FFFFFFF, 9012},
      {"last data page negative", 126, 0xFFFFFFFF, 9012},
      {"more data than the pages hold", 118, 2 * 2038 + 2, 9012},
      {"next free position negative", 118, 0x80000000u, 9012},
      {"no tree in a file with pages", 102, 0, 9012},
      {"tree root past the end", 102, 3, 9923},
      {"another class", 4, 0x6850B7CB, 8105},
  };
  for (const Case& c : cases) {
    Bytes f = good;
    store_u32(&f[c.offset], c.value);
    vztest::write_file("lay.dat", f);
    // Both modes must refuse alike and leave the damaged file byte for byte as it was.
    for (int ro = 0; ro < 2; ++ro) {
      DLAY d;
      d.read_only(ro);
      EXPECT_EQ(d.open("lay.dat", 30), 0) << c.what;
      EXPECT_EQ(d.error_nr(), c.error) << c.what;
      EXPECT_FALSE(d.is_open()) << c.what;
      EXPECT_FALSE(exists("lay.!!t")) << c.what;
      EXPECT_EQ(vztest::read_file("lay.dat"), f) << c.what;
    }
  }
  // The largest amount of data the pages hold is accepted.
  Bytes f = good;
  // The limit counts both pages at 2038 bytes, although page 2 holds nodes: 4076 bytes put the
  // next free position at 4077. The table above refuses 4078.
  store_s32(&f[118], 2 * 2038 + 1);
  vztest::write_file("lay.dat", f);
  DLAY d;
  d.read_only(TRUE);
  EXPECT_EQ(d.open("lay.dat", 30), 1);
}

TEST_F(DLAYTest, AnUnreadableExtensionRefusesTheOpenWith9010) {
  make();
  // Let more and more reads succeed until the failure falls into the
  // extension.
  EXPECT_TRUE(vztest::read_failure_reports<DLAY>(9010, "lay.dat", 30));
}

TEST(DLAYDeathTest, AHeaderThatCannotBeWrittenEndsTheProgramWith8155) {
  EXPECT_EXIT(
      {
        vztest::ScratchDir dir;
        vzmess_set_hook(to_stderr);
        DLAY d;
        d.define("lay.dat", 2048);
        d.open("lay.dat", 30);
        d.close();
        d.open("lay.dat", 30);
        d.write_bytes(1, "x", 1);  // one data page: its write, then the header
        vzos::faults().writes_left = 1;
        d.close();
      },
      ::testing::ExitedWithCode(12), "8155 lay.dat");
}

// A node takes 27 bytes, so a page of 26 cannot hold even one. This ends the program with code 12
// instead of returning 0 from define().
TEST(DLAYDeathTest, DefineWithAPageTooSmallForNodesEndsTheProgram) {
  EXPECT_EXIT(
      {
        vztest::ScratchDir dir;
        vzmess_set_hook(to_stderr);
        DLAY d;
        d.define("lay.dat", 26);
      },
      ::testing::ExitedWithCode(12), "9011 lay.dat");
}

TEST(DLAY, TypeCodesOfTheLayerAndItsTree) {
  DLAY d;
  DLAYI i;
  EXPECT_EQ(d.type_code(), 6);
  EXPECT_EQ(i.type_code(), 9);
}

}  // namespace

namespace {

// t.dl: pages of 64 bytes, the given number of full data pages inserted
// at scattered positions (a node for each, two nodes a page).
void make_tree_file(int pages) {
  DLAY d;
  ASSERT_EQ(d.define("t.dl", 64), 1);
  ASSERT_EQ(d.open("t.dl", 30), 1);
  std::string b(54, 'x');
  for (int i = 0; i < pages; ++i) ASSERT_EQ(d.insert_bytes(1 + (i * 7919u) % (d.size() + 1), b.data(), 54), 1);
  ASSERT_EQ(d.close(), 1);
}

// Tree walks read no node page twice while the budget holds the tree: 64-byte
// pages hold two nodes and 54 data bytes, so 400 data pages make about 200
// node pages; 30 kB give 269 slots, too few for the data pages as well. A
// random read then costs at most the transfer of its data page (each
// transfer takes one read permit).
TEST(DLAYTree, ReadsAtRandomPositionsReadNoNodePageAgainWhenTheBudgetHoldsTheTree) {
  vztest::ScratchDir dir;
  vzmess_print(FALSE);
  ASSERT_NO_FATAL_FAILURE(make_tree_file(400));
  DLAY d;
  d.read_only(1);
  ASSERT_EQ(d.open("t.dl", 30), 1);
  char c;
  for (U32 pos = 1; pos <= d.size(); pos += 20) ASSERT_EQ(d.read_bytes(pos, &c, 1), 1u);  // every node once
  vzos::faults().reads_left = 100000;
  for (U32 i = 0; i < 300; ++i) ASSERT_EQ(d.read_bytes(1 + (i * 104729u) % d.size(), &c, 1), 1u);
  long transfers = 100000 - vzos::faults().reads_left;
  vzos::reset_faults();
  EXPECT_LE(transfers, 300);
  EXPECT_GT(d.page_count(), 269u);
  vzmess_print(TRUE);
}

// Pages transferred by 3,000 reads of a byte at scattered positions (each
// transfer takes one read permit); -1 when a read fails.
long random_read_transfers(DLAY& d) {
  char c;
  vzos::faults().reads_left = 1000000;
  for (U32 i = 0; i < 3000; ++i)
    if (d.read_bytes(1 + (i * 104729u) % d.size(), &c, 1) != 1u) return -1;
  long transfers = 1000000 - vzos::faults().reads_left;
  vzos::reset_faults();
  return transfers;
}

// When the budget cannot hold the tree, the node pages reached only deep
// down give way before those of the upper tree, which every walk passes:
// random reads transfer fewer pages than with one class for every node
// page (the rule switched off).
TEST(DLAYTree, ATreeTooBigForTheBudgetKeepsItsUpperPagesAndRereadsLess) {
  vztest::ScratchDir dir;
  vzmess_print(FALSE);
  ASSERT_NO_FATAL_FAILURE(make_tree_file(1500));
  long transfers[2];
  for (int off = 0; off < 2; ++off) {
    DLAY d;
    d.read_only(1);
    ASSERT_EQ(d.open("t.dl", 8), 1);  // 72 slots for about 750 node pages
    if (off) d.set_deep_nodes(64, BUF_CLASS_KEEP, 0);
    transfers[off] = random_read_transfers(d);
  }
  ASSERT_GT(transfers[0], 0);
  EXPECT_LT(transfers[0] * 20, transfers[1] * 19) << transfers[0] << " against " << transfers[1];
  vzmess_print(TRUE);
}

// The layer lays its tree out again as it grows (AVLd::lay_out): random
// reads of a file built by random inserts then transfer far fewer pages
// than of the same file built with the layouts switched off, whose nodes
// lie in creation order. 512-byte pages: 18 nodes a page, about 170 node
// pages for 3,000 data pages, against 8 slots for the tree.
TEST(DLAYTree, ATreeLaidOutForWalksRereadsFarLessThanOneInCreationOrder) {
  vztest::ScratchDir dir;
  vzmess_print(FALSE);
  long transfers[2];
  for (int off = 0; off < 2; ++off) {
    {
      DLAY d;
      ASSERT_EQ(d.define("t.dl", 512), 1);
      ASSERT_EQ(d.open("t.dl", 100), 1);
      if (off) d.set_layouts(0);
      std::string b(502, 'x');
      for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(d.insert_bytes(1 + (i * 7919u) % (d.size() + 1), b.data(), 502), 1);
      ASSERT_EQ(d.close(), 1);
      VZ_FINDINGS f;
      EXPECT_EQ(vz_check_file("t.dl", f), VZ_CHECK_CLEAN) << (f.lines.empty() ? "" : f.lines[0]);
    }
    DLAY d;
    d.read_only(1);
    ASSERT_EQ(d.open("t.dl", 8), 1);
    transfers[off] = random_read_transfers(d);
  }
  ASSERT_GT(transfers[0], 0);
  EXPECT_LT(transfers[0] * 4, transfers[1] * 3) << transfers[0] << " against " << transfers[1];
  vzmess_print(TRUE);
}

}  // namespace
