// What a commit with the rollback journal costs in calls, counted through
// the fault counters (never timed): changed pages reach the file in runs
// of adjacent pages, the journal reads their old images per run and takes
// its records in one write, and pages that leave a small buffer in page
// order before the commit share a few journal syncs. A fault or a power
// loss inside a run leaves a file that rolls back to its last commit.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testutil.h"
#include "vzbase.h"
#include "vzjournal.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzos_faults.h"
#include "vztbase.h"
#include "vzwal.h"

using vz_detail::JOURNAL;

namespace {

using Bytes = std::vector<unsigned char>;

constexpr const char* kFile = "runs.dat";
constexpr int kRecord = 100;
constexpr U32 kPageSize = 512;
constexpr int kPerPage = kPageSize / kRecord;  // 5 records to a page

// Calls a run takes, each kind through its own counter.
struct Calls {
  long writes = 0;      // data file writes
  long raw_writes = 0;  // journal writes
  long raw_reads = 0;   // journal reads (old images, the file's identity)
  long syncs = 0;
};

Calls calls_of(const std::function<void()>& run) {
  constexpr long kMany = 1L << 40;
  vzos::FAULTS& f = vzos::faults();
  f.writes_left = f.raw_writes_left = f.raw_reads_left = f.syncs_left = kMany;
  run();
  Calls c{kMany - f.writes_left, kMany - f.raw_writes_left, kMany - f.raw_reads_left, kMany - f.syncs_left};
  vzos::reset_faults();
  return c;
}

void fill(char* rec, S32 n, char tag) {
  std::memset(rec, tag, kRecord);
  std::snprintf(rec, kRecord, "%c%d", tag, static_cast<int>(n));
}

// A committed file of `pages` full pages of records, returned as its bytes.
Bytes committed_file(int pages) {
  TBASE t;
  t.set_page_size(kPageSize);
  EXPECT_EQ(t.define(kFile, kRecord), 1);
  EXPECT_EQ(t.open(kFile, 64), 1);
  char rec[kRecord];
  for (S32 n = 1; n <= pages * kPerPage; ++n) {
    fill(rec, n, 'c');
    t.append_rec(rec);
  }
  t.close();
  return vztest::read_file(kFile);
}

// Rewrites every record of the pages chosen (pages from 1).
void rewrite_pages(TBASE& t, const std::vector<int>& pages) {
  char rec[kRecord];
  for (int p : pages)
    for (S32 n = (p - 1) * kPerPage + 1; n <= p * kPerPage; ++n) {
      fill(rec, n, 'x');
      ASSERT_EQ(t.write_rec(n, rec), 1);
    }
}

void expect_records(int pages, const std::vector<int>& rewritten) {
  TBASE t;
  ASSERT_EQ(t.open(kFile, 64), 1);
  std::vector<char> tag(static_cast<size_t>(pages) + 1, 'c');
  for (int p : rewritten) tag[static_cast<size_t>(p)] = 'x';
  char want[kRecord];
  ASSERT_EQ(t.numrec(), pages * kPerPage);
  for (S32 n = 1; n <= pages * kPerPage; ++n) {
    fill(want, n, tag[static_cast<size_t>((n - 1) / kPerPage + 1)]);
    const char* got = t.locate_rec(n);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(std::memcmp(want, got, kRecord), 0) << "record " << n;
  }
  t.close();
}

class JournalRuns : public ::testing::Test {
 protected:
  // These cases measure the rollback journal itself, whatever the default.
  void SetUp() override {
    vzmess_print(0);
    vzwal::set_default(0);
  }
  void TearDown() override {
    vzos::reset_faults();
    vzwal::set_default(-1);
  }
  vztest::ScratchDir dir;
};

TEST_F(JournalRuns, ACommitCostsAFewCallsPerRunOfChangedPagesNotPerPage) {
  constexpr int kPages = 64;
  struct Case {
    const char* what;
    std::vector<int> pages;
    long runs;
  } cases[] = {{"one page", {1}, 1},  // behind the header: one run
               {"every page", {}, 1},
               {"two runs", {}, 2},
               {"every other page", {}, kPages / 2}};
  for (int p = 1; p <= kPages; ++p) {
    cases[1].pages.push_back(p);
    if (p <= 10 || p > 40) cases[2].pages.push_back(p);
    if (p % 2 == 1) cases[3].pages.push_back(p);
  }
  // What a commit of one changed page costs (the header's writes, the
  // journal's header and syncs): the others cost one write and one read
  // more for each further run, nothing for each further page.
  Calls one;
  for (const Case& c : cases) {
    committed_file(kPages);
    TBASE t;
    ASSERT_EQ(t.open(kFile, 100), 1);  // every page fits
    rewrite_pages(t, c.pages);
    Calls k = calls_of([&] { EXPECT_EQ(t.flush(), 1); });
    t.close();
    expect_records(kPages, c.pages);
    if (c.pages.size() == 1) {
      one = k;
      EXPECT_LE(one.raw_writes, 3) << "the journal's header, its records and a sync slot";
      continue;
    }
    EXPECT_EQ(k.writes, one.writes + c.runs - 1) << c.what;
    EXPECT_EQ(k.raw_reads, one.raw_reads + c.runs - 1) << c.what << ": old images read per run";
    EXPECT_EQ(k.raw_writes, one.raw_writes) << c.what << ": records in one write";
    EXPECT_EQ(k.syncs, one.syncs) << c.what;
  }
}

TEST_F(JournalRuns, PagesLeavingASmallBufferInPageOrderShareAFewSyncs) {
  constexpr int kPages = 200;
  committed_file(kPages);
  TBASE t;
  ASSERT_EQ(t.open(kFile, 0), 1);  // the smallest buffer: pages leave all the time
  std::vector<int> all;
  for (int p = 1; p <= kPages; ++p) all.push_back(p);
  Calls before = calls_of([&] { rewrite_pages(t, all); });
  EXPECT_GE(before.writes, kPages / 8) << "pages left the buffer before the commit";
  EXPECT_LE(before.syncs, 6) << "not one journal sync per page that left";
  Calls commit = calls_of([&] { EXPECT_EQ(t.flush(), 1); });
  EXPECT_LE(commit.syncs, 2) << "every page changed was covered already";
  t.close();
  expect_records(kPages, all);
}

// The changed neighbours an evicted page takes along never cost a journal
// sync the page alone would not: a page whose old bytes are journaled
// leaves alone when its neighbour's are not yet.
TEST_F(JournalRuns, AnEvictedPageTakesNoNeighbourAlongThatWouldCostASync) {
  committed_file(40);
  TBASE t;
  ASSERT_EQ(t.open(kFile, 4), 1);  // 7 slots
  ASSERT_EQ(t.max_slots(), 7);
  auto change = [&](int page) { rewrite_pages(t, {page}); };
  auto read = [&](int page) { ASSERT_NE(t.locate_rec((page - 1) * kPerPage + 1), nullptr); };
  change(20);
  change(10);
  for (int p : {11, 30, 31, 32, 33}) read(p);  // the buffer is full
  read(34);  // 20 leaves: its sync covers 10 as well, not 11 (unchanged)
  ASSERT_EQ(t.page_class(20), -1);
  change(11);  // after that sync: not covered
  for (int i = 0; i < 20; ++i) read(32 + i % 2);  // 11 idle, 10 the oldest
  ASSERT_EQ(t.page_changed(10), 1);
  Calls k = calls_of([&] { read(35); });  // 10 leaves
  ASSERT_EQ(t.page_class(10), -1);
  EXPECT_EQ(k.writes, 1);
  EXPECT_EQ(k.syncs, 0);
  EXPECT_EQ(t.page_changed(11), 1) << "left behind, still to be written";
  EXPECT_EQ(t.flush(), 1);
  t.close();
  expect_records(40, {10, 11, 20});
}

// A writer killed by a failed write or by a power loss in the middle of a
// run of pages: the next writable open rolls the file back to its commit.
TEST_F(JournalRuns, AFaultOrPowerLossInsideARunRollsBackToTheLastCommit) {
  constexpr int kPages = 24;
  struct Case {
    const char* what;
    int kB;             // the writer's budget
    long writes_left;   // data writes that succeed (-1: all)
    size_t short_bytes; // what the failing one still transfers
    long power_calls;   // power lost at this recorded call (0: never)
  } cases[] = {
      {"the commit's run torn after 2.5 pages", 100, 0, kPageSize * 5 / 2, 0},
      {"an eviction's run torn", 0, 2, kPageSize + 100, 0},
      {"power lost inside the commit's run", 100, -1, 0, 9},
      {"power lost inside the commit's run, later", 100, -1, 0, 17},
      {"power lost among the evictions", 0, -1, 0, 12},
  };
  for (const Case& c : cases) {
    for (unsigned seed = 1; seed <= (c.power_calls ? 4u : 1u); ++seed) {
      Bytes committed = committed_file(kPages);
      std::fflush(stdout);
      pid_t kid = fork();
      if (kid == 0) {
        if (c.power_calls) vzos::simulate_power_loss(c.power_calls, seed);
        TBASE t;
        if (!t.open(kFile, c.kB)) _exit(3);
        vzos::faults().writes_left = c.writes_left;
        vzos::faults().short_write_bytes = c.short_bytes;
        std::vector<int> all;
        for (int p = 1; p <= kPages; ++p) all.push_back(p);
        rewrite_pages(t, all);
        t.flush();
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(kid, &status, 0), kid);
      ASSERT_TRUE(WIFEXITED(status)) << c.what;
      int want = c.power_calls ? vzos::kPowerLossExit : 12;  // a failed page write is fatal
      ASSERT_EQ(WEXITSTATUS(status), want) << c.what << ", seed " << seed;
      if (!c.power_calls) {
        ASSERT_NE(vztest::read_file(kFile), committed) << c.what << ": part of the run got in";
      }
      BASE::remove_lock_file(kFile);  // a lost power leaves it
      {
        TBASE t;
        ASSERT_EQ(t.open(kFile, 64), 1) << c.what;  // rolls back
        t.close();
      }
      EXPECT_EQ(vztest::read_file(kFile), committed) << c.what << ", seed " << seed;
      EXPECT_FALSE(vzos::exists(JOURNAL::name_of(kFile).c_str())) << c.what;
    }
  }
}

}  // namespace
