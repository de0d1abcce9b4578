// The read-only view of the last commit, step by step in one process (a
// writer and readers on their own opens): the races the protocol must win
// are placed between two reads on purpose.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testutil.h"
#include "vzjournal.h"
#include "vzmess.h"
#include "vzos.h"
#include "vztbase.h"

namespace {

constexpr const char* kFile = "snap.dat";
constexpr int kRecord = 100;  // two records a page: 20 records on 10 pages

std::string journal() { return JOURNAL::name_of(kFile); }

class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    vzmess_print(0);
    TBASE t;
    t.set_page_size(256);
    ASSERT_EQ(t.define(kFile, kRecord), 1);
    ASSERT_EQ(t.open(kFile, 0), 1);
    for (int i = 0; i < 20; ++i) t.append_rec(record("old").data());
    t.close();
  }
  static std::vector<char> record(const char* text) {
    std::vector<char> r(kRecord, 0);
    std::snprintf(r.data(), r.size(), "%s", text);
    return r;
  }
  // A reader with the smallest buffer: every record read reads its page.
  void open_reader(TBASE& r) {
    r.read_only(TRUE);
    ASSERT_EQ(r.open(kFile, 0), 1);
  }
  vztest::ScratchDir dir;
};

// A page journaled, overwritten and committed twice between two reads of a
// reader: the first journal (kept under its number) holds what it needs,
// the second the state of the first commit.
TEST_F(Snapshot, AReaderReadsItsCommitAfterJournalsBeganAndWereRetiredBetweenTwoReads) {
  TBASE w;
  ASSERT_EQ(w.open(kFile, 0), 1);
  TBASE r;
  open_reader(r);
  EXPECT_STREQ(r.locate_rec(1), "old");
  for (const char* text : {"first", "second"}) {
    for (S32 i = 1; i <= 20; ++i) w.write_rec(i, record(text).data());
    w.append_rec(record(text).data());
    ASSERT_EQ(w.flush(), 1);
  }
  EXPECT_FALSE(vzos::exists(journal().c_str()));
  EXPECT_EQ(JOURNAL::numbered_of(journal()).size(), 2u) << "both journals kept for the reader";
  EXPECT_EQ(r.numrec(), 20);
  for (S32 i = 1; i <= 20; ++i) EXPECT_STREQ(r.locate_rec(i), "old") << i;
  // A reader opened now reads the second commit, and a third one (begun,
  // not committed) changes nothing for either.
  TBASE later;
  open_reader(later);
  for (S32 i = 1; i <= 20; ++i) w.write_rec(i, record("third").data());
  w.flush_buffer();  // the changed pages reach the file, uncommitted
  EXPECT_EQ(later.numrec(), 22);
  for (S32 i = 1; i <= 22; ++i) EXPECT_STREQ(later.locate_rec(i), i == 21 ? "first" : "second") << i;
  for (S32 i = 1; i <= 20; ++i) EXPECT_STREQ(r.locate_rec(i), "old") << i;
  r.close();
  later.close();
  // The last reader gone, the next commit leaves no journal at all.
  ASSERT_EQ(w.flush(), 1);
  EXPECT_FALSE(vzos::exists(journal().c_str()));
  EXPECT_TRUE(JOURNAL::numbered_of(journal()).empty());
  w.close();
}

// A reader registering (holding the gate) while the writer commits: the
// writer does not wait, and keeps the journal instead of deleting it.
TEST_F(Snapshot, ACommitDuringARegistrationKeepsItsJournalWithoutWaiting) {
  TBASE w;
  ASSERT_EQ(w.open(kFile, 0), 1);
  for (S32 i = 1; i <= 20; ++i) w.write_rec(i, record("new").data());
  w.flush_buffer();  // the changed pages reach the file, uncommitted
  FILE* registering = vzos::open_file(kFile, "rb", false, nullptr);
  ASSERT_TRUE(registering);
  ASSERT_EQ(vzos::share_range(registering, reader_lock::kGate), 0);
  ASSERT_EQ(w.flush(), 1);
  EXPECT_EQ(JOURNAL::numbered_of(journal()).size(), 1u);
  vzos::fclose(registering);
  w.close();
  EXPECT_TRUE(JOURNAL::numbered_of(journal()).empty()) << "the writer's close removes what no reader needs";
}

// An idle reader and a writer in the same process: the writer's commits
// never wait, the reader's lock is its own open's (closing another open of
// the file keeps it).
TEST_F(Snapshot, AnotherOpenOfTheFileClosingKeepsTheReadersRegistration) {
  TBASE r;
  open_reader(r);
  {
    TBASE other;
    open_reader(other);
    other.close();
  }
  TBASE w;
  ASSERT_EQ(w.open(kFile, 0), 1);
  for (S32 i = 1; i <= 20; ++i) w.write_rec(i, record("new").data());
  ASSERT_EQ(w.flush(), 1);
  for (S32 i = 1; i <= 20; ++i) EXPECT_STREQ(r.locate_rec(i), "old") << i;
  r.close();
  w.close();
}

}  // namespace
