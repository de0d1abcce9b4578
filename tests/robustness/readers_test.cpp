// Readers beside a writer, for every store class: a writer process commits
// random changes in a loop and logs a digest of every committed state (as
// a read-only open in its own process shows it right after the commit);
// reader processes open the files read-only, read everything and close,
// over and over. Every reader must see one logged state, one committed
// no earlier than the last commit before its open; no open may fail and
// no message may be shown. Also: a reader open across 100 commits reads the
// state of its open at its end while the writer never waits for it, and a
// read-only open of a writer killed with SIGKILL reads the last commit
// without changing a byte.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <cctype>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "every_store.h"
#include "testutil.h"
#include "vzdump.h"
#include "vzjournal.h"
#include "vzmess.h"
#include "vzos.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::JOURNAL;

namespace {

constexpr const char* kLog = "commits.log";
constexpr const char* kStop = "stop";
constexpr int kReaders = 4;

// Reader opens per class: 2,000 (VZ_READER_OPENS sets another count).
int opens_per_class() {
  const char* v = std::getenv("VZ_READER_OPENS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 2000;
}

int g_messages = 0;
void count_message(const char*) { ++g_messages; }

// The digest of what one read-only open of the store shows: its dump, or
// for the generated class every record and its index check. False when
// the open failed.
bool digest_of(const Store& s, std::string* out) {
  if (s.type_code == 0) {
    CrashDb db;
    db.read_only(TRUE);
    if (!db.open(kBufferKb * 3)) return false;
    *out = hex(generated_text(db));
    db.close();
    return true;
  }
  std::string why;
  *out = dump_digest(s.files[0], &why);
  if (out->empty()) std::fprintf(stderr, "a reader's open failed: %s\n", why.c_str());
  return !out->empty();
}

std::vector<std::string> log_lines() { return lines_of(kLog); }

void append_log(const std::string& line) {
  FILE* f = std::fopen(kLog, "a");
  if (!f) _exit(3);
  std::fputs((line + "\n").c_str(), f);
  std::fclose(f);
}

// The writer: opens, logs the state of its open, then commits 1-8 random
// changes at a time and logs each committed state until told to stop (or
// after max commits). Exit code 0, or the step that failed.
[[noreturn]] void writer(const Store& s, unsigned seed, int max_commits) {
  vzmess_set_hook(count_message);
  std::mt19937 rng(seed);
  std::unique_ptr<Writer> w = s.open();
  if (!w) _exit(3);
  std::string d;
  if (!digest_of(s, &d)) _exit(4);
  append_log(d);
  for (int tr = 1; tr <= max_commits && !vzos::exists(kStop); ++tr) {
    int ops = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < ops; ++i) w->change(rng, tr);
    if (!w->flush()) _exit(5);
    if (!digest_of(s, &d)) _exit(6);
    append_log(d);
  }
  w->close();
  _exit(g_messages ? 7 : 0);
}

template <class F>
pid_t spawn(F f) {
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t kid = fork();
  if (kid == 0) f();
  return kid;
}

int exit_code(pid_t kid) {
  int status = 0;
  if (waitpid(kid, &status, 0) != kid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// What stands in the working directory: every name and its bytes.
std::map<std::string, std::vector<unsigned char>> directory() {
  std::map<std::string, std::vector<unsigned char>> all;
  std::vector<std::string> names;
  vzos::list_names_of("./x", "", names);
  for (const std::string& n : names)
    if (n != "." && n != "..") all[n] = vztest::read_file(n);
  return all;
}

class Readers : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { vzmess_print(0); }
  vztest::ScratchDir dir;
};

// Every store class: a class left out of stores() is missing here too.
TEST(ReadersTable, CoversEveryStoreClass) {
  std::vector<Store> all = stores();
  std::set<int> codes;
  for (const Store& s : all) codes.insert(s.type_code);
  for (int code : std::initializer_list<int>{VZ_TYPE_TBASE, VZ_TYPE_VRAM, VZ_TYPE_VBASE, VZ_TYPE_VBAXE, VZ_TYPE_AVLD, VZ_TYPE_DLAY,
                   VZ_TYPE_IBASE, VZ_TYPE_OLAY, 0})
    EXPECT_TRUE(codes.count(code)) << code;
  EXPECT_EQ(all.size(), 23u) << "TBASE, 7 B-tree key types with and without duplicates, VRAM, VBASE, "
                                "VBAXE, AVLd, DLAY, IBASE, OLAY and a generated class";
}

TEST_P(Readers, EveryReaderOpenSeesOneCommittedStateBesideACommittingWriter) {
  const Store s = stores()[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(s.what);
  s.define();
  pid_t w = spawn([&] { writer(s, 1234u + static_cast<unsigned>(GetParam()), 1 << 30); });
  // The writer's first line: the state its readers may see first.
  for (int i = 0; i < 20000 && log_lines().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int each = (opens_per_class() + kReaders - 1) / kReaders;
  std::vector<pid_t> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.push_back(spawn([&, r] {
      vzmess_set_hook(count_message);
      std::string out;
      // At least its share of the opens, and on while the writer has made
      // fewer than 10 commits (a slow machine).
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (int i = 0; i < each || (log_lines().size() < 11 && std::chrono::steady_clock::now() < until); ++i) {
        size_t before = log_lines().size();
        std::string d;
        out += std::to_string(before) + " " + (digest_of(s, &d) ? d : std::string("failed")) + "\n";
      }
      out += "messages " + std::to_string(g_messages) + "\n";
      vztest::write_text("reader" + std::to_string(r), out);
      _exit(0);
    }));
  }
  for (pid_t r : readers) EXPECT_EQ(exit_code(r), 0);
  vztest::write_text(kStop, "");
  EXPECT_EQ(exit_code(w), 0) << "the writer failed or showed a message";
  const std::vector<std::string> log = log_lines();
  int opens = 0, failed = 0, mixed = 0, messages = 0;
  for (int r = 0; r < kReaders; ++r) {
    std::istringstream in(vztest::read_text("reader" + std::to_string(r)));
    for (std::string word, d; in >> word >> d;) {
      if (word == "messages") {
        messages += std::atoi(d.c_str());
        continue;
      }
      ++opens;
      if (d == "failed") {
        ++failed;
        continue;
      }
      // Committed no earlier than the last commit before the open.
      size_t first = static_cast<size_t>(std::atoi(word.c_str()));
      first = first > 0 ? first - 1 : 0;
      bool seen = false;
      for (size_t i = first; i < log.size() && !seen; ++i) seen = log[i] == d;
      if (!seen) {
        ++mixed;
        bool earlier = false;
        for (size_t i = 0; i < log.size() && !earlier; ++i) earlier = log[i] == d;
        if (std::getenv("VZ_READERS_DEBUG"))
          std::fprintf(stderr, "unseen %s after %zu, earlier %d\n", d.c_str(), first, earlier ? 1 : 0);
      }
    }
  }
  EXPECT_GE(opens, opens_per_class());
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(mixed, 0) << "reader opens that saw no committed state (of " << log.size() << " commits)";
  EXPECT_EQ(messages, 0) << "messages shown to readers";
  EXPECT_GT(log.size(), 10u) << "the writer committed while the readers read";
  // The last reader gone, the writer's close left no journal behind.
  for (const std::string& f : s.files) {
    EXPECT_FALSE(vzos::exists(JOURNAL::name_of(f.c_str()).c_str())) << f;
    EXPECT_TRUE(JOURNAL::numbered_of(JOURNAL::name_of(f.c_str())).empty()) << f;
  }
}

std::string store_name(const ::testing::TestParamInfo<int>& i) {
  std::string n = stores()[static_cast<size_t>(i.param)].what;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(EveryStore, Readers, ::testing::Range(0, static_cast<int>(stores().size())),
                         store_name);

// The record file and the generated class (a data file and two indexes
// committed as one) with a reader that stays open.
class LongReader : public ::testing::Test {
 protected:
  void SetUp() override { vzmess_print(0); }
  vztest::ScratchDir dir;
};

const Store& store_called(const std::vector<Store>& all, int type_code) {
  for (const Store& s : all)
    if (s.type_code == type_code) return s;
  return all.front();
}

TEST_F(LongReader, AReaderOpenAcross100CommitsReadsTheStateOfItsOpenAndTheWriterNeverWaits) {
  const std::vector<Store> all = stores();
  for (int code : std::initializer_list<int>{VZ_TYPE_TBASE, 0}) {
    const Store& s = store_called(all, code);
    SCOPED_TRACE(s.what);
    std::remove(kLog);
    std::remove(kStop);
    s.define();
    {
      std::unique_ptr<Writer> first = s.open();
      ASSERT_TRUE(first);
      std::mt19937 rng(7);
      for (int i = 0; i < 100; ++i) first->change(rng, 0);
      first->close();
    }
    std::string at_open;
    ASSERT_TRUE(digest_of(s, &at_open));
    // The reader opens, reads, and stays open (idle) across the commits.
    auto read_all = [&](TBASE* t, CrashDb* db) {
      if (db) return hex(generated_text(*db));
      std::string text;
      for (S32 i = 1; i <= t->numrec(); ++i) text += std::string(t->locate_rec(i), t->lengthrec());
      return hex(text);
    };
    TBASE t;
    CrashDb db;
    // The smallest buffers: the second read reads the pages again.
    if (code == 0) {
      db.read_only(TRUE);
      ASSERT_EQ(db.open(0), 1);
    } else {
      t.read_only(TRUE);
      ASSERT_EQ(t.open(s.files[0].c_str(), 0), 1);
    }
    std::string first_read = read_all(&t, code == 0 ? &db : nullptr);
    pid_t w = spawn([&] {
      alarm(120);  // a writer that waited for the idle reader would end here
      writer(s, 99, 100);
    });
    EXPECT_EQ(exit_code(w), 0) << "the writer waited for the reader, failed, or showed a message";
    EXPECT_EQ(log_lines().size(), 101u);
    EXPECT_NE(log_lines().back(), log_lines().front()) << "the commits changed the content";
    std::string last_read = read_all(&t, code == 0 ? &db : nullptr);
    EXPECT_EQ(first_read, last_read) << "the open reader saw a later commit";
    if (code == 0) db.close();
    else t.close();
    // What a new open sees is the writer's last commit; the journals the
    // reader kept go with the next writer.
    std::string now;
    ASSERT_TRUE(digest_of(s, &now));
    EXPECT_EQ(now, log_lines().back());
  }
}

// ---- a killed writer's file -------------------------------------------------------

TEST_F(LongReader, AReadOnlyOpenOfAKilledWritersFilesReadsTheLastCommitAndChangesNothing) {
  const std::vector<Store> all = stores();
  std::mt19937 rng(5);
  int unlogged = 0, kills = 0;
  for (int code : std::initializer_list<int>{VZ_TYPE_TBASE, VZ_TYPE_VBAXE, VZ_TYPE_OLAY, 0}) {
    const Store& s = store_called(all, code);
    SCOPED_TRACE(s.what);
    for (int run = 0; run < 8; ++run) {
      std::remove(kLog);
      std::remove(kStop);
      for (const std::string& f : s.files) BASE::remove_lock_file(f.c_str());
      if (run == 0) s.define();
      pid_t w = spawn([&] { writer(s, rng(), 1 << 30); });
      for (int i = 0; i < 20000 && log_lines().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
      kill(w, SIGKILL);
      EXPECT_EQ(exit_code(w), 100 + SIGKILL);
      ++kills;
      auto before = directory();
      std::string seen;
      ASSERT_TRUE(digest_of(s, &seen));
      EXPECT_TRUE(directory() == before) << "a read-only open changed a file";
      // The state the recovery leaves is the one the reader read: the
      // last logged commit, or one whose log line the kill cut off.
      std::string recovered;
      for (const std::string& f : s.files) BASE::remove_lock_file(f.c_str());
      s.open()->close();
      ASSERT_TRUE(digest_of(s, &recovered));
      EXPECT_EQ(seen, recovered);
      if (seen != log_lines().back()) ++unlogged;
    }
  }
  EXPECT_LT(unlogged, kills) << "most kills fall between commits";
}

}  // namespace
