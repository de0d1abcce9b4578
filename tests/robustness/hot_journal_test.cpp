// A journal left by a writer that died between commits ("hot"): the next
// writable open rolls it back, read-only opens refuse it by number, vzcheck
// reports and recovers it, and a damaged journal (torn, garbage, a record
// outside the old file) never writes anything but sound old bytes. Also the
// switches that turn the journal off.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testutil.h"
#include "vzbase.h"
#include "vzcheck.h"
#include "vzendian.h"
#include "vzjournal.h"
#include "vzmess.h"
#include "vzos.h"
#include "vztbase.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr const char* kFile = "hot.dat";
constexpr int kRecord = 100;

std::string journal() { return JOURNAL::name_of(kFile); }

// A record file of 40 records, committed; then a writer that rewrites every
// record and appends 40 more with a buffer of two pages (so pages reach the
// file before any commit) dies without committing. Returns the committed
// bytes; the file and its journal are what the dead writer left.
Bytes leave_hot_journal() {
  {
    TBASE t;
    t.set_page_size(256);
    EXPECT_EQ(t.define(kFile, kRecord), 1);
    EXPECT_EQ(t.open(kFile, 0), 1);
    char rec[kRecord] = "committed";
    for (int i = 0; i < 40; ++i) t.append_rec(rec);
    t.close();
  }
  Bytes committed = vztest::read_file(kFile);
  std::fflush(stdout);
  pid_t kid = fork();
  if (kid == 0) {
    TBASE t;
    if (!t.open(kFile, 0)) _exit(3);
    char rec[kRecord];
    std::memset(rec, 'X', sizeof rec);
    for (S32 i = 1; i <= 40; ++i) t.write_rec(i, rec);
    for (int i = 0; i < 40; ++i) t.append_rec(rec);
    _exit(0);  // no commit
  }
  int status = 0;
  EXPECT_EQ(waitpid(kid, &status, 0), kid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(vzos::exists(journal().c_str())) << "the dead writer left its journal";
  EXPECT_NE(vztest::read_file(kFile), committed) << "uncommitted pages reached the file";
  return committed;
}

class HotJournal : public ::testing::Test {
 protected:
  void SetUp() override { vzmess_print(0); }
  void TearDown() override { vz_set_journal_default(1); }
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

TEST_F(HotJournal, AReadOnlyOpenRefusesWithoutWritingAndVzcheckRecovers) {
  Bytes committed = leave_hot_journal();
  Bytes left = vztest::read_file(kFile);
  TBASE r;
  r.read_only(TRUE);
  EXPECT_EQ(r.open(kFile, 8), 0);
  EXPECT_EQ(r.error_nr(), 9590);
  EXPECT_EQ(vztest::read_file(kFile), left);
  EXPECT_TRUE(vzos::exists(journal().c_str()));

  VZ_FINDINGS found;
  EXPECT_EQ(vz_check_file(kFile, found), VZ_CHECK_FINDINGS);
  std::string all;
  for (const std::string& l : found.lines) all += l + "\n";
  EXPECT_NE(all.find("stale lock file"), std::string::npos) << all;
  EXPECT_NE(all.find("never committed"), std::string::npos) << all;
  EXPECT_EQ(vztest::read_file(kFile), left) << "checking writes nothing";

  vztest::RunResult run = vztest::run_tool("vzcheck", std::string("--recover ") + kFile);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("rolled the journal back"), std::string::npos) << run.out;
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

// The journal damaged in ways a crash or a stranger can leave it. Whatever
// the damage, the rollback writes only sound old bytes: every byte of the
// file afterwards is the committed one or the one the dead writer wrote.
TEST_F(HotJournal, ADamagedJournalNeverWritesGarbage) {
  struct Case {
    const char* what;
    void (*damage)(Bytes& j);
    bool restores_all;  // the whole committed state comes back
  } cases[] = {
      {"sound", [](Bytes&) {}, true},
      {"header checksum", [](Bytes& j) { j[33] ^= 0x40; }, false},
      {"magic", [](Bytes& j) { j[0] = 'x'; }, false},
      {"cut inside the header", [](Bytes& j) { j.resize(30); }, false},
      {"first record's old bytes", [](Bytes& j) { j[40 + 20 + 5] ^= 0x01; }, false},
      {"first record's offset beyond the old file",
       [](Bytes& j) { store_u32(j.data() + 40 + 4, 0x7F); }, false},
      {"cut inside the last record", [](Bytes& j) { j.resize(j.size() - 7); }, false},
      {"garbage", [](Bytes& j) { for (size_t i = 0; i < j.size(); ++i) j[i] = static_cast<unsigned char>(i * 37); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(kFile);
    BASE::remove_lock_file(kFile);
    Bytes committed = leave_hot_journal();
    Bytes left = vztest::read_file(kFile);
    Bytes j = vztest::read_file(journal());
    ASSERT_GT(j.size(), 60u);
    c.damage(j);
    vztest::write_file(journal(), j);
    ASSERT_TRUE(BASE::remove_lock_file(kFile));
    TBASE t;
    int opened = t.open(kFile, 8);
    if (opened) t.drop_file();
    EXPECT_FALSE(vzos::exists(journal().c_str()));
    Bytes now = vztest::read_file(kFile);
    if (c.restores_all) {
      EXPECT_EQ(now, committed);
      continue;
    }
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

TEST_F(HotJournal, DefineRemovesAJournalOfTheFileItReplaces) {
  leave_hot_journal();
  ASSERT_TRUE(BASE::remove_lock_file(kFile));
  TBASE t;
  ASSERT_EQ(t.define(kFile, 20), 1);
  EXPECT_FALSE(vzos::exists(journal().c_str()));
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
