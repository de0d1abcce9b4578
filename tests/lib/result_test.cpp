// VZ_RESULT cannot be dropped: code that ignores one does not build with
// the library's flags (-Werror=unused-result), code that uses it or casts
// it away on purpose does. The compiler is the one the tree is built with.
#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

namespace {

using vztest::RunResult;
using vztest::ScratchDir;
using vztest::run;
using vztest::write_text;

TEST(ResultType, ADroppedResultDoesNotBuild) {
  const struct {
    const char* what;
    const char* body;
    bool builds;
  } cases[] = {
      {"dropped", "step();", false},
      {"tested", "if (step() != VZ_RESULT::kOk) return 1;", true},
      {"kept", "VZ_RESULT r = step(); if (r == VZ_RESULT::kBusy) return 2;", true},
      {"dropped on purpose", "static_cast<void>(step());", true},
  };
  ScratchDir dir;
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = dir.path() + "/unit" + std::to_string(i++) + ".cpp";
    write_text(name, std::string("#include \"vzresult.h\"\nusing vz_detail::VZ_RESULT;\nVZ_RESULT step();\nint f() { ") + c.body +
                         " return 0; }\n");
    RunResult r = run("'" VZ_CXX_COMPILER "' -std=c++17 -fsyntax-only -Wall -Wextra -Werror=unused-result -I'" VZ_SOURCE_DIR
                      "/lib' '" + name + "' 2>&1");
    EXPECT_EQ(r.exit_code == 0, c.builds) << r.out;
  }
}

}  // namespace
