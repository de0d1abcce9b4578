// The programs vzdump and vzload as a user runs them: a pipe from one to
// the other copies a file whose dump is the same and which checks clean;
// the dump alone is on standard output; an existing file stays without -f;
// a malformed dump is named by its line and makes nothing; wrong arguments
// show how the programs are called.
#include <gtest/gtest.h>

#include <string>

#include "testutil.h"
#include "vzbtree.h"
#include "vzos.h"
#include "vztbase.h"
#include "vzvbase.h"

namespace {

using vztest::RunResult;
using vztest::run_tool;

std::string tool(const char* name) {
  return std::string("VZ_ERROR_FILE='") + VZ_ERROR_FILE_PATH + "' '" + VZ_BIN_DIR + "/" + name + "'";
}

class Vzdump : public ::testing::Test {
 protected:
  void SetUp() override {
    BTREEb t;
    t.multiple_keys(1);
    ASSERT_EQ(1, t.define("keys.db", 4, 2));
    ASSERT_EQ(1, t.open("keys.db", 16));
    for (int i = 0; i < 2000; ++i) {
      const unsigned char key[4] = {static_cast<unsigned char>(i % 251), 0, '\n', '"'};
      const unsigned char value[2] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8)};
      ASSERT_EQ(1, t.insert(key, value));
    }
    t.close();
  }
  vztest::ScratchDir dir_;
};

TEST_F(Vzdump, APipeCopiesAFileThatDumpsTheSameAndChecksClean) {
  RunResult a = run_tool("vzdump", "keys.db");
  ASSERT_EQ(0, a.exit_code);
  ASSERT_EQ(0, vztest::run(tool("vzdump") + " keys.db | " + tool("vzload") + " copy.db").exit_code);
  RunResult b = run_tool("vzdump", "copy.db");
  EXPECT_EQ(0, b.exit_code);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(0, run_tool("vzcheck", "copy.db").exit_code);

  // Several files give their dumps one after another.
  RunResult both = run_tool("vzdump", "keys.db copy.db");
  EXPECT_EQ(a.out + a.out, both.out);
}

TEST_F(Vzdump, OnlyTheDumpGoesToStandardOutput) {
  // A file the store refuses: its messages and the program's go to
  // standard error, the exit code says a file was not dumped.
  vztest::write_file("bad.db", std::vector<unsigned char>(300, 0));
  RunResult r = run_tool("vzdump", "missing.db bad.db 2>err.txt");
  EXPECT_EQ(2, r.exit_code);
  EXPECT_EQ("", r.out);
  RunResult err = vztest::run("cat err.txt");
  EXPECT_NE(std::string::npos, err.out.find("missing.db: ")) << err.out;
  EXPECT_NE(std::string::npos, err.out.find("bad.db: ")) << err.out;
}

TEST_F(Vzdump, LoadReplacesAFileOnlyWithF) {
  ASSERT_EQ(0, vztest::run(tool("vzdump") + " keys.db > keys.txt").exit_code);
  VBASE v;
  ASSERT_EQ(1, v.define("other.db", 100));
  const std::vector<unsigned char> before = vztest::read_file("other.db");
  RunResult r = vztest::run(tool("vzload") + " other.db < keys.txt 2>&1");
  EXPECT_EQ(2, r.exit_code);
  EXPECT_NE(std::string::npos, r.out.find("-f")) << r.out;
  EXPECT_EQ(before, vztest::read_file("other.db"));
  EXPECT_EQ(0, vztest::run(tool("vzload") + " -f other.db < keys.txt").exit_code);
  EXPECT_EQ(run_tool("vzdump", "keys.db").out, run_tool("vzdump", "other.db").out);
}

TEST_F(Vzdump, LoadNamesTheLineOfAMalformedDumpAndMakesNothing) {
  ASSERT_EQ(0, vztest::run(tool("vzdump") + " keys.db | sed 's/^keys=.*/keys=7/' > bad.txt").exit_code);
  RunResult r = vztest::run(tool("vzload") + " new.db < bad.txt 2>&1");
  EXPECT_EQ(2, r.exit_code);
  EXPECT_NE(std::string::npos, r.out.find("line ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("keys=7")) << r.out;
  EXPECT_FALSE(vzos::exists("new.db"));
}

TEST_F(Vzdump, LoadTakesANodeSizeAndRefusesWrongArguments) {
  ASSERT_EQ(0, vztest::run(tool("vzdump") + " keys.db | " + tool("vzload") + " -n 8192 big.db").exit_code);
  EXPECT_NE(std::string::npos, run_tool("vzdump", "big.db").out.find("\nnode_size=8192\n"));
  for (const char* args : {"", "-p", "-p x a.db", "-n 0 a.db", "-x a.db", "a.db b.db"}) {
    SCOPED_TRACE(args);
    RunResult r = vztest::run(tool("vzload") + " " + args + " < /dev/null 2>/dev/null");
    EXPECT_EQ(1, r.exit_code);
  }
  EXPECT_FALSE(vzos::exists("a.db"));
}

// README's two lines, as written there.
TEST_F(Vzdump, ReadmeExamplesDumpAsTextAndCopyWithAnotherPageSize) {
  TBASE t;
  ASSERT_EQ(1, t.define("customer.dat", 40));
  ASSERT_EQ(1, t.open("customer.dat", 16));
  for (int i = 0; i < 100; ++i) t.append_rec(std::string(40, static_cast<char>('a' + i % 26)).c_str());
  t.close();
  const std::string path = std::string("export PATH='") + VZ_BIN_DIR + "':\"$PATH\" VZ_ERROR_FILE='" +
                           VZ_ERROR_FILE_PATH + "'; ";
  ASSERT_EQ(0, vztest::run(path + "vzdump customer.dat > customer.txt").exit_code);
  ASSERT_EQ(0, vztest::run(path + "vzdump customer.dat | vzload -p 8192 copy.dat").exit_code);
  const std::string text = vztest::run("cat customer.txt").out;
  EXPECT_NE(std::string::npos, text.find("\nrecords=100\n")) << text.substr(0, 200);
  const std::string copy = run_tool("vzdump", "copy.dat").out;
  EXPECT_NE(std::string::npos, copy.find("\npage_size=8192\n"));
  std::string same = text;
  same.replace(same.find("page_size="), same.find('\n', same.find("page_size=")) - same.find("page_size="),
               "page_size=8192");
  EXPECT_EQ(same, copy);
}

}  // namespace
