// A fatal end (the library ends the program with exit code 12) removes the
// lock files of the files the process holds open for writing, and only
// those (not another process's, not a parent's that forked it): their journals stay, so the next writable open rolls back what was
// not committed. A file that is still locked is refused with 7070, whose
// message names the file, the writer its lock file names and the way to
// clear a stale lock.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "shown.h"
#include "testutil.h"
#include "vzbase.h"
#include "vzerr.h"
#include "vzibase.h"
#include "vzjournal.h"
#include "vzmess.h"
#include "vzos.h"
#include "vztbase.h"
#include "vzwal.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::JOURNAL;

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kRecord = 100;

// A record file of 40 committed records on pages of 256 bytes.
Bytes committed_file(const char* name) {
  TBASE t;
  t.set_page_size(256);
  EXPECT_EQ(t.define(name, kRecord), 1);
  EXPECT_EQ(t.open(name, 0), 1);
  char rec[kRecord] = "committed";
  for (int i = 0; i < 40; ++i) t.append_rec(rec);
  t.close();
  return vztest::read_file(name);
}

using FatalEnd = vztest::CollectingTest;

TEST_F(FatalEnd, RemovesTheLockFilesOfItsWritersOnlyAndTheJournalsRollBack) {
  vztest::ScratchDir dir;
  vzwal::set_default(0);  // the rollback journals' uncommitted pages
  struct RESTORE {
    ~RESTORE() { vzwal::set_default(-1); }
  } restore;
  Bytes committed = committed_file("a.dat");
  {
    IBASE b;
    ASSERT_TRUE(b.define("b.ib", 10, 1));
  }
  committed_file("c.dat");
  // Another writer's lock: not this process's to remove.
  ASSERT_EQ(vzos::create_exclusive("d.!!t", "1 elsewhere\n"), 0);
  // The test's own writer: the children that end fatally are forked from
  // it and must leave its lock alone.
  committed_file("e.dat");
  TBASE parent;
  ASSERT_EQ(parent.open("e.dat", 8), 1);

  struct Case {
    const char* what;
    std::function<void(TBASE&, IBASE&)> end;
    int number;
  };
  const Case cases[] = {
      {"a second open of an open indexed record base", [](TBASE&, IBASE& b) { b.open("b.ib", 20); },
       vzerr::kIbaseAlreadyOpen},
      {"a second open of an open record file", [](TBASE& a, IBASE&) { a.open("a.dat", 0); },
       vzerr::kTbaseAlreadyOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          vzmess_set_hook(vztest::to_stderr);
          TBASE a;
          IBASE b;
          TBASE reader;
          reader.read_only(TRUE);
          if (!a.open("a.dat", 0) || !b.open("b.ib", 20) || !reader.open("c.dat", 20)) std::exit(3);
          // Pages reach the file before any commit (a buffer of two pages).
          char rec[kRecord];
          std::memset(rec, 'X', sizeof rec);
          for (S32 i = 1; i <= 40; ++i) a.write_rec(i, rec);
          b.append_rec("0123456789");
          if (!vzos::exists("a.!!t") || !vzos::exists("b.!!")) std::exit(4);
          c.end(a, b);
          std::exit(0);
        },
        ::testing::ExitedWithCode(12), std::to_string(c.number));
    EXPECT_FALSE(vzos::exists("a.!!t"));
    EXPECT_FALSE(vzos::exists("b.!!"));
    EXPECT_TRUE(vzos::exists("d.!!t"));
    EXPECT_TRUE(vzos::exists("e.!!t"));
    EXPECT_TRUE(vzos::exists(JOURNAL::name_of("a.dat").c_str())) << "the journal stays";
    EXPECT_NE(vztest::read_file("a.dat"), committed) << "uncommitted pages reached the file";
    {
      TBASE a;
      ASSERT_EQ(a.open("a.dat", 8), 1);  // rolls back
      EXPECT_EQ(a.numrec(), 40);
      EXPECT_STREQ(a.locate_rec(40), "committed");
      a.close();
    }
    EXPECT_FALSE(vzos::exists(JOURNAL::name_of("a.dat").c_str()));
    EXPECT_EQ(vztest::read_file("a.dat"), committed);
  }
}

TEST_F(FatalEnd, TheLockMessageNamesTheFileItsWriterAndTheWayToClearIt) {
  vztest::ScratchDir dir;
  committed_file("x.dat");
  TBASE writer;
  ASSERT_EQ(writer.open("x.dat", 8), 1);
  TBASE second;
  ASSERT_EQ(second.open("x.dat", 8), 0);
  vztest::g_shown.clear();
  EXPECT_EQ(second.display_error(), vzerr::kBaseLocked);
  ASSERT_EQ(vztest::g_shown.size(), 1u);
  const std::string& text = vztest::g_shown[0];
  std::string owner = "process " + std::to_string(::getpid()) + " on " + vzos::host_name();
  EXPECT_NE(text.find("x.dat: the file is in use"), std::string::npos) << text;
  EXPECT_NE(text.find(owner), std::string::npos) << text;
  EXPECT_NE(text.find("vzcheck --recover x.dat"), std::string::npos) << text;
  writer.close();

  // A lock file that names no writer (an older program's) says so.
  ASSERT_EQ(vzos::create_exclusive("x.!!t", ""), 0);
  ASSERT_EQ(second.open("x.dat", 8), 0);
  vztest::g_shown.clear();
  second.display_error();
  ASSERT_EQ(vztest::g_shown.size(), 1u);
  EXPECT_NE(vztest::g_shown[0].find("a writer that did not sign it"), std::string::npos) << vztest::g_shown[0];
}

}  // namespace
