// Two processes open the same file for writing at the same moment: exactly
// one wins, every time; the other is refused with 7070 (the lock file
// exists) and leaves the winner's lock file alone. Both children are
// released together from a pipe, report their result, and the winner keeps
// the file open until the parent has both results, so the two attempts
// always overlap.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "testutil.h"
#include "vzbase.h"
#include "vzbtree.h"
#include "vzmess.h"
#include "vzos.h"
#include "vztbase.h"

namespace {

constexpr int kTries = 150;

// What a child reports: 'W' it won, 'L' refused with the lock file's 7070,
// 'E' refused otherwise.
template <class T>
[[noreturn]] void contender(const char* file, int go, int report, int release) {
  char c;
  if (read(go, &c, 1) != 1) _exit(2);
  T obj;
  int won = obj.open(file, 8);
  int err = won ? 0 : obj.error_nr();
  char result = won ? 'W' : (err == 7070 ? 'L' : 'E');
  if (write(report, &result, 1) != 1) _exit(2);
  if (won) {
    if (read(release, &c, 1) != 1) _exit(2);
    obj.close();
  }
  _exit(0);
}

template <class T>
void race(const char* file, int round) {
  SCOPED_TRACE("round " + std::to_string(round));
  int go[2], report[2], release[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(release), 0);
  std::fflush(stdout);
  pid_t kids[2];
  for (pid_t& k : kids) {
    k = fork();
    ASSERT_GE(k, 0);
    if (k == 0) contender<T>(file, go[0], report[1], release[0]);
  }
  ASSERT_EQ(write(go[1], "xx", 2), 2);
  char results[2];
  ASSERT_EQ(read(report[0], &results[0], 1), 1);
  ASSERT_EQ(read(report[0], &results[1], 1), 1);
  ASSERT_EQ(write(release[1], "xx", 2), 2);
  for (pid_t k : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(k, &status, 0), k);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int fd : {go[0], go[1], report[0], report[1], release[0], release[1]}) close(fd);
  int winners = (results[0] == 'W') + (results[1] == 'W');
  int locked_out = (results[0] == 'L') + (results[1] == 'L');
  EXPECT_EQ(winners, 1) << results[0] << results[1];
  EXPECT_EQ(locked_out, 1) << results[0] << results[1];
  EXPECT_FALSE(BASE::lock_file_exist(file)) << "the winner's close leaves no lock file";
}

class TwoWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    vzmess_print(0);
  }
  void TearDown() override {
    vzmess_print(1);
  }
  vztest::ScratchDir dir;
};

TEST_F(TwoWriters, ExactlyOneOfTwoSimultaneousWritersOpensARecordFile) {
  {
    TBASE t;
    ASSERT_EQ(t.define("race.dat", 20), 1);
  }
  for (int round = 0; round < kTries && !HasFailure(); ++round) race<TBASE>("race.dat", round);
}

TEST_F(TwoWriters, ExactlyOneOfTwoSimultaneousWritersOpensABTree) {
  {
    BTREEa t;
    ASSERT_EQ(t.define("race.idx", 10, 4), 1);
  }
  for (int round = 0; round < kTries && !HasFailure(); ++round) race<BTREEa>("race.idx", round);
}

}  // namespace
