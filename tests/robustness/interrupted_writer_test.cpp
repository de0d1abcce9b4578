// A writer killed with SIGKILL at random moments. The writer (a forked
// child) makes one B-tree and one record file after the other: define,
// open, fill, close both, then a marker file that says both are closed.
// After each kill:
//  - every file pair with a marker is intact: every key with its value and
//    every record, and no lock file;
//  - a pair the kill caught open has its lock files, which keep a second
//    writer out with 7070 until remove_lock_file(name) clears them; the
//    files then open or are refused with an error number, never a crash;
//  - vzinfo and vzdir read whatever is there without crashing.
// There is no journal: a file open for writing at the kill may have lost
// what was written since it was opened. The test asks nothing more of it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "testutil.h"
#include "vzbase.h"
#include "vzbtree.h"
#include "vzmess.h"
#include "vzos.h"
#include "vztbase.h"

namespace {

constexpr int kKeys = 300;      // keys per B-tree, records per record file
constexpr int kRecordSize = 40;  // room for the text of any two ints
constexpr int kBufferKb = 8;    // small: pages leave the buffer while filling
constexpr int kRuns = 20;

std::string name(int i, const char* ext) { return "w" + std::to_string(i) + "." + ext; }

S32 key_of(int i, int j) { return i * 100000 + j * 7; }

void record_of(int i, int j, char* rec) {
  std::memset(rec, 0, kRecordSize);
  std::snprintf(rec, kRecordSize, "file %d record %d", i, j);
}

// The child: pairs of files, one after the other, until it is killed.
[[noreturn]] void writer() {
  vzmess_print(0);
  for (int i = 0;; ++i) {
    std::string idx = name(i, "idx"), dat = name(i, "dat");
    BTREEl t;
    TBASE r;
    if (!t.define(idx.c_str(), 4, 4) || !t.open(idx.c_str(), kBufferKb)) _exit(3);
    if (!r.define(dat.c_str(), kRecordSize) || !r.open(dat.c_str(), kBufferKb)) _exit(3);
    char rec[kRecordSize];
    for (int j = 0; j < kKeys; ++j) {
      S32 k = key_of(i, j), v = j;
      t.insert(&k, &v);
      record_of(i, j, rec);
      r.append_rec(rec);
    }
    t.close();
    r.close();
    FILE* m = std::fopen(name(i, "ok").c_str(), "w");
    if (!m) _exit(3);
    std::fclose(m);
  }
}

void expect_intact(int i) {
  SCOPED_TRACE("closed pair " + std::to_string(i));
  std::string idx = name(i, "idx"), dat = name(i, "dat");
  EXPECT_FALSE(BASE::lock_file_exist(idx.c_str()));
  EXPECT_FALSE(BASE::lock_file_exist(dat.c_str()));
  BTREEl t;
  t.read_only(TRUE);
  ASSERT_EQ(t.open(idx.c_str(), 32), 1);
  EXPECT_EQ(t.numkeys(), kKeys);
  int missing = 0;
  for (int j = 0; j < kKeys; ++j) {
    S32 k = key_of(i, j), v = -1;
    if (!t.find(&k, &v) || v != j) ++missing;
  }
  EXPECT_EQ(missing, 0);
  t.close();
  TBASE r;
  r.read_only(TRUE);
  ASSERT_EQ(r.open(dat.c_str(), 32), 1);
  ASSERT_EQ(r.numrec(), kKeys);
  int differ = 0;
  char want[kRecordSize];
  for (int j = 0; j < kKeys; ++j) {
    record_of(i, j, want);
    const char* got = r.locate_rec(j + 1);
    if (!got || std::memcmp(got, want, kRecordSize) != 0 || r.is_delet(j + 1)) ++differ;
  }
  EXPECT_EQ(differ, 0);
  r.close();
}

// vzinfo on a file: shown (0), refused by its class (1, after the class's
// message) or not a database (2), never a crash.
void expect_programs_read(const std::string& file) {
  vztest::RunResult info = vztest::run_tool("vzinfo", "'" + file + "' 2>&1");
  EXPECT_TRUE(info.exit_code >= 0 && info.exit_code <= 2) << file << ": " << info.out;
}

// A file the kill caught open for writing: its lock file keeps a second
// writer out until it is removed by name; then it opens or is refused.
template <class T>
void expect_recoverable(const std::string& file) {
  SCOPED_TRACE("interrupted " + file);
  if (BASE::lock_file_exist(file.c_str())) {
    T second;
    EXPECT_EQ(second.open(file.c_str(), 32), 0);
    EXPECT_EQ(second.error_nr(), 7070);
    EXPECT_TRUE(BASE::lock_file_exist(file.c_str())) << "a refused writer removed the lock";
    EXPECT_EQ(BASE::remove_lock_file(file.c_str()), TRUE);
    EXPECT_FALSE(BASE::lock_file_exist(file.c_str()));
  }
  {
    T reader;
    reader.read_only(TRUE);
    if (!reader.open(file.c_str(), 32)) {
      EXPECT_NE(reader.error_nr(), 0);
    }
    reader.close();
  }
  expect_programs_read(file);
  {
    T again;
    if (again.open(file.c_str(), 32)) {
      again.close();
    } else {
      EXPECT_NE(again.error_nr(), 0);
    }
    EXPECT_FALSE(BASE::lock_file_exist(file.c_str()));
  }
}

class InterruptedWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    vzmess_print(0);
  }
  void TearDown() override {
    vzmess_print(1);
  }
};

TEST_F(InterruptedWriter, ClosedFilesStayIntactAndLockFilesKeepWritersOutUntilRemoved) {
  std::mt19937 rng(20240611);
  int caught_open = 0, pairs_done = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    vztest::ScratchDir dir;
    std::fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) writer();
    std::uniform_int_distribution<int> delay_us(0, 150000);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

    int i = 0;
    for (; vzos::exists(name(i, "ok").c_str()); ++i) expect_intact(i);
    pairs_done += i;
    // The pair in progress, if the kill came after it was defined.
    std::string idx = name(i, "idx"), dat = name(i, "dat");
    if (BASE::lock_file_exist(idx.c_str()) || BASE::lock_file_exist(dat.c_str())) ++caught_open;
    if (vzos::exists(idx.c_str())) expect_recoverable<BTREEl>(idx);
    if (vzos::exists(dat.c_str())) expect_recoverable<TBASE>(dat);
    vztest::RunResult list = vztest::run_tool("vzdir", "-a 2>&1");
    EXPECT_EQ(list.exit_code, 0) << list.out;
    if (i > 0) expect_programs_read(name(i - 1, "idx"));
  }
  // The random moments must have caught the writer with files open, and
  // after it had closed some.
  EXPECT_GT(caught_open, 0);
  EXPECT_GT(pairs_done, 0);
}

}  // namespace
