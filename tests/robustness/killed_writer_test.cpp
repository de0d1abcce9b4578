// A B-tree writer that dies in a later writing session keeps everything it
// committed before: the writer fills a tree and closes it, opens it again
// and runs transactions of inserts and deletions, each ended by flush, until
// it is killed with SIGKILL at a random moment or its writes start failing
// (a full disk: the library ends the program with exit code 12, removing
// its lock file on the way, or a commit fails and the writer closes, which
// writes nothing, and ends with that code). After removing a killed
// writer's lock file, the next writable open rolls back
// what was not committed: the tree holds exactly the keys and values of the
// last commit the writer reported (or of the one after it, when the kill
// came between a commit and its report), and its structure checks clean.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "../lib/btree_checker.h"
#include "testutil.h"
#include "vzbase.h"
#include "vzbtree.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzos_faults.h"

namespace {

constexpr const char* kFile = "k.idx";
constexpr const char* kReport = "k.commits";
constexpr int kFirstKeys = 300;
constexpr int kOpsPerCommit = 40;
constexpr int kKeyRange = 1500;
constexpr int kRuns = 16;

using Model = std::map<S32, S32>;

// The writer's operations, replayed by the parent to know each commit.
struct Workload {
  explicit Workload(unsigned seed) : rng(seed) {}
  void first(Model& m) {
    for (S32 i = 0; i < kFirstKeys; ++i) m[i * 5] = i;
  }
  // One transaction's changes, applied to the model and, when given, to the tree.
  void transaction(Model& m, BTREEl* t) {
    for (int i = 0; i < kOpsPerCommit; ++i) {
      S32 key = static_cast<S32>(rng() % kKeyRange);
      S32 value = static_cast<S32>(rng() % 100000);
      if (rng() % 3 == 0) {
        m.erase(key);
        if (t) t->delet(&key, nullptr);
      } else {
        m[key] = value;
        if (t) t->insert(&key, &value);
      }
    }
  }
  std::mt19937 rng;
};

void report(int commits) {
  vztest::write_text(std::string(kReport) + ".tmp", std::to_string(commits));
  if (std::rename((std::string(kReport) + ".tmp").c_str(), kReport) != 0) _exit(3);
}

[[noreturn]] void writer(unsigned seed, long writes_allowed) {
  vzmess_print(0);
  Workload w(seed);
  Model m;
  w.first(m);
  {
    BTREEl t;
    if (!t.open(kFile, 4)) _exit(3);
    for (const auto& kv : m) t.insert(&kv.first, &kv.second);
    t.close();
  }
  report(0);
  BTREEl t;
  if (!t.open(kFile, 4)) _exit(3);
  if (writes_allowed >= 0) vzos::faults().writes_left = writes_allowed;
  for (int c = 1;; ++c) {
    w.transaction(m, &t);
    // A refused commit (a write failed) leaves the file failed: it takes no
    // more writes (its close writes nothing), and the writer ends as the
    // library's fatal end would.
    if (t.flush()) report(c);
    else if (t.commit_failed()) {
      t.close();
      _exit(12);
    }
  }
}

int key_compare(const unsigned char* a, const unsigned char* b) {
  S32 x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return x < y ? -1 : x > y;
}

Model tree_contents() {
  Model got;
  BTREEl t;
  t.read_only(TRUE);
  if (!t.open(kFile, 32)) return got;
  for (S32 k = 0; k < kKeyRange; ++k) {
    S32 v;
    if (t.find(&k, &v)) got[k] = v;
  }
  return got;
}

class KilledWriter : public ::testing::Test {
 protected:
  void SetUp() override { vzmess_print(0); }
  vztest::ScratchDir dir;
};

TEST_F(KilledWriter, AReopenedTreeKeepsItsLastCommitThroughAKillOrAFullDisk) {
  std::mt19937 timing(2024);
  for (int run = 0; run < kRuns && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::remove(kFile);
    std::remove(kReport);
    BASE::remove_lock_file(kFile);
    {
      BTREEl t;
      ASSERT_EQ(t.define(kFile, 4, 4), 1);
    }
    const unsigned seed = 1000u + static_cast<unsigned>(run);
    const bool full_disk = run % 2 == 1;
    std::fflush(stdout);
    pid_t kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) writer(seed, full_disk ? static_cast<long>(timing() % 400) : -1);
    int status = 0;
    if (!full_disk) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30 + timing() % 300));
      kill(kid, SIGKILL);
    }
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    if (full_disk) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 12);
    }
    std::string reported = vztest::read_text(kReport);
    if (reported.empty()) continue;  // died before its first close
    const int commits = std::stoi(reported);

    // A fatal end leaves no lock file; a killed writer's stale one goes out
    // of the way by hand. The writable open rolls back.
    if (full_disk)
      EXPECT_FALSE(BASE::lock_file_exist(kFile));
    else
      ASSERT_TRUE(BASE::remove_lock_file(kFile));
    {
      BTREEl t;
      ASSERT_EQ(t.open(kFile, 8), 1);
      t.close();
    }
    Model got = tree_contents();
    Workload w(seed);
    Model expect;
    w.first(expect);
    for (int c = 0; c < commits; ++c) w.transaction(expect, nullptr);
    if (got != expect) {
      w.transaction(expect, nullptr);  // killed after a commit, before its report
      EXPECT_TRUE(got == expect) << "keys " << got.size() << ", commits reported " << commits;
    }
    btcheck::Result r = btcheck::check_file(kFile, key_compare);
    for (const std::string& p : r.problems) ADD_FAILURE() << p;
  }
}

}  // namespace
