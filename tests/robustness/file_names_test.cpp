// One writer per file whatever name reaches it, and names that are not a
// database file's: FIFOs, devices and directories are refused at once (a
// FIFO would block an open forever), a name that is its own lock file's is
// refused, a missing directory or an overlong name says so, and a backslash
// separates directories for the data file and its lock file alike.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "testutil.h"
#include "vzbase.h"
#include "vzbtree.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzpage.h"
#include "vztbase.h"

namespace {

class FileNames : public ::testing::Test {
 protected:
  void SetUp() override { vzmess_print(0); }
  vztest::ScratchDir dir;
};

TEST_F(FileNames, NamesThatAreNoDatabaseFileAreRefusedAtOnceWithTheirNumber) {
  ASSERT_EQ(mkfifo("fifo.dat", 0644), 0);
  ASSERT_EQ(mkdir("adir.dat", 0755), 0);
  const std::string long_dir(200, 'p');
  ASSERT_EQ(mkdir(long_dir.c_str(), 0755), 0);
  const std::string long_part(300, 'n');
  struct Case {
    const char* what;
    std::string name;
    int define_error;
    int open_error;
    int read_error;  // read-only open
  } cases[] = {
      {"FIFO", "fifo.dat", 9572, 9572, 9572},
      {"directory", "adir.dat", 9572, 9572, 9572},
      {"device", "/dev/null", 9572, 9572, 9572},
      {"its own lock file's name", "x.!!t", 9577, 9571, 9571},
      {"missing directory", "nodir/x.dat", 9573, 9573, 9573},
      {"missing directory, backslash", "nodir\\x.dat", 9573, 9573, 9573},
      {"a part over the limit", long_part + ".dat", 9574, 9574, 9574},
      {"a lock file's name over the limit", long_dir + "/" + std::string(80, 'q') + ".dat", 9574,
       9571, 9571},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBASE t;
    EXPECT_EQ(t.define(c.name.c_str(), 20), 0);
    EXPECT_EQ(t.error_nr(), c.define_error);
    EXPECT_EQ(t.open(c.name.c_str(), 8), 0);
    EXPECT_EQ(t.error_nr(), c.open_error);
    TBASE r;
    r.read_only(TRUE);
    EXPECT_EQ(r.open(c.name.c_str(), 8), 0);
    EXPECT_EQ(r.error_nr(), c.read_error);
  }
  // Nothing was made on the way: no data file, no lock file.
  EXPECT_FALSE(vzos::exists("x.!!t"));
  EXPECT_FALSE(vzos::exists("fifo.!!t"));
  EXPECT_FALSE(vzos::exists("adir.!!t"));
}

TEST_F(FileNames, ABackslashSeparatesDirectoriesForTheFileAndItsLockFile) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  TBASE t;
  ASSERT_EQ(t.define("sub\\b.dat", 20), 1);
  ASSERT_EQ(t.open("sub\\b.dat", 8), 1);
  EXPECT_TRUE(vzos::exists("sub/b.dat"));
  EXPECT_TRUE(vzos::exists("sub/b.!!t"));
  EXPECT_FALSE(vzos::exists("sub\\b.dat"));
  TBASE other;
  EXPECT_EQ(other.open("sub/b.dat", 8), 0);
  EXPECT_EQ(other.error_nr(), 7070);
  t.close();
  EXPECT_FALSE(vzos::exists("sub/b.!!t"));
}

TEST_F(FileNames, TheLockFileNamesItsOwnerProcessAndHost) {
  TBASE t;
  ASSERT_EQ(t.define("own.dat", 20), 1);
  ASSERT_EQ(t.open("own.dat", 8), 1);
  long pid = 0;
  char host[64];
  EXPECT_EQ(BASE::lock_file_owner("own.dat", &pid, host, sizeof host), 1);
  EXPECT_EQ(pid, static_cast<long>(getpid()));
  EXPECT_EQ(std::string(host), vzos::host_name().substr(0, sizeof host - 1));
  t.close();
  EXPECT_EQ(BASE::lock_file_owner("own.dat", &pid, host, sizeof host), -1);
  // Lock files of older programs are empty; garbage names no owner.
  for (const char* text : {"", "garbage", "12x host", "\n"}) {
    vztest::write_text("own.!!t", text);
    EXPECT_EQ(BASE::lock_file_owner("own.dat", &pid, host, sizeof host), 0) << text;
  }
}

// Every other name of an open file: a symbolic link, a hard link, another
// spelling of the path. Each has a lock file of its own, so only the lock on
// the file itself keeps the second writer out.
TEST_F(FileNames, OneWriterPerFileWhateverNameReachesIt) {
  ASSERT_EQ(mkdir("d", 0755), 0);
  {
    TBASE t;
    ASSERT_EQ(t.define("d/a.dat", 20), 1);
  }
  ASSERT_EQ(symlink("d/a.dat", "sym.dat"), 0);
  ASSERT_EQ(link("d/a.dat", "hard.dat"), 0);
  const std::vector<unsigned char> before = vztest::read_file("d/a.dat");
  TBASE first;
  ASSERT_EQ(first.open("d/a.dat", 8), 1);
  for (const char* other : {"sym.dat", "hard.dat"}) {
    SCOPED_TRACE(other);
    TBASE second;
    EXPECT_EQ(second.open(other, 8), 0);
    EXPECT_EQ(second.error_nr(), 9586);
    EXPECT_EQ(second.define(other, 20), 0);
    EXPECT_EQ(second.error_nr(), 9586);
    EXPECT_FALSE(BASE::lock_file_exist(other)) << "the refused writer's lock file is gone";
    BTREEl tree;  // another class changes nothing
    EXPECT_EQ(tree.open(other, 8), 0);
    EXPECT_EQ(tree.error_nr(), 9586);
  }
  EXPECT_EQ(vztest::read_file("d/a.dat"), before);
  TBASE reader;  // readers are not kept out
  reader.read_only(TRUE);
  EXPECT_EQ(reader.open("sym.dat", 8), 1);
  reader.close();

  // Another process is kept out the same way.
  std::fflush(stdout);
  pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    TBASE t;
    _exit(t.open("hard.dat", 8) == 0 && t.error_nr() == 9586 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(kid, &status, 0), kid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  first.close();
  TBASE again;
  EXPECT_EQ(again.open("sym.dat", 8), 1) << "the lock ends with the writer";
}

// A file the program names for itself (set_own_file: vzmalloc's temporary
// tree) is made exclusively, mode 0600, never through a symbolic link: a
// link at the name (dangling, or to another file) fails define with 9560
// and open with 9572, and its target is neither made nor changed.
TEST_F(FileNames, AnOwnFileIsNeverMadeOrOpenedThroughALink) {
  vztest::write_text("victim", "another user's file");
  for (const char* target : {"victim", "nowhere"}) {
    SCOPED_TRACE(target);
    std::remove("own.tmp");
    ASSERT_EQ(::symlink(target, "own.tmp"), 0);
    TBASE t;
    t.set_own_file(1);
    EXPECT_EQ(t.define("own.tmp", 16), 0);
    EXPECT_EQ(t.error_nr(), 9560);
    EXPECT_EQ(vztest::read_text("victim"), "another user's file");
    EXPECT_FALSE(vzos::exists("nowhere"));
  }
  std::remove("own.tmp");
  TBASE t;
  t.set_own_file(1);
  ASSERT_EQ(t.define("own.tmp", 16), 1);
  struct stat st;
  ASSERT_EQ(::stat("own.tmp", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Replaced by a link after it was made: the open refuses the link.
  ASSERT_EQ(std::rename("own.tmp", "own.moved"), 0);
  ASSERT_EQ(::symlink("own.moved", "own.tmp"), 0);
  EXPECT_EQ(t.open("own.tmp", 8), 0);
  EXPECT_EQ(t.error_nr(), 9572);
  TBASE plain;
  EXPECT_EQ(plain.open("own.tmp", 8), 1) << "a file the user names may be reached through a link";
}

}  // namespace
