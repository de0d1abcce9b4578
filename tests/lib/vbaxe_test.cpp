// VBAXE: the pair of files, the split budget, the error of a missing data
// file, the read-only switch and the detail printer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"
#include "vzendian.h"
#include "vzfname.h"
#include "vzmess.h"
#include "vzvbaxe.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Byte offsets into the header. Both files of the pair are read with the same ones.
constexpr size_t kClass = base_fmt::kClassId, kType = base_fmt::kTypeCode;
constexpr size_t kCreatedDay = base_fmt::kCreatedDate, kCreatedTime = base_fmt::kCreatedTime;
constexpr size_t kUpdatedDay = base_fmt::kUpdatedDate, kUpdatedTime = base_fmt::kUpdatedTime;
constexpr size_t kRecordLength = base_fmt::kRecordLength;

class VbaxeTest : public ::testing::Test {
 protected:
  // The object used for defining is gone when this returns, so each test opens the pair with an
  // object of its own.
  void make() {
    VBAXE x;
    ASSERT_EQ(1, x.define("orders.dat", 1022, 2));
  }
  vztest::ScratchDir dir_;
};

TEST_F(VbaxeTest, DefineMakesTheIndexAndDataFilesWithTheirTypeCodes) {
  make();
  // The name given serves only as a base: its extension is replaced by .vbi and .vbd, and no file
  // of the given name appears.
  EXPECT_FALSE(file_exist("orders.dat"));
  Bytes i = vztest::read_file("orders.vbi");
  Bytes d = vztest::read_file("orders.vbd");
  ASSERT_GE(i.size(), 2048u);
  // A new data file is its 2048-byte header and nothing else. The index file is only required to
  // be at least that long.
  ASSERT_EQ(2048u, d.size());
  EXPECT_EQ(0xBB755E7Fu, load_u32(&i[kClass]));
  EXPECT_EQ(19, load_s16(&i[kType]));
  EXPECT_EQ(VBAXE::kIndexRecord, load_u16(&i[kRecordLength]));
  EXPECT_EQ(0x9D8C5ACBu, load_u32(&d[kClass]));
  EXPECT_EQ(20, load_s16(&d[kType]));
  // The second and third arguments of define() end up in the data file's header.
  EXPECT_EQ(1022, load_u16(&d[vram_fmt::kMaxChunk]));
  EXPECT_EQ(2u, load_u32(&d[vram_fmt::kBasketShift]));

  VBAXE x;
  // The codes are known to an object that has opened nothing. The pair's own 4 differs from the 19
  // and 20 found in the two files.
  EXPECT_EQ(4, x.type_code());
  EXPECT_EQ(19, x.index_file().type_code());
  EXPECT_EQ(20, x.data_file().type_code());
}

TEST_F(VbaxeTest, EachFileGetsHalfTheBudget) {
  make();
  struct Case {
    S16 kB;
    U16 slots;  // of the index file's 2048-byte pages
  };
  // 20 and 21 give 10 kB each: 10240 / 2098 = 4 slots; -3 gives -1, i.e. 0:
  // the minimum of 2.
  const Case cases[] = {{20, 4}, {21, 4}, {-3, 2}, {40, 9}};
  for (const Case& c : cases) {
    VBAXE x;
    ASSERT_EQ(1, x.open("orders.dat", c.kB)) << c.kB;
    EXPECT_TRUE(x.index_file().is_open());
    EXPECT_TRUE(x.data_file().is_open());
    // These two files exist just as long as the pair is open for writing, one for each of its
    // files.
    EXPECT_TRUE(file_exist("orders.!!i"));
    EXPECT_TRUE(file_exist("orders.!!d"));
    // With 40 kB each file gets 20 kB: 20480 / 2098 leaves 9 whole slots.
    EXPECT_EQ(c.slots, x.index_file().max_slots()) << c.kB;
    EXPECT_EQ(1, x.close());
    EXPECT_FALSE(file_exist("orders.!!i"));
    EXPECT_FALSE(file_exist("orders.!!d"));
    // Closing twice is harmless but reports 0, as there is nothing left to close.
    EXPECT_EQ(0, x.close());
  }
}

TEST_F(VbaxeTest, MissingDataFileFailsTheOpenWith9571InTheIndexFile) {
  make();
  ASSERT_EQ(0, std::remove("orders.vbd"));
  VBAXE x;
  EXPECT_EQ(0, x.open("orders.dat", 20));
  // The index file is present and sound, yet it must not stay open without its data file.
  EXPECT_FALSE(x.index_file().is_open());
  EXPECT_FALSE(x.data_file().is_open());
  // The data file object keeps no error of its own; a caller has to ask the pair.
  EXPECT_EQ(0, x.data_file().error_nr());
  EXPECT_EQ(9571, x.error_nr());
  EXPECT_FALSE(file_exist("orders.!!i"));
  EXPECT_FALSE(file_exist("orders.!!d"));
}

TEST_F(VbaxeTest, OpeningAnOpenPairFailsWith9585AndKeepsItOpen) {
  make();
  VBAXE x;
  ASSERT_EQ(1, x.open("orders.dat", 20));
  EXPECT_EQ(0, x.open("orders.dat", 20));
  EXPECT_EQ(9585, x.error_nr());
  EXPECT_TRUE(x.index_file().is_open());
  EXPECT_TRUE(x.data_file().is_open());
  // Defining is refused on an open pair with the same number as opening; otherwise it would
  // replace files in use.
  EXPECT_EQ(0, x.define("orders.dat", 100, 0));
  EXPECT_EQ(9585, x.error_nr());
  // The 1 proves that the two refusals left the pair open, since closing a closed pair gives 0.
  EXPECT_EQ(1, x.close());
}

TEST_F(VbaxeTest, ReadOnlyCannotChangeWhileOpenAndChangesNeitherFile) {
  make();
  VBAXE x;
  ASSERT_EQ(1, x.open("orders.dat", 20));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(0, x.read_only(TRUE));
  std::string shown = ::testing::internal::GetCapturedStdout();
  // The refusal is also printed, and the text has to carry the same number that error_nr()
  // returns.
  EXPECT_NE(std::string::npos, shown.find("7060")) << shown;
  EXPECT_EQ(7060, x.error_nr());
  // A refused switch must reach neither file, or the pair would be half read-only.
  EXPECT_FALSE(x.index_file().read_only());
  EXPECT_FALSE(x.data_file().read_only());
}

TEST_F(VbaxeTest, ReadOnlyPairIsNeitherWrittenNorLocked) {
  make();
  Bytes i = vztest::read_file("orders.vbi");
  Bytes d = vztest::read_file("orders.vbd");
  // Times are compared as well as contents, because writing the same bytes back would leave the
  // contents equal.
  long long mi = vztest::mtime_ns("orders.vbi"), md = vztest::mtime_ns("orders.vbd");
  {
    VBAXE x;
    ASSERT_EQ(1, x.read_only(TRUE));
    // The switch is passed on to the data file at once, before anything is opened.
    EXPECT_TRUE(x.data_file().read_only());
    ASSERT_EQ(1, x.open("orders.dat", 20));
    EXPECT_FALSE(file_exist("orders.!!i"));
    EXPECT_FALSE(file_exist("orders.!!d"));
    EXPECT_EQ(1, x.close());
  }
  EXPECT_EQ(i, vztest::read_file("orders.vbi"));
  EXPECT_EQ(d, vztest::read_file("orders.vbd"));
  EXPECT_EQ(mi, vztest::mtime_ns("orders.vbi"));
  EXPECT_EQ(md, vztest::mtime_ns("orders.vbd"));
}

TEST_F(VbaxeTest, DefineMakesBothFilesOrNeither) {
  VBAXE x;
  // Only the data file's page size is bad. The index file could have been made, so its absence
  // below shows that define() leaves no half pair behind.
  x.data_file().set_page_size(3000);
  EXPECT_EQ(0, x.define("orders.dat", 1022, 2));
  EXPECT_EQ(9610, x.error_nr());
  EXPECT_FALSE(file_exist("orders.vbi"));
  EXPECT_FALSE(file_exist("orders.vbd"));
}

TEST_F(VbaxeTest, PrintInfoTakesEarliestAndLatestStampsFieldByField) {
  make();
  // Index: created 2001-01-07 23:00, updated 2002-02-02 01:00.
  // Data:  created 2005-05-05 01:00, updated 2001-01-08 22:00.
  Bytes i = vztest::read_file("orders.vbi");
  // A date is year * 512 + month * 32 + day, here 1024512 + 32 + 7 = 1024551. A time counts
  // hundredths of a second, 360000 to the hour.
  store_s32(&i[kCreatedDay], 2001 * 512 + 1 * 32 + 7);
  store_s32(&i[kCreatedTime], 23 * 360000);
  store_s32(&i[kUpdatedDay], 2002 * 512 + 2 * 32 + 2);
  store_s32(&i[kUpdatedTime], 1 * 360000);
  vztest::write_file("orders.vbi", i);
  Bytes d = vztest::read_file("orders.vbd");
  store_s32(&d[kCreatedDay], 2005 * 512 + 5 * 32 + 5);
  store_s32(&d[kCreatedTime], 1 * 360000);
  store_s32(&d[kUpdatedDay], 2001 * 512 + 1 * 32 + 8);
  store_s32(&d[kUpdatedTime], 22 * 360000);
  vztest::write_file("orders.vbd", d);

  VBAXE x;
  // Read-only, so that opening cannot replace the stamps just stored.
  ASSERT_EQ(1, x.read_only(TRUE));
  ASSERT_EQ(1, x.open("orders.dat", 20));
  ::testing::internal::CaptureStdout();
  // Day and time are chosen separately. Created takes the earlier day, 2001-01-07 from the index,
  // and the earlier time, 01:00 from the data file; updated takes the later day, 2002-02-02, and
  // the later time, 22:00. Neither printed stamp exists as a whole in one of the files.
  x.print_info();
  EXPECT_EQ(
      "\n   VBAXE created at...................:  January 07 2001, 01:00:00,00 "
      "\n   VBAXE last updated at..............:  February 02 2002, 22:00:00,00 "
      "\n   Number of records..................:  0       "
      "\n   Maximum record size................:  1022 bytes  "
      "\n   Page size..........................:  2048 bytes  "
      "\n   Number of pages....................:  0       "
      "\n\n     ",
      ::testing::internal::GetCapturedStdout());
}

}  // namespace
