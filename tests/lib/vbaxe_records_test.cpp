// VBAXE records: the index file and the data file together against a
// model, space reuse, refused input, read-only opens and damaged index
// records.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "records_model.h"
#include "testutil.h"
#include "vzendian.h"
#include "vzcheck_kit.h"
#include "vzfindings.h"
#include "vzmess.h"
#include "vzvbaxe.h"

namespace {

using Bytes = std::vector<unsigned char>;

class VbaxeRecordsTest : public ::testing::Test {
 protected:
  vztest::ScratchDir dir_;
};

// The findings of both files' checks ("" when clean).
std::string findings() {
  // Both checks report into the same f, so damage in either file alone makes the result non-empty.
  // A failed EXPECT_EQ("", findings()) then prints every line found.
  VZ_FINDINGS f;
  vzcheck::check_file_as("x.vbi", vz_check_vbaxe, f);
  vzcheck::check_file_as("x.vbd", vz_check_vram, f);
  std::string all;
  for (const std::string& l : f.lines) all += l + "\n";
  return all;
}

// Defining under the name x.dat yields the pair x.vbi and x.vbd that the rest of the tests read.
// The page size goes to the data file before define, since define creates the file with it. A
// failing ASSERT here leaves only this helper, not the test that called it.
void make(U16 page_size, U16 max_record, U8 shift) {
  VBAXE x;
  x.data_file().set_page_size(page_size);
  ASSERT_EQ(1, x.define("x.dat", max_record, shift));
}

long long pair_bytes() {
  return static_cast<long long>(vztest::read_file("x.vbi").size() + vztest::read_file("x.vbd").size());
}

TEST_F(VbaxeRecordsTest, RandomOperationsMatchAModelAcrossReopensAndTinyBudgets) {
  struct Case {
    const char* what;
    U16 page_size;
    U16 max_record;
    U8 shift;
    long held;  // freed blocks and index records held in memory at most; -1: as open sets it
  };
  const Case cases[] = {
      {"records up to half a page", 2048, 1022, 2, -1},
      {"records of up to 8 pages", 512, 4000, 5, -1},
      {"every freed block and index record written at once", 512, 4000, 5, 0},
      {"a few freed blocks and index records held", 2048, 1022, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(c.page_size, c.max_record, c.shift);
    VBAXE x;
    ASSERT_EQ(1, x.open("x.dat", 0));
    // Has to run after every open, because open sets its own limits. A negative held keeps those;
    // 0 and 3 replace them in both files.
    auto hold = [&]() {
      if (c.held < 0) return;
      x.data_file().set_held_blocks(static_cast<U32>(c.held));
      x.index_file().set_hold_limit(static_cast<U32>(c.held));
    };
    hold();
    // The model passes a code: -1 closes and stays closed, -2 opens read-only with budget 0, and 0
    // or more opens for writing with that budget.
    auto reopen = [&](int kB) {
      if (kB == -1) {
        ASSERT_EQ(1, x.close());
        return;
      }
      // Set on every reopen, not only for -2, so that a writable open after a read-only one clears
      // the mode again.
      ASSERT_EQ(1, x.read_only(kB == -2));
      ASSERT_EQ(1, x.open("x.dat", kB < 0 ? 0 : kB));
      hold();
    };
    vztest::run_records_model(x, c.max_record, 2000, 41, reopen, findings);
    x.close();
  }
}

TEST_F(VbaxeRecordsTest, FreedSpaceIsFoundAgain) {
  const int kRecords = 3000;
  make(2048, 1022, 2);
  std::mt19937 rng(5);
  std::vector<U16> lengths(kRecords);
  // 10 + 0..990 gives lengths of 10 to 1000, within the record limit of 1022 and the 1000 bytes
  // that data holds.
  for (auto& n : lengths) n = static_cast<U16>(10 + rng() % 991);
  Bytes data(1000, 0x33);
  VBAXE x;
  ASSERT_EQ(1, x.open("x.dat", 0));
  for (U16 n : lengths) x.append_rec(data.data(), n);
  ASSERT_EQ(1, x.close());
  long long first = static_cast<long long>(vztest::read_file("x.vbd").size());

  ASSERT_EQ(1, x.open("x.dat", 0));
  for (U32 n = 1; n <= kRecords; ++n) ASSERT_EQ(1, x.delet(n));
  for (U16 n : lengths) x.append_rec(data.data(), n);
  ASSERT_EQ(1, x.close());
  // The same lengths come back after everything was deleted, so at most a tenth of growth is
  // allowed: a first size of 1000000 bytes may become 1100000.
  EXPECT_LE(static_cast<long long>(vztest::read_file("x.vbd").size()), first * 11 / 10);

  ASSERT_EQ(1, x.open("x.dat", 0));
  std::vector<U32> order;
  // Deleted records keep their numbers, so the second load got 3001 to 6000.
  for (U32 n = kRecords + 1; n <= 2 * kRecords; ++n) order.push_back(n);
  std::shuffle(order.begin(), order.end(), rng);
  long long live = 0;
  for (U32 n : order) {
    U16 len = static_cast<U16>(10 + rng() % 991);
    ASSERT_EQ(1, x.write_rec(n, data.data(), len));
    // Each number occurs once in order, so live ends as the sum of the final lengths, about 3000 *
    // 505 bytes.
    live += len;
  }
  // The index file counts as a fixed cost: rewriting a record changes its entry but adds none. The
  // data file gets 2 * 2048 bytes on top.
  long long fixed = static_cast<long long>(vztest::read_file("x.vbi").size()) + 2048 + 2048;
  ASSERT_EQ(1, x.close());
  EXPECT_LE(pair_bytes(), (live + fixed) * 13 / 10);
  EXPECT_EQ("", findings());
}

TEST_F(VbaxeRecordsTest, RewritesAndDeletesWriteNoIndexPageUntilTheFlush) {
  VBAXE x;
  vztest::INDEX_HOLDING h;
  h.make = [] { make(2048, 1022, 2); };
  h.open = [&](int kB, long held) {
    ASSERT_EQ(1, x.open("x.dat", kB));
    if (held >= 0) x.index_file().set_hold_limit(static_cast<U32>(held));
  };
  h.held = [&] { return x.index_file().held_records(); };
  h.index_writes = [&] { return x.index_file().page_writes(); };
  // With 6-byte index records this is 2048 / 7 = 292; the 4 bytes left over hold no record.
  h.per_page = 2048 / (VBAXE::kIndexRecord + 1);  // records and their flag bytes
  h.check = findings;
  vztest::run_index_holding(x, h);
}

// Packing the index file renumbers the records: it first takes the index
// records held in memory, so a record deleted through the pair goes.
TEST_F(VbaxeRecordsTest, PackingTheIndexFileTakesTheHeldRecords) {
  make(2048, 1022, 2);
  VBAXE x;
  ASSERT_EQ(1, x.open("x.dat", 0));
  const std::string a = "first", b = "second", c = "third";
  for (const std::string* t : {&a, &b, &c})
    ASSERT_NE(0u, x.append_rec(t->data(), static_cast<U32>(t->size())));
  // The flush puts all three records in the file first, so the delete below is the change that
  // pack has to pick up from memory.
  ASSERT_EQ(1, x.flush());
  ASSERT_EQ(1, x.delet(2));
  ASSERT_EQ(1, x.index_file().pack());
  ASSERT_EQ(2u, x.records());
  char buf[16] = {};
  // With record 2 gone, "third" moves from number 3 to 2, which is why its text is expected here.
  ASSERT_EQ(static_cast<int>(c.size()), x.read_rec(2, buf, sizeof buf));
  EXPECT_EQ(c, std::string(buf, c.size()));
  ASSERT_EQ(1, x.close());
  EXPECT_EQ("", findings());
}

TEST_F(VbaxeRecordsTest, EdgeLengthsNumbersAndReadOnly) {
  make(512, 4000, 5);
  Bytes big(4000, 0x61);
  VBAXE x;
  EXPECT_EQ(0u, x.append_rec(big.data(), 1));
  EXPECT_EQ(9770, x.error_nr());
  ASSERT_EQ(1, x.open("x.dat", 0));
  // A null pointer is accepted with length 0, and the empty record still takes a number.
  EXPECT_EQ(1u, x.append_rec(nullptr, 0));
  EXPECT_EQ(2u, x.append_rec(big.data(), 4000));
  EXPECT_EQ(0u, x.append_rec(big.data(), 4001));
  EXPECT_EQ(9720, x.error_nr());
  EXPECT_EQ(0, x.rec_length(1));
  EXPECT_EQ(4000, x.rec_length(2));
  // Below the first number, one past the last, and one with the top bit set. That 3 is unknown
  // also shows that the refused append of 4001 bytes used up no number.
  for (U32 n : {0u, 3u, 0x80000000u}) {
    SCOPED_TRACE(n);
    // -1 marks an error, as 0 is the valid length of an empty record.
    EXPECT_EQ(-1, x.rec_length(n));
    EXPECT_EQ(9723, x.error_nr());
    EXPECT_EQ(0, x.write_rec(n, big.data(), 1));
    EXPECT_EQ(9723, x.error_nr());
    EXPECT_EQ(0, x.delet(n));
    EXPECT_EQ(9723, x.error_nr());
  }
  ASSERT_EQ(1, x.write_rec(1, big.data(), 10));  // empty record gets a chunk
  ASSERT_EQ(1, x.write_rec(2, nullptr, 0));      // and this one loses it
  EXPECT_EQ(0, x.rec_length(2));
  ASSERT_EQ(1, x.delet(1));
  EXPECT_EQ(1, x.is_delet(1));
  EXPECT_EQ(0, x.delet(1));
  EXPECT_EQ(9724, x.error_nr());
  // Record 2 gave up its chunk when it was written empty and record 1 when it was deleted, so no
  // chunk may be left over.
  EXPECT_EQ(0u, x.data_file().allocations());
  ASSERT_EQ(1, x.close());
  EXPECT_EQ("", findings());

  Bytes i_before = vztest::read_file("x.vbi"), d_before = vztest::read_file("x.vbd");
  ASSERT_EQ(1, x.read_only(TRUE));
  ASSERT_EQ(1, x.open("x.dat", 0));
  EXPECT_EQ(0u, x.append_rec(big.data(), 1));
  EXPECT_EQ(9722, x.error_nr());
  // Record 1 is already deleted, yet the read-only error is the one expected.
  EXPECT_EQ(0, x.write_rec(1, big.data(), 1));
  EXPECT_EQ(9722, x.error_nr());
  EXPECT_EQ(0, x.delet(2));
  EXPECT_EQ(9722, x.error_nr());
  ASSERT_EQ(1, x.close());
  EXPECT_EQ(i_before, vztest::read_file("x.vbi"));
  EXPECT_EQ(d_before, vztest::read_file("x.vbd"));
}

TEST_F(VbaxeRecordsTest, DamagedIndexRecordsAreRefusedAndFound) {
  // The index file's records: 6 bytes and a flag byte each from page 1.
  struct Case {
    const char* what;
    U32 handle;
    U16 length;
  };
  // The first chunk of a new data file has handle 8, so 24 points inside the 300 bytes of record
  // 1. The first and third cases keep the true length of 200, so only the handle is wrong.
  const Case cases[] = {
      {"handle into the middle of a chunk", 8 + 16, 200},
      {"length other than the chunk's", 0, 150},  // handle kept
      {"handle beyond the data file", 0x00FFFFF8u, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(2048, 1022, 2);
    {
      VBAXE x;
      ASSERT_EQ(1, x.open("x.dat", 0));
      Bytes data(300, 0x42);
      x.append_rec(data.data(), 300);
      x.append_rec(data.data(), 200);
      ASSERT_EQ(1, x.close());
    }
    // The pair must check clean before the damage, or the findings expected below would prove
    // nothing.
    ASSERT_EQ("", findings());
    Bytes b = vztest::read_file("x.vbi");
    // The header size stored in the file is where page 1 starts; skipping the 7 bytes of record 1
    // leads to record 2.
    size_t rec2 = load_u16(&b[base_fmt::kHeaderSize]) + 7;  // record 2 of page 1
    if (c.handle != 0) store_u32(&b[rec2 + vbaxe_fmt::kHandle], c.handle);
    store_u16(&b[rec2 + vbaxe_fmt::kLength], c.length);
    vztest::write_file("x.vbi", b);
    EXPECT_NE("", findings());

    VBAXE x;
    // Open still succeeds with the damage in place; it is the calls on record 2 that are refused.
    ASSERT_EQ(1, x.open("x.dat", 0));
    ::testing::internal::CaptureStdout();
    Bytes buf(400);
    EXPECT_EQ(-1, x.read_rec(2, buf.data(), 400));
    EXPECT_EQ(9725, x.error_nr());
    EXPECT_EQ(0, x.write_rec(2, buf.data(), 10));
    EXPECT_EQ(9725, x.error_nr());
    EXPECT_EQ(0, x.delet(2));
    EXPECT_EQ(9725, x.error_nr());
    ::testing::internal::GetCapturedStdout();
    // Damage to one index record must leave its neighbour readable, with its own length of 300 and
    // not the 400 asked for.
    EXPECT_EQ(300, x.read_rec(1, buf.data(), 400));
    EXPECT_EQ(Bytes(300, 0x42), Bytes(buf.begin(), buf.begin() + 300));
    x.close();
  }
}

}  // namespace
