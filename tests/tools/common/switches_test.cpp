// The switches every program answers besides its own: --help and -h show
// the same screen with the same exit code as -?, --version prints the
// program's and the library's version with exit code 0, wherever they
// stand among the arguments.
#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

namespace {

using vztest::RunResult;
using vztest::run_tool;
using vztest::ScratchDir;

struct Program {
  const char* name;
  int help_exit_code;  // after the help screen of -?
  const char* version;
};

const Program kPrograms[] = {
    {"vzinfo", 1, "1.5.1"},
    {"vzdir", 1, "1.6.1"},
    {"vzdbgen", 4, "1.6.3"},
    {"vzmalloc", 1, "1.2"},
    {"vzdump", 1, "1.0.0"},
    {"vzload", 1, "1.0.0"},
    {"vzcopy", 1, "1.0.0"},
};

TEST(CommonSwitches, HelpSpellingsShowTheQuestionMarkScreenWithItsExitCode) {
  ScratchDir dir;
  for (const Program& p : kPrograms) {
    RunResult want = run_tool(p.name, "-?");
    ASSERT_EQ(want.exit_code, p.help_exit_code) << p.name;
    for (const char* args : {"--help", "-h", "some.file --help", "-h some.file"}) {
      SCOPED_TRACE(std::string(p.name) + " " + args);
      RunResult r = run_tool(p.name, args);
      EXPECT_EQ(r.exit_code, p.help_exit_code);
      EXPECT_EQ(r.out, want.out);
    }
  }
}

TEST(CommonSwitches, VersionNamesProgramAndLibraryAndEndsWithZero) {
  ScratchDir dir;
  for (const Program& p : kPrograms)
    for (const char* args : {"--version", "some.file --version"}) {
      SCOPED_TRACE(std::string(p.name) + " " + args);
      RunResult r = run_tool(p.name, args);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out, std::string(p.name) + " " + p.version + " (vzdb library 2.0.3)\n");
    }
}

}  // namespace
