// The indexed record base: its file, the record fields of the header, the
// detail block and refusals of record fields that cannot be right.
#include "vzibase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "shown.h"
#include "testutil.h"
#include "vzendian.h"
#include "vzcheck_kit.h"
#include "vzfindings.h"
#include "vzmess.h"
#include "vzos.h"

namespace {

using Bytes = std::vector<unsigned char>;

using vzos::exists;
using vztest::to_stderr;

// Switches message printing off for each test, as many provoke refusals, and on again afterwards
// so that the setting does not reach other tests.
class IBASETest : public ::testing::Test {
 protected:
  void SetUp() override { vzmess_print(FALSE); }
  void TearDown() override { vzmess_print(TRUE); }
  // A base of 100-byte records with 4 bytes overhead, opened once.
  void make() {
    IBASE b;
    ASSERT_EQ(b.define("rec.ib", 100, 4), 1);
    ASSERT_EQ(b.open("rec.ib", 32), 1);
    ASSERT_EQ(b.close(), 1);
  }
  vztest::ScratchDir dir;
};

// Runs the base check on a file and joins its findings, one per line; an empty string means there
// were none.
std::string checked(const char* name) {
  VZ_FINDINGS f;
  vzcheck::check_file_as(name, vz_check_ibase, f);
  std::string s;
  for (const std::string& l : f.lines) s += l + "\n";
  return s;
}

// Applies the same random operations to the base and to a vector of strings and compares results
// and counts at each step. The vector is the truth; record n of the base is its element n - 1.
TEST_F(IBASETest, RandomRecordChangesMatchAVectorAcrossReopeningWithTheSmallestBudget) {
  struct Case {
    const char* what;
    U16 record_size;
    U16 overhead;
    U16 page_size;
  };
  const Case cases[] = {
      {"records larger than a page", 100, 3, 64},
      {"several records per page", 10, 0, 128},
      {"100-byte records, default pages", 100, 0, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IBASE b;
    ASSERT_EQ(b.define("rec.ib", c.record_size, c.overhead, c.page_size), 1);
    ASSERT_EQ(b.open("rec.ib", 0), 1);
    std::mt19937 rng(c.record_size + c.page_size);
    std::vector<std::string> model;
    auto make_rec = [&](int step) {
      std::string r(c.record_size, '\0');
      // Contents depend on the step, and records of neighbouring steps start 7 apart, so a record
      // that landed in the wrong place is noticed.
      for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<char>(step * 7 + i);
      return r;
    };
    for (int step = 0; step < 900; ++step) {
      U32 count = static_cast<U32>(model.size());
      // A quarter of the draws takes one of the two ends, 1 or count + 1; the rest spreads over
      // the whole range. Number count + 1 is valid for an insert, where it appends, but must be
      // refused by remove, write and read.
      U32 n = rng() % 4 == 0 ? (rng() % 2 ? 1 : count + 1) : 1 + rng() % (count + 1);
      unsigned op = rng() % 10;
      if (op < 4) {
        std::string r = make_rec(step);
        ASSERT_EQ(b.insert_rec(n, r.data()), 1) << step;
        model.insert(model.begin() + (n - 1), r);
      } else if (op < 5) {
        std::string r = make_rec(step);
        // An append returns the number of the new record, not just 1.
        ASSERT_EQ(b.append_rec(r.data()), count + 1) << step;
        model.push_back(r);
      } else if (op < 7) {
        ASSERT_EQ(b.remove_rec(n), n <= count ? 1 : 0) << step;
        if (n <= count) model.erase(model.begin() + (n - 1));
      } else if (op < 8) {
        std::string r = make_rec(step);
        ASSERT_EQ(b.write_rec(n, r.data()), n <= count ? 1 : 0) << step;
        if (n <= count) model[n - 1] = r;
      } else {
        std::string got(c.record_size, '\0');
        ASSERT_EQ(b.read_rec(n, &got[0]), n <= count ? 1 : 0) << step;
        if (n <= count) {
          ASSERT_TRUE(got == model[n - 1]) << step;
        }
      }
      ASSERT_EQ(b.num_records(), model.size());
      // About once in 80 steps the base is closed, checked and opened again, and every record is
      // compared, so an error that shows only on disk is found near the step that caused it.
      if (rng() % 80 == 0) {
        ASSERT_EQ(b.close(), 1);
        EXPECT_EQ(checked("rec.ib"), "");
        ASSERT_EQ(b.open("rec.ib", 0), 1);
        for (U32 i = 1; i <= model.size(); ++i) {
          std::string got(c.record_size, '\0');
          ASSERT_EQ(b.read_rec(i, &got[0]), 1);
          ASSERT_TRUE(got == model[i - 1]) << i;
        }
      }
      if (HasFailure()) FAIL() << "after step " << step;
    }
    // The size counts whole slots: each record takes its own bytes plus the overhead, 103 in the
    // first case.
    EXPECT_EQ(b.size(), model.size() * (c.record_size + c.overhead));
    ASSERT_EQ(b.close(), 1);
    EXPECT_EQ(checked("rec.ib"), "");
  }
}

TEST_F(IBASETest, RecordNumbersOutsideTheBaseAndChangesOfAReadOnlyBaseAreRefused) {
  make();
  IBASE b;
  ASSERT_EQ(b.open("rec.ib", 32), 1);
  std::string r(100, 'r');
  ASSERT_EQ(b.append_rec(r.data()), 1u);
  struct Case {
    const char* what;
    int result;
  };
  std::string buf(100, '\0');
  // The calls run in the order of the list while it is being built, so the error number read
  // afterwards is that of the last one. With one record in the base, 2 is still a valid place to
  // insert and 3 is the first that is not.
  const Case cases[] = {
      {"insert 0", b.insert_rec(0, r.data())},
      {"insert past the end + 1", b.insert_rec(3, r.data())},
      {"remove 0", b.remove_rec(0)},
      {"remove past the end", b.remove_rec(2)},
      {"read past the end", b.read_rec(2, &buf[0])},
      {"write past the end", b.write_rec(2, r.data())},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, 0) << c.what;
  }
  EXPECT_EQ(b.error_nr(), 9243);
  EXPECT_EQ(b.num_records(), 1u);
  ASSERT_EQ(b.close(), 1);
  // The mode is changed while the base is closed and takes effect with the next open. Reading must
  // still work after the refused changes.
  ASSERT_EQ(b.read_only(TRUE), 1);
  ASSERT_EQ(b.open("rec.ib", 32), 1);
  EXPECT_EQ(b.append_rec(r.data()), 0u);
  EXPECT_EQ(b.remove_rec(1), 0);
  EXPECT_EQ(b.error_nr(), 9015);
  ASSERT_EQ(b.read_rec(1, &buf[0]), 1);
  EXPECT_EQ(buf, r);
}

TEST_F(IBASETest, DefineWritesTheRecordFieldsAndTheBaseIdentity) {
  IBASE b;
  ASSERT_EQ(b.define("rec.ib", 100, 4), 1);
  Bytes f = vztest::read_file("rec.ib");
  ASSERT_EQ(f.size(), 2048u);
  EXPECT_EQ(load_u32(&f[4]), 0x6850B7CBu);
  EXPECT_EQ(load_s16(&f[8]), 21);
  EXPECT_EQ(load_u32(&f[80]), 0u);   // records
  EXPECT_EQ(load_u16(&f[84]), 4);    // overhead
  EXPECT_EQ(load_u16(&f[86]), 100);  // record size
  EXPECT_EQ(load_u16(&f[88]), 0);    // further value
  EXPECT_EQ(load_s32(&f[118]), 1);   // the layer's next free position
}

TEST_F(IBASETest, OpenCloseAndReadOnlyReopenKeepTheFourRecordFields) {
  make();
  Bytes f = vztest::read_file("rec.ib");
  EXPECT_EQ(load_u32(&f[64]), 2u);  // the layer's data page and node page
  // Three records of data, and a further value: carried unchanged.
  store_u32(&f[80], 3);
  store_u16(&f[88], 7);
  // The next free position counts from 1, so three slots of 104 bytes make it 313. It has to agree
  // with the record count, or the open would be refused.
  store_s32(&f[118], 1 + 3 * 104);
  vztest::write_file("rec.ib", f);

  IBASE b;
  ASSERT_EQ(b.open("rec.ib", 32), 1);
  EXPECT_EQ(b.num_records(), 3u);
  EXPECT_EQ(b.record_size(), 100);
  EXPECT_EQ(b.record_overhead(), 4);
  EXPECT_EQ(b.slot_size(), 104);
  EXPECT_EQ(b.further_value(), 7);
  EXPECT_EQ(b.close(), 1);
  EXPECT_EQ(b.num_records(), 0u);
  EXPECT_EQ(b.record_size(), 0);
  Bytes g = vztest::read_file("rec.ib");
  // The ten bytes from 80 to 89 hold the four record fields: the count in four bytes, the others
  // in two each.
  for (int off = 80; off < 90; ++off) EXPECT_EQ(g[off], f[off]) << off;

  ASSERT_EQ(b.read_only(TRUE), 1);
  ASSERT_EQ(b.open("rec.ib", 32), 1);
  EXPECT_FALSE(exists("rec.!!"));
  EXPECT_EQ(b.num_records(), 3u);
  EXPECT_EQ(b.close(), 1);
  // A read-only open and close may not change a single byte, and a second close of the same object
  // returns 0.
  EXPECT_EQ(vztest::read_file("rec.ib"), g);
  EXPECT_EQ(b.close(), 0);

  // The same object defines a new base: nothing of the old header remains.
  ASSERT_EQ(b.read_only(FALSE), 1);
  ASSERT_EQ(b.define("two.ib", 10, 0), 1);
  Bytes h = vztest::read_file("two.ib");
  EXPECT_EQ(load_u32(&h[80]), 0u);
  EXPECT_EQ(load_u16(&h[84]), 0);
  EXPECT_EQ(load_u16(&h[86]), 10);
  EXPECT_EQ(load_u16(&h[88]), 0);
  EXPECT_EQ(load_s32(&h[118]), 1);
  for (int off = 90; off < 118; ++off) EXPECT_EQ(h[off], 0) << off;
}

TEST_F(IBASETest, PrintInfoShowsTheDetailBlockToTheByte) {
  make();
  Bytes f = vztest::read_file("rec.ib");
  store_s32(&f[42], 1999 * 512 + 2 * 32 + 28);  // February 28 1999
  // A date is packed as year * 512 + month * 32 + day, so this one is 1023580.
  store_s32(&f[46], 0);
  store_s32(&f[50], 2000 * 512 + 10 * 32 + 1);  // October 01 2000
  // Times are in hundredths of a second: one hour is 360000, and with 2 minutes, 3 seconds and 4
  // hundredths the sum is 372304, shown as 01:02:03,04.
  store_s32(&f[54], 360000 + 2 * 6000 + 3 * 100 + 4);
  store_u32(&f[80], 19);
  store_s32(&f[118], 1 + 19 * 104);
  vztest::write_file("rec.ib", f);
  IBASE b;
  b.read_only(TRUE);
  ASSERT_EQ(b.open("rec.ib", 20), 1);
  ::testing::internal::CaptureStdout();
  b.print_info();
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\n   IBASE created at......:  February 28 1999, 00:00:00,00 "
            "\n   IBASE last updated at.:  October 01 2000, 01:02:03,04 "
            "\n   Number of records.....:  19       "
            "\n   Record size...........:  100 bytes  "
            "\n   Number of pages.......:  2       "
            "\n   Page size.............:  2048 bytes  ");
}

TEST_F(IBASETest, RecordFieldsThatCannotBeRightAreRefusedWithoutALockFile) {
  make();
  const Bytes good = vztest::read_file("rec.ib");
  struct Case {
    const char* what;
    U16 size;
    U16 overhead;
    U32 records;
    int error;
  };
  // The second row adds up to 32768, one more than the largest slot. The third claims a record
  // while the next free position is still 1, so there are no bytes it could be in.
  const Case cases[] = {
      {"slot of no bytes", 0, 0, 0, 9242},
      {"slot above 32767 bytes", 30000, 2768, 0, 9242},
      {"records without data", 100, 4, 1, 9242},
  };
  for (const Case& c : cases) {
    Bytes f = good;
    store_u16(&f[86], c.size);
    store_u16(&f[84], c.overhead);
    store_u32(&f[80], c.records);
    vztest::write_file("rec.ib", f);
    IBASE b;
    EXPECT_EQ(b.open("rec.ib", 32), 0) << c.what;
    EXPECT_EQ(b.error_nr(), c.error) << c.what;
    EXPECT_FALSE(b.is_open()) << c.what;
    EXPECT_FALSE(exists("rec.!!")) << c.what;
    // A refused open must leave the file just as it was, wrong fields included.
    EXPECT_EQ(vztest::read_file("rec.ib"), f) << c.what;
  }
  Bytes f = good;
  store_u32(&f[4], 0x41EFBC16);  // a data layer is not an indexed base
  vztest::write_file("rec.ib", f);
  IBASE b;
  EXPECT_EQ(b.open("rec.ib", 32), 0);
  EXPECT_EQ(b.error_nr(), 9250);
}

TEST(IBASEDeathTest, OpeningAnOpenBaseEndsTheProgram) {
  // The block runs in a child process, since the second open ends the program. The hook sends the
  // message to stderr, where the expected text is looked for.
  EXPECT_EXIT(
      {
        vztest::ScratchDir dir;
        vzmess_set_hook(to_stderr);
        IBASE b;
        b.define("rec.ib", 10, 0);
        b.open("rec.ib", 32);
        b.open("rec.ib", 32);
      },
      ::testing::ExitedWithCode(12), "9240 rec.ib");
}

TEST(IBASEDeathTest, DefiningImpossibleRecordSizesEndsTheProgram) {
  // The first pair shows that an overhead alone does not make a record; the second gives a slot of
  // 32768 bytes, one too many.
  const U16 sizes[][2] = {{0, 4}, {32000, 768}};
  for (const auto& s : sizes) {
    EXPECT_EXIT(
        {
          vztest::ScratchDir dir;
          vzmess_set_hook(to_stderr);
          IBASE b;
          b.define("rec.ib", s[0], s[1]);
        },
        ::testing::ExitedWithCode(12), "9241 rec.ib")
        << s[0] << "+" << s[1];
  }
}

TEST(IBASE, TypeCodeIs21) {
  IBASE b;
  EXPECT_EQ(b.type_code(), 21);
}

}  // namespace
