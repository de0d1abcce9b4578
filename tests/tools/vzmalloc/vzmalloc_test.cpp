// vzmalloc end to end: the built program on logs written by the tests, with
// TMP pointing into the scratch directory so that the temporary tree can be
// checked for removal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

// Each test plants a log and, where needed, obstacles in the temporary directory, runs the built
// program once per case and compares its exit code and captured output with text put together from
// the small helpers below. The fixture points TMP into the scratch directory before each test, so
// a listing of that directory afterwards shows what the program left there. Most comparisons are
// of the whole output, so a changed blank or line feed in the program's messages fails here.
const std::string kBanner = "\n  VZMALLOC 1.2\n  Checking log: log.txt\n\n";

// The closing part for a log whose addresses all balance. It stops after the highest address
// without a line feed, so callers append the final "\n\n" themselves; low and high are empty
// strings when the log has no address.
std::string summary(unsigned lines, int addresses, const std::string& low,
                    const std::string& high) {
  return "\n  NO ERRORS encountered!! \n\n" "\n  Number of lines in log: " +
         std::to_string(lines) + "\n  Number of addresses: " + std::to_string(addresses) +
         "\n  Lowest address:  " + low + "\n  Highest address: " + high;
}

// Starts with its line feed and ends without one, so reports for several addresses can simply be
// joined in the expected order.
std::string unmatched(const std::string& key) { return "\n  UNMATCHED address: " + key; }

// The carriage return makes a terminal overwrite the previous progress text, but captured output
// keeps each copy. Expected texts must therefore repeat it once per write.
const std::string kProgress0 = "\r  Reading line: 0";

// The files in a directory, hidden ones included.
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  // The listing goes through the shell; the quotes keep a path with blanks together as one
  // argument.
  vztest::RunResult r = vztest::run("ls -A '" + dir + "'");
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    // Output that lacks a final line feed still yields its last name.
    if (end == std::string::npos) end = r.out.size();
    // Empty pieces are dropped, so an empty directory gives an empty vector and not one empty
    // name.
    if (end > start) names.push_back(r.out.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

class VzmallocTest : public ::testing::Test {
 protected:
  // A failed mkdir is fatal in SetUp, so googletest skips the test body instead of running it
  // against a TMP that was never set.
  void SetUp() override {
    tmp_ = dir_.path() + "/tmp";
    ASSERT_EQ(::mkdir(tmp_.c_str(), 0755), 0);
    ::setenv("TMP", tmp_.c_str(), 1);
  }
  // The variable belongs to the whole test process and would otherwise still name this test's
  // directory when later tests start.
  void TearDown() override { ::unsetenv("TMP"); }

  vztest::ScratchDir dir_;
  std::string tmp_;
};

// One row of the rule table: rule labels a failure through SCOPED_TRACE, and log is written to the
// file as it stands.
struct LogCase {
  const char* rule;
  std::string log;
  std::string expected;  // everything after the banner, the final "\n\n" included
};

// Lines alternate starting with a, so an even n gives both equally often: 1022 lines are 511
// allocations and 511 releases, which balance.
std::string repeat_lines(int n, const std::string& a, const std::string& b) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i % 2 == 0 ? a : b);
  return s;
}

TEST_F(VzmallocTest, LogsAreCheckedAsSpecified) {
  // The first part is 22 characters plus 77 fillers, 99 in all, and the second is 20 plus 31,
  // which makes 51. The cut after 99 characters thus falls exactly before the second address, and
  // the pieces count as an allocation and its release. Read as a single line, alloc() would win
  // and the address would stay unmatched.
  const std::string line150 =
      "AAAA1111     malloc() " + std::string(99 - 22, 'x') + "AAAA1111     free() " +
      std::string(150 - 99 - 20, 'y') + "\n";
  // Guards the filler arithmetic above: 150 characters and the line feed.
  ASSERT_EQ(line150.size(), 151u);
  // An address balances when allocations and releases cancel out. For 33334444 the line with both
  // markers counts as an allocation and the next line releases it; if free() won there, two
  // releases would remain. In the progress case the last line has no marker, so it raises the line
  // count to 1023 without disturbing the balance. The three ignored lines leave the count at 0,
  // hence three copies of progress 0.
  const std::vector<LogCase> cases = {
      {"an empty log has no addresses and writes progress 0", "",
       kProgress0 + summary(0, 0, "", "") + "\n\n"},
      {"an allocation released once balances",
       "00401A2C     malloc() 16 bytes\n00401A2C     free()\n",
       summary(2, 1, "00401A2C", "00401A2C") + "\n\n"},
      {"a last line without a newline is counted",
       "00401A2C     malloc()\n00401A2C     free()", summary(2, 1, "00401A2C", "00401A2C") + "\n\n"},
      {"an address allocated and never released is unmatched",
       "0000BBBB     malloc()\n0000AAAA     malloc()\n0000BBBB     free()\n",
       unmatched("0000AAAA") + "\n\n"},
      {"unmatched addresses come in key order, more releases than allocations too",
       "0000CCCC     free()\n0000CCCC     free()\n0000AAAA     malloc()\n",
       unmatched("0000AAAA") + unmatched("0000CCCC") + "\n\n"},
      {"a name ending in alloc() allocates, and alloc() wins over free()",
       "11112222     realloc()\n11112222     free()\n33334444     calloc() then free()\n"
       "33334444     free()\n",
       summary(4, 2, "11112222", "33334444") + "\n\n"},
      {"markers are exact: malloc(16) is no allocation",
       "00401A2C     malloc(16)\n00401A2C     free()\n", unmatched("00401A2C") + "\n\n"},
      {"a line without a marker creates the address with counter 0",
       "0000DDDD     nothing here\n", summary(1, 1, "0000DDDD", "0000DDDD") + "\n\n"},
      {"only the first nine characters count, letters without case",
       "ABCDEF0123   malloc()\nabcdef0124   free()\n",
       summary(2, 1, "ABCDEF012", "ABCDEF012") + "\n\n"},
      {"addresses of three characters or fewer are ignored and not counted",
       "abc          malloc()\n  x\n\n0000EEEE     malloc()\n0000EEEE     free()\n",
       kProgress0 + kProgress0 + kProgress0 + summary(2, 1, "0000EEEE", "0000EEEE") + "\n\n"},
      {"the address is the first 13 characters, trimmed",
       "\t 0000FFFF\r\n0000FFFF     \n", summary(2, 1, "0000FFFF", "0000FFFF") + "\n\n"},
      {"a line of 150 characters is read as two lines", line150,
       summary(2, 1, "AAAA1111", "AAAA1111") + "\n\n"},
      {"the 1023rd counted line writes the progress, again after the empty last read",
       repeat_lines(1022, "0000AAAA     malloc()\n", "0000AAAA     free()\n") + "0000AAAA\n",
       "\r  Reading line: 1023\r  Reading line: 1023" + summary(1023, 1, "0000AAAA", "0000AAAA") +
           "\n\n"},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.rule);
    vztest::write_text("log.txt", c.log);
    vztest::RunResult r = vztest::run_tool("vzmalloc", "log.txt");
    // Unmatched addresses do not change the exit code; the verdict is in the text alone.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kBanner + c.expected);
    EXPECT_TRUE(files_in(tmp_).empty()) << "temporary files left behind";
  }
}

TEST_F(VzmallocTest, GarbageAndLongLinesNeverCrash) {
  std::string garbage;
  unsigned x = 12345;
  for (int i = 0; i < 20000; ++i) {
    // A linear congruential generator with a fixed start, so every run tests the same bytes.
    // Unsigned arithmetic wraps by definition, and the byte is taken from bits 16 to 23 because
    // the lowest bits of such a generator repeat after short periods.
    x = x * 1103515245u + 12345u;
    garbage += static_cast<char>((x >> 16) & 0xFF);
  }
  // The entry with NUL bytes passes its length, 22, since construction from a plain literal would
  // stop at the first NUL. Its literal is split after \0 because a following digit 0 would be read
  // as part of the octal escape.
  const std::vector<std::pair<const char*, std::string>> logs = {
      {"random bytes with NULs", garbage},
      {"one line of 100000 characters", std::string(100000, 'Z') + "malloc()"},
      {"NUL bytes inside an address", std::string("00\0" "0AAAA     malloc()\n", 22)},
      {"only newlines", std::string(5000, '\n')},
      {"99 characters then a newline", std::string(99, 'q') + "\n"},
  };
  for (const auto& c : logs) {
    SCOPED_TRACE(c.first);
    vztest::write_text("log.txt", c.second);
    vztest::RunResult r = vztest::run_tool("vzmalloc", "log.txt");
    EXPECT_EQ(r.exit_code, 0);
    // The verdict on such input is not fixed here; the output must just open with the banner and
    // close with the usual blank line.
    EXPECT_EQ(r.out.rfind(kBanner, 0), 0u);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
    EXPECT_TRUE(files_in(tmp_).empty());
  }
}

TEST_F(VzmallocTest, NinetyNineCharacterPieceEndsExactlyBeforeTheNewline) {
  // 99 characters fill the buffer; the newline then arrives as a line of its
  // own, which is ignored.
  vztest::write_text("log.txt", "0000AAAA     malloc()" + std::string(99 - 21, '.') + "\n");
  vztest::RunResult r = vztest::run_tool("vzmalloc", "log.txt");
  EXPECT_EQ(r.exit_code, 0);
  // The marker text is 21 characters and 78 dots fill it up to 99. The line feed left over writes
  // no progress either, because one line has already been counted by then.
  EXPECT_EQ(r.out, kBanner + unmatched("0000AAAA") + "\n\n");
}

TEST_F(VzmallocTest, MissingLogIsReportedWithExitCode1) {
  vztest::RunResult r = vztest::run_tool("vzmalloc", "nothere.log");
  EXPECT_EQ(r.exit_code, 1);
  // The banner is spelled out since kBanner contains log.txt. It is expected before the error, so
  // the program announces the name before it reports the failed open.
  EXPECT_EQ(r.out,
            "\n  VZMALLOC 1.2\n  Checking log: nothere.log\n\n\n  Can't open file: nothere.log\n");
  EXPECT_TRUE(files_in(tmp_).empty());
}

TEST_F(VzmallocTest, TemporaryFileThatCannotBeCreatedEndsWithExitCode1) {
  // The log must exist, so that the failure comes from the temporary file and not from the log.
  vztest::write_text("log.txt", "0000AAAA     malloc()\n");
  ::setenv("TMP", (dir_.path() + "/no/such/dir").c_str(), 1);
  vztest::RunResult r = vztest::run_tool("vzmalloc", "log.txt");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kBanner + "\n  Can't create temporary file. " + dir_.path() +
                       "/no/such/dir/12345678\n\n");
}

// Whatever stands at a temporary name or its lock file's name, a regular
// file or a symbolic link (dangling, or to another user's file), is left
// alone and never followed: the tree goes to the next name.
TEST_F(VzmallocTest, ATakenOrLinkedTemporaryNameIsLeftAloneAndTheNextTaken) {
  struct Case {
    const char* what;
    const char* name;    // planted in TMP
    bool link;           // a symbolic link to outside TMP, else a file holding "held"
  } cases[] = {
      {"a lock file of another process", "12345678.!!", false},
      {"a dangling link at the temporary name", "12345678", true},
      {"a dangling link at its lock file's name", "12345678.!!", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once for the whole table, so each case clears what the previous one planted.
    vztest::run("rm -rf '" + tmp_ + "' && mkdir '" + tmp_ + "'");
    const std::string target = dir_.path() + "/outside";
    // The target must be absent beforehand; otherwise its presence at the end would not prove that
    // the program followed the link.
    std::remove(target.c_str());
    const std::string planted = tmp_ + "/" + c.name;
    if (c.link) {
      ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);
    } else {
      vztest::write_text(planted, "held");
    }
    vztest::write_text("log.txt", "0000AAAA     malloc()\n0000AAAA     free()\n");
    vztest::RunResult r = vztest::run_tool("vzmalloc", "log.txt");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("NO ERRORS"), std::string::npos) << r.out;
    // The planted entry alone may remain: the program's own tree and lock file, made under another
    // name, must be gone.
    EXPECT_EQ(files_in(tmp_), std::vector<std::string>{c.name});
    struct stat st;
    // lstat looks at the link itself; stat would follow it and fail on a dangling one.
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), c.link);
    if (!c.link) {
      EXPECT_EQ(vztest::read_text(planted), "held");
    }
    EXPECT_NE(::lstat(target.c_str(), &st), 0) << "the link's target was created";
  }
}

TEST_F(VzmallocTest, NoFreeTemporaryNameEndsWithExitCode1) {
  // Every candidate name of one search is taken.
  for (int n = 12345678; n < 12345678 + 1999; ++n) {
    vztest::write_text(tmp_ + "/" + std::to_string(n), "");
  }
  vztest::write_text("log.txt", "0000AAAA     malloc()\n");
  vztest::RunResult r = vztest::run_tool("vzmalloc", "log.txt");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kBanner + "\n  Can't find a free name for the temporary file. \n\n");
  // The same number of files as before: nothing was added, and no taken name was cleared away to
  // make room.
  EXPECT_EQ(files_in(tmp_).size(), 1999u);
}

// Covers an ordinary file at the temporary name itself, a combination that the table of planted
// names above does not contain.
TEST_F(VzmallocTest, TemporaryTreeGoesIntoTmpAndSkipsTakenNames) {
  vztest::write_text(tmp_ + "/12345678", "someone else's");
  vztest::write_text("log.txt", "0000AAAA     malloc()\n0000AAAA     free()\n");
  vztest::RunResult r = vztest::run_tool("vzmalloc", "log.txt");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(files_in(tmp_), std::vector<std::string>{"12345678"});
  EXPECT_EQ(vztest::read_text(tmp_ + "/12345678"), "someone else's");
}

TEST_F(VzmallocTest, WrongArgumentsShowTheHelpScreen) {
  const std::string help_head =
      "\n  VZMALLOC version 1.2 for Linux."
      "\n  Checks the allocation log for (un)matched malloc()/free() pairs."
      "\n"
      "\n  SYNTAX: vzmalloc <filename> [-?]   "
      "\n    filename   The name of the allocation log. "
      "\n    -?         Displays this help screen.    "
      "\n"
      "\n  EXAMPLE: vzmalloc malloc.log        "
      "\n"
      "\n  Compiled: ";
  // The build time differs from build to build, so its form alone is checked. The day may be
  // padded with a blank, as in "Jan  5 2024", and regex_match must consume the whole rest, so
  // nothing may follow the closing blank line.
  const std::regex compiled("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}, [0-9]{2}:[0-9]{2}:[0-9]{2}\n\n");
  // No argument, the switch alone, two names, and the switch after a name: the last shows that -?
  // wins over a file name.
  for (const char* args : {"", "-?", "a b", "log.txt -?"}) {
    SCOPED_TRACE(args);
    vztest::RunResult r = vztest::run_tool("vzmalloc", args);
    EXPECT_EQ(r.exit_code, 1);
    // Fatal on purpose: with output shorter than the head, the substr below would throw.
    ASSERT_EQ(r.out.rfind(help_head, 0), 0u) << r.out;
    EXPECT_TRUE(std::regex_match(r.out.substr(help_head.size()), compiled)) << r.out;
  }
}

}  // namespace
