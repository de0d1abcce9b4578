// The read-only view of the last commit, step by step in one process (a
// writer and readers on their own opens): the races the protocol must win
// are placed between two reads on purpose.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testutil.h"
#include "vzjournal.h"
#include "vzjournal_file.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzos_faults.h"
#include "vzsnapshot.h"
#include "vztbase.h"
#include "vzwal.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::JOURNAL;

namespace {

constexpr const char* kFile = "snap.dat";
constexpr int kRecord = 100;  // two records a page: 20 records on 10 pages

std::string journal() { return JOURNAL::name_of(kFile); }

class Snapshot : public ::testing::Test {
 protected:
  // The readers through rollback journals.
  void SetUp() override {
    vzwal::set_default(0);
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
  // A view of the file's last commit, null (a failure noted) when none
  // can be had.
  static FILE* open_view() {
    FILE* data = vzos::open_file(kFile, "rb", false, nullptr);
    int error = 0;
    FILE* view = data ? SNAPSHOT::open_view(data, kFile, &error) : nullptr;
    if (!view) ADD_FAILURE() << "no view: " << error;
    return view;
  }
  static bool can_watch() {
    vzos::NameWatch probe;
    return probe.watch(kFile, ".");
  }
  void TearDown() override { vzwal::set_default(-1); }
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

// The whole file as a view reads it.
std::vector<char> read_all(FILE* view) {
  std::vector<char> bytes(static_cast<size_t>(vzos::raw_size(view)));
  EXPECT_EQ(vzos::read_at(view, 0, bytes.data(), bytes.size(), vzos::kRaw), vzos::VZ_RESULT::kOk);
  return bytes;
}

// The hot journal made after the reader's first read, and later a numbered
// one beside a new hot one: the watch on the names (no look at them per
// read) still finds both, and the view keeps reading its commit.
TEST_F(Snapshot, AJournalAppearingBetweenTwoReadsIsSeenWithoutALookPerRead) {
  if (!can_watch()) GTEST_SKIP() << "no inotify watch on this file system";
  FILE* view = open_view();
  ASSERT_TRUE(view);
  EXPECT_TRUE(SNAPSHOT::watches_names(view));
  const std::vector<char> committed = read_all(view);
  TBASE w;
  ASSERT_EQ(w.open(kFile, 0), 1);
  for (S32 i = 1; i <= 20; ++i) w.write_rec(i, record("new").data());
  w.flush_buffer();  // a hot journal now, the file changed
  ASSERT_TRUE(vzos::exists(journal().c_str()));
  EXPECT_EQ(read_all(view), committed);
  ASSERT_EQ(w.flush(), 1);
  for (S32 i = 1; i <= 20; ++i) w.write_rec(i, record("newer").data());
  w.append_rec(record("newer").data());
  w.flush_buffer();  // the first journal retired under its number, a second hot one
  EXPECT_EQ(JOURNAL::numbered_of(journal()).size(), 1u);
  EXPECT_EQ(read_all(view), committed);
  vzos::fclose(view);
  w.close();
}

// A view asks its watch at most once in half the quiet time; a writer
// that makes a journal beside it lets the whole quiet time pass before it
// overwrites a committed page. So a page changed right after a reader's
// read (syncs cost nothing here, so nothing else delays the writer) is
// still read as committed, in every round.
TEST_F(Snapshot, APageChangedJustAfterAReadersLastLookIsReadAsCommitted) {
  if (!can_watch()) GTEST_SKIP() << "no inotify watch on this file system";
  vzos::faults().skip_syncs = true;
  TBASE w;
  ASSERT_EQ(w.open(kFile, 0), 1);
  for (int round = 0; round < 20; ++round) {
    FILE* view = open_view();
    ASSERT_TRUE(view);
    ASSERT_TRUE(SNAPSHOT::watches_names(view));
    const std::vector<char> committed = read_all(view);
    const int64_t before = vzos::steady_ns();
    w.write_rec(1 + round % 20, record(round % 2 ? "odd" : "even").data());
    w.flush_buffer();  // a journal made, the page overwritten
    EXPECT_GE(vzos::steady_ns() - before, reader_lock::kQuietNs) << "round " << round;
    EXPECT_EQ(read_all(view), committed) << "round " << round;
    vzos::fclose(view);
    ASSERT_EQ(w.flush(), 1);
  }
  w.close();
  vzos::faults().skip_syncs = false;
}

// A forked child holds a copy of its parent's view, watch included. The
// child reads through it without taking the parent's events, so the
// parent, asking later, still learns of the journal made before the fork.
TEST_F(Snapshot, AForkedChildsReadsLeaveTheParentsWatchItsEvents) {
  if (!can_watch()) GTEST_SKIP() << "no inotify watch on this file system";
  FILE* view = open_view();
  ASSERT_TRUE(view);
  const std::vector<char> committed = read_all(view);
  TBASE w;
  ASSERT_EQ(w.open(kFile, 0), 1);
  for (S32 i = 1; i <= 20; ++i) w.write_rec(i, record("new").data());
  w.flush_buffer();  // a hot journal's event queued, the file changed
  std::fflush(nullptr);
  pid_t kid = ::fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    bool same = true;
    for (int i = 0; i < 10; ++i) {
      vzos::sleep_until_steady(vzos::steady_ns() + reader_lock::kQuietNs);
      same = same && read_all(view) == committed;
    }
    ::_exit(same ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(kid, &status, 0), kid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child read its commit";
  vzos::sleep_until_steady(vzos::steady_ns() + reader_lock::kQuietNs);
  EXPECT_EQ(read_all(view), committed);
  vzos::fclose(view);
  w.close();
}

// Blocks apart read in one call of the view: each comes from the journal
// when the writer changed it after the reader's commit, else from the file.
TEST_F(Snapshot, BlocksApartReadInOneCallReadTheReadersCommit) {
  FILE* view = open_view();
  ASSERT_TRUE(view);
  const std::vector<char> committed = read_all(view);
  TBASE w;
  ASSERT_EQ(w.open(kFile, 0), 1);
  for (S32 i = 1; i <= 20; i += 3) w.write_rec(i, record("new").data());
  w.append_rec(record("new").data());
  w.flush_buffer();  // the changed pages reach the file, uncommitted
  const int64_t end = static_cast<int64_t>(committed.size());
  const int64_t at[] = {0, 300, end - 900, end - 640, end - 384, end - 128};
  std::vector<std::vector<char>> got(6, std::vector<char>(128));
  char* blocks[6];
  for (int i = 0; i < 6; ++i) blocks[i] = got[static_cast<size_t>(i)].data();
  int whole = 0;
  EXPECT_EQ(vzos::read_scattered(view, at, blocks, 6, 128, &whole), vzos::VZ_RESULT::kOk);
  EXPECT_EQ(whole, 6);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(got[static_cast<size_t>(i)], std::vector<char>(committed.begin() + at[i], committed.begin() + at[i] + 128))
        << "block at " << at[i];
  const int64_t past[] = {end - 128, end + 100};
  EXPECT_EQ(vzos::read_scattered(view, past, blocks, 2, 128, &whole), vzos::VZ_RESULT::kEndOfFile);
  EXPECT_EQ(whole, 1) << "the commit's length ends the view";
  vzos::fclose(view);
  w.close();
}

// The watch tells of names made, renamed and removed that begin with its
// prefix, and of nothing else; its first ask always says "look".
TEST(NameWatch, ReportsOnlyChangesToNamesWithItsPrefix) {
  vztest::ScratchDir dir;
  vzos::NameWatch w;
  if (!w.watch("base.dat", ".base.dat.vzj")) GTEST_SKIP() << "no inotify watch on this file system";
  EXPECT_TRUE(w.changed()) << "the first ask";
  EXPECT_FALSE(w.changed());
  auto touch = [](const char* name) {
    FILE* f = std::fopen(name, "wb");
    ASSERT_TRUE(f);
    std::fclose(f);
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    bool seen;
  } steps[] = {
      {"another name made", [&] { touch("other.vzj"); }, false},
      {"hot name made", [&] { touch(".base.dat.vzj"); }, true},
      {"hot name renamed to a number", [] { std::rename(".base.dat.vzj", ".base.dat.vzj.1"); }, true},
      {"another name renamed", [] { std::rename("other.vzj", "other2.vzj"); }, false},
      {"numbered name removed", [] { std::remove(".base.dat.vzj.1"); }, true},
      {"another name removed", [] { std::remove("other2.vzj"); }, false},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(w.changed(), s.seen) << s.what;
    EXPECT_FALSE(w.changed()) << s.what << ": told once";
  }
}

// A watch's instance serves the next watch once it is stopped (closing one
// waits for the kernel): what the earlier watch left in it (its events, the
// notice that it was removed) must not reach the next one.
TEST(NameWatch, AnInstanceServingANewWatchTellsOnlyOfThatWatch) {
  vztest::ScratchDir dir;
  ASSERT_EQ(::mkdir("sub", 0700), 0);
  auto touch = [](const char* name) {
    FILE* f = std::fopen(name, "wb");
    ASSERT_TRUE(f);
    std::fclose(f);
  };
  {
    vzos::NameWatch old;
    if (!old.watch("sub/base.dat", ".base.dat.vzj")) GTEST_SKIP() << "no inotify watch on this file system";
    EXPECT_TRUE(old.changed());
    touch("sub/.base.dat.vzj");  // left unread in the instance
  }
  vzos::NameWatch w;
  ASSERT_TRUE(w.watch("base.dat", ".base.dat.vzj"));
  EXPECT_TRUE(w.changed()) << "the first ask";
  touch("sub/.base.dat.vzj.1");
  EXPECT_FALSE(w.changed()) << "the earlier watch's directory";
  EXPECT_FALSE(w.changed());
  touch(".base.dat.vzj");
  EXPECT_TRUE(w.changed()) << "its own directory";
}

}  // namespace
