// Committed data survives a power loss. A forked writer runs a random
// workload of transactions (each ended by flush, then a close; a VBASE
// commits by closing) on one store with its journal on; the platform layer's power-loss seam cuts the
// power at a random write or sync: every file keeps what it held at its
// last sync plus a random subset of the later writes, whole or torn. After
// each cut the next writable open rolls the journal back, and the file must
// equal, byte for byte, the copy the writer took right after its last
// completed commit; its structure must check clean.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../lib/btree_checker.h"
#include "testutil.h"
#include "vzbase.h"
#include "vzbtree.h"
#include "vzcheck.h"
#include "vzjournal.h"
#include "vzmess.h"
#include "vzos.h"
#include "vztbase.h"
#include "vzvbase.h"
#include "vzvram.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr const char* kFile = "crash.db";
constexpr const char* kCopy = "crash.committed";
constexpr int kRecordSize = 24;
constexpr int kBufferKb = 2;  // two slots: pages leave the buffer mid-transaction

// The copy of the committed file, taken outside the platform layer so that
// the power loss never touches it; renamed into place whole.
void take_copy() {
  Bytes now = vztest::read_file(kFile);
  vztest::write_file(std::string(kCopy) + ".tmp", now);
  if (std::rename((std::string(kCopy) + ".tmp").c_str(), kCopy) != 0) _exit(3);
}

// One store under test: how to make its file, a random workload, and how
// to check a recovered file's structure (besides vzcheck's check).
struct Store {
  const char* what;
  std::function<bool()> define;
  // Opens, runs transactions of random changes from rng, commits each and
  // takes the copy, closes; exits the child on a failure.
  std::function<void(std::mt19937&)> work;
  std::function<std::vector<std::string>()> check;  // problems of the file
  // Opens the file for writing (which rolls back), runs then, and closes
  // it again: the open's result.
  std::function<int(const std::function<void()>&)> while_open;
};

template <class STORE>
int open_then_close(const std::function<void()>& then) {
  STORE t;
  if (!t.open(kFile, 8)) return 0;
  then();
  t.close();
  return 1;
}

template <class TREE>
void tree_work(std::mt19937& rng, bool text_keys) {
  TREE t;
  if (!t.open(kFile, kBufferKb)) _exit(4);
  int transactions = 2 + static_cast<int>(rng() % 4);
  for (int tr = 0; tr < transactions; ++tr) {
    int ops = 5 + static_cast<int>(rng() % 60);
    for (int i = 0; i < ops; ++i) {
      char key[16] = {};
      S32 n = static_cast<S32>(rng() % 400);
      if (text_keys) std::snprintf(key, sizeof key, "k%05d", static_cast<int>(n));
      else std::memcpy(key, &n, sizeof n);
      S32 value = static_cast<S32>(rng());
      if (rng() % 4 == 0) t.delet(key, nullptr);
      else t.insert(key, &value);
    }
    if (!t.flush()) _exit(5);
    take_copy();
  }
  // A close after the last flush: a store whose close flushes first has
  // nothing left to commit there, so its one commit is the close's own.
  t.close();
  take_copy();
}

void tbase_work(std::mt19937& rng) {
  TBASE t;
  if (!t.open(kFile, kBufferKb)) _exit(4);
  int transactions = 2 + static_cast<int>(rng() % 4);
  for (int tr = 0; tr < transactions; ++tr) {
    int ops = 5 + static_cast<int>(rng() % 60);
    for (int i = 0; i < ops; ++i) {
      char rec[kRecordSize] = {};
      std::snprintf(rec, sizeof rec, "r%u t%d", static_cast<unsigned>(rng()), tr);
      S32 n = t.numrec();
      if (n > 0 && rng() % 2 == 0) t.write_rec(1 + static_cast<S32>(rng() % n), rec);
      else t.append_rec(rec);
    }
    if (!t.flush()) _exit(5);
    take_copy();
  }
  // A close after the last flush: a store whose close flushes first has
  // nothing left to commit there, so its one commit is the close's own.
  t.close();
  take_copy();
}

void vram_work(std::mt19937& rng) {
  VRAM v;
  if (!v.open(kFile, kBufferKb)) _exit(4);
  std::vector<U32> live;
  int transactions = 2 + static_cast<int>(rng() % 4);
  for (int tr = 0; tr < transactions; ++tr) {
    int ops = 5 + static_cast<int>(rng() % 40);
    for (int i = 0; i < ops; ++i) {
      char data[200];
      std::memset(data, 'a' + tr, sizeof data);
      U16 size = static_cast<U16>(1 + rng() % 180);
      unsigned pick = rng() % 4;
      if (live.empty() || pick == 0) {
        if (U32 h = v.alloc_chunk(size)) {
          v.write_chunk(h, data, size);
          live.push_back(h);
        }
      } else {
        size_t at = rng() % live.size();
        if (pick == 1) {
          v.free_chunk(live[at]);
          live.erase(live.begin() + static_cast<long>(at));
        } else if (pick == 2) {
          if (U32 h = v.realloc_chunk(live[at], size)) live[at] = h;
        } else {
          v.write_chunk(live[at], data, v.chunk_size(live[at]));
        }
      }
    }
    if (!v.flush()) _exit(5);
    take_copy();
  }
  // A close after the last flush: a store whose close flushes first has
  // nothing left to commit there, so its one commit is the close's own.
  v.close();
  take_copy();
}

// VBASE commits by closing: each transaction is one writing session.
void vbase_work(std::mt19937& rng) {
  int transactions = 2 + static_cast<int>(rng() % 3);
  for (int tr = 0; tr < transactions; ++tr) {
    VBASE v;
    if (!v.open(kFile, kBufferKb)) _exit(4);
    int ops = 5 + static_cast<int>(rng() % 40);
    for (int i = 0; i < ops; ++i) {
      char rec[120];
      std::memset(rec, 'A' + tr, sizeof rec);
      U16 len = static_cast<U16>(1 + rng() % 100);
      U32 n = v.records();
      unsigned pick = rng() % 3;
      if (n == 0 || pick == 0) v.append_rec(rec, len);
      else if (pick == 1) v.write_rec(1 + rng() % n, rec, len);
      else v.delet(1 + rng() % n);
    }
    v.close();
    take_copy();
  }
}

int key_compare_long(const unsigned char* a, const unsigned char* b) {
  S32 x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return x < y ? -1 : x > y;
}

int key_compare_text(const unsigned char* a, const unsigned char* b) {
  return strcasecmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b));
}

std::vector<Store> stores() {
  return {
      {"TBASE",
       [] {
         TBASE t;
         t.set_page_size(256);
         return t.define(kFile, kRecordSize) == 1;
       },
       [](std::mt19937& rng) { tbase_work(rng); },
       [] {
         // Every record of the recovered file can be read.
         TBASE t;
         t.read_only(TRUE);
         std::vector<std::string> problems;
         if (!t.open(kFile, 8)) return std::vector<std::string>{"does not open"};
         for (S32 n = 1; n <= t.numrec(); ++n)
           if (!t.locate_rec(n)) problems.push_back("record " + std::to_string(n));
         return problems;
       },
       open_then_close<TBASE>},
      {"BTREEl",
       [] {
         BTREEl t;
         t.set_page_size(256);
         return t.define(kFile, 4, 4) == 1;
       },
       [](std::mt19937& rng) { tree_work<BTREEl>(rng, false); },
       [] { return btcheck::check_file(kFile, key_compare_long).problems; },
       open_then_close<BTREEl>},
      {"BTREEa",
       [] {
         BTREEa t;
         t.set_page_size(512);
         return t.define(kFile, 8, 4) == 1;
       },
       [](std::mt19937& rng) { tree_work<BTREEa>(rng, true); },
       [] { return btcheck::check_file(kFile, key_compare_text).problems; },
       open_then_close<BTREEa>},
      {"VRAM",
       [] {
         VRAM v;
         v.set_page_size(256);
         return v.define(kFile, 200, 4) == 1;
       },
       [](std::mt19937& rng) { vram_work(rng); },
       [] { return std::vector<std::string>(); },
       open_then_close<VRAM>},
      {"VBASE",
       [] {
         VBASE v;
         v.set_page_size(256);
         return v.define(kFile, 100) == 1;
       },
       [](std::mt19937& rng) { vbase_work(rng); },
       [] { return std::vector<std::string>(); },
       open_then_close<VBASE>},
  };
}

class PowerLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    vzmess_print(0);
    // The parent never loses power: its syncs need not wait for the disk.
    vzos::faults().skip_syncs = true;
  }
  vztest::ScratchDir dir;
};

// One cut: a fresh file, a writer that loses power at its calls-th recorded
// call, recovery, the comparison. Returns whether the power went.
bool one_cut(const Store& s, unsigned seed, long calls) {
  std::remove(kFile);
  std::remove(kCopy);
  BASE::remove_lock_file(kFile);
  EXPECT_TRUE(s.define());
  take_copy();
  std::fflush(stdout);
  pid_t kid = fork();
  if (kid == 0) {
    vzmess_print(0);
    std::mt19937 rng(seed);
    vzos::simulate_power_loss(calls, seed);
    s.work(rng);
    _exit(0);
  }
  int status = 0;
  EXPECT_EQ(waitpid(kid, &status, 0), kid);
  EXPECT_TRUE(WIFEXITED(status)) << "seed " << seed;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_TRUE(code == 0 || code == vzos::kPowerLossExit) << "seed " << seed << " exit " << code;

  // The lock file of the dead writer stays; removing it is the user's
  // step. The writable open then rolls back.
  BASE::remove_lock_file(kFile);
  int opened = s.while_open([&] {
    EXPECT_EQ(vztest::read_file(kFile), vztest::read_file(kCopy))
        << s.what << " seed " << seed << " calls " << calls;
    EXPECT_FALSE(vzos::exists(JOURNAL::name_of(kFile).c_str()));
  });
  EXPECT_EQ(opened, 1) << s.what << " seed " << seed << " calls " << calls;
  for (const std::string& problem : s.check())
    ADD_FAILURE() << s.what << " seed " << seed << " calls " << calls << ": " << problem;
  VZ_FINDINGS found;
  EXPECT_EQ(vz_check_file(kFile, found), VZ_CHECK_CLEAN)
      << s.what << " seed " << seed << " calls " << calls << ": "
      << (found.clean() ? "" : found.lines[0]);
  return code == vzos::kPowerLossExit;
}

TEST_F(PowerLoss, EveryCutEndsInTheLastCommittedStateByteForByte) {
  constexpr int kCutsPerStore = 220;
  for (const Store& s : stores()) {
    SCOPED_TRACE(s.what);
    int cuts = 0;
    for (int i = 0; i < kCutsPerStore && !HasFailure(); ++i) {
      std::mt19937 pick(static_cast<unsigned>(i) * 7919u + 1);
      // Early calls are the interesting ones; some runs reach the end.
      long calls = 1 + static_cast<long>(pick() % (i % 4 == 0 ? 2000 : 200));
      if (one_cut(s, static_cast<unsigned>(i), calls)) ++cuts;
    }
    EXPECT_GT(cuts, kCutsPerStore / 2) << "most runs must lose power";
  }
}

}  // namespace
