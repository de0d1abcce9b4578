// A journal left by a writer that died between commits ("hot"): the next
// writable open rolls it back, read-only opens read the last commit through it, vzcheck
// reports and recovers it, and a damaged journal (torn, garbage, a record
// outside the old file) never writes anything but sound old bytes. Also the
// switches that turn the journal off.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"
#include "vzbase.h"
#include "vzcheck.h"
#include "vzendian.h"
#include "vzjournal.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzos_faults.h"
#include "vztbase.h"
#include "vzwal.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::JOURNAL;

namespace {

using Bytes = std::vector<unsigned char>;

constexpr const char* kFile = "hot.dat";
constexpr int kRecord = 100;

std::string journal(const char* file = kFile) { return JOURNAL::name_of(file); }

// A record file of 40 records, committed; then a writer that rewrites every
// record and appends 40 more with a buffer of two pages (so pages reach the
// file before any commit) dies without committing. Returns the committed
// bytes; the file and its journal are what the dead writer left.
Bytes leave_hot_journal(const char* file = kFile) {
  {
    TBASE t;
    t.set_page_size(256);
    EXPECT_EQ(t.define(file, kRecord), 1);
    EXPECT_EQ(t.open(file, 0), 1);
    char rec[kRecord] = "committed";
    for (int i = 0; i < 40; ++i) t.append_rec(rec);
    t.close();
  }
  Bytes committed = vztest::read_file(file);
  std::fflush(stdout);
  pid_t kid = fork();
  if (kid == 0) {
    TBASE t;
    if (!t.open(file, 0)) _exit(3);
    char rec[kRecord];
    std::memset(rec, 'X', sizeof rec);
    for (S32 i = 1; i <= 40; ++i) t.write_rec(i, rec);
    for (int i = 0; i < 40; ++i) t.append_rec(rec);
    _exit(0);  // no commit
  }
  int status = 0;
  EXPECT_EQ(waitpid(kid, &status, 0), kid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(vzos::exists(journal(file).c_str())) << "the dead writer left its journal";
  EXPECT_NE(vztest::read_file(file), committed) << "uncommitted pages reached the file";
  return committed;
}

class HotJournal : public ::testing::Test {
 protected:
  // The rollback journal's recovery (log mode: wal_test).
  void SetUp() override {
    vzmess_print(0);
    vzwal::set_default(0);
  }
  void TearDown() override {
    vz_set_journal_default(1);
    vzwal::set_default(-1);
  }
  vztest::ScratchDir dir;
};

TEST_F(HotJournal, AWritableOpenRollsBackToTheLastCommit) {
  Bytes committed = leave_hot_journal();
  ASSERT_TRUE(BASE::remove_lock_file(kFile));
  TBASE t;
  t.set_journal(0);  // the switch does not stop a rollback
  ASSERT_EQ(t.open(kFile, 8), 1);
  EXPECT_EQ(vztest::read_file(kFile), committed);
  EXPECT_FALSE(vzos::exists(journal().c_str()));
  EXPECT_EQ(t.numrec(), 40);
}

TEST_F(HotJournal, AReadOnlyOpenReadsTheLastCommitWithoutWritingAndVzcheckRecovers) {
  Bytes committed = leave_hot_journal();
  Bytes left = vztest::read_file(kFile);
  TBASE r;
  r.read_only(TRUE);
  ASSERT_EQ(r.open(kFile, 8), 1);
  EXPECT_EQ(r.numrec(), 40);
  for (S32 i = 1; i <= 40; ++i) EXPECT_STREQ(r.locate_rec(i), "committed") << i;
  r.close();
  EXPECT_EQ(vztest::read_file(kFile), left);
  EXPECT_TRUE(vzos::exists(journal().c_str()));
  EXPECT_TRUE(JOURNAL::numbered_of(journal()).empty());

  VZ_FINDINGS found;
  EXPECT_EQ(vz_check_file(kFile, found), VZ_CHECK_FINDINGS);
  std::string all;
  for (const std::string& l : found.lines) all += l + "\n";
  EXPECT_NE(all.find("stale lock file"), std::string::npos) << all;
  EXPECT_NE(all.find("never committed"), std::string::npos) << all;
  EXPECT_EQ(vztest::read_file(kFile), left) << "checking writes nothing";

  vztest::RunResult run = vztest::run_tool("vzcheck", std::string("--recover ") + kFile);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("the file is at its last commit"), std::string::npos) << run.out;
  EXPECT_EQ(vztest::read_file(kFile), committed);
  EXPECT_FALSE(BASE::lock_file_exist(kFile));
  EXPECT_EQ(r.open(kFile, 8), 1);
}

TEST_F(HotJournal, ALiveWritersJournalKeepsNoReaderOut) {
  {
    TBASE t;
    t.set_page_size(256);
    ASSERT_EQ(t.define(kFile, kRecord), 1);
  }
  TBASE w;
  ASSERT_EQ(w.open(kFile, 0), 1);
  char rec[kRecord] = "live";
  for (int i = 0; i < 30; ++i) w.append_rec(rec);
  ASSERT_EQ(w.flush(), 1);
  for (S32 i = 1; i <= 30; ++i) w.write_rec(i, rec);  // pages leave the buffer
  ASSERT_TRUE(vzos::exists(journal().c_str()));
  TBASE r;
  r.read_only(TRUE);
  EXPECT_EQ(r.open(kFile, 8), 1);
  r.close();
  VZ_FINDINGS found;
  std::vector<std::string> notes;
  vz_check_file(kFile, found, &notes);
  EXPECT_EQ(notes.size(), 1u);
  for (const std::string& l : found.lines) EXPECT_EQ(l.find("never committed"), std::string::npos) << l;
  w.close();
  EXPECT_FALSE(vzos::exists(journal().c_str()));
}

// Where the records that the journal's sync slots claim as synced end
// (the layout of vzjournal.h: header of 96 bytes, slots at 56 and 72,
// records of 20 bytes plus their old bytes).
size_t claimed_end(const Bytes& j) {
  U32 a = load_u32(&j[56]), b = load_u32(&j[72]);
  U32 claim = a > b ? load_u32(&j[60]) : load_u32(&j[76]);
  size_t at = 96;
  for (U32 i = 0; i < claim; ++i) at += 20 + load_u32(&j[at + 8]);
  return at;
}

bool is_link(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string lines_of(const std::vector<std::string>& v) {
  std::string all;
  for (const std::string& l : v) all += l + "\n";
  return all;
}

// A journal is used only when it is this file's and sound. Each fault a
// crash or a stranger can leave: a refused journal fails the writable
// open with its number, leaves the file and the journal as they are, is a
// vzcheck finding and is not recovered; an accepted one rolls back only
// sound old bytes (exactly the commit when nothing sound was cut off).
TEST_F(HotJournal, AJournalIsUsedOnlyWhenItIsThisFilesAndSound) {
  // A journal of another file of the same class and layout, created later.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  leave_hot_journal("other.dat");
  const Bytes foreign = vztest::read_file(journal("other.dat"));
  struct Case {
    const char* what;
    std::function<void(Bytes& j)> damage;  // of the journal's bytes
    bool plant_link;                       // a symbolic link at the name instead
    bool plant_dir;                        // a directory at the name instead
    int refused;                           // the open's number, 0 when it opens
    bool exact;                            // opens at the committed bytes exactly
  } cases[] = {
      {"sound", [](Bytes&) {}, false, false, 0, true},
      {"cut inside the synced records", [](Bytes& j) { j.resize(claimed_end(j) - 7); }, false, false, 9594, false},
      {"cut in the unsynced tail", [](Bytes& j) { j.resize(j.size() - 7); }, false, false, 0, false},
      {"a flipped header byte", [](Bytes& j) { j[10] ^= 0x01; }, false, false, 9594, false},
      {"a flipped byte of a synced record", [](Bytes& j) { j[96 + 20 + 5] ^= 0x01; }, false, false, 9594, false},
      {"empty", [](Bytes& j) { j.clear(); }, false, false, 0, false},
      {"another file's journal of the same class", [&](Bytes& j) { j = foreign; }, false, false, 9593, false},
      {"a symbolic link to a journal", nullptr, true, false, 9595, false},
      {"a directory", nullptr, false, true, 9595, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vztest::run("rm -rf '" + journal() + "' elsewhere.vzj");
    std::remove(kFile);
    BASE::remove_lock_file(kFile);
    Bytes committed = leave_hot_journal();
    ASSERT_TRUE(BASE::remove_lock_file(kFile));
    const Bytes left = vztest::read_file(kFile);
    Bytes j = vztest::read_file(journal());
    ASSERT_GT(claimed_end(j), 96u) << "some records are claimed as synced";
    ASSERT_LT(claimed_end(j), j.size() - 7) << "and some lie in the tail";
    if (c.plant_link || c.plant_dir) {
      std::rename(journal().c_str(), "elsewhere.vzj");
      if (c.plant_link) {
        ASSERT_EQ(::symlink("elsewhere.vzj", journal().c_str()), 0);
      } else {
        ASSERT_EQ(::mkdir(journal().c_str(), 0700), 0);
      }
    } else {
      c.damage(j);
      vztest::write_file(journal(), j);
    }
    auto unchanged = [&]() {
      EXPECT_EQ(vztest::read_file(kFile), left) << "the file stays as it is";
      if (c.plant_link) {
        EXPECT_TRUE(is_link(journal()));
      } else if (!c.plant_dir) {
        EXPECT_EQ(vztest::read_file(journal()), j) << "the journal stays as it is";
      }
    };
    if (c.refused) {
      TBASE t;
      EXPECT_EQ(t.open(kFile, 8), 0);
      EXPECT_EQ(t.error_nr(), c.refused);
      EXPECT_FALSE(BASE::lock_file_exist(kFile));
      unchanged();
      VZ_FINDINGS found;
      EXPECT_EQ(vz_check_file(kFile, found), VZ_CHECK_FINDINGS);
      EXPECT_NE(lines_of(found.lines).find("is refused"), std::string::npos) << lines_of(found.lines);
      std::vector<std::string> notes;
      EXPECT_FALSE(vz_recover_file(kFile, notes));
      EXPECT_NE(lines_of(notes).find("refused"), std::string::npos) << lines_of(notes);
      EXPECT_EQ(lines_of(notes).find("last commit"), std::string::npos) << lines_of(notes);
      unchanged();
      if (c.plant_link) {
        EXPECT_EQ(vztest::read_file("elsewhere.vzj"), j) << "its target stays as it is";
      }
      continue;
    }
    TBASE t;
    ASSERT_EQ(t.open(kFile, 8), 1);
    t.drop_file();
    EXPECT_FALSE(vzos::exists(journal().c_str()));
    Bytes now = vztest::read_file(kFile);
    if (c.exact) {
      EXPECT_EQ(now, committed);
      continue;
    }
    // Only sound old bytes were written: each byte is the committed one or
    // the one the dead writer wrote.
    for (size_t i = 0; i < now.size(); ++i) {
      bool old_byte = i < committed.size() && now[i] == committed[i];
      bool new_byte = i < left.size() && now[i] == left[i];
      if (!old_byte && !new_byte) {
        ADD_FAILURE() << "byte " << i << " is neither the committed nor the written one";
        break;
      }
    }
  }
}

// A read of the journal that fails during the rollback (the n-th one, for
// every n until the rollback gets through) fails the open with 9591 and
// keeps the journal as it was, also after old bytes were already put back;
// the next open finishes the rollback.
TEST_F(HotJournal, AReadErrorDuringRollbackKeepsTheJournalAndFailsTheOpen) {
  Bytes committed = leave_hot_journal();
  ASSERT_TRUE(BASE::remove_lock_file(kFile));
  const Bytes left = vztest::read_file(kFile);
  const Bytes j = vztest::read_file(journal());
  bool part_way = false;
  for (long n = 0;; ++n) {
    ASSERT_LT(n, 5000);
    TBASE t;
    vzos::faults().raw_reads_left = n;
    int opened = t.open(kFile, 8);
    vzos::reset_faults();
    if (opened) {
      t.drop_file();
      EXPECT_GT(n, 0);
      break;
    }
    EXPECT_EQ(t.error_nr(), 9591) << "reads left " << n;
    EXPECT_EQ(vztest::read_file(journal()), j) << "reads left " << n;
    if (vztest::read_file(kFile) != left) part_way = true;
  }
  EXPECT_TRUE(part_way) << "no read failed after old bytes were put back";
  EXPECT_EQ(vztest::read_file(kFile), committed);
  EXPECT_FALSE(vzos::exists(journal().c_str()));
}

// A symbolic link that another user places at the journal's name after
// the writer opened the file (to another file, or dangling) is never
// followed: the first change that needs the journal fails the commit
// (9595), the link and its target stay as they are, the file takes no more
// writes (9596), and a reopen finds the last commit.
TEST_F(HotJournal, ALinkPlacedAtTheJournalsNameAfterTheOpenIsNeverFollowed) {
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling" : "to another user's file");
    vztest::run("rm -f victim '" + journal() + "'");
    std::remove(kFile);
    if (!dangling) vztest::write_text("victim", "another user's file");
    TBASE t;
    t.set_page_size(256);
    ASSERT_EQ(t.define(kFile, kRecord), 1);
    ASSERT_EQ(t.open(kFile, 8), 1);
    char rec[kRecord] = "committed";
    t.append_rec(rec);
    ASSERT_EQ(t.flush(), 1);
    ASSERT_EQ(::symlink("victim", journal().c_str()), 0);
    t.append_rec(rec);
    t.write_rec(1, rec);
    EXPECT_EQ(t.flush(), 0);
    EXPECT_EQ(t.error_nr(), 9595);
    EXPECT_EQ(t.commit_failed(), 1);
    t.append_rec(rec);
    EXPECT_EQ(t.flush(), 0);
    EXPECT_EQ(t.error_nr(), 9596);
    t.close();
    EXPECT_TRUE(is_link(journal()));
    if (dangling) {
      EXPECT_FALSE(vzos::exists("victim")) << "the link's target was created";
    } else {
      EXPECT_EQ(vztest::read_text("victim"), "another user's file");
    }
    std::remove(journal().c_str());
    TBASE r;
    ASSERT_EQ(r.open(kFile, 8), 1);
    EXPECT_EQ(r.numrec(), 1);
  }
}

TEST_F(HotJournal, DefineRemovesAJournalOfTheFileItReplaces) {
  leave_hot_journal();
  ASSERT_TRUE(BASE::remove_lock_file(kFile));
  const std::string group = JOURNAL::group_name_of(kFile);
  vztest::write_text(group, "a group journal of the file replaced");
  TBASE t;
  ASSERT_EQ(t.define(kFile, 20), 1);
  EXPECT_FALSE(vzos::exists(journal().c_str()));
  EXPECT_FALSE(vzos::exists(group.c_str()));
  ASSERT_EQ(t.open(kFile, 8), 1);
  EXPECT_EQ(t.numrec(), 0);
}

TEST_F(HotJournal, SwitchedOffNoJournalIsWritten) {
  for (int by_default : {0, 1}) {
    SCOPED_TRACE(by_default ? "process default" : "object switch");
    std::remove(kFile);
    TBASE t;
    t.set_page_size(256);
    ASSERT_EQ(t.define(kFile, kRecord), 1);
    if (by_default) vz_set_journal_default(0);
    else t.set_journal(0);
    ASSERT_EQ(t.open(kFile, 0), 1);
    char rec[kRecord] = "unjournaled";
    for (int i = 0; i < 30; ++i) t.append_rec(rec);
    ASSERT_EQ(t.flush(), 1);
    for (S32 i = 1; i <= 30; ++i) t.write_rec(i, rec);
    EXPECT_FALSE(vzos::exists(journal().c_str()));
    t.close();
    vz_set_journal_default(1);
  }
}

}  // namespace
