// The overlay store: its file, the saved index in the tail, the first open,
// the detail block and refusals of headers and tails that cannot be right.
#include "vzolay.h"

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

// Keys and data of an index in key order.
std::vector<std::pair<U32, S32>> entries(const AVLr& t) {
  std::vector<std::pair<U32, S32>> out;
  // Each node stores its key relative to its parent, so the walk carries the parent's absolute key
  // down as `base`, starting from 0 at the root. With keys 1, 2 and 3 and root 2, the left child
  // adds -1 and the right one +1. U32 arithmetic wraps, so a step down to a smaller key still
  // gives the right sum.
  struct Walk {
    static void run(const AVLr::RNODE* n, U32 base, std::vector<std::pair<U32, S32>>& out) {
      if (!n) return;
      U32 key = base + n->rel_key;
      run(n->left, key, out);
      out.push_back({key, n->data});
      run(n->right, key, out);
    }
  };
  Walk::run(t.root(), 0, out);
  return out;
}

class OLAYTest : public ::testing::Test {
 protected:
  void SetUp() override { vzmess_print(FALSE); }
  // Fault budgets are global and outlive a test, so they are reset here even when an assertion
  // ended the test early.
  void TearDown() override {
    vzmess_print(TRUE);
    vzos::reset_faults();
  }
  vztest::ScratchDir dir;
};

TEST_F(OLAYTest, DefineWritesAHeaderOnlyFileWithTheStoreIdentity) {
  OLAY o;
  ASSERT_EQ(o.define("ov.dat"), 1);
  Bytes f = vztest::read_file("ov.dat");
  ASSERT_EQ(f.size(), 2048u);
  // The open compares this field: the refusal cases below store another value at offset 4 and get
  // 8106.
  EXPECT_EQ(load_u32(&f[4]), 0x43F418C2u);
  EXPECT_EQ(load_s16(&f[8]), 5);
  EXPECT_EQ(load_u32(&f[10]), 20004u);
  EXPECT_EQ(load_s32(&f[58]), 0);     // no tail
  EXPECT_EQ(load_u32(&f[64]), 0u);    // no pages
  for (int off = 90; off < 110; ++off) EXPECT_EQ(f[off], 0) << off;
  EXPECT_EQ(load_u32(&f[110]), 1u);   // first data page: the first open's page 1
  EXPECT_EQ(load_u32(&f[114]), 0u);
  EXPECT_EQ(load_s32(&f[118]), 1);
  EXPECT_EQ(load_u32(&f[122]), 0u);
  EXPECT_EQ(load_u32(&f[126]), 0u);
}

TEST_F(OLAYTest, FirstWritableOpenAppendsPageOneAndSavesItsIndexEntry) {
  OLAY o;
  ASSERT_EQ(o.define("ov.dat"), 1);
  ASSERT_EQ(o.open("ov.dat", 30), 1);
  // The lock file exists only while a writable open lasts. The read-only tests below rely on it
  // never appearing.
  EXPECT_TRUE(exists("ov.!!t"));
  EXPECT_EQ(o.page_count(), 1u);
  EXPECT_EQ(o.first_data_page(), 1u);
  EXPECT_EQ(entries(o.position_index()), (std::vector<std::pair<U32, S32>>{{1, 1}}));
  ASSERT_EQ(o.close(), 1);
  EXPECT_FALSE(exists("ov.!!t"));
  Bytes f = vztest::read_file("ov.dat");
  // Header, one page, and a tail holding one 8-byte index entry.
  ASSERT_EQ(f.size(), 2048u + 2048u + 8u);
  EXPECT_EQ(load_s32(&f[58]), 8);
  // A page starts with 10 bytes of its own, still zero here, which leaves 2048 - 10 = 2038 bytes
  // for data.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(f[2048 + i], 0);
  // The tail follows the last page, at 2048 * (1 + pages) = 4096. An entry is the key in 4 bytes,
  // then the page number in 4.
  EXPECT_EQ(load_u32(&f[4096]), 1u);
  EXPECT_EQ(load_s32(&f[4100]), 1);
}

TEST_F(OLAYTest, ATailOfThreeKeysIsSavedInKeyOrderAndLoadedBack) {
  OLAY o;
  ASSERT_EQ(o.define("ov.dat"), 1);
  ASSERT_EQ(o.open("ov.dat", 30), 1);
  // The new keys name page 1 because the file has no other page; an entry with a page past the end
  // would make the next open fail with 8158.
  EXPECT_EQ(o.position_index().insert_pos(2, 1), 1);
  EXPECT_EQ(o.position_index().insert_pos(3, 1), 1);
  ASSERT_EQ(o.close(), 1);
  Bytes f = vztest::read_file("ov.dat");
  ASSERT_EQ(f.size(), 2048u + 2048u + 24u);
  EXPECT_EQ(load_s32(&f[58]), 24);
  for (U32 i = 0; i < 3; ++i) {
    EXPECT_EQ(load_u32(&f[4096 + 8 * i]), i + 1);
    EXPECT_EQ(load_s32(&f[4096 + 8 * i + 4]), 1);
  }

  // The mode is set while the store is closed and governs the opens that follow.
  ASSERT_EQ(o.read_only(TRUE), 1);
  ASSERT_EQ(o.open("ov.dat", 20), 1);
  EXPECT_FALSE(exists("ov.!!t"));
  EXPECT_EQ(entries(o.position_index()), (std::vector<std::pair<U32, S32>>{{1, 1}, {2, 1}, {3, 1}}));
  ASSERT_NE(o.position_index().root(), nullptr);
  // The root's key is relative to 0, so this is its absolute key. The middle key at the top shows
  // that the sorted tail was loaded as a balanced tree, not as a chain starting at 1.
  EXPECT_EQ(o.position_index().root()->rel_key, 2u);
  ASSERT_EQ(o.close(), 1);
  EXPECT_EQ(o.position_index().node_count(), 0u);
  EXPECT_EQ(vztest::read_file("ov.dat"), f);  // read-only: tail and length kept
}

// Counterpart of the first writable open: with nothing to append page 1, the store stays at zero
// pages with an empty index, and close must leave the header-only file byte for byte as it was.
TEST_F(OLAYTest, ReadOnlyOpenOfAFileWithoutPagesCreatesNothing) {
  OLAY o;
  ASSERT_EQ(o.define("ov.dat"), 1);
  Bytes before = vztest::read_file("ov.dat");
  ASSERT_EQ(o.read_only(TRUE), 1);
  ASSERT_EQ(o.open("ov.dat", 30), 1);
  EXPECT_FALSE(exists("ov.!!t"));
  EXPECT_EQ(o.page_count(), 0u);
  EXPECT_EQ(o.position_index().node_count(), 0u);
  ASSERT_EQ(o.close(), 1);
  EXPECT_EQ(vztest::read_file("ov.dat"), before);
}

TEST_F(OLAYTest, CarriedFieldsSurviveAWritableOpenTheEmptyPageCountIsRenewedAndAPartialEntryIsDropped) {
  OLAY o;
  ASSERT_EQ(o.define("ov.dat"), 1);
  ASSERT_EQ(o.open("ov.dat", 30), 1);
  ASSERT_EQ(o.close(), 1);
  Bytes f = vztest::read_file("ov.dat");
  // Each byte gets its own offset as value, so a field carried to the wrong place would show up as
  // well as a lost one.
  for (int off = 90; off < 110; ++off) f[off] = static_cast<unsigned char>(off);
  store_u32(&f[114], 3);
  store_u32(&f[122], 0x11223344u);
  store_u32(&f[126], 0x55667788u);
  // The file has to grow by the same 4 bytes, because a tail that does not end inside the file is
  // refused. Of the 12 bytes, 12 / 8 = 1 whole entry is loaded, and close writes the tail back as
  // 8 bytes.
  store_s32(&f[58], 12);  // one entry and 4 bytes of a partial one
  f.insert(f.end(), {9, 9, 9, 9});
  vztest::write_file("ov.dat", f);

  ASSERT_EQ(o.open("ov.dat", 30), 1);
  // While the store is open the count is the one read from the header; only close replaces it with
  // 0.
  EXPECT_EQ(o.empty_pages_shown(), 3u);
  EXPECT_EQ(o.position_index().node_count(), 1u);
  ASSERT_EQ(o.close(), 1);
  Bytes g = vztest::read_file("ov.dat");
  ASSERT_EQ(g.size(), 2048u + 2048u + 8u);
  EXPECT_EQ(load_s32(&g[58]), 8);
  // 114 is brought in line with the empty-page chain; the rest is carried.
  EXPECT_EQ(load_u32(&g[114]), 0u);
  for (int off = 90; off < 130; ++off) {
    // Skips bytes 114 to 117, the empty-page count that close renewed.
    if (off < 114 || off >= 118) {
      EXPECT_EQ(g[off], f[off]) << off;
    }
  }

  // The same object defines a new store: none of the carried values remain.
  ASSERT_EQ(o.define("new.dat"), 1);
  Bytes h = vztest::read_file("new.dat");
  for (int off = 80; off < 130; ++off) {
    // Both fields hold 1 in little-endian order, so only their lowest byte differs from zero;
    // bytes 111 to 113 and 119 to 121 are still checked.
    if (off == 110 || off == 118) continue;  // first data page, next free position
    EXPECT_EQ(h[off], 0) << off;
  }
}

TEST_F(OLAYTest, PrintInfoShowsTheDetailBlockToTheByte) {
  OLAY o;
  ASSERT_EQ(o.define("ov.dat"), 1);
  ASSERT_EQ(o.open("ov.dat", 30), 1);
  ASSERT_EQ(o.close(), 1);
  Bytes f = vztest::read_file("ov.dat");
  // A date is year * 512 + month * 32 + day. A time counts hundredths of a second: 4530050 = 12 *
  // 360000 + 35 * 6000 + 50, shown as 12:35:00,50.
  store_s32(&f[42], 2010 * 512 + 5 * 32 + 9);   // May 09 2010
  store_s32(&f[46], 4530050);                   // 12:35:00,50
  store_s32(&f[50], 2010 * 512 + 6 * 32 + 10);  // June 10 2010
  store_s32(&f[54], 100);                       // 00:00:01,00
  store_u32(&f[114], 4);
  // The next free position counts from 1, so 78 stands for 77 bytes of data.
  store_s32(&f[118], 1 + 77);
  vztest::write_file("ov.dat", f);
  o.read_only(TRUE);
  ASSERT_EQ(o.open("ov.dat", 20), 1);
  ::testing::internal::CaptureStdout();
  o.print_info();
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\n   OLAY created at.......:  May 09 2010, 12:35:00,50 "
            "\n   OLAY last updated at..:  June 10 2010, 00:00:01,00 "
            "\n   Number of bytes data..:  77  "
            "\n   Page size.............:  2048 bytes  "
            "\n   Number of pages.......:  1       "
            "\n   Number of empty pages.:  4       ");
}

TEST_F(OLAYTest, HeadersAndTailsThatCannotBeRightAreRefusedWithoutALockFile) {
  OLAY o;
  ASSERT_EQ(o.define("ov.dat"), 1);
  ASSERT_EQ(o.open("ov.dat", 30), 1);
  // A second entry is needed for the duplicate-key and bad-page cases. It lies at 4104, its key
  // first and its page number at 4108.
  o.position_index().insert_pos(2049, 1);
  ASSERT_EQ(o.close(), 1);
  const Bytes good = vztest::read_file("ov.dat");  // 1 page, tail of 2 entries
  ASSERT_EQ(good.size(), 2048u + 2048u + 16u);
  struct Case {
    const char* what;
    int offset;
    U32 value;
    int error;
  };
  // Each case damages one field of the good file. A 24-byte tail would end at 4096 + 24 = 4120,
  // past the file's 4112 bytes. One page holds 2038 bytes, so the next free position may be at
  // most 2039, and 2040 is the first value refused.
  const Case cases[] = {
      // The paged file refuses a tail that does not end inside the file.
      {"tail longer than the file", 58, 24, 8030},
      {"tail of a huge length", 58, 0x7FFFFFF0, 8030},
      {"negative tail", 58, 0xFFFFFFF8u, 8030},
      {"two entries with one key", 4096 + 8, 1, 8158},
      {"an entry naming a page past the end", 4096 + 12, 2, 8158},
      {"an entry naming page 0", 4096 + 4, 0, 8158},
      {"first data page past the end", 110, 2, 8158},
      {"more data than the pages hold", 118, 2038 + 2, 8158},
      {"next free position negative", 118, 0x80000000u, 8158},
      {"page size too small for data", 78, 10, 8159},
      {"another class", 4, 0x41EFBC16, 8106},
  };
  for (const Case& c : cases) {
    Bytes f = good;
    // The page size takes two bytes; a four-byte store would also overwrite the field behind it
    // and blur which one caused the refusal.
    if (c.offset == 78)
      store_u16(&f[c.offset], static_cast<U16>(c.value));
    else
      store_u32(&f[c.offset], c.value);
    vztest::write_file("ov.dat", f);
    // Both modes must refuse alike, since a read-only open loads the same header and tail.
    for (int ro = 0; ro < 2; ++ro) {
      OLAY u;
      u.read_only(ro);
      EXPECT_EQ(u.open("ov.dat", 30), 0) << c.what;
      EXPECT_EQ(u.error_nr(), c.error) << c.what;
      EXPECT_FALSE(u.is_open()) << c.what;
      // Some refusals concern the tail's entries, so whatever was loaded before the bad one must
      // be gone again.
      EXPECT_EQ(u.position_index().node_count(), 0u) << c.what;
      EXPECT_FALSE(exists("ov.!!t")) << c.what;
      // A refused open, even a writable one, repairs and truncates nothing.
      EXPECT_EQ(vztest::read_file("ov.dat"), f) << c.what;
    }
  }
}

TEST_F(OLAYTest, AnUnreadableExtensionRefusesTheOpenWith8156) {
  OLAY o;
  ASSERT_EQ(o.define("ov.dat"), 1);
  // Let more and more reads succeed until the failure falls into the
  // extension.
  EXPECT_TRUE(vztest::read_failure_reports<OLAY>(8156, "ov.dat", 30));
}

TEST_F(OLAYTest, AnUnreadableTailRefusesTheOpenWith8157) {
  OLAY o;
  ASSERT_EQ(o.define("ov.dat"), 1);
  ASSERT_EQ(o.open("ov.dat", 30), 1);
  // With key 1 from the first open this makes 50 entries, a tail of 400 bytes.
  for (U32 k = 2; k <= 50; ++k) o.position_index().insert_pos(k, 1);
  ASSERT_EQ(o.close(), 1);
  // Let more and more reads succeed until the failure falls into the tail.
  EXPECT_TRUE(vztest::read_failure_reports<OLAY>(8157, "ov.dat", 30, 100, 2000, 3));
}

// The statement runs in a child process, so its scratch directory, message hook and write budget
// do not reach the other tests. The text is matched against the child's stderr.
TEST(OLAYDeathTest, AHeaderThatCannotBeWrittenEndsTheProgramWith8155) {
  EXPECT_EXIT(
      {
        vztest::ScratchDir dir;
        vzmess_set_hook(to_stderr);
        OLAY o;
        o.define("ov.dat");
        o.open("ov.dat", 30);
        o.close();
        o.open("ov.dat", 30);
        o.write_bytes(1, "x", 1);  // one data page: its write, then the header
        vzos::faults().writes_left = 1;
        o.close();
      },
      ::testing::ExitedWithCode(12), "8155 ov.dat");
}

// A page of 10 bytes is used up by its own first 10 bytes. Define ends the program with the same
// number, 8159, that an open only reports through `error_nr`.
TEST(OLAYDeathTest, DefineWithAPageTooSmallForDataEndsTheProgram) {
  EXPECT_EXIT(
      {
        vztest::ScratchDir dir;
        vzmess_set_hook(to_stderr);
        OLAY o;
        o.define("ov.dat", 10);
      },
      ::testing::ExitedWithCode(12), "8159 ov.dat");
}

TEST(OLAY, TypeCodesOfTheStoreAndItsIndex) {
  OLAY o;
  OLAYI i;
  // The same 5 that define stores at offset 8 of the header, so changing it would change the file
  // format.
  EXPECT_EQ(o.type_code(), 5);
  EXPECT_EQ(i.type_code(), 10);
}

}  // namespace
