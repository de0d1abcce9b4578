// The library as a user meets it after `cmake --install`: find_package with
// a version, the shared library beside the static one and programs built
// against each, the message file found beside the shared library and by a
// program of a prefix that was moved elsewhere after installing, the
// headers that make the API and nothing else, and the manual pages.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using vztest::RunResult;
using vztest::run;
using vztest::ScratchDir;
using vztest::write_text;

// Installs this build tree into <scratch>/p.
class InstalledPrefix : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = dir_.path() + "/p";
    RunResult r = run(std::string("cmake --install '") + VZ_BUILD_DIR + "' --prefix '" + prefix_ +
                      "' 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.out;
  }

  // Configures the project in <scratch>/<name> (its CMakeLists.txt and
  // app.cpp given) against the prefix; with build, builds it too.
  RunResult consumer(const std::string& name, const std::string& lists, const std::string& app,
                     bool build) {
    const std::string src = dir_.path() + "/" + name;
    run("mkdir -p '" + src + "'");
    write_text(src + "/CMakeLists.txt", lists);
    write_text(src + "/app.cpp", app);
    std::string cmd = "cmake -S '" + src + "' -B '" + src + "/b' -DCMAKE_PREFIX_PATH='" +
                      prefix_ + "' -DCMAKE_CXX_COMPILER='" VZ_CXX_COMPILER "'" +
                      " '-DCMAKE_CXX_FLAGS=" VZ_CONSUMER_FLAGS "'" + " 2>&1";
    if (build) cmd += " && cmake --build '" + src + "/b' 2>&1";
    return run(cmd);
  }

  ScratchDir dir_;
  std::string prefix_;
};

std::string version_probe(const std::string& request) {
  return "cmake_minimum_required(VERSION 3.20)\nproject(probe LANGUAGES NONE)\n"
         "find_package(vzdb " + request + " REQUIRED)\n"
         "message(STATUS \"found vzdb ${vzdb_VERSION}\")\n";
}

// A project that builds app.cpp against the prefix, warnings as errors,
// linked with the given target; a program placed into the prefix's bin
// finds the shared library in the prefix's lib wherever the prefix lies.
std::string app_project(const std::string& target = "vzdb::vzdb") {
  return "cmake_minimum_required(VERSION 3.20)\nproject(app CXX)\n"
         "set(CMAKE_CXX_STANDARD 17)\n"
         "find_package(vzdb 2.0 REQUIRED)\n"
         "add_executable(app app.cpp)\n"
         "target_compile_options(app PRIVATE -Wall -Wextra -Werror -pedantic)\n"
         "set_target_properties(app PROPERTIES BUILD_RPATH \"\\$ORIGIN/../lib\")\n"
         "target_link_libraries(app " + target + ")\n";
}

// A program that prints the message text of 9360.
const char kMessageApp[] =
    "#include <cstdio>\n#include \"vzdb.h\"\n"
    "int main() { std::fputs(vzmess_text(9360), stdout); return 0; }\n";

// Whether a program or library needs libvzdb.so.2 at run time.
bool needs_shared_library(const std::string& file) {
  return run("readelf -d '" + file + "' | grep -q 'NEEDED.*\\[libvzdb.so.2\\]'").exit_code == 0;
}

TEST_F(InstalledPrefix, FindPackageTakesTheSameMajorVersionAtOrAboveTheRequest) {
  const struct {
    const char* request;
    bool found;
  } cases[] = {
      {"", true},       {"2.0", true},  {"2.0.3", true}, {"2.0.3 EXACT", true},
      {"2.1", false},   {"1.0", false}, {"3.0", false},  {"2.0.2 EXACT", false},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    RunResult r = consumer("probe" + std::to_string(i++), version_probe(c.request), "", false);
    EXPECT_EQ(r.exit_code == 0, c.found) << r.out;
    if (c.found) {
      EXPECT_NE(r.out.find("found vzdb 2.0.3"), std::string::npos) << r.out;
    }
  }
}

// libvzdb.a beside libvzdb.so.2.0.3, its soname libvzdb.so.2 (the major
// version) and the development link libvzdb.so; pkg-config gives the shared
// library by default and what the static one needs besides with --static.
TEST_F(InstalledPrefix, TheSharedLibraryLiesBesideTheStaticOneWithItsSoname) {
  const std::string lib = prefix_ + "/lib/";
  RunResult links = run("readlink '" + lib + "libvzdb.so' '" + lib + "libvzdb.so.2' && test -f '" + lib +
                        "libvzdb.so.2.0.3' && test -f '" + lib + "libvzdb.a'");
  ASSERT_EQ(links.exit_code, 0) << links.out;
  EXPECT_EQ(links.out, "libvzdb.so.2\nlibvzdb.so.2.0.3\n");
  RunResult soname = run("readelf -d '" + lib + "libvzdb.so.2.0.3' | grep SONAME");
  EXPECT_NE(soname.out.find("[libvzdb.so.2]"), std::string::npos) << soname.out;
  const std::string pc = "PKG_CONFIG_PATH='" + lib + "pkgconfig' pkg-config ";
  RunResult libs = run(pc + "--libs vzdb");
  EXPECT_NE(libs.out.find("-lvzdb"), std::string::npos) << libs.out;
  EXPECT_NE(libs.out.find("-Wl,-rpath,"), std::string::npos) << libs.out;
  EXPECT_EQ(run(pc + "--static --libs vzdb").exit_code, 0);
}

// A program built each way (CMake's vzdb::vzdb and vzdb::vzdb_static,
// pkg-config's default and the static library by -Wl,-Bstatic, as README
// shows), then placed into the prefix's bin and the prefix moved: it runs
// and finds the messages of its own prefix without error.err or
// VZ_ERROR_FILE; only the shared builds need libvzdb.so.2.
TEST_F(InstalledPrefix, ProgramsBuiltEachWayRunFromAMovedPrefix) {
  const std::string pc = "PKG_CONFIG_PATH='" + prefix_ + "/lib/pkgconfig' pkg-config";
  const std::string cxx = std::string("'") + VZ_CXX_COMPILER + "' -std=c++17 " VZ_CONSUMER_FLAGS " app.cpp -o app ";
  const std::string origin = " '-Wl,-rpath,$ORIGIN/../lib'";
  const struct {
    const char* way;
    std::string target;  // CMake target, or "" for a pkg-config command line
    std::string command;
    bool shared;
  } cases[] = {
      {"CMake vzdb::vzdb", "vzdb::vzdb", "", true},
      {"CMake vzdb::vzdb_static", "vzdb::vzdb_static", "", false},
      {"pkg-config", "", cxx + "$(" + pc + " --cflags --libs vzdb)" + origin, true},
      {"pkg-config, static library", "",
       cxx + "$(" + pc + " --cflags vzdb) -Wl,-Bstatic $(" + pc + " --libs vzdb) -Wl,-Bdynamic", false},
  };
  const std::string moved = dir_.path() + "/moved";
  ASSERT_EQ(run("mkdir -p '" + dir_.path() + "/work'").exit_code, 0);
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    const std::string name = "app" + std::to_string(i++);
    std::string binary;
    if (!c.target.empty()) {
      RunResult built = consumer(name, app_project(c.target), kMessageApp, true);
      ASSERT_EQ(built.exit_code, 0) << built.out;
      binary = dir_.path() + "/" + name + "/b/app";
    } else {
      const std::string src = dir_.path() + "/" + name;
      run("mkdir -p '" + src + "'");
      write_text(src + "/app.cpp", kMessageApp);
      RunResult built = run("cd '" + src + "' && " + c.command + " 2>&1");
      ASSERT_EQ(built.exit_code, 0) << c.command << "\n" << built.out;
      binary = src + "/app";
    }
    EXPECT_EQ(needs_shared_library(binary), c.shared);
    ASSERT_EQ(run("cp '" + binary + "' '" + prefix_ + "/bin/app' && mv '" + prefix_ + "' '" + moved + "'")
                  .exit_code,
              0);
    RunResult r = run("cd '" + dir_.path() + "/work' && env -u VZ_ERROR_FILE -u LD_LIBRARY_PATH '" + moved +
                      "/bin/app' 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "9360 %s: record number %s is outside the file\n");
    ASSERT_EQ(run("mv '" + moved + "' '" + prefix_ + "'").exit_code, 0);
  }
  // The installed programs carry the static library: they run from the
  // moved prefix as they are.
  EXPECT_FALSE(needs_shared_library(prefix_ + "/bin/vzinfo"));
  ASSERT_EQ(run("mv '" + prefix_ + "' '" + moved + "'").exit_code, 0);
  RunResult info = run("cd '" + dir_.path() + "/work' && env -u VZ_ERROR_FILE '" + moved +
                       "/bin/vzinfo' --version 2>&1");
  EXPECT_EQ(info.exit_code, 0) << info.out;
  EXPECT_NE(info.out.find("vzinfo "), std::string::npos) << info.out;
}

// A program that uses the shared library finds the messages beside it,
// wherever the program lies: built against the prefix and left outside it,
// and with the prefix moved and the library found through LD_LIBRARY_PATH.
TEST_F(InstalledPrefix, TheSharedLibraryFindsTheMessagesOfItsOwnPrefix) {
  write_text(prefix_ + "/share/vzdb/error.err", "9360 from the library's prefix\n");
  const std::string src = dir_.path() + "/outside";
  run("mkdir -p '" + src + "'");
  write_text(src + "/app.cpp", kMessageApp);
  const std::string pc = "PKG_CONFIG_PATH='" + prefix_ + "/lib/pkgconfig' pkg-config";
  RunResult built = run("cd '" + src + "' && '" VZ_CXX_COMPILER "' -std=c++17 " VZ_CONSUMER_FLAGS
                        " app.cpp -o app $(" + pc + " --cflags --libs vzdb) 2>&1");
  ASSERT_EQ(built.exit_code, 0) << built.out;
  ASSERT_TRUE(needs_shared_library(src + "/app"));
  const std::string quiet = "cd '" + src + "' && env -u VZ_ERROR_FILE ";
  RunResult r = run(quiet + "-u LD_LIBRARY_PATH ./app");
  EXPECT_EQ(r.out, "9360 from the library's prefix\n");
  const std::string moved = dir_.path() + "/moved";
  ASSERT_EQ(run("mv '" + prefix_ + "' '" + moved + "'").exit_code, 0);
  r = run(quiet + "LD_LIBRARY_PATH='" + moved + "/lib' ./app");
  EXPECT_EQ(r.out, "9360 from the library's prefix\n");
}

// The manual example of a program of the prefix: find_package(vzdb 2.0
// REQUIRED), the program placed into the prefix's bin, a message file in
// the working directory coming first.
TEST_F(InstalledPrefix, ProgramOfAMovedPrefixFindsItsMessages) {
  const std::string app = kMessageApp;
  RunResult built = consumer("app", app_project(), app, true);
  ASSERT_EQ(built.exit_code, 0) << built.out;
  const std::string moved = dir_.path() + "/moved";
  ASSERT_EQ(run("cp '" + dir_.path() + "/app/b/app' '" + prefix_ + "/bin/' && mv '" + prefix_ +
                "' '" + moved + "' && mkdir work")
                .exit_code,
            0);
  RunResult r = run("cd work && env -u VZ_ERROR_FILE '" + moved + "/bin/app'");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "9360 %s: record number %s is outside the file\n");
  // A message file in the working directory comes first.
  write_text("work/error.err", "9360 from the working directory\n");
  r = run("cd work && env -u VZ_ERROR_FILE '" + moved + "/bin/app'");
  EXPECT_EQ(r.out, "9360 from the working directory\n");
}

// The names of the installed headers, sorted.
std::vector<std::string> installed_headers(const std::string& prefix) {
  RunResult ls = run("cd '" + prefix + "/include/vzdb' && ls *.h");
  std::vector<std::string> names;
  std::istringstream in(ls.out);
  for (std::string name; std::getline(in, name);) names.push_back(name);
  return names;
}

// What is installed is the API: every installed header compiles on its
// own (warnings as errors), and the headers that are not the API (those of
// lib/internal/, vzinfo's probe class) are neither installed nor named by
// an installed one.
TEST_F(InstalledPrefix, EveryInstalledHeaderCompilesAloneAndNamesNoInternalOne) {
  const std::vector<std::string> headers = installed_headers(prefix_);
  ASSERT_GT(headers.size(), 20u);
  const std::set<std::string> installed(headers.begin(), headers.end());
  for (const char* api : {"vzdb.h", "vzdate.h", "vztbase.h", "vzbtree.h", "vzmess.h", "vzendian.h",
                          "vzcommit.h", "vzcopy.h", "vzdump.h", "vzcheck.h"})
    EXPECT_EQ(installed.count(api), 1u) << api;
  RunResult internal = run("cd '" VZ_SOURCE_DIR "/lib/internal' && ls *.h");
  std::istringstream names(internal.out + "vzinfo.h\n");
  for (std::string name; std::getline(names, name);) EXPECT_EQ(installed.count(name), 0u) << name;

  const std::string inc = prefix_ + "/include/vzdb/";
  std::string units;
  for (const std::string& h : headers) {
    SCOPED_TRACE(h);
    std::ifstream in(inc + h);
    for (std::string line; std::getline(in, line);) {
      const std::string quoted = "#include \"";
      if (line.compare(0, quoted.size(), quoted) != 0) continue;
      const std::string named = line.substr(quoted.size(), line.find('"', quoted.size()) - quoted.size());
      EXPECT_EQ(installed.count(named), 1u) << line;
    }
    write_text(dir_.path() + "/alone_" + h + ".cpp", "#include \"" + h + "\"\n#include \"" + h + "\"\n");
    units += "alone_" + h + ".cpp\n";
  }
  write_text(dir_.path() + "/units", units);
  RunResult built = run("cd '" + dir_.path() + "' && xargs -P 2 -n 1 '" VZ_CXX_COMPILER
                        "' -std=c++17 -fsyntax-only -Wall -Wextra -Werror -pedantic -I'" + inc +
                        "' < units 2>&1");
  EXPECT_EQ(built.exit_code, 0) << built.out;
}

// The installed headers live beside the system's: a program includes those
// first and builds warning-free; and the library's own machinery puts no
// name into the program's global namespace (the program may declare them
// itself).
TEST_F(InstalledPrefix, HeadersFollowSystemHeadersAndLeaveOurNamesToTheProgram) {
  const std::string app =
      "#include <sys/user.h>\n#include <sys/param.h>\n#include <limits.h>\n"
      "#include <stdio.h>\n#include <unistd.h>\n#include \"vzdb.h\"\n"
      "struct CHUNKS {}; struct CHUNK_HOST {}; struct CHUNK_SCAN {}; struct DPAGES {};\n"
      "struct DPAGE_INDEX {}; struct DPAGE_ERRORS {}; struct JOURNAL {}; struct BTREE_WALK {};\n"
      "struct BTREE_KEY_ORDER {}; struct INFO {};\n"
      // A type alias clashes with a class or namespace of the same name
      // (a struct would just complete a forward declaration).
      "using SLOT = int; using CLASS_LISTS = int; using VZ_RESULT = int;\n"
      "using reader_lock = int; using journal_file = int; using group_journal = int;\n"
      "using RNODE = int;\n"
      "int main() {\n"
      "  CHUNKS a; CHUNK_HOST b; CHUNK_SCAN c; DPAGES d; DPAGE_INDEX e; DPAGE_ERRORS f; JOURNAL g;\n"
      "  BTREE_WALK h; BTREE_KEY_ORDER i; INFO j;\n"
      "  SLOT k = 0; CLASS_LISTS l = 0; VZ_RESULT m = 0; reader_lock n = 0; journal_file o = 0;\n"
      "  group_journal p = 0;\n"
      "  (void)a; (void)b; (void)c; (void)d; (void)e; (void)f; (void)g; (void)h; (void)i; (void)j;\n"
      "  (void)k; (void)l; (void)m; (void)n; (void)o; (void)p;\n"
      "  RNODE q = 0; (void)q;\n"
      "  return base_fmt::kPageSize == 78 ? 0 : 1;\n}\n";
  RunResult built = consumer("sys", app_project(), app, true);
  ASSERT_EQ(built.exit_code, 0) << built.out;
  EXPECT_EQ(run("'" + dir_.path() + "/sys/b/app'").exit_code, 0);
}

// The installed libraries have no test machinery: no fault counters, no
// power-loss recorder (those are in the test library only).
TEST_F(InstalledPrefix, TheInstalledLibrariesHaveNoTestMachinery) {
  for (const char* library : {"libvzdb.a", "libvzdb.so.2.0.3"}) {
    SCOPED_TRACE(library);
    RunResult symbols = run("nm -C --defined-only '" + prefix_ + "/lib/" + library + "' 2>&1");
    ASSERT_EQ(symbols.exit_code, 0) << symbols.out;
    EXPECT_NE(symbols.out.find("vzos::fopen"), std::string::npos);
    for (const char* test_symbol : {"vzos::faults", "vzos::reset_faults", "FAULTS", "simulate_power_loss",
                                    "record_crash_images", "stop_crash_images", "CRASH_FILE", "POWER_LOSS",
                                    "lose_power", "crash_image"})
      EXPECT_EQ(symbols.out.find(test_symbol), std::string::npos) << test_symbol;
  }
}

// Every manual page is installed and renders without a warning of man or
// groff (an unknown macro, a line that cannot be set, a broken escape).
TEST_F(InstalledPrefix, ManualPagesAreInstalledAndRenderWithoutWarnings) {
  for (const char* page : {"man1/vzinfo.1", "man1/vzdir.1", "man1/vzdbgen.1", "man1/vzmalloc.1",
                           "man1/vzcheck.1", "man1/vzdump.1", "man1/vzload.1", "man1/vzcopy.1",
                           "man3/vzdb.3"}) {
    SCOPED_TRACE(page);
    const std::string file = prefix_ + "/share/man/" + page;
    RunResult warnings = run("MANWIDTH=80 man --warnings -l '" + file + "' 2>&1 >/dev/null");
    EXPECT_EQ(warnings.exit_code, 0);
    EXPECT_EQ(warnings.out, "");
    RunResult text = run("MANWIDTH=80 man -l '" + file + "' 2>/dev/null");
    EXPECT_NE(text.out.find("NAME"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("SEE ALSO"), std::string::npos) << text.out;
  }
}

}  // namespace
