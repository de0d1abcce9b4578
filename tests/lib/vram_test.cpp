// VRAM: file format, open/flush/close, read-only use, refused headers and
// the detail printer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "iofaults.h"
#include "committed.h"
#include "testutil.h"
#include "vzendian.h"
#include "vzfname.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzos_faults.h"
#include "vzvram.h"

namespace {

using Bytes = std::vector<unsigned char>;
using vztest::reads_taken;
using vztest::writes_taken;

// Byte offsets of header fields, used to index raw file images so that the tests check and patch
// the bytes on disk without going through VRAM.
constexpr size_t kMagic = base_fmt::kMagic, kClass = base_fmt::kClassId, kType = base_fmt::kTypeCode;
constexpr size_t kVersion = base_fmt::kVersion, kCompiler = base_fmt::kCompiler;
constexpr size_t kCreatedDay = base_fmt::kCreatedDate, kCreatedTime = base_fmt::kCreatedTime;
constexpr size_t kUpdatedDay = base_fmt::kUpdatedDate, kUpdatedTime = base_fmt::kUpdatedTime;
constexpr size_t kPageCount = base_fmt::kPageCount, kPageSize = base_fmt::kPageSize;

// A VRAM whose pages and table the tests can touch.
class TestVram : public VRAM {
 public:
  using PAGE::append_page;
  using VRAM::basket_entry;
  using VRAM::set_allocations;
  using VRAM::set_basket_entry;
};

// gtest builds a new fixture object for every test, so each test starts with its own dir_ and must
// make the files it opens.
class VramTest : public ::testing::Test {
 protected:

  // A new file v.vrm with 2048-byte pages, max chunk 1022 and shift 2.
  void make(const char* name = "v.vrm", U16 max_chunk = 1022, U8 shift = 2) {
    VRAM v;
    // A failed ASSERT_EQ returns from make alone, not from the calling test; the test then goes on
    // and stops at its own open.
    ASSERT_EQ(1, v.define(name, max_chunk, shift));
  }

  vztest::ScratchDir dir_;
};

TEST_F(VramTest, DefineWritesHeaderOnlyWithTheVramFields) {
  make();
  Bytes b = vztest::read_file("v.vrm");
  // With no pages the file is just its header, which takes 2048 bytes here; page n therefore
  // starts at 2048 + (n - 1) * 2048.
  ASSERT_EQ(2048u, b.size());
  EXPECT_EQ(0x2AD01C66u, load_u32(&b[kMagic]));
  EXPECT_EQ(0x9D8C5ACBu, load_u32(&b[kClass]));
  EXPECT_EQ(1, load_s16(&b[kType]));
  EXPECT_EQ(20004u, load_u32(&b[kVersion]));
  EXPECT_EQ(6, load_s16(&b[kCompiler]));
  EXPECT_EQ(2048, load_u16(&b[kPageSize]));
  EXPECT_EQ(0u, load_u32(&b[kPageCount]));
  EXPECT_EQ(1022, load_u16(&b[vram_fmt::kMaxChunk]));
  EXPECT_EQ(0u, load_u32(&b[vram_fmt::kAllocations]));
  EXPECT_EQ(2u, load_u32(&b[vram_fmt::kBasketShift]));
  EXPECT_EQ(0u, load_u32(&b[vram_fmt::kTablePage]));
  EXPECT_EQ(0u, load_u32(&b[vram_fmt::kReserved]));
  EXPECT_EQ(1, load_s16(&b[vram_fmt::kSwitch]));
  // The lock file belongs to an open session: define leaves none behind, open makes it and close
  // removes it.
  EXPECT_FALSE(file_exist("v.!!m"));
}

TEST_F(VramTest, OpenReadsTheFieldsAndSizesTheTable) {
  make();
  VRAM v;
  ASSERT_EQ(1, v.open("v.vrm", 20));
  EXPECT_TRUE(file_exist("v.!!m"));
  EXPECT_EQ(1022, v.max_chunk_size());
  EXPECT_EQ(2, v.basket_shift());
  EXPECT_EQ(256, v.baskets());  // (1022 + 2) >> 2
  EXPECT_EQ(0u, v.allocations());
  EXPECT_EQ(1, v.switch_value());
  EXPECT_EQ(0u, v.table_page());
  EXPECT_EQ(1, v.close());
  EXPECT_FALSE(file_exist("v.!!m"));
  // A second close finds nothing open and returns 0, which other tests use to tell that an object
  // is closed.
  EXPECT_EQ(0, v.close());
}

TEST_F(VramTest, OpeningOrDefiningOnAnOpenObjectFailsWith9612) {
  make();
  VRAM v;
  ASSERT_EQ(1, v.open("v.vrm", 20));
  EXPECT_EQ(0, v.open("v.vrm", 20));
  EXPECT_EQ(9612, v.error_nr());
  EXPECT_EQ(0, v.define("other.vrm", 100, 0));
  EXPECT_EQ(9612, v.error_nr());
  // The refusal has to come before the new file is created, and the open file's fields must
  // survive it, as the next check shows.
  EXPECT_FALSE(file_exist("other.vrm"));
  EXPECT_EQ(1022, v.max_chunk_size());
}

// A dropped open leaves the empty-baskets table behind; the next open and
// the destructor release it (the leak checker fails the program otherwise).
TEST_F(VramTest, DroppedOpenReleasesTheBasketsTable) {
  make();
  VRAM v;
  ASSERT_EQ(1, v.open("v.vrm", 20));
  v.drop_file();
  ASSERT_EQ(1, v.open("v.vrm", 20));
  v.drop_file();
}

TEST_F(VramTest, ChangedTableIsSavedOnAnAppendedPageAndReadBack) {
  make();
  {
    TestVram v;
    ASSERT_EQ(1, v.open("v.vrm", 20));
    EXPECT_EQ(1u, v.append_page());
    // 256 baskets plus 2 further values make 258 entries of 4 bytes, 1032 bytes in all. Each entry
    // gets a different value, 1000 to 1257, so a shifted or swapped entry shows up.
    for (U16 i = 0; i < 258; ++i) v.set_basket_entry(i, 1000u + i);
    v.set_allocations(77);
    ASSERT_EQ(1, v.close());
  }
  Bytes b = vztest::read_file("v.vrm");
  // The header, the page appended by the test and the page that close appended for the changed
  // table.
  ASSERT_EQ(2048u + 2 * 2048u, b.size());
  EXPECT_EQ(2u, load_u32(&b[kPageCount]));
  EXPECT_EQ(2u, load_u32(&b[vram_fmt::kTablePage]));
  EXPECT_EQ(77u, load_u32(&b[vram_fmt::kAllocations]));
  const unsigned char* page2 = &b[2048 + 2048];
  for (U32 i = 0; i < 258; ++i) ASSERT_EQ(1000u + i, load_u32(page2 + 4 * i)) << i;
  EXPECT_EQ(0u, load_u32(page2 + 4 * 258));  // the table is 1032 bytes

  TestVram v;
  // The mode has to be chosen before open, since read_only is refused on an open file.
  ASSERT_EQ(1, v.read_only(TRUE));
  ASSERT_EQ(1, v.open("v.vrm", 20));
  EXPECT_EQ(77u, v.allocations());
  EXPECT_EQ(1000u, v.basket_entry(0));
  EXPECT_EQ(1257u, v.basket_entry(257));
}

TEST_F(VramTest, UnchangedTableWritesNoPageAndAFileWithoutPagesKeepsNone) {
  make();
  {
    TestVram v;
    ASSERT_EQ(1, v.open("v.vrm", 20));
    // A new page alone does not count as a change to the table, so close must not append a second
    // page for it.
    v.append_page();
    ASSERT_EQ(1, v.close());
  }
  Bytes b = vztest::read_file("v.vrm");
  EXPECT_EQ(1u, load_u32(&b[kPageCount]));
  EXPECT_EQ(0u, load_u32(&b[vram_fmt::kTablePage]));
  EXPECT_EQ(2048u + 2048u, b.size());

  make("e.vrm");
  {
    TestVram v;
    ASSERT_EQ(1, v.open("e.vrm", 20));
    v.set_basket_entry(3, 9);  // changed, but there is no page to keep it on
    ASSERT_EQ(1, v.close());
  }
  b = vztest::read_file("e.vrm");
  EXPECT_EQ(0u, load_u32(&b[kPageCount]));
  EXPECT_EQ(0u, load_u32(&b[vram_fmt::kTablePage]));
  EXPECT_EQ(2048u, b.size());
}

TEST_F(VramTest, FlushSavesTableAndFieldsAndKeepsTheFileOpen) {
  make();
  TestVram v;
  ASSERT_EQ(1, v.open("v.vrm", 20));
  v.append_page();
  v.set_basket_entry(0, 5);
  v.set_allocations(3);
  EXPECT_EQ(1, v.flush());
  // The image is read while v still has the file open, so these values are the work of flush and
  // not of close.
  Bytes b = vztest::read_committed("v.vrm");
  EXPECT_EQ(2u, load_u32(&b[vram_fmt::kTablePage]));
  EXPECT_EQ(3u, load_u32(&b[vram_fmt::kAllocations]));
  // The test's own page is page 1, so the table went to page 2, at offset 4096.
  EXPECT_EQ(5u, load_u32(&b[2048 + 2048]));
  EXPECT_EQ(5u, v.basket_entry(0));
  ASSERT_EQ(1, v.close());
  EXPECT_EQ(0, v.flush());
}

TEST_F(VramTest, SwitchAndReservedWordAreCarriedThrough) {
  {
    VRAM v;
    v.set_switch(7);
    ASSERT_EQ(1, v.define("s.vrm", 100, 0));
  }
  Bytes b = vztest::read_file("s.vrm");
  EXPECT_EQ(7, load_s16(&b[vram_fmt::kSwitch]));
  // The reserved word is patched straight into the image; the session below changes other fields
  // and must write this one back untouched.
  store_u32(&b[vram_fmt::kReserved], 0xDEADBEEFu);
  vztest::write_file("s.vrm", b);
  {
    TestVram v;
    ASSERT_EQ(1, v.open("s.vrm", 20));
    EXPECT_EQ(7, v.switch_value());
    v.append_page();
    // A negative value also checks that the field is stored and read as a signed 16-bit number.
    v.set_switch(-2);
    ASSERT_EQ(1, v.close());
  }
  b = vztest::read_file("s.vrm");
  EXPECT_EQ(0xDEADBEEFu, load_u32(&b[vram_fmt::kReserved]));
  EXPECT_EQ(-2, load_s16(&b[vram_fmt::kSwitch]));
}

TEST_F(VramTest, ReadOnlyOpenAndCloseWriteNothingAndMakeNoLockFile) {
  make();
  Bytes before = vztest::read_file("v.vrm");
  // Equal bytes would not reveal a rewrite with the same content; the modification time does.
  long long mtime = vztest::mtime_ns("v.vrm");
  {
    TestVram v;
    ASSERT_EQ(1, v.read_only(TRUE));
    ASSERT_EQ(1, v.open("v.vrm", 20));
    EXPECT_FALSE(file_exist("v.!!m"));
    // The setters still work on the values in memory, so flush and close both have something they
    // must not write: flush returns 0, while close succeeds.
    v.set_basket_entry(1, 1);
    v.set_allocations(5);
    EXPECT_EQ(0, v.flush());
    EXPECT_EQ(0, v.read_only(FALSE));  // refused while open
    EXPECT_EQ(7060, v.error_nr());
    EXPECT_EQ(1, v.close());
  }
  EXPECT_EQ(before, vztest::read_file("v.vrm"));
  EXPECT_EQ(mtime, vztest::mtime_ns("v.vrm"));
  EXPECT_FALSE(file_exist("v.!!m"));
}

TEST_F(VramTest, DefineRefusesGeometriesThatCannotWork) {
  struct Case {
    const char* what;
    U16 page_size;
    U16 max_chunk;
    U8 shift;
    int error;
  };
  // The basket count is (max chunk + 2) >> shift, and the table holds 2 values more. At shift 0,
  // 65535 gives 65537 baskets; 8190 gives 8192 baskets, so 8194 values or 32776 bytes, far more
  // than a 2048-byte page.
  const Case cases[] = {
      {"page size not a power of two", 3000, 100, 0, 9610},
      {"65537 baskets", 2048, 65535, 0, 9640},
      {"table of 8194 values on 2048 bytes", 2048, 8190, 0, 9640},
  };
  for (const Case& c : cases) {
    VRAM v;
    v.set_page_size(c.page_size);
    EXPECT_EQ(0, v.define("bad.vrm", c.max_chunk, c.shift)) << c.what;
    EXPECT_EQ(c.error, v.error_nr()) << c.what;
    EXPECT_FALSE(file_exist("bad.vrm")) << c.what;
  }
  // The largest table that still fits: 510 baskets + 2 values = 2048 bytes.
  VRAM v;
  // (508 + 2) >> 0 is 510 baskets; with the 2 extra values that is 512 entries of 4 bytes, exactly
  // one page.
  EXPECT_EQ(1, v.define("edge.vrm", 508, 0));
}

TEST_F(VramTest, RefusesHeadersThatCannotBeRightAndLeavesTheFileAlone) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    int error;
  };
  // Each entry spoils a sound image of v.vrm and names the error that open must report. The file
  // has no pages, so table page 5 lies past the end.
  const Case cases[] = {
      {"page size 3000", [](Bytes& b) { store_u16(&b[kPageSize], 3000); }, 9610},
      {"wrong class id", [](Bytes& b) { store_u32(&b[kClass], 0xBB755E7Fu); }, 9630},
      {"65537 baskets", [](Bytes& b) { store_u16(&b[vram_fmt::kMaxChunk], 65535);
                                       // The shift must go to 0 as well: with the file's own shift
                                       // of 2, 65535 would give 16384 baskets instead of 65537.
                                       store_u32(&b[vram_fmt::kBasketShift], 0); }, 9640},
      {"table larger than a page",
       [](Bytes& b) { store_u16(&b[vram_fmt::kMaxChunk], 4000);
                      // 4000 at shift 0 gives 4002 baskets and 4004 values, 16016 bytes against a
                      // page of 2048.
                      store_u32(&b[vram_fmt::kBasketShift], 0); }, 9640},
      {"table page past the last page",
       [](Bytes& b) { store_u32(&b[vram_fmt::kTablePage], 5); }, 9641},
  };
  for (int read_only = 0; read_only < 2; ++read_only) {
    for (const Case& c : cases) {
      // Defining over the file damaged in the previous pass restores a sound one, so damages do
      // not add up.
      make();
      Bytes b = vztest::read_file("v.vrm");
      c.damage(b);
      vztest::write_file("v.vrm", b);
      {
        VRAM v;
        ASSERT_EQ(1, v.read_only(read_only));
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(0, v.open("v.vrm", 20)) << c.what;
        std::string shown = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, shown.find(std::to_string(c.error))) << c.what << shown;
        EXPECT_EQ(c.error, v.error_nr()) << c.what;
        // A refused open leaves the object closed, so close has nothing to do and returns 0.
        EXPECT_EQ(0, v.close()) << c.what;
        // The object is usable again afterwards.
        make("good.vrm");
        EXPECT_EQ(1, v.open("good.vrm", 20)) << c.what;
      }
      // b is the damaged image, so this shows that the refused open neither repaired nor stamped
      // the file.
      EXPECT_EQ(b, vztest::read_file("v.vrm")) << c.what;
      EXPECT_FALSE(file_exist("v.!!m")) << c.what;
    }
  }
}

TEST_F(VramTest, ShiftBeyondTheWordGivesNoBasketsInsteadOfAnUndefinedShift) {
  make();
  Bytes b = vztest::read_file("v.vrm");
  store_u32(&b[vram_fmt::kBasketShift], 0x1234567F);  // low byte 127
  vztest::write_file("v.vrm", b);
  VRAM v;
  ASSERT_EQ(1, v.open("v.vrm", 20));
  // The header keeps the shift in a 32-bit word, but its low byte alone is used: 0x1234567F gives
  // 0x7F.
  EXPECT_EQ(0x7F, v.basket_shift());
  // Shifting a 32-bit value by 127 is undefined in C++, so the count is given as 0, and the open
  // still succeeds.
  EXPECT_EQ(0, v.baskets());
}

TEST_F(VramTest, UnreadableOwnFieldReports9656AndFailsTheOpen) {
  make();
  // The switch at offset 108 is the last byte pair read on open.
  long reads = reads_taken([] {
    VRAM v;
    v.read_only(TRUE);
    ASSERT_EQ(1, v.open("v.vrm", 20));
  });
  VRAM v;
  v.read_only(TRUE);
  // All reads but the last of the counted run succeed, so the failure falls on the switch. The
  // count holds because both runs open the same file in the same mode.
  vzos::faults().reads_left = reads - 1;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(0, v.open("v.vrm", 20));
  std::string shown = ::testing::internal::GetCapturedStdout();
  // The fault counters are shared by the whole program and must be reset before further file work,
  // including that of later tests.
  vzos::reset_faults();
  EXPECT_EQ(9656, v.error_nr());
  EXPECT_NE(std::string::npos, shown.find("9656")) << shown;
  EXPECT_FALSE(v.is_open());
}

TEST_F(VramTest, UnwritableOwnFieldReports9655) {
  make();
  // The switch at offset 108 is the last byte pair written on close.
  long writes = writes_taken([] {
    VRAM v;
    ASSERT_EQ(1, v.open("v.vrm", 20));
    // The allocation changes the file, so that close has fields to write.
    v.alloc_chunk(10);
    v.close();
  });
  make();  // the same first session again
  VRAM v;
  ASSERT_EQ(1, v.open("v.vrm", 20));
  v.alloc_chunk(10);
  // The count covers the whole session but the limit is set just before close, so the test relies
  // on open and alloc_chunk making no counted writes; otherwise the failure would miss the switch.
  vzos::faults().writes_left = writes - 1;
  ::testing::internal::CaptureStdout();
  v.close();
  std::string shown = ::testing::internal::GetCapturedStdout();
  vzos::reset_faults();
  EXPECT_EQ(9655, v.error_nr());
  EXPECT_NE(std::string::npos, shown.find("9655")) << shown;
}

// Creation 7 January 2001 12:35:00,50; update 31 December 2023 23:59:59,99.
void stamp_known_dates(const char* name) {
  Bytes b = vztest::read_file(name);
  // A date is packed as year * 512 + month * 32 + day, so 7 January 2001 is 1024512 + 32 + 7 =
  // 1024551.
  store_s32(&b[kCreatedDay], 2001 * 512 + 1 * 32 + 7);
  // A time counts hundredths of a second since midnight: 12:35:00,50 is 45300.5 seconds, so
  // 4530050. The 8639999 below is the last hundredth of a day.
  store_s32(&b[kCreatedTime], 4530050);
  store_s32(&b[kUpdatedDay], 2023 * 512 + 12 * 32 + 31);
  store_s32(&b[kUpdatedTime], 8639999);
  vztest::write_file(name, b);
}

TEST_F(VramTest, PrintInfoPrintsTheDetailLinesToTheByte) {
  make();
  stamp_known_dates("v.vrm");
  VRAM v;
  ::testing::internal::CaptureStdout();
  v.print_info();  // closed: nothing
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
  // Read-only, so that the session cannot replace the stamped update time.
  ASSERT_EQ(1, v.read_only(TRUE));
  ASSERT_EQ(1, v.open("v.vrm", 20));
  ::testing::internal::CaptureStdout();
  v.print_info();
  // The whole output is compared, including the blanks that end some lines and the missing newline
  // after the last one.
  EXPECT_EQ(
      "\n   VRAM created at....................:  January 07 2001, 12:35:00,50 "
      "\n   VRAM last updated at...............:  December 31 2023, 23:59:59,99 "
      "\n   Number of allocations..............:  0       "
      "\n   Max chunk size.....................:  1022"
      "\n   Number of empty-baskets............:  256"
      "\n   Page size..........................:  2048 bytes  "
      "\n   Number of pages....................:  0       ",
      ::testing::internal::GetCapturedStdout());
}

}  // namespace
