// Several files, one commit: a VBAXE's two files and the files of a
// VZ_COMMIT_GROUP are at the same commit after a crash at any step, through
// any way of recovery; a group commit that cannot be made commits nothing
// and leaves its members failed; the group journal is never created
// through a symbolic link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crash_steps.h"
#include "testutil.h"
#include "vzbtree.h"
#include "vzcheck.h"
#include "vzcommit.h"
#include "vzjournal.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzos_faults.h"
#include "vztbase.h"
#include "vzvbaxe.h"
#include "vzwal.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::JOURNAL;

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kRecord = 24;

class GroupCommit : public ::testing::Test {
 protected:
  void SetUp() override { vzmess_print(0); }
  void TearDown() override {
    vzos::reset_faults();
    vzwal::set_default(-1);
  }
  vztest::ScratchDir dir;
};

std::string text_of(int tr, int i) { return "record " + std::to_string(tr) + "." + std::to_string(i); }

TEST_F(GroupCommit, AVbaxeIsAtOneCommitAfterACrashAtEveryStep) {
  {
    VBAXE x;
    x.data_file().set_page_size(512);
    ASSERT_EQ(x.define("pair.dat", 200, 2), 1);
  }
  vztest::CrashSteps c;
  c.files = {"pair.vbi", "pair.vbd"};
  c.work = [](const std::function<void()>& committed) {
    VBAXE x;
    if (!x.open("pair.dat", 64)) _exit(4);
    for (int tr = 0; tr < 1; ++tr) {
      for (int i = 0; i < 4; ++i) {
        std::string t = text_of(tr, i);
        if (!x.append_rec(t.data(), static_cast<U16>(t.size()))) _exit(5);
      }
      std::string longer(40 + tr * 30, 'a' + static_cast<char>(tr));
      if (!x.write_rec(1, longer.data(), static_cast<U16>(longer.size()))) _exit(5);
      if (!x.delet(2)) _exit(5);
      if (!x.flush()) _exit(6);
      committed();
    }
    std::string last = "after the last flush";
    x.append_rec(last.data(), static_cast<U16>(last.size()));
    if (!x.close()) _exit(6);
    committed();
  };
  c.reopen = []() {
    VBAXE x;
    EXPECT_EQ(x.open("pair.dat", 8), 1);
    x.close();
  };
  long steps = vztest::crash_at_every_step(c, 3000);
  EXPECT_GT(steps, 20);
  EXPECT_LT(steps, 3000) << "the workload never ran to its end";
}

// Three files of different classes as one group (a record file and two
// indexes, as a generated class with two indexes keeps them).
TEST_F(GroupCommit, AGroupOfThreeFilesIsAtOneCommitAfterACrashAtEveryStep) {
  {
    TBASE t;
    t.set_page_size(256);
    ASSERT_EQ(t.define("g.dat", kRecord), 1);
    BTREEl a, b;
    a.set_page_size(256);
    b.set_page_size(256);
    ASSERT_EQ(a.define("g01.idx", 4, 4), 1);
    ASSERT_EQ(b.define("g02.idx", 4, 4), 1);
  }
  vztest::CrashSteps c;
  c.files = {"g.dat", "g01.idx", "g02.idx"};
  c.work = [](const std::function<void()>& committed) {
    TBASE t;
    BTREEl a, b;
    if (!t.open("g.dat", 16) || !a.open("g01.idx", 16) || !b.open("g02.idx", 16)) _exit(4);
    VZ_COMMIT_GROUP files;
    if (!files.add(t) || !files.add(a) || !files.add(b)) _exit(4);
    for (int tr = 0; tr < 1; ++tr) {
      for (S32 i = 0; i < 6; ++i) {
        char rec[kRecord] = {};
        std::snprintf(rec, sizeof rec, "%d.%d", tr, static_cast<int>(i));
        S32 n = t.append_rec(rec);
        S32 k1 = tr * 100 + i, k2 = 1000 - k1;
        a.insert(&k1, &n);
        b.insert(&k2, &n);
      }
      if (!files.commit()) _exit(6);
      committed();
    }
  };
  c.reopen = []() {
    TBASE t;
    BTREEl a, b;
    EXPECT_EQ(t.open("g.dat", 8), 1);
    EXPECT_EQ(a.open("g01.idx", 8), 1);
    EXPECT_EQ(b.open("g02.idx", 8), 1);
  };
  long steps = vztest::crash_at_every_step(c, 3000);
  EXPECT_GT(steps, 20);
  EXPECT_LT(steps, 3000) << "the workload never ran to its end";
}

std::vector<std::string> notes_of(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// vzcheck --recover checks a pair only after both are recovered, in either
// order of the names, and recovers both when one is named.
TEST_F(GroupCommit, VzcheckRecoversEveryNamedFileBeforeCheckingAny) {
  vzwal::set_default(0);  // uncommitted pages in the files, rolled back
  const char* const args[] = {"--recover pair.vbi pair.vbd", "--recover pair.vbd pair.vbi",
                              "--recover pair.vbd"};
  for (const char* arg : args) {
    SCOPED_TRACE(arg);
    vztest::run("rm -f pair.* .pair.*");
    {
      VBAXE x;
      ASSERT_EQ(x.define("pair.dat", 200, 2), 1);
      ASSERT_EQ(x.open("pair.dat", 4), 1);
      for (int i = 0; i < 30; ++i) {
        std::string t = text_of(0, i);
        x.append_rec(t.data(), static_cast<U16>(t.size()));
      }
      x.close();
    }
    const Bytes index = vztest::read_file("pair.vbi"), data = vztest::read_file("pair.vbd");
    std::fflush(stdout);
    pid_t kid = fork();
    if (kid == 0) {
      VBAXE x;
      if (!x.open("pair.dat", 0)) _exit(3);
      // Index records written at once, so that both files hold uncommitted pages.
      x.index_file().set_hold_limit(0);
      for (U32 n = 1; n <= 30; ++n) {
        std::string t(150, 'z');
        x.write_rec(n, t.data(), static_cast<U16>(t.size()));
      }
      x.index_file().flush_buffer();
      x.data_file().flush_buffer();
      _exit(0);  // no commit
    }
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    ASSERT_NE(vztest::read_file("pair.vbd"), data) << "uncommitted bytes reached the data file";
    vztest::RunResult r = vztest::run_tool("vzcheck", arg);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(vztest::read_file("pair.vbi"), index);
    EXPECT_EQ(vztest::read_file("pair.vbd"), data);
    int at_commit = 0;
    for (const std::string& l : notes_of(r.out)) at_commit += l.find("at its last commit") != std::string::npos;
    EXPECT_EQ(at_commit, 2) << r.out;
  }
}

bool is_link(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A symbolic link at the group journal's name, placed before the files are
// opened or between the open and the commit, is never followed: the commit
// refuses (9595), nothing is committed, its target keeps its bytes, the
// members are failed (no further writes, 9596), and reopening them brings
// back the last commit.
TEST_F(GroupCommit, ALinkAtTheGroupJournalsNameIsRefusedAndCommitsNothing) {
  vzwal::set_default(0);  // the rollback journals' group journal
  for (bool before_open : {true, false}) {
    SCOPED_TRACE(before_open ? "planted before the open" : "planted after the open");
    vztest::run("rm -f a.dat b.dat .a.dat.* .b.dat.* victim");
    vztest::write_text("victim", "another user's file");
    TBASE a, b;
    ASSERT_EQ(a.define("a.dat", kRecord), 1);
    ASSERT_EQ(b.define("b.dat", kRecord), 1);
    const std::string group = JOURNAL::group_name_of("a.dat");
    if (before_open) {
      ASSERT_EQ(::symlink("victim", group.c_str()), 0);
    }
    ASSERT_EQ(a.open("a.dat", 8), 1);
    ASSERT_EQ(b.open("b.dat", 8), 1);
    if (!before_open) {
      ASSERT_EQ(::symlink("victim", group.c_str()), 0);
    }
    char rec[kRecord] = "changed";
    a.append_rec(rec);
    b.append_rec(rec);
    VZ_COMMIT_GROUP files;
    ASSERT_EQ(files.add(a), 1);
    ASSERT_EQ(files.add(b), 1);
    EXPECT_EQ(files.commit(), 0);
    EXPECT_EQ(a.error_nr(), 9595);
    EXPECT_EQ(a.commit_failed(), 1);
    EXPECT_EQ(b.commit_failed(), 1);
    EXPECT_EQ(vztest::read_text("victim"), "another user's file");
    EXPECT_TRUE(is_link(group));
    a.append_rec(rec);
    EXPECT_EQ(a.flush(), 0);
    EXPECT_EQ(a.error_nr(), 9596);
    a.close();
    b.close();
    EXPECT_EQ(vztest::read_text("victim"), "another user's file");
    for (const char* f : {"a.dat", "b.dat"}) {
      TBASE t;
      ASSERT_EQ(t.open(f, 8), 1) << f;
      EXPECT_EQ(t.numrec(), 0) << f;
    }
  }
}

// A member that fails before the commit (its journal cannot take the
// changes) fails the whole group: nothing is committed, every member
// refuses further writes until reopened.
TEST_F(GroupCommit, AMemberThatFailedFailsTheWholeGroup) {
  TBASE a, b;
  ASSERT_EQ(a.define("a.dat", kRecord), 1);
  ASSERT_EQ(b.define("b.dat", kRecord), 1);
  ASSERT_EQ(a.open("a.dat", 8), 1);
  ASSERT_EQ(b.open("b.dat", 8), 1);
  VZ_COMMIT_GROUP files;
  ASSERT_EQ(files.add(a), 1);
  ASSERT_EQ(files.add(b), 1);
  char rec[kRecord] = "first";
  a.append_rec(rec);
  b.append_rec(rec);
  ASSERT_EQ(files.commit(), 1);
  a.append_rec(rec);
  b.append_rec(rec);
  vzos::faults().raw_writes_left = 0;  // the journals take nothing more
  EXPECT_EQ(files.commit(), 0);
  vzos::reset_faults();
  EXPECT_EQ(a.commit_failed(), 1);
  EXPECT_EQ(b.commit_failed(), 1);
  EXPECT_EQ(files.commit(), 0);
  a.close();
  b.close();
  for (const char* f : {"a.dat", "b.dat"}) {
    TBASE t;
    ASSERT_EQ(t.open(f, 8), 1) << f;
    EXPECT_EQ(t.numrec(), 1) << f;
  }
  TBASE closed;
  EXPECT_EQ(files.add(closed), 0);
  EXPECT_EQ(closed.error_nr(), 9597);
}

}  // namespace
