// ARRAY, TABLEa and VBASE: the array limits and save format, the split of
// the page map between its two parts, the VBASE file format, the chains
// table, the tail, refused headers and the detail printer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "iofaults.h"
#include "testutil.h"
#include "vzendian.h"
#include "vzfname.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzos_faults.h"
#include "vzvbase.h"

namespace {

using Bytes = std::vector<unsigned char>;
using vztest::reads_taken;
using vztest::writes_taken;

// Byte offsets of header fields. The header starts the file, so they index the file's bytes
// directly, both to check a field and to damage one.
constexpr size_t kClass = base_fmt::kClassId, kType = base_fmt::kTypeCode, kVersion = base_fmt::kVersion;
constexpr size_t kCompiler = base_fmt::kCompiler;
constexpr size_t kCreatedDay = base_fmt::kCreatedDate, kCreatedTime = base_fmt::kCreatedTime;
constexpr size_t kUpdatedDay = base_fmt::kUpdatedDate, kUpdatedTime = base_fmt::kUpdatedTime;
constexpr size_t kTail = base_fmt::kTailLength, kPageCount = base_fmt::kPageCount;
constexpr size_t kReservedBytes = base_fmt::kReservedBytes, kPageSize = base_fmt::kPageSize;

// The aliases ArrayTest and TableaTest name this same class, so GoogleTest groups those tests
// separately without further fixtures.
class MessageFile : public ::testing::Test {
 protected:
  vztest::ScratchDir dir_;
};

// Bytes of a file written through a callback on a FILE*.
Bytes written_by(const std::function<void(FILE*)>& fill) {
  FILE* f = std::fopen("stream.bin", "wb");
  fill(f);
  // Closing flushes the buffered bytes; reading the file back sooner could miss some. stream.bin
  // stays on disk, and the TABLEa tests open it again to load from it.
  std::fclose(f);
  return vztest::read_file("stream.bin");
}

// ---- ARRAY --------------------------------------------------------------------

using ArrayTest = MessageFile;

TEST_F(ArrayTest, AllocatesUpToSixteenThousandEntriesAllZero) {
  ARRAY a;
  a.set_array_name("arr");
  // The argument is the highest index, not a count: 15999 gives 16000 entries, numbered from 0.
  a.alloc_array(ARRAY::kMaxHighest);
  EXPECT_EQ(15999, a.highest_index());
  EXPECT_EQ(0u, a.array_get(0));
  EXPECT_EQ(0u, a.array_get(15999));
  EXPECT_EQ(1, a.array_put(15999, 7));
  EXPECT_EQ(0, a.array_put(16000, 7));
  // Reading past the end gives 0, the same as an entry that was not set, so a caller cannot tell
  // the two apart; array_put does report it by returning 0.
  EXPECT_EQ(0u, a.array_get(16000));
}

// Index 16000 would be entry 16001, one over the limit. The statement runs in a child process, so
// its exit with code 12 leaves the test program running.
TEST_F(ArrayTest, MoreThanSixteenThousandEntriesEndTheProgram) {
  EXPECT_EXIT(
      {
        ARRAY a;
        a.set_array_name("arr");
        a.alloc_array(16000);
      },
      ::testing::ExitedWithCode(12), "");
}

TEST_F(ArrayTest, AllocatingTwiceShows8440AndKeepsTheEntries) {
  ARRAY a;
  a.set_array_name("arr");
  a.alloc_array(3);
  a.array_put(3, 9);
  ::testing::internal::CaptureStdout();
  // The second call has to leave size and contents alone; the message carries the name set above,
  // which tells the arrays apart.
  a.alloc_array(10);
  std::string shown = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, shown.find("8440")) << shown;
  EXPECT_NE(std::string::npos, shown.find("arr")) << shown;
  EXPECT_EQ(3, a.highest_index());
  EXPECT_EQ(9u, a.array_get(3));
}

TEST_F(ArrayTest, SaveCutsTheCountAndLoadSkipsIndexesBeyondTheArray) {
  ARRAY a;
  // An array without entries writes nothing and returns 0, whatever count is asked for.
  EXPECT_EQ(0, written_by([&](FILE* f) { EXPECT_EQ(0, a.save_array(f, 5)); }).size());
  a.alloc_array(2);
  a.array_put(0, 10);
  a.array_put(1, 11);
  a.array_put(2, 12);
  // 100 entries are asked for but three exist, so three pairs of 8 bytes are written: the index
  // first, then its value. The return value counts bytes.
  Bytes b = written_by([&](FILE* f) { EXPECT_EQ(24, a.save_array(f, 100)); });
  ASSERT_EQ(24u, b.size());
  for (U32 i = 0; i < 3; ++i) {
    EXPECT_EQ(i, load_u32(&b[8 * i]));
    EXPECT_EQ(10 + i, load_u32(&b[8 * i + 4]));
  }
  // Pairs (5, 50) and (1, 99): the first lies beyond a 2-entry array.
  Bytes in(16);
  store_u32(&in[0], 5);
  store_u32(&in[4], 50);
  store_u32(&in[8], 1);
  store_u32(&in[12], 99);
  vztest::write_file("in.bin", in);
  ARRAY c;
  c.alloc_array(1);
  FILE* f = std::fopen("in.bin", "rb");
  // Returns the pairs read, not the pairs stored: (5, 50) counts even though index 5 has no place
  // in the array and is dropped.
  EXPECT_EQ(2, c.load_array(f, 2));
  // Goes back to the start so that d reads the same two pairs, this time with a count larger than
  // the stream can supply.
  std::rewind(f);
  ARRAY d;
  d.alloc_array(1);
  EXPECT_EQ(2, d.load_array(f, 5));  // the stream ends after two pairs
  std::fclose(f);
  EXPECT_EQ(99u, c.array_get(1));
  EXPECT_EQ(0u, c.array_get(0));
}

// ---- TABLEa --------------------------------------------------------------------

using TableaTest = MessageFile;

TEST_F(TableaTest, SaveAndLoadSplitAtSixteenThousand) {
  TABLEa m;
  m.set_name("map");
  m.alloc_array(ARRAY::kMaxHighest);
  // Indexes past the array go into the table part, so both parts are set up before the first put.
  m.open_table();
  for (U32 i = 0; i < 16002; ++i) m.put(i, 100000 + i);
  EXPECT_EQ(2, m.table_entries());  // 16000 and 16001
  // The table's pairs are written before the array's: 16000 and 16001 fill bytes 0 to 15, index 0
  // starts at byte 16, and index 15999 lies at 16 + 8 * 15999 = 128008. All 16002 pairs make
  // 128016 bytes.
  Bytes b = written_by([&](FILE* f) { EXPECT_EQ(128016, m.save(f, 16002)); });
  ASSERT_EQ(128016u, b.size());
  EXPECT_EQ(16000u, load_u32(&b[0]));
  EXPECT_EQ(116000u, load_u32(&b[4]));
  EXPECT_EQ(16001u, load_u32(&b[8]));
  EXPECT_EQ(0u, load_u32(&b[16]));
  EXPECT_EQ(100000u, load_u32(&b[20]));
  EXPECT_EQ(15999u, load_u32(&b[128008]));

  TABLEa n;
  n.alloc_array(ARRAY::kMaxHighest);
  n.open_table();
  FILE* f = std::fopen("stream.bin", "rb");
  EXPECT_EQ(16002, n.load(f, 16002));
  std::fclose(f);
  // The load has to split the pairs as the puts did, with 16000 in the array and two in the table.
  EXPECT_EQ(2, n.table_entries());
  U32 v = 0;
  for (U32 i = 0; i < 16002; ++i) {
    ASSERT_EQ(1, n.get(i, &v)) << i;
    ASSERT_EQ(100000 + i, v) << i;
  }
  // An index that was not put returns 0 as the status, so unlike ARRAY the map can tell a missing
  // entry from a stored zero.
  EXPECT_EQ(0, n.get(16002, &v));
}

TEST_F(TableaTest, LoadPlacesEachPairByItsIndexWhateverTheArraySizeWhenSaved) {
  // Saved by a map whose array held 0..2 and whose table held 3..5.
  TABLEa small;
  small.alloc_array(2);
  small.open_table();
  for (U32 i = 0; i < 6; ++i) small.put(i, 10 + i);
  EXPECT_EQ(3, small.table_entries());
  written_by([&](FILE* f) { EXPECT_EQ(48, small.save(f, 6)); });
  // Loaded by a map whose array holds 0..3: index 3 now lives in the array.
  TABLEa big;
  big.alloc_array(3);
  big.open_table();
  FILE* f = std::fopen("stream.bin", "rb");
  EXPECT_EQ(6, big.load(f, 6));
  std::fclose(f);
  // Just 4 and 5 are left for the table. Each pair carries its own index, so neither the order in
  // the file nor the old split matters.
  EXPECT_EQ(2, big.table_entries());
  U32 v = 0;
  for (U32 i = 0; i < 6; ++i) {
    ASSERT_EQ(1, big.get(i, &v));
    EXPECT_EQ(10 + i, v);
  }
}

// ---- VBASE ------------------------------------------------------------------

// A VBASE whose map, chains and counts the tests can touch.
class TestVbase : public VBASE {
 public:
  using PAGE::append_page;
  using VBASE::chain_size;
  using VBASE::chain_value;
  using VBASE::page_map;
  using VBASE::set_chain;
  using VBASE::set_counts;
};

class VbaseTest : public MessageFile {
 protected:
  // The defining object is destroyed on return, so the file is closed when a test opens it. As in
  // any helper, a failed ASSERT returns from here and not from the test.
  void make(const char* name = "r.vb", U16 max_record = 4092, U16 page_size = 2048) {
    VBASE v;
    v.set_page_size(page_size);
    ASSERT_EQ(1, v.define(name, max_record));
  }
};

TEST_F(VbaseTest, DefineOpenCloseAndReadOnlyReopenKeepEveryField) {
  make();
  Bytes b = vztest::read_file("r.vb");
  // A file just defined is the 2048-byte header alone, with no pages and no tail; the tail first
  // appears when a writing session closes.
  ASSERT_EQ(2048u, b.size());
  EXPECT_EQ(0x61873253u, load_u32(&b[kClass]));
  EXPECT_EQ(3, load_s16(&b[kType]));
  EXPECT_EQ(20004u, load_u32(&b[kVersion]));
  EXPECT_EQ(6, load_s16(&b[kCompiler]));
  EXPECT_EQ(4092, load_u16(&b[vbase_fmt::kMaxRecord]));
  EXPECT_EQ(0u, load_u32(&b[vbase_fmt::kRecords]));
  EXPECT_EQ(0u, load_u32(&b[vbase_fmt::kIndexPages]));
  EXPECT_EQ(0u, load_u32(&b[vbase_fmt::kChainsPage]));
  EXPECT_EQ(1, load_s16(&b[vbase_fmt::kRelocate]));
  EXPECT_EQ(0, load_s32(&b[kTail]));

  {
    TestVbase v;
    ASSERT_EQ(1, v.open("r.vb", 20));
    EXPECT_TRUE(file_exist("r.!!"));
    // A 2048-byte page holds 512 entries of 4 bytes.
    EXPECT_EQ(512, v.indexes_per_page());
    EXPECT_EQ(4092, v.max_record_size());
    EXPECT_EQ(1, v.relocate());
    // A new file gives the map an array of highest index 1000, nothing loaded.
    EXPECT_EQ(1000, v.page_map().highest_index());
    EXPECT_EQ(0, v.page_map().table_entries());
    // Changes the open object; the header bytes checked after the close show that it reaches the
    // file.
    v.set_relocate(0);
    // A second open or a define leaves the open file alone.
    EXPECT_EQ(0, v.open("r.vb", 20));
    EXPECT_EQ(9585, v.error_nr());
    EXPECT_EQ(0, v.define("other.vb", 10));
    EXPECT_EQ(9763, v.error_nr());
    EXPECT_FALSE(file_exist("other.vb"));
    EXPECT_EQ(1000, v.page_map().highest_index());
    ASSERT_EQ(1, v.close());
    EXPECT_FALSE(file_exist("r.!!"));
  }
  // Closing writes the one pair of the map (index 0) behind the last page.
  b = vztest::read_file("r.vb");
  ASSERT_EQ(2048u + 8u, b.size());
  EXPECT_EQ(8, load_s32(&b[kTail]));
  EXPECT_EQ(0, load_s16(&b[vbase_fmt::kRelocate]));
  EXPECT_EQ(0u, load_u32(&b[vbase_fmt::kChainsPage]));  // chains unchanged

  Bytes before = b;
  // Comparing contents would miss a rewrite with the same bytes; the modification time shows that
  // as well.
  long long mtime = vztest::mtime_ns("r.vb");
  {
    VBASE v;
    ASSERT_EQ(1, v.read_only(TRUE));
    ASSERT_EQ(1, v.open("r.vb", 20));
    EXPECT_FALSE(file_exist("r.!!"));
    EXPECT_EQ(0, v.relocate());
    EXPECT_EQ(4092, v.max_record_size());
    EXPECT_EQ(1, v.close());
  }
  EXPECT_EQ(before, vztest::read_file("r.vb"));
  EXPECT_EQ(mtime, vztest::mtime_ns("r.vb"));
  EXPECT_FALSE(file_exist("r.!!"));
}

TEST_F(VbaseTest, ChainTableOf4092ByteRecordsIsHalvedToFitA2048BytePage) {
  make();
  {
    TestVbase v;
    ASSERT_EQ(1, v.open("r.vb", 20));
    // The entries 0 to 256 and the sentinel make 258, at 6 bytes each 1548, which fits the page.
    // Twice as many chains would need 514 * 6 = 3084 bytes. With a shift of 4, one chain covers 16
    // sizes.
    EXPECT_EQ(256, v.chain_count());
    EXPECT_EQ(4, v.chain_shift());
    EXPECT_EQ(0u, v.chain_value(0));
    EXPECT_EQ(0, v.chain_size(256));
    EXPECT_EQ(0xFFFF, v.chain_size(257));  // the sentinel
    // A changed chain makes the close write the table to a page of its own, here page 1; an
    // unchanged table leaves the chains page at 0.
    v.set_chain(5, 0x01020304u, 77);
    ASSERT_EQ(1, v.close());
  }
  Bytes b = vztest::read_file("r.vb");
  EXPECT_EQ(1u, load_u32(&b[vbase_fmt::kChainsPage]));
  EXPECT_EQ(1u, load_u32(&b[kPageCount]));
  ASSERT_EQ(2048u + 2048u + 8u, b.size());
  // Page 1 follows the 2048-byte header directly. An entry is a 4-byte value and a 2-byte size, so
  // entry 5 starts at byte 30 of the page.
  const unsigned char* page = &b[2048];
  EXPECT_EQ(0x01020304u, load_u32(page + 5 * 6));
  EXPECT_EQ(77, load_u16(page + 5 * 6 + 4));
  EXPECT_EQ(0xFFFF, load_u16(page + 257 * 6 + 4));  // the table is 1548 bytes
  // Reads just behind the table, where the rest of the page must be zero.
  EXPECT_EQ(0, load_u16(page + 258 * 6 + 4));

  TestVbase v;
  ASSERT_EQ(1, v.read_only(TRUE));
  ASSERT_EQ(1, v.open("r.vb", 20));
  EXPECT_EQ(0x01020304u, v.chain_value(5));
  EXPECT_EQ(77, v.chain_size(5));
}

TEST_F(VbaseTest, PageMapArrayGrowsWithTheIndexPagesAndTheTailComesBack) {
  struct Case {
    U16 index_pages;
    U16 highest;
    S32 table_entries;
  };
  // Small pages keep the files small: 64 bytes, 16 indexes per page.
  const Case cases[] = {{2000, 2010, 0}, {20000, 15999, 4001}};
  for (const Case& c : cases) {
    make("m.vb", 10, 64);
    {
      TestVbase v;
      ASSERT_EQ(1, v.open("m.vb", 100));
      // The pages have to exist before the map names them, since open refuses a map entry that
      // points past the last page.
      for (U32 i = 0; i < c.index_pages; ++i) v.append_page();
      // Runs through index_pages itself, because the map holds index 0 besides one entry per index
      // page.
      for (U32 i = 0; i <= c.index_pages; ++i) v.page_map().put(i, i);
      // 16 records per index page is the most the 64-byte pages can index; more would make open
      // refuse the header with 9761.
      v.set_counts(static_cast<U32>(c.index_pages) * 16, c.index_pages);
      ASSERT_EQ(1, v.close());
    }
    Bytes b = vztest::read_file("m.vb");
    size_t pairs = static_cast<size_t>(c.index_pages) + 1;
    // For 2000 index pages this comes to 2048 + 128000 + 16008 = 146056 bytes.
    EXPECT_EQ(2048u + 64u * c.index_pages + 8 * pairs, b.size());
    EXPECT_EQ(static_cast<S32>(8 * pairs), load_s32(&b[kTail]));

    TestVbase v;
    ASSERT_EQ(1, v.read_only(TRUE));
    ASSERT_EQ(1, v.open("m.vb", 20)) << c.index_pages;
    EXPECT_EQ(c.highest, v.page_map().highest_index());
    EXPECT_EQ(c.table_entries, v.page_map().table_entries());
    U32 value = 0;
    for (U32 i = 0; i <= c.index_pages; ++i) {
      ASSERT_EQ(1, v.page_map().get(i, &value)) << i;
      ASSERT_EQ(i, value) << i;
    }
    EXPECT_EQ(static_cast<U32>(c.index_pages) * 16, v.records());
  }
}

TEST_F(VbaseTest, DefineRefusesPageSizesThatCannotWork) {
  struct Case {
    const char* what;
    U16 page_size;
    int error;
  };
  // 3000 / 4 = 750 is not a power of two, unlike the 512 or 16 of the sizes that work. 8-byte
  // pages hold 2 indexes and so pass that test, but fail on the chains table, hence the other
  // error.
  const Case cases[] = {
      {"3000-byte pages: 750 indexes per page", 3000, 9750},
      {"8-byte pages: no room for the chains table", 8, 9764},
  };
  for (const Case& c : cases) {
    VBASE v;
    v.set_page_size(c.page_size);
    EXPECT_EQ(0, v.define("bad.vb", 100)) << c.what;
    EXPECT_EQ(c.error, v.error_nr()) << c.what;
    // A refused define must not leave a file behind.
    EXPECT_FALSE(file_exist("bad.vb")) << c.what;
  }
}

TEST_F(VbaseTest, RefusesHeadersThatCannotBeRightAndLeavesTheFileAlone) {
  // The good file: 2 pages, 1 index page, map pairs (0, 0) and (1, 2).
  auto good = [this]() {
    make("g.vb", 100);
    TestVbase v;
    ASSERT_EQ(1, v.open("g.vb", 20));
    v.append_page();
    v.append_page();
    // Pair (0, 0) is in the map from the open, so this adds the second pair. One index page allows
    // the 10 records set below.
    v.page_map().put(1, 2);
    v.set_counts(10, 1);
    ASSERT_EQ(1, v.close());
  };
  // Header and two pages take 6144 bytes; the two map pairs start there.
  constexpr size_t tail = 2048 + 2 * 2048;
  // Sizes of another page size are tested on a header without pages, so
  // that the pages still lie inside the file.
  auto no_pages = [](Bytes& b) {
    // The counts have to go to zero together: an index page or record left over would itself be
    // refused and hide the error under test.
    store_u32(&b[kPageCount], 0);
    store_s32(&b[kTail], 0);
    store_u32(&b[vbase_fmt::kIndexPages], 0);
    store_u32(&b[vbase_fmt::kRecords], 0);
  };
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    int error;
  };
  // Each damage is meant to break one rule. Reserved bytes come off the page first: (2048 - 4) / 4
  // = 511, while (2052 - 4) / 4 = 512 passes that test and is refused with 9751. One index page
  // allows 512 records, so 513 is one too many. A tail of 8 holds one pair where two are needed,
  // and one of 800 runs past the 16 bytes there. At tail + 8 lies the second pair's index, and 4
  // bytes on its page number.
  const Case cases[] = {
      {"wrong class id", [](Bytes& b) { store_u32(&b[kClass], 0x9D8C5ACBu); }, 9780},
      {"page size 3000: 750 indexes per page",
       [no_pages](Bytes& b) { no_pages(b); store_u16(&b[kPageSize], 3000); }, 9750},
      {"reserved bytes leave 511 indexes per page",
       [](Bytes& b) { store_u16(&b[kReservedBytes], 4); }, 9750},
      {"page size 2052 with 4 reserved bytes: 512 indexes per page",
       [no_pages](Bytes& b) { no_pages(b); store_u16(&b[kPageSize], 2052);
                      store_u16(&b[kReservedBytes], 4); }, 9751},
      {"chains page past the last page",
       [](Bytes& b) { store_u32(&b[vbase_fmt::kChainsPage], 3); }, 9760},
      {"index pages beyond the page count",
       [](Bytes& b) { store_u32(&b[vbase_fmt::kIndexPages], 3); }, 9761},
      {"more records than index entries",
       [](Bytes& b) { store_u32(&b[vbase_fmt::kRecords], 513); }, 9761},
      {"tail shorter than the map", [](Bytes& b) { store_s32(&b[kTail], 8); }, 9762},
      {"tail beyond the end of the file", [](Bytes& b) { store_s32(&b[kTail], 800); }, 8030},
      {"map names a page past the end",
       [](Bytes& b) { store_u32(&b[tail + 8 + 4], 3); }, 9762},
      {"map index beyond the index pages",
       [](Bytes& b) { store_u32(&b[tail + 8], 7); }, 9762},
  };
  for (int read_only = 0; read_only < 2; ++read_only) {
    for (const Case& c : cases) {
      // Built anew for each case, as the damage of the last one is still in the file.
      good();
      Bytes b = vztest::read_file("g.vb");
      // A failed ASSERT inside good() would just return from the lambda; this size check stops the
      // test if the file is not laid out as the offsets assume.
      ASSERT_EQ(tail + 16, b.size());
      c.damage(b);
      vztest::write_file("g.vb", b);
      {
        // The object is destroyed at the end of this block, before the file is compared, so a
        // write by its destructor would be noticed too.
        VBASE v;
        ASSERT_EQ(1, v.read_only(read_only));
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(0, v.open("g.vb", 20)) << c.what;
        std::string shown = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, shown.find(std::to_string(c.error))) << c.what << shown;
        EXPECT_EQ(c.error, v.error_nr()) << c.what;
        // After a refused open there is nothing to close, so close returns 0.
        EXPECT_EQ(0, v.close()) << c.what;
      }
      EXPECT_EQ(b, vztest::read_file("g.vb")) << c.what;
      EXPECT_FALSE(file_exist("g.!!")) << c.what;
    }
  }
  // The good file itself opens.
  good();
  VBASE v;
  EXPECT_EQ(1, v.open("g.vb", 20));
}

// Messages go to standard error, where a death test looks for them.
void messages_to_stderr() {
  vzmess_set_hook([](const char* text) { std::fprintf(stderr, "%s\n", text); });
}

TEST_F(VbaseTest, UnreadableOwnFieldReports9756AndFailsTheOpen) {
  make();
  // Relocate-when-shrunk at offset 104 is the last byte pair read on open.
  long reads = reads_taken([] {
    VBASE v;
    v.read_only(TRUE);
    ASSERT_EQ(1, v.open("r.vb", 20));
  });
  VBASE v;
  v.read_only(TRUE);
  vzos::faults().reads_left = reads - 1;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(0, v.open("r.vb", 20));
  std::string shown = ::testing::internal::GetCapturedStdout();
  // Has to come before the checks and the destructor, so that the fault does not reach later file
  // access.
  vzos::reset_faults();
  EXPECT_EQ(9756, v.error_nr());
  EXPECT_NE(std::string::npos, shown.find("9756")) << shown;
  EXPECT_FALSE(v.is_open());
}

TEST_F(VbaseTest, UnwritableOwnFieldEndsTheProgram) {
  make();
  // A commit writes the pages, the tail, then the header: relocate-when-
  // shrunk is its last field.
  long writes = writes_taken([] {
    VBASE v;
    ASSERT_EQ(1, v.open("r.vb", 20));
    v.append_rec("x", 1);
    v.close();
  });
  make();  // the same first session again
  // Hook and fault are set inside the statement, which runs in the child process, so the parent
  // needs no reset.
  EXPECT_EXIT(
      {
        messages_to_stderr();
        BASE::remove_lock_file("r.vb");  // left by the other death test
        VBASE v;
        if (!v.open("r.vb", 20)) std::exit(1);
        v.append_rec("x", 1);
        vzos::faults().writes_left = writes - 1;
        v.close();
      },
      ::testing::ExitedWithCode(12), "9755");
}

TEST_F(VbaseTest, DestructorClosesAndSavesLikeClose) {
  make();
  {
    TestVbase v;
    ASSERT_EQ(1, v.open("r.vb", 20));
    // Gives the close something to save. No close is called; the end of the block has to write the
    // chains page and the tail and remove the lock file.
    v.set_chain(0, 1, 1);
  }
  EXPECT_FALSE(file_exist("r.!!"));
  Bytes b = vztest::read_file("r.vb");
  EXPECT_EQ(1u, load_u32(&b[vbase_fmt::kChainsPage]));
  EXPECT_EQ(2048u + 2048u + 8u, b.size());
}

// A dropped open leaves the chains table behind; the next open and the
// destructor release it (the leak checker fails the program otherwise).
TEST_F(VbaseTest, DroppedOpenReleasesTheChainsTable) {
  make();
  VBASE v;
  ASSERT_EQ(1, v.open("r.vb", 20));
  v.drop_file();
  // Opening the same object again has to work although the dropped session was not closed.
  ASSERT_EQ(1, v.open("r.vb", 20));
  v.drop_file();
}

TEST_F(VbaseTest, PrintInfoPrintsTheDetailLinesToTheByte) {
  make();
  Bytes b = vztest::read_file("r.vb");
  // A date is packed as year * 512 + month * 32 + day, so January 7, 2001 is 1024512 + 32 + 7 =
  // 1024551.
  store_s32(&b[kCreatedDay], 2001 * 512 + 1 * 32 + 7);
  // Times count hundredths of a second since midnight: 12 * 360000 + 35 * 6000 + 50 = 4530050 is
  // 12:35:00,50. The 8639999 below is the last hundredth of a day.
  store_s32(&b[kCreatedTime], 4530050);
  store_s32(&b[kUpdatedDay], 2023 * 512 + 12 * 32 + 31);
  store_s32(&b[kUpdatedTime], 8639999);
  vztest::write_file("r.vb", b);
  VBASE v;
  ASSERT_EQ(1, v.read_only(TRUE));
  ASSERT_EQ(1, v.open("r.vb", 20));
  ::testing::internal::CaptureStdout();
  v.print_info();
  // The comparison is exact, so the blanks that end the lines are part of the expected output and
  // must be kept when a line changes.
  EXPECT_EQ(
      "\n   VBASE created at...................:  January 07 2001, 12:35:00,50 "
      "\n   VBASE last updated at..............:  December 31 2023, 23:59:59,99 "
      "\n   Number of records..................:  0       "
      "\n   Maximum record size................:  4092 bytes  "
      "\n   Relocate when shrunk...............:  YES"
      "\n   Indexes per page...................:  512    "
      "\n   Number of pages used for indexes...:  0  "
      "\n   Page number of empty data chains...:  0  "
      "\n   Page size..........................:  2048 bytes  "
      "\n   Number of pages....................:  0       "
      "\n\n     ",
      ::testing::internal::GetCapturedStdout());
}

TEST_F(VbaseTest, PrintInfoOfAClosedFileShowsOnly9770) {
  VBASE v;
  ::testing::internal::CaptureStdout();
  v.print_info();
  std::string shown = ::testing::internal::GetCapturedStdout();
  // The message has to be the first thing printed, starting with its carriage return, and no
  // detail line may follow.
  EXPECT_EQ(0u, shown.find("\r9770"));
  EXPECT_EQ(std::string::npos, shown.find("created"));
}

}  // namespace
