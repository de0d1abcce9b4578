#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testutil.h"
#include "vzos.h"
#include "vzos_faults.h"

namespace {

using vzos::VZ_RESULT;

class BlockTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    vzos::reset_faults();
    vztest::write_text("f.bin", std::string(32, 'x'));
    f = vzos::fopen("f.bin", "rb+");
    ASSERT_NE(f, nullptr);
  }
  void TearDown() override {
    vzos::reset_faults();
    if (f) vzos::fclose(f);
  }
  std::string contents() {
    std::fflush(f);
    return vztest::read_text("f.bin");
  }
  // 32 known bytes in the file, then "XY" at `at` still in the stream's
  // buffer (a read of the file must write them first).
  void known_bytes_with_xy_pending_at(int64_t at) {
    ASSERT_EQ(vzos::write_at(f, 0, "0123456789abcdefghijklmnopqrstuv", 32), VZ_RESULT::kOk);
    ASSERT_EQ(vzos::fseek(f, at, SEEK_SET), 0);
    ASSERT_EQ(vzos::fwrite("XY", 1, 2, f), 2u);
  }
  vztest::ScratchDir dir;
  FILE* f = nullptr;
};

TEST_F(BlockTransfer, BlocksGoToTheirOffsetAndLeaveTheStreamWhereItWas) {
  ASSERT_EQ(vzos::fseek(f, 4, SEEK_SET), 0);
  ASSERT_EQ(vzos::fwrite("ab", 1, 2, f), 2u);  // still in the stream's buffer
  EXPECT_EQ(vzos::write_at(f, 10, "KLMN", 4), VZ_RESULT::kOk);
  EXPECT_EQ(vzos::ftell(f), 6);
  EXPECT_EQ(vzos::write_at(f, 34, "zz", 2), VZ_RESULT::kOk);  // beyond the end: the file grows
  char buf[4] = {};
  EXPECT_EQ(vzos::read_at(f, 9, buf, 4), VZ_RESULT::kOk);
  EXPECT_EQ(std::string(buf, 4), "xKLM");
  EXPECT_EQ(vzos::read_at(f, 4, buf, 2), VZ_RESULT::kOk);  // the stream's bytes were written first
  EXPECT_EQ(std::string(buf, 2), "ab");
  EXPECT_EQ(contents(), "xxxxabxxxxKLMNxxxxxxxxxxxxxxxxxx" + std::string(2, '\0') + "zz");
}

TEST_F(BlockTransfer, FailuresSayWhetherThePositionOrTheTransferFailed) {
  char buf[8];
  EXPECT_EQ(vzos::read_at(f, -1, buf, 4), VZ_RESULT::kBadArgument);
  size_t got = 9;
  EXPECT_EQ(vzos::read_at(f, 30, buf, 4, vzos::kGuarded, &got), VZ_RESULT::kEndOfFile);
  EXPECT_EQ(got, 2u) << "only 2 bytes left";
  vzos::faults().seeks_left = 0;
  EXPECT_EQ(vzos::read_at(f, 0, buf, 4), VZ_RESULT::kBadArgument);
  EXPECT_EQ(vzos::write_at(f, 0, "abcd", 4), VZ_RESULT::kBadArgument);
  vzos::reset_faults();
  vzos::faults().reads_left = 0;
  EXPECT_EQ(vzos::read_at(f, 0, buf, 4), VZ_RESULT::kIoError);
  vzos::reset_faults();
  vzos::faults().writes_left = 0;
  vzos::faults().short_write_bytes = 3;
  EXPECT_EQ(vzos::write_at(f, 0, "abcdef", 6), VZ_RESULT::kIoError);
  EXPECT_EQ(contents().substr(0, 8), "abcxxxxx");  // the short write's part arrived
}

// The two routes of the one pair: a guarded write asks the stream's guard
// and takes the data file's permits; a raw one (the journal's) meets no
// guard and takes only the raw permits, so either can fail alone.
TEST_F(BlockTransfer, TheRawRouteMeetsNoGuardAndCountsItsOwnPermits) {
  struct REFUSE_ALL : vzos::WriteGuard {
    bool before_write(int64_t, int64_t) override { return false; }
  } guard;
  vzos::set_write_guard(f, &guard);
  EXPECT_EQ(vzos::write_at(f, 0, "ab", 2), VZ_RESULT::kIoError) << "the guard says no";
  EXPECT_EQ(vzos::write_at(f, 0, "cd", 2, vzos::kRaw), VZ_RESULT::kOk);
  vzos::set_write_guard(f, nullptr);
  char buf[2];
  const struct {
    const char* what;
    void (*fail)();
    VZ_RESULT guarded, raw;
  } cases[] = {
      {"data reads fail", [] { vzos::faults().reads_left = 0; }, VZ_RESULT::kIoError, VZ_RESULT::kOk},
      {"data seeks fail", [] { vzos::faults().seeks_left = 0; }, VZ_RESULT::kBadArgument, VZ_RESULT::kOk},
      {"raw reads fail", [] { vzos::faults().raw_reads_left = 0; }, VZ_RESULT::kOk, VZ_RESULT::kIoError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vzos::reset_faults();
    c.fail();
    EXPECT_EQ(vzos::read_at(f, 0, buf, 2), c.guarded);
    EXPECT_EQ(vzos::read_at(f, 0, buf, 2, vzos::kRaw), c.raw);
  }
  vzos::reset_faults();
  vzos::faults().raw_writes_left = 0;
  EXPECT_EQ(vzos::write_at(f, 0, "ef", 2, vzos::kRaw), VZ_RESULT::kIoError);
  EXPECT_EQ(vzos::write_at(f, 0, "gh", 2), VZ_RESULT::kOk);
  EXPECT_EQ(contents().substr(0, 4), "ghxx");
}

TEST_F(BlockTransfer, AdjacentBlocksArriveWholeInOneReadAndFewerAtTheEnd) {
  ASSERT_NO_FATAL_FAILURE(known_bytes_with_xy_pending_at(2));
  char a[5], b[5], c[5], d[5];
  char* blocks[] = {a, b, c, d};
  vzos::faults().reads_left = 1;  // one transfer for all blocks
  int whole = -1;
  EXPECT_EQ(vzos::read_blocks(f, 1, blocks, 3, 5, &whole), VZ_RESULT::kOk);
  EXPECT_EQ(whole, 3);
  EXPECT_EQ(std::string(a, 5) + std::string(b, 5) + std::string(c, 5), "1XY456789abcdef");
  vzos::reset_faults();
  // 32 bytes: from 20 on two whole blocks, then 2 bytes that do not count.
  EXPECT_EQ(vzos::read_blocks(f, 20, blocks, 4, 5, &whole), VZ_RESULT::kEndOfFile);
  EXPECT_EQ(whole, 2);
  EXPECT_EQ(std::string(a, 5) + std::string(b, 5), "klmnopqrst");
  EXPECT_EQ(vzos::read_blocks(f, 40, blocks, 2, 5, &whole), VZ_RESULT::kEndOfFile);
  EXPECT_EQ(whole, 0);
  EXPECT_EQ(vzos::read_blocks(f, -1, blocks, 2, 5, &whole), VZ_RESULT::kBadArgument);
  vzos::faults().reads_left = 0;
  EXPECT_EQ(vzos::read_blocks(f, 0, blocks, 2, 5, &whole), VZ_RESULT::kIoError);
  vzos::reset_faults();
  vzos::faults().seeks_left = 0;
  EXPECT_EQ(vzos::read_blocks(f, 0, blocks, 2, 5, &whole), VZ_RESULT::kBadArgument);
}

// Blocks at ascending offsets, some next to each other: one read permit for
// the call, stream bytes written first, fewer whole blocks at the end.
TEST_F(BlockTransfer, ScatteredBlocksArriveInOneCallAndFewerAtTheEnd) {
  ASSERT_NO_FATAL_FAILURE(known_bytes_with_xy_pending_at(12));
  char a[4], b[4], c[4], d[4];
  char* blocks[] = {a, b, c, d};
  const int64_t at[] = {1, 10, 14, 29};
  vzos::faults().reads_left = 1;  // one permit for all blocks
  int whole = -1;
  EXPECT_EQ(vzos::read_scattered(f, at, blocks, 3, 4, &whole), VZ_RESULT::kOk);
  EXPECT_EQ(whole, 3);
  EXPECT_EQ(std::string(a, 4) + std::string(b, 4) + std::string(c, 4), "1234abXYefgh");
  vzos::reset_faults();
  EXPECT_EQ(vzos::read_scattered(f, at, blocks, 4, 4, &whole), VZ_RESULT::kEndOfFile);
  EXPECT_EQ(whole, 3) << "3 bytes from 29 on";
  const int64_t unordered[] = {10, 1};
  EXPECT_EQ(vzos::read_scattered(f, unordered, blocks, 2, 4, &whole), VZ_RESULT::kBadArgument);
  const int64_t negative[] = {-1, 4};
  EXPECT_EQ(vzos::read_scattered(f, negative, blocks, 2, 4, &whole), VZ_RESULT::kBadArgument);
  vzos::faults().reads_left = 0;
  EXPECT_EQ(vzos::read_scattered(f, at, blocks, 2, 4, &whole), VZ_RESULT::kIoError);
  vzos::reset_faults();
  vzos::faults().seeks_left = 0;
  EXPECT_EQ(vzos::read_scattered(f, at, blocks, 2, 4, &whole), VZ_RESULT::kBadArgument);
}

}  // namespace
