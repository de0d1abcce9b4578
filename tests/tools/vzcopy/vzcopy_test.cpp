// vzcopy and vz_copy: a copy of a file a writer keeps committing is one
// committed state (all files of a store at the same one), checks clean and
// opens with its class; refusals leave everything as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "every_store.h"
#include "testutil.h"
#include "vzcheck.h"
#include "vzcopy.h"
#include "vzjournal.h"
#include "vzmess.h"
#include "vzos.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::JOURNAL;

namespace {

using vztest::run_tool;

constexpr const char* kLog = "commits.log";
constexpr const char* kStop = "stop";
constexpr int kCopies = 200;

// The digest of the store whose files are in the working directory.
std::string digest_here(const Store& s) {
  if (s.type_code != 0) return dump_digest(s.files[0]);
  CrashDb db;
  db.read_only(TRUE);
  if (!db.open(6)) return std::string();
  std::string d = hex(generated_text(db));
  db.close();
  return d;
}

std::vector<std::string> log_lines() { return lines_of(kLog); }

// A writer that commits random changes and logs each committed state until
// the stop file appears.
pid_t start_writer(const Store& s) {
  std::fflush(stdout);
  pid_t kid = fork();
  if (kid != 0) return kid;
  std::mt19937 rng(11);
  std::unique_ptr<Writer> w = s.open();
  if (!w) _exit(3);
  for (int tr = 1; !vzos::exists(kStop); ++tr) {
    std::string d = digest_here(s);
    FILE* f = std::fopen(kLog, "a");
    if (!f || d.empty()) _exit(4);
    std::fprintf(f, "%s\n", d.c_str());
    std::fclose(f);
    int ops = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < ops; ++i) w->change(rng, tr);
    if (!w->flush()) _exit(5);
  }
  w->close();
  _exit(0);
}

class Vzcopy : public ::testing::Test {
 protected:
  void SetUp() override { vzmess_print(0); }
  vztest::ScratchDir dir;
};

TEST_F(Vzcopy, RefusalsLeaveEverythingAsItWas) {
  const std::vector<Store> all = stores();
  const Store& tb = all.front();  // TBASE
  tb.define();
  vztest::write_text("taken", "keep me");
  struct Case {
    const char* what;
    std::vector<std::string> sources, targets;
    int number;
  };
  const Case cases[] = {
      {"a target that exists", {tb.files[0]}, {"taken"}, vzerr::kCopyExists},
      {"a missing source", {"missing.dat"}, {"new.dat"}, vzerr::kCopySource},
      {"a source that is no database file", {"taken"}, {"new.dat"}, vzerr::kCopySource},
      {"targets that do not pair with the sources", {tb.files[0]}, {}, vzerr::kCopyArgs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VZ_COPY_ERROR err;
    EXPECT_EQ(vz_copy(c.sources, c.targets, &err), 0);
    EXPECT_EQ(err.number, c.number) << err.text;
    EXPECT_FALSE(err.text.empty());
    EXPECT_FALSE(vzos::exists("new.dat"));
    EXPECT_EQ(vztest::read_text("taken"), "keep me");
  }
  vztest::RunResult r = run_tool("vzcopy", tb.files[0] + " taken 2>&1");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.out.find("exists already"), std::string::npos) << r.out;
}

// 200 copies each of a VBAXE pair and of a generated class (a record file
// and two indexes) made by the program while the writer commits: every
// copy is one logged commit, its files check clean, and no journal comes
// with it.
TEST_F(Vzcopy, CopiesOfFilesAWriterKeepsCommittingAreEachOneCommittedStateAndCheckClean) {
  const std::vector<Store> all = stores();
  for (int code : std::initializer_list<int>{VZ_TYPE_VBAXE, 0}) {
    const Store* s = nullptr;
    for (const Store& t : all)
      if (t.type_code == code) s = &t;
    ASSERT_TRUE(s);
    SCOPED_TRACE(s->what);
    std::remove(kLog);
    std::remove(kStop);
    s->define();
    pid_t w = start_writer(*s);
    for (int i = 0; i < 20000 && log_lines().size() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string names;
    for (const std::string& f : s->files) names += f + " ";
    std::vector<std::string> copies;
    for (int i = 0; i < kCopies; ++i) {
      std::string to = "copy" + std::to_string(code) + "." + std::to_string(i);
      ASSERT_EQ(::mkdir(to.c_str(), 0755), 0);
      vztest::RunResult r = run_tool("vzcopy", names + to);
      ASSERT_EQ(r.exit_code, 0) << r.out;
      copies.push_back(to);
    }
    vztest::write_text(kStop, "");
    int status = 0;
    ASSERT_EQ(waitpid(w, &status, 0), w);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<std::string> log = log_lines();
    EXPECT_GT(log.size(), 10u) << "the writer committed while the copies were made";
    std::string home;
    ASSERT_TRUE(vzos::getcwd(home));
    int unseen = 0, unclean = 0;
    for (const std::string& c : copies) {
      ASSERT_EQ(vzos::chdir(c.c_str()), 0);
      std::string d = digest_here(*s);
      bool seen = false;
      for (const std::string& l : log) seen = seen || l == d;
      if (!seen) ++unseen;
      for (const std::string& f : s->files) {
        VZ_FINDINGS found;
        if (vz_check_file(f.c_str(), found) != VZ_CHECK_CLEAN) ++unclean;
        EXPECT_FALSE(vzos::exists(JOURNAL::name_of(f.c_str()).c_str()));
      }
      ASSERT_EQ(vzos::chdir(home.c_str()), 0);
    }
    EXPECT_EQ(unseen, 0) << "copies that are no committed state";
    EXPECT_EQ(unclean, 0) << "copied files that do not check clean";
  }
}

}  // namespace
