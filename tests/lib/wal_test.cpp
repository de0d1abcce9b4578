// The write-ahead log (log mode): what a commit costs, which logs are
// refused, checkpoints beside a reader of an older commit, and a power
// loss inside a checkpoint.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "committed.h"
#include "testutil.h"
#include "vzbase.h"
#include "vzbtree.h"
#include "vzcheck.h"
#include "vzendian.h"
#include "vzerr.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzos_faults.h"
#include "vztbase.h"
#include "vzvbaxe.h"
#include "vzwal.h"

namespace {

constexpr const char* kFile = "wal.dat";
constexpr int kRecord = 100;

std::string log_name(const char* f = kFile) { return vzwal::name_of(f); }

std::vector<char> record(int n) {
  std::vector<char> r(kRecord, 0);
  std::snprintf(r.data(), r.size(), "record %d", n);
  return r;
}

class Wal : public ::testing::Test {
 protected:
  void SetUp() override {
    vzmess_print(0);
    vzwal::set_default(1);
    vzwal::set_checkpoint_bytes(0);
    TBASE t;
    t.set_page_size(512);
    ASSERT_EQ(t.define(kFile, kRecord), 1);
  }
  void TearDown() override {
    vzos::reset_faults();
    vzwal::set_checkpoint_bytes(0);
    vzwal::set_default(-1);
  }
  vztest::ScratchDir dir;
};

long syncs_of(const std::function<void()>& run) {
  long before = vzos::faults().syncs;
  run();
  return vzos::faults().syncs - before;
}

// The log's writes (raw transfers) a run makes.
long log_writes_of(const std::function<void()>& run) {
  constexpr long kMany = 1L << 40;
  vzos::faults().raw_writes_left = kMany;
  run();
  long used = kMany - vzos::faults().raw_writes_left;
  vzos::faults().raw_writes_left = -1;
  return used;
}

// At the smallest budget every page leaves the buffer before the commit:
// none of them costs a sync, the commit costs one (the first commit after
// the open also makes the log: its header and directory entry). The
// frames of a commit reach the log in one write, and the mark behind it
// in another.
TEST_F(Wal, ACommitCostsOneSyncWhateverLeftTheBufferBeforeIt) {
  vzos::faults().skip_syncs = true;
  struct CASE {
    const char* what;
    std::function<void(int)> change;  // commit n's changes
    std::function<int()> commit;
    std::function<void()> open, close;
  };
  TBASE t;
  BTREEl b;
  VBAXE v;
  const std::vector<CASE> cases = {
      {"TBASE",
       [&](int n) {
         for (int i = 0; i < 40; ++i) t.append_rec(record(n * 100 + i).data());
       },
       [&]() { return t.flush(); }, [&]() { ASSERT_EQ(t.open(kFile, 0), 1); }, [&]() { t.close(); }},
      {"BTREE",
       [&](int n) {
         for (int i = 0; i < 200; ++i) {
           S32 key = (i * 7919 + n * 31) % 100000, data = n * 1000 + i;
           b.insert(&key, &data);
         }
       },
       [&]() { return b.flush(); },
       [&]() {
         ASSERT_EQ(b.define("wal.ix", 4, 4), 1);
         ASSERT_EQ(b.open("wal.ix", 0), 1);
       },
       [&]() { b.close(); }},
      {"VBAXE (two files, one round)",
       [&](int n) {
         for (int i = 0; i < 30; ++i) v.append_rec(record(n * 100 + i).data(), 60 + i);
       },
       [&]() { return v.flush(); },
       [&]() {
         ASSERT_EQ(v.define("wal.vb", 200, 4), 1);
         ASSERT_EQ(v.open("wal.vb", 0), 1);
       },
       [&]() { v.close(); }},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    c.open();
    long first = syncs_of([&]() {
      c.change(0);
      EXPECT_EQ(c.commit(), 1);
    });
    EXPECT_LE(first, 3 * (c.what[0] == 'V' ? 2 : 1)) << "the first commit (the log is made)";
    for (int n = 1; n <= 4; ++n) {
      EXPECT_EQ(syncs_of([&]() { c.change(n); }), 0) << "pages left the buffer at a sync's cost";
      EXPECT_EQ(syncs_of([&]() { EXPECT_EQ(c.commit(), 1); }), 1) << "commit " << n;
    }
    const long files = c.what[0] == 'V' ? 2 : 1;
    for (int n = 5; n <= 6; ++n)
      EXPECT_LE(log_writes_of([&]() {
                  c.change(n);
                  EXPECT_EQ(c.commit(), 1);
                }),
                2 * files)
          << "the log's writes of commit " << n;
    c.close();
    EXPECT_FALSE(vzos::exists(log_name(kFile).c_str()));
  }
}

// The open file holds records record(0) .. record(count - 1).
void expect_records(TBASE& t, S32 count) {
  ASSERT_EQ(t.numrec(), count);
  for (S32 n = 1; n <= count; ++n) EXPECT_EQ(std::memcmp(t.locate_rec(n), record(n - 1).data(), kRecord), 0) << n;
}

// The file (with the log beside it) read read-only, then recovered by a
// writable open: count records each time; then (writable) then.
void read_then_recover(S32 count, const std::function<void(TBASE&)>& then) {
  for (int read_only : {1, 0}) {
    SCOPED_TRACE(read_only ? "read-only" : "recovered");
    TBASE t;
    t.read_only(read_only);
    ASSERT_EQ(t.open(kFile, 0), 1);
    expect_records(t, count);
    if (!read_only && then) then(t);
    t.close();
  }
}

// A writer in a child process that commits n records (record i is
// record(base + i)) and ends without closing: its log stays, hot.
void crash_after_commit(const char* file, int base, int n) {
  std::fflush(stdout);
  pid_t kid = fork();
  if (kid == 0) {
    vzwal::set_default(1);
    vzos::faults().skip_syncs = true;
    TBASE t;
    if (t.open(file, 0) != 1) _exit(2);
    for (int i = 0; i < n; ++i) t.append_rec(record(base + i).data());
    _exit(t.flush() == 1 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(kid, &status, 0), kid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(vzos::exists(log_name(file).c_str()));
  BASE::remove_lock_file(file);
}

// Two crashed writers' commits of 30 records each, the second made beside
// a registered reader: the log's slot holds a mark after it.
void two_commits_beside_a_reader() {
  crash_after_commit(kFile, 0, 30);
  TBASE reader;
  reader.read_only(1);
  ASSERT_EQ(reader.open(kFile, 0), 1);
  crash_after_commit(kFile, 30, 30);
  reader.close();
}

// A log is used only when it is this file's and sound; a refused one and
// the file stay as they are, for a writable and a read-only open alike.
TEST_F(Wal, ALogThatIsNotThisFilesOrNotSoundIsRefusedAndKept) {
  struct CASE {
    const char* what;
    int number;
    std::function<void()> make;  // puts the log in place
  };
  const std::vector<CASE> cases = {
      {"another file's log", vzerr::kPageJournalForeign,
       [&]() {
         TBASE other;
         other.set_page_size(1024);
         ASSERT_EQ(other.define("other.dat", kRecord), 1);
         crash_after_commit("other.dat", 0, 30);
         ASSERT_EQ(std::rename(log_name("other.dat").c_str(), log_name().c_str()), 0);
       }},
      {"a header that does not check, frames behind it", vzerr::kPageJournalDamaged,
       [&]() {
         crash_after_commit(kFile, 0, 30);
         std::vector<unsigned char> b = vztest::read_file(log_name());
         ASSERT_GT(b.size(), 200u);
         b[10] ^= 0x40;  // the page size it binds
         vztest::write_file(log_name(), b);
       }},
      {"neither slot checks", vzerr::kPageJournalDamaged,
       [&]() {
         crash_after_commit(kFile, 0, 30);
         std::vector<unsigned char> b = vztest::read_file(log_name());
         b[44] ^= 1;  // slot A's salt
         b[84] ^= 1;  // slot B's (the commit's mark)
         vztest::write_file(log_name(), b);
       }},
      {"a symbolic link at its name", vzerr::kPageJournalNotFile,
       [&]() { ASSERT_EQ(::symlink("elsewhere", log_name().c_str()), 0); }},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    {
      vztest::ScratchDir fresh;
      TBASE t;
      t.set_page_size(512);
      ASSERT_EQ(t.define(kFile, kRecord), 1);
      c.make();
      const std::vector<unsigned char> data = vztest::read_file(kFile);
      struct stat before;
      ASSERT_EQ(::lstat(log_name().c_str(), &before), 0);
      const std::vector<unsigned char> log = vztest::read_file(log_name());
      for (int read_only : {0, 1}) {
        TBASE w;
        w.read_only(read_only);
        EXPECT_EQ(w.open(kFile, 0), 0) << "read-only " << read_only;
        EXPECT_EQ(w.error_nr(), c.number) << "read-only " << read_only;
        EXPECT_EQ(vztest::read_file(kFile), data);
        EXPECT_EQ(vztest::read_file(log_name()), log);
        struct stat after;
        ASSERT_EQ(::lstat(log_name().c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
      }
    }
  }
}

// A reader reads its commit while the writer commits and checkpoints on:
// the checkpoint copies only what every reader reads from the log, never
// waits for them, and restarts the log once none is left.
// Readers that keep coming (each open before the next commit, the oldest
// closed after it) let every commit's checkpoint copy a little and sync
// the data file, since one of them always holds an older commit: a copy
// that cannot restart the log waits until the log grew by the checkpoint
// size, so such commits cost about one sync each, not two.
TEST_F(Wal, ReadersThatKeepComingCostACommitNoCopyOfItsOwn) {
  vzos::faults().skip_syncs = true;
  constexpr int kBytes = 8192, kCommits = 60;
  vzwal::set_checkpoint_bytes(kBytes);
  TBASE w;
  ASSERT_EQ(w.open(kFile, 0), 1);
  for (int i = 0; i < 100; ++i) w.append_rec(record(i).data());
  ASSERT_EQ(w.flush(), 1);
  std::vector<std::unique_ptr<TBASE>> readers;
  const long syncs = syncs_of([&] {
    for (int c = 0; c < kCommits; ++c) {
      readers.push_back(std::make_unique<TBASE>());
      readers.back()->read_only(TRUE);
      ASSERT_EQ(readers.back()->open(kFile, 0), 1);
      w.write_rec(1 + c % 100, record(1000 + c).data());
      ASSERT_EQ(w.flush(), 1);
      if (readers.size() > 1) readers.erase(readers.begin());
    }
  });
  // A frame is a page and its header: the log grows by two of them a
  // commit, so a copy at every kBytes of it is one per few commits.
  EXPECT_LE(syncs, kCommits + kCommits / 3) << "commits beside coming readers synced the data file too";
  EXPECT_GE(syncs, kCommits);
  readers.clear();
  w.close();
  TBASE r;
  r.read_only(TRUE);
  ASSERT_EQ(r.open(kFile, 0), 1);
  EXPECT_STREQ(r.locate_rec(1 + (kCommits - 1) % 100), record(1000 + kCommits - 1).data());
}

TEST_F(Wal, ACheckpointLeavesAnOlderReadersCommitAndTheWriterNeverWaits) {
  vzos::faults().skip_syncs = true;
  vzwal::set_checkpoint_bytes(1);  // a checkpoint at every commit
  ::alarm(60);                     // a writer waiting for a reader would hang
  TBASE w;
  ASSERT_EQ(w.open(kFile, 0), 1);
  auto commit = [&](int n) {
    // Commit n: every record says n; one more record each time.
    while (w.numrec() < 10 + n) w.append_rec(record(0).data());
    for (S32 i = 1; i <= w.numrec(); ++i) w.write_rec(i, record(n).data());
    ASSERT_EQ(w.flush(), 1);
  };
  auto reads = [](TBASE& r, int n) {
    EXPECT_EQ(r.numrec(), 10 + n);
    for (S32 i = 1; i <= r.numrec(); ++i) EXPECT_STREQ(r.locate_rec(i), record(n).data()) << i;
  };
  commit(1);
  commit(2);
  TBASE a;  // the log was restarted: a reads the file alone
  a.read_only(TRUE);
  ASSERT_EQ(a.open(kFile, 0), 1);
  commit(3);  // nothing copied: a reads every block from the file
  const std::vector<unsigned char> file_at_2 = vztest::read_file(kFile);
  TBASE b;
  b.read_only(TRUE);
  ASSERT_EQ(b.open(kFile, 0), 1);
  commit(4);
  EXPECT_EQ(vztest::read_file(kFile), file_at_2) << "a checkpoint wrote what a reader reads from the file";
  reads(a, 2);
  reads(b, 3);
  a.close();
  commit(5);  // copies up to b's commit, keeps the log
  reads(b, 3);
  EXPECT_NE(vztest::read_file(kFile), file_at_2);
  b.close();
  commit(6);  // copies the rest, restarts the log
  w.close();
  ::alarm(0);
  EXPECT_FALSE(vzos::exists(log_name().c_str()));
  TBASE r;
  r.read_only(TRUE);
  ASSERT_EQ(r.open(kFile, 0), 1);
  reads(r, 6);
}

// A power loss at any write, length or sync of a checkpoint (copying the
// frames in runs, cutting, syncing, restarting and removing the log) leaves
// what the next open recovers to the last commit; a read-only open of the
// image reads that commit and changes nothing.
TEST_F(Wal, APowerLossInsideACheckpointRecoversTheLastCommit) {
  vzos::faults().skip_syncs = true;
  TBASE w;
  ASSERT_EQ(w.open(kFile, 0), 1);
  for (int i = 0; i < 60; ++i) w.append_rec(record(i).data());
  w.close();  // a file of 12 pages
  const std::vector<unsigned char> initial = vztest::read_file(kFile);
  // Images before the commit, inside it and inside the checkpoint of the
  // close after it.
  std::vector<std::pair<int, std::vector<vzos::CRASH_FILE>>> images;
  int phase = 0;
  vzos::record_crash_images(7, [&](const std::vector<vzos::CRASH_FILE>& files) { images.push_back({phase, files}); });
  ASSERT_EQ(w.open(kFile, 0), 1);
  // Pages apart (runs), a shorter file (a cut), a header.
  for (S32 i = 1; i <= 60; i += 7) w.write_rec(i, record(1000 + i).data());
  for (int i = 0; i < 12; ++i) w.delet(60 - i);
  w.pack();
  phase = 1;
  ASSERT_EQ(w.flush(), 1);
  phase = 2;
  const std::vector<unsigned char> committed = vztest::read_committed(kFile);
  w.close();
  vzos::stop_crash_images();
  EXPECT_FALSE(vzos::exists(log_name().c_str()));
  int in_checkpoint = 0;
  for (size_t k = 0; k < images.size(); ++k) {
    SCOPED_TRACE("image " + std::to_string(k) + " of phase " + std::to_string(images[k].first));
    in_checkpoint += images[k].first == 2;
    bool log_there = false;
    for (const vzos::CRASH_FILE& f : images[k].second) {
      std::string base = f.name.substr(f.name.rfind('/') + 1);
      if (f.exists) vztest::write_file(base, std::vector<unsigned char>(f.content.begin(), f.content.end()));
      else std::remove(base.c_str());
      log_there = log_there || (f.exists && f.name == log_name());
    }
    if (!log_there) std::remove(log_name().c_str());
    BASE::remove_lock_file(kFile);
    const std::vector<unsigned char> file = vztest::read_file(kFile);
    const std::vector<unsigned char> seen = vztest::read_committed(kFile);
    EXPECT_EQ(vztest::read_file(kFile), file) << "a read-only open wrote";
    TBASE r;
    ASSERT_EQ(r.open(kFile, 0), 1);
    r.close();
    const std::vector<unsigned char> now = vztest::read_file(kFile);
    EXPECT_EQ(seen, now) << "the read-only open saw another state than recovery made";
    if (images[k].first == 0) {
      EXPECT_EQ(now, initial);
    } else if (images[k].first == 1) {
      EXPECT_TRUE(now == initial || now == committed);
    } else {
      EXPECT_EQ(now, committed);
    }
    EXPECT_FALSE(vzos::exists(log_name().c_str()));
  }
  EXPECT_GE(in_checkpoint, 4);
}

// A checkpoint after every commit restarts the log in the writer's
// session. A commit made while a reader is registered leaves a mark in a
// slot; once the reader is gone the log restarts, and the next commit's
// frames overwrite the old ones, which that mark vouched for: a power loss
// at any recorded call of that next commit recovers one of the two
// commits, and a read-only open of the image reads what recovery gives.
TEST_F(Wal, APowerLossAfterARestartOfTheLogRecoversOneOfItsCommits) {
  vzos::faults().skip_syncs = true;
  vzwal::set_checkpoint_bytes(1);
  std::vector<std::vector<vzos::CRASH_FILE>> images;
  bool take = false;  // only inside the last commit
  vzos::record_crash_images(11, [&](const std::vector<vzos::CRASH_FILE>& files) {
    if (take) images.push_back(files);
  });
  TBASE w;
  ASSERT_EQ(w.open(kFile, 0), 1);
  for (int i = 0; i < 60; ++i) w.append_rec(record(i).data());
  ASSERT_EQ(w.flush(), 1);  // checkpointed, the log restarted
  {
    TBASE r;
    r.read_only(1);
    ASSERT_EQ(r.open(kFile, 0), 1);
    for (S32 i = 1; i <= 60; i += 2) w.write_rec(i, record(2000 + i).data());
    ASSERT_EQ(w.flush(), 1);  // a mark; no restart beside the reader
    const std::vector<unsigned char> b = vztest::read_file(log_name());
    ASSERT_GE(b.size(), 128u);
    EXPECT_TRUE(load_u64(&b[40 + 24]) != 0 || load_u64(&b[80 + 24]) != 0) << "no slot holds a mark";
    r.close();
  }
  w.write_rec(2, record(2002).data());  // one page: the marked frames hold the rest
  ASSERT_EQ(w.flush(), 1);  // restarted
  const std::vector<unsigned char> first = vztest::read_committed(kFile);
  take = true;
  for (S32 i = 1; i <= 60; ++i) w.write_rec(i, record(3000 + i).data());
  ASSERT_EQ(w.flush(), 1);
  vzos::stop_crash_images();
  const std::vector<unsigned char> second = vztest::read_committed(kFile);
  w.close();
  ASSERT_NE(first, second);
  ASSERT_GE(images.size(), 4u);
  int at_second = 0;
  for (size_t k = 0; k < images.size(); ++k) {
    SCOPED_TRACE("image " + std::to_string(k));
    std::remove(log_name().c_str());
    for (const vzos::CRASH_FILE& f : images[k]) {
      std::string base = f.name.substr(f.name.rfind('/') + 1);
      if (f.exists) vztest::write_file(base, std::vector<unsigned char>(f.content.begin(), f.content.end()));
      else std::remove(base.c_str());
    }
    BASE::remove_lock_file(kFile);
    const std::vector<unsigned char> seen = vztest::read_committed(kFile);
    TBASE r;
    ASSERT_EQ(r.open(kFile, 0), 1);
    r.close();
    const std::vector<unsigned char> now = vztest::read_file(kFile);
    EXPECT_TRUE(now == first || now == second) << "recovered to neither commit";
    EXPECT_EQ(seen, now) << "the read-only open saw another state than recovery made";
    at_second += now == second;
  }
  EXPECT_GT(at_second, 0);
}

// The slot's mark (written after a commit beside a registered reader)
// lets a scan take the frames before it unchecked; a mark that does not
// fall on a commit frame (here: the first frame) makes the scan check every
// frame after all, and both commits are read.
TEST_F(Wal, AMarkThatIsNoCommitFrameIsIgnored) {
  two_commits_beside_a_reader();
  std::vector<unsigned char> b = vztest::read_file(log_name());
  ASSERT_GT(b.size(), 400u);
  constexpr int kSlotA = 40, kSlotBytes = 40, kMark = 24, kSum = 32;
  const int slot = load_u32(&b[kSlotA]) > load_u32(&b[kSlotA + kSlotBytes]) ? kSlotA : kSlotA + kSlotBytes;
  ASSERT_GE(load_u64(&b[slot + kMark]), 128u) << "the last commit left a mark";
  store_u64(&b[slot + kMark], 128);  // the first frame: a block
  store_u64(&b[slot + kSum], fnv64(fnv_seed(0), &b[slot], kSum));
  vztest::write_file(log_name(), b);
  read_then_recover(60, nullptr);
}

// Frames before a mark are taken unchecked by readers and recovery, so
// only the checker can find one damaged since it was synced: it checks
// them all and reports the damage instead of reading a clean file.
TEST_F(Wal, TheCheckerFindsAFrameDamagedBeforeTheMark) {
  two_commits_beside_a_reader();
  VZ_FINDINGS before;
  ASSERT_EQ(vz_check_file(kFile, before), VZ_CHECK_CLEAN) << (before.lines.empty() ? "" : before.lines[0]);
  std::vector<unsigned char> b = vztest::read_file(log_name());
  constexpr int kFirstFrame = 128, kFrameHeader = 16;
  ASSERT_GT(b.size(), static_cast<size_t>(kFirstFrame + kFrameHeader + 8));
  b[kFirstFrame + kFrameHeader + 5] ^= 0x10;  // the first frame's payload
  vztest::write_file(log_name(), b);
  VZ_FINDINGS after;
  EXPECT_EQ(vz_check_file(kFile, after), VZ_CHECK_FINDINGS);
  bool named = false;
  for (const std::string& l : after.lines) named = named || l.find("does not check before its mark") != std::string::npos;
  EXPECT_TRUE(named) << (after.lines.empty() ? "no finding" : after.lines[0]);
}

// A log a crashed writer left is recovered whatever the mode; with the
// rollback journal the mode, the session then goes on without the log, so
// that the files of a group (a VBAXE's two here) commit in one mode.
TEST_F(Wal, ALogFoundWhileTheRollbackJournalIsTheModeIsRecoveredAndLeft) {
  crash_after_commit(kFile, 0, 30);
  std::fflush(stdout);
  pid_t kid = fork();
  if (kid == 0) {
    vzos::faults().skip_syncs = true;
    VBAXE v;
    if (v.define("pair.vb", 200, 4) != 1 || v.open("pair.vb", 0) != 1) _exit(2);
    for (int i = 0; i < 20; ++i) v.append_rec(record(i).data(), 60 + i);
    _exit(v.flush() == 1 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(kid, &status, 0), kid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> logs = {log_name()};
  for (const char* f : {"pair.vbi", "pair.vbd"}) {
    if (vzos::exists(f)) {
      BASE::remove_lock_file(f);
      logs.push_back(log_name(f));
    }
  }
  ASSERT_EQ(logs.size(), 3u);
  for (const std::string& l : logs) ASSERT_TRUE(vzos::exists(l.c_str())) << l;
  vzwal::set_default(0);
  TBASE t;
  ASSERT_EQ(t.open(kFile, 0), 1);
  EXPECT_EQ(t.numrec(), 30);
  VBAXE v;
  ASSERT_EQ(v.open("pair.vb", 0), 1);
  EXPECT_EQ(v.records(), 20u);
  for (const std::string& l : logs) EXPECT_FALSE(vzos::exists(l.c_str())) << l << " stayed";
  t.append_rec(record(30).data());
  v.append_rec(record(20).data(), 70);
  ASSERT_EQ(t.flush(), 1);
  ASSERT_EQ(v.flush(), 1);
  for (const std::string& l : logs) EXPECT_FALSE(vzos::exists(l.c_str())) << l << " made again";
  t.close();
  v.close();
  TBASE r;
  r.read_only(1);
  ASSERT_EQ(r.open(kFile, 0), 1);
  EXPECT_EQ(r.numrec(), 31);
  r.close();
}

// A log of the earlier build (VZWLOG01: frames summed with FNV-1a) is read
// and recovered as it is; the session goes on in that log's format.
TEST_F(Wal, ALogWhoseFramesCarryFnvSumsIsReadAndRecovered) {
  crash_after_commit(kFile, 0, 30);
  std::vector<unsigned char> b = vztest::read_file(log_name());
  ASSERT_EQ(std::memcmp(b.data(), "VZWLOG02", 8), 0);
  std::memcpy(b.data(), "VZWLOG01", 8);
  store_u64(&b[32], fnv64(fnv_seed(0), b.data(), 32));
  uint64_t sum = fnv_seed(load_u32(&b[40 + 4]));  // slot A's salt: no restart, no mark
  size_t frames = 0;
  for (size_t at = 128; at + 16 <= b.size(); ++frames) {
    const size_t n = load_u32(&b[at + 4]);
    ASSERT_LE(at + 16 + n, b.size());
    sum = fnv64(fnv64(sum, &b[at], 8), &b[at + 16], n);
    store_u64(&b[at + 8], sum);
    at += 16 + n;
  }
  ASSERT_GT(frames, 3u);
  vztest::write_file(log_name(), b);
  read_then_recover(30, [](TBASE& t) {
    t.append_rec(record(30).data());
    ASSERT_EQ(t.flush(), 1);
    const std::vector<unsigned char> now = vztest::read_file(log_name());
    EXPECT_EQ(std::memcmp(now.data(), "VZWLOG01", 8), 0) << "the session keeps the log's format";
  });
  TBASE r;
  r.read_only(1);
  ASSERT_EQ(r.open(kFile, 0), 1);
  EXPECT_EQ(r.numrec(), 31);
  r.close();
}

}  // namespace
