// vzcheck end to end: files the library makes are clean, damage is named in
// plain words, names that are no database file end with 2, a stale lock
// file is reported and removed by --recover, and nothing on disk changes
// without --recover.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testutil.h"
#include "vzbase.h"
#include "vzbtree.h"
#include "vzendian.h"
#include "vzmess.h"
#include "vzos.h"
#include "vztbase.h"
#include "vzvram.h"

namespace {

using Bytes = std::vector<unsigned char>;
using vztest::run_tool;

// Builds three small database files through the library classes in a scratch directory, then lets
// each test run the vzcheck program on them as a separate process. Tests judge the run by its exit
// code, its captured standard output and what is left on disk. A test that needs damage or a lock
// file writes it as plain bytes beside or into those files, past the storage classes.
class Vzcheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs after the listener's OnTestStart has turned printing on, so the 0 holds for the whole
    // test; it affects this process, not the tool's.
    vzmess_print(0);
    {
      // The inner scope destroys the object before any test starts the tool, so no writer from the
      // set-up is left on the file.
      TBASE t;
      t.set_page_size(256);
      ASSERT_EQ(t.define("r.dat", 40), 1);
      ASSERT_EQ(t.open("r.dat", 8), 1);
      char rec[40] = "record";
      for (int i = 0; i < 30; ++i) t.append_rec(rec);
      t.delet(3);
    }
    {
      BTREEl b;
      b.multiple_keys(TRUE);
      ASSERT_EQ(b.define("k.idx", 4, 4), 1);
      ASSERT_EQ(b.open("k.idx", 8), 1);
      // 300 entries over 70 keys make duplicates: key 5 gets the values 5, 75, 145, 215 and 285.
      // This relies on multiple_keys being set above.
      for (S32 i = 0; i < 300; ++i) {
        S32 k = i % 70;
        b.insert(&k, &i);
      }
      for (S32 k = 0; k < 70; k += 3) b.delet(&k, nullptr);
    }
    {
      VRAM v;
      v.set_page_size(256);
      ASSERT_EQ(v.define("h.vrm", 200, 4), 1);
      ASSERT_EQ(v.open("h.vrm", 8), 1);
    }
  }
  // Constructed before SetUp runs, so the relative file names there and in the tests land in the
  // scratch directory.
  vztest::ScratchDir dir;
};

TEST_F(Vzcheck, FilesTheLibraryMakesAreClean) {
  vztest::RunResult r = run_tool("vzcheck", "r.dat k.idx h.vrm");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("r.dat: clean\nk.idx: clean\nh.vrm: clean\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("vzcheck: 3 files checked: 3 clean, 0 with findings"), std::string::npos)
      << r.out;
}

TEST_F(Vzcheck, DamageIsNamedAndTheFileStaysAsItIs) {
  struct Case {
    const char* what;
    const char* file;
    int offset;  // of a little-endian field set to value
    int width;   // 2 or 4 bytes
    U32 value;
    const char* finding;
  } cases[] = {
      {"B-tree key count", "k.idx", 102, 4, 5, "the header counts 5 keys"},
      {"B-tree root beyond the records", "k.idx", 106, 4, 99999, "refuses the file"},
      {"pages beyond the end", "r.dat", base_fmt::kPageCount, 4, 500, "reach past the end of the file"},
      {"empty-page chain beyond the last page", "r.dat", base_fmt::kFirstEmpty, 4, 1, "empty"},
      // The class reads such a file; its records would hold nothing.
      {"record length 0", "r.dat", base_fmt::kRecordLength, 2, 0, "the record length 0"},
      {"records per page beyond the page", "r.dat", base_fmt::kRecordsPerPage, 2, 7, "do not fit a page"},
      {"records beyond the pages", "r.dat", base_fmt::kRecords, 4, 31, "refuses the file"},
  };
  // The cases share the fixture's files, so each one restores the good bytes at its end. The
  // checks in between are EXPECTs, which let a failing case still reach that restore.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes good = vztest::read_file(c.file);
    Bytes bad = good;
    // A two-byte field needs its own store: a four-byte one would also overwrite the two bytes
    // after it.
    if (c.width == 2) store_u16(bad.data() + c.offset, static_cast<U16>(c.value));
    else store_u32(bad.data() + c.offset, c.value);
    vztest::write_file(c.file, bad);
    vztest::RunResult r = run_tool("vzcheck", c.file);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(c.finding), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 with findings"), std::string::npos) << r.out;
    // Compared with the damaged bytes, not the good ones: a check without --recover must not
    // repair anything.
    EXPECT_EQ(vztest::read_file(c.file), bad);
    vztest::write_file(c.file, good);
  }
}

TEST_F(Vzcheck, NamesThatAreNoDatabaseFileEndWith2) {
  vztest::write_text("text.txt", std::string(3000, 'a'));
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo("pipe", 0644), 0);
  for (const char* name : {"text.txt", "pipe", "missing.dat", "."}) {
    SCOPED_TRACE(name);
    // The clean r.dat comes first, so the 2 shows that one unreadable name decides the exit code.
    vztest::RunResult r = run_tool("vzcheck", std::string("r.dat ") + name);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_NE(r.out.find("1 not readable as a database"), std::string::npos) << r.out;
  }
  vztest::RunResult none = run_tool("vzcheck", "");
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_NE(none.out.find("SYNTAX: vzcheck"), std::string::npos) << none.out;
}

TEST_F(Vzcheck, AStaleLockFileIsReportedAndRecoverRemovesIt) {
  // A lock file of a process that cannot run (its number is out of range).
  vztest::write_text("r.!!t", "2147483000 " + vzos::host_name() + "\n");
  vztest::RunResult r = run_tool("vzcheck", "r.dat");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("stale lock file"), std::string::npos) << r.out;
  EXPECT_TRUE(vzos::exists("r.!!t"));

  // An older program's empty lock file names nobody: reported, not stale.
  vztest::write_text("r.!!t", "");
  r = run_tool("vzcheck", "r.dat");
  EXPECT_NE(r.out.find("names no owner"), std::string::npos) << r.out;

  r = run_tool("vzcheck", "-r r.dat");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("removed the stale lock file"), std::string::npos) << r.out;
  EXPECT_FALSE(vzos::exists("r.!!t"));
}

TEST_F(Vzcheck, RecoverLeavesAFileAWriterHoldsAlone) {
  TBASE t;
  ASSERT_EQ(t.open("r.dat", 8), 1);
  vztest::RunResult r = run_tool("vzcheck", "--recover r.dat");
  EXPECT_NE(r.out.find("a writer holds the file"), std::string::npos) << r.out;
  // The lock belongs to t, still open in this process, so close must come after this check.
  EXPECT_TRUE(BASE::lock_file_exist("r.dat"));
  t.close();
}

}  // namespace
