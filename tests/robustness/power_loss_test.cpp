// Committed data survives a power loss and a killed writer, for every
// store class.
//
// Power loss: a writer runs transactions of random changes on one store
// with its journal on, each ended by the commit under test (flush, or close
// and a new open); the platform layer's recorder takes, before every write,
// new length and sync of the writer, the image a power loss at that moment
// would leave: each file as of its last sync plus a random subset of the
// later writes, whole or torn. Each image is then put in place and
// recovered by a writable open (which rolls the journal back); every file
// must equal, byte for byte, its copy at the last commit that returned (or,
// when the image was taken inside a commit, at the commit it was making:
// all the files of a store at the same one), no journal may be left, and
// every file's structure must check clean.
//
// Killed writer: the same writer in a child process, killed with SIGKILL
// at a random moment; the same recovery and comparison.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "committed.h"
#include "every_store.h"
#include "testutil.h"
#include "vzavld.h"
#include "vzbase.h"
#include "vzbtree.h"
#include "vzcheck.h"
#include "vzdlay.h"
#include "vzendian.h"
#include "vzibase.h"
#include "vzjournal.h"
#include "vzmess.h"
#include "vzolay.h"
#include "vzos.h"
#include "vzos_faults.h"
#include "vzsystab.h"
#include "vztbase.h"
#include "vzvbase.h"
#include "vzvbaxe.h"
#include "vzvram.h"

namespace {

constexpr int kCrashes = 1000;      // recovered crashes per class and commit
constexpr int kImagesPerRun = 125;  // taken at random from each writer's

// ---- one run: a writer, its images, their recovery -----------------------------

using Copy = std::vector<std::string>;  // every member's bytes

Copy copy_of(const Store& s) {
  Copy c;
  for (const std::string& f : s.files) {
    std::vector<unsigned char> b = vztest::read_committed(f);
    c.emplace_back(b.begin(), b.end());
  }
  return c;
}

void put_bytes(const std::string& name, const std::string& bytes) {
  vztest::write_file(name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

struct Image {
  std::vector<vzos::CRASH_FILE> files;
  size_t commits;  // commits returned when it was taken
  bool in_commit;  // taken inside a commit
};

enum Commit { kByFlush, kByClose };

// Runs the writer: transactions of changes, each ended by the commit;
// committed gets the files' copy after each commit returns. in_commit is
// true while a commit runs.
void run_writer(const Store& s, Commit how, unsigned seed, bool& in_commit,
                const std::function<void(const Copy&)>& committed) {
  in_commit = false;
  std::mt19937 rng(seed);
  int transactions = 2 + static_cast<int>(rng() % 3);
  std::unique_ptr<Writer> w;
  // Each transaction changes something (a removal may find nothing).
  for (int tr = 0; tr < transactions; ++tr) {
    if (!w) w = s.open();
    ASSERT_TRUE(w) << "the writer's open";
    int changes = 3 + static_cast<int>(rng() % 10);
    for (int i = 0; i < changes; ++i) w->change(rng, tr);
    in_commit = true;
    if (how == kByFlush) {
      ASSERT_EQ(w->flush(), 1);
    } else {
      w->close();
      w.reset();
    }
    in_commit = false;
    committed(copy_of(s));
  }
  if (w) {
    // The close after the last flush commits nothing more.
    Copy last = copy_of(s);
    w->close();
    EXPECT_TRUE(copy_of(s) == last) << "a close after a flush changed the file";
  }
}

// The writer under the recorder: the copies at each commit (copy 0: before
// the writer) and the images.
void record_writer(const Store& s, Commit how, unsigned seed, std::vector<Copy>& copies,
                   std::vector<Image>& images) {
  copies.assign(1, copy_of(s));
  bool in_commit = false;
  vzos::record_crash_images(seed, [&](const std::vector<vzos::CRASH_FILE>& files) {
    images.push_back({files, copies.size() - 1, in_commit});
  });
  run_writer(s, how, seed, in_commit, [&](const Copy& c) { copies.push_back(c); });
  vzos::stop_crash_images();
}

// The journals, group journals and logs in the working directory.
std::vector<std::string> journals_left() {
  std::vector<std::string> found;
  if (DIR* d = ::opendir(".")) {
    while (const dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && (n.compare(n.size() - 4, 4, ".vzj") == 0 || n.compare(n.size() - 4, 4, ".vzg") == 0 ||
                           n.compare(n.size() - 4, 4, ".vzw") == 0))
        found.push_back(n);
    }
    ::closedir(d);
  }
  return found;
}

// Puts an image in place: followed files as it says, members not followed
// yet as they were committed, journals and group journals it does not name
// gone.
void put_image(const Store& s, const Image& im, const Copy& committed) {
  std::set<std::string> named;
  for (const vzos::CRASH_FILE& f : im.files) {
    std::string base = f.name.substr(f.name.rfind('/') + 1);
    named.insert(base);
    if (f.exists) put_bytes(base, f.content);
    else std::remove(base.c_str());
  }
  for (size_t i = 0; i < s.files.size(); ++i) {
    if (!named.count(s.files[i])) put_bytes(s.files[i], committed[i]);
    BASE::remove_lock_file(s.files[i].c_str());
  }
  for (const std::string& j : journals_left())
    if (!named.count(j)) std::remove(j.c_str());
}

// The writable open that recovers the files in place, and the close:
// their bytes after it; false when the open fails.
bool reopen(const Store& s, Copy& now) {
  {
    std::unique_ptr<Writer> w = s.open();
    if (!w) return false;
    w->close();
  }
  now = copy_of(s);
  return true;
}

// What must hold of recovered files besides their bytes: each file's
// structure checks clean and no journal stays (a group journal a crash
// left before anything was synced into it may, if the next commit takes
// its place; that commit changes the files). A failure message, or "".
std::string check_recovered(const Store& s) {
  for (const std::string& f : s.files) {
    VZ_FINDINGS found;
    if (vz_check_file(f.c_str(), found) != VZ_CHECK_CLEAN)
      return f + ": " + (found.lines.empty() ? std::string("unreadable") : found.lines[0]);
  }
  std::vector<std::string> left = journals_left();
  for (const std::string& j : left)
    if (j.compare(j.size() - 4, 4, ".vzg") != 0) return "a journal is left: " + j;
  if (!left.empty()) {
    std::unique_ptr<Writer> w = s.open();
    if (!w) return "the open after recovery failed";
    std::mt19937 rng(1);
    for (int i = 0; i < 5; ++i) w->change(rng, 0);
    int committed = w->flush();
    w->close();
    if (committed != 1 || !journals_left().empty())
      return "the group journal left blocks the next commit (" + std::to_string(committed) + ", " +
             std::to_string(journals_left().size()) + " left)";
  }
  return "";
}

// Recovers the image in place and compares; a failure message, or "".
std::string recover(const Store& s, const Image& im, const std::vector<Copy>& copies) {
  Copy now;
  if (!reopen(s, now)) return "the recovering open failed";
  const Copy& before = copies[im.commits];
  bool after_exists = im.in_commit && im.commits + 1 < copies.size();
  if (now != before && !(after_exists && now == copies[im.commits + 1])) return "not at the last commit";
  return check_recovered(s);
}

class PowerLoss : public ::testing::TestWithParam<std::tuple<int, Commit>> {
 protected:
  void SetUp() override {
    vzmess_print(0);
    // Nothing here survives a real power loss: syncs need not wait.
    vzos::faults().skip_syncs = true;
  }
  void TearDown() override { vzos::reset_faults(); }
};

TEST_P(PowerLoss, EveryCrashRecoversTheLastCommitByteForByte) {
  const Store s = stores()[static_cast<size_t>(std::get<0>(GetParam()))];
  const Commit how = std::get<1>(GetParam());
  SCOPED_TRACE(s.what);
  int recovered = 0;
  for (int run = 0; recovered < kCrashes && run < 4 * kCrashes / kImagesPerRun && !HasFailure(); ++run) {
    vztest::ScratchDir dir;
    s.define();
    std::vector<Copy> copies;
    std::vector<Image> images;
    unsigned seed = static_cast<unsigned>(run * 7919 + std::get<0>(GetParam()) * 31 + how);
    record_writer(s, how, seed, copies, images);
    if (images.empty()) continue;
    std::mt19937 pick(seed);
    for (int i = 0; i < kImagesPerRun && !HasFailure(); ++i) {
      const Image& im = images[pick() % images.size()];
      put_image(s, im, copies[im.commits]);
      std::string problem = recover(s, im, copies);
      EXPECT_EQ(problem, "") << "run " << run << ", image after " << im.commits << " commits"
                             << (im.in_commit ? ", inside a commit" : "");
      ++recovered;
    }
  }
  EXPECT_GE(recovered, kCrashes);
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<int, Commit>>& i) {
  std::string name = stores()[static_cast<size_t>(std::get<0>(i.param))].what;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name + (std::get<1>(i.param) == kByFlush ? "_ByFlush" : "_ByClose");
}

INSTANTIATE_TEST_SUITE_P(EveryStore, PowerLoss,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(stores().size())),
                                            ::testing::Values(kByFlush, kByClose)),
                         case_name);

// ---- real kills ---------------------------------------------------------------------

constexpr int kKills = 100;  // per class, half of them with each commit

// The copies a killed writer took: copy n of member i is "copy.n.i", each
// renamed into place whole, so the parent finds whole copies only.
void save_copy(size_t n, const Copy& c) {
  for (size_t i = 0; i < c.size(); ++i) {
    std::string name = "copy." + std::to_string(n) + "." + std::to_string(i);
    put_bytes(name + ".tmp", c[i]);
    if (std::rename((name + ".tmp").c_str(), name.c_str()) != 0) _exit(3);
  }
}
bool load_copy(size_t n, size_t members, Copy& c) {
  c.clear();
  for (size_t i = 0; i < members; ++i) {
    std::string name = "copy." + std::to_string(n) + "." + std::to_string(i);
    if (!vzos::exists(name.c_str())) return false;
    std::vector<unsigned char> b = vztest::read_file(name);
    c.emplace_back(b.begin(), b.end());
  }
  return true;
}

// Forks a writer on the store in the working directory and kills it with
// SIGKILL after delay microseconds (a negative delay lets it finish). The
// microseconds the writer ran.
long kill_writer(const Store& s, Commit how, unsigned seed, long delay) {
  std::fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  pid_t kid = fork();
  if (kid == 0) {
    vzmess_print(0);
    bool in_commit = false;
    size_t n = 0;
    run_writer(s, how, seed, in_commit, [&](const Copy& c) { save_copy(++n, c); });
    _exit(0);
  }
  if (delay >= 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    ::kill(kid, SIGKILL);
  }
  int status = 0;
  EXPECT_EQ(waitpid(kid, &status, 0), kid);
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "seed " << seed;
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

// The state of commit n when the writer was killed before it saved its
// copy: the writer run again (it is deterministic) from the same start in
// another directory; only the update stamps differ, and they are taken
// from the recovered files.
Copy replayed(const Store& s, Commit how, unsigned seed, const Copy& start, size_t n, const Copy& now) {
  std::vector<Copy> copies(1, start);
  {
    vztest::ScratchDir other;
    for (size_t i = 0; i < s.files.size(); ++i) put_bytes(s.files[i], start[i]);
    bool in_commit = false;
    run_writer(s, how, seed, in_commit, [&](const Copy& c) { copies.push_back(c); });
  }
  if (n >= copies.size()) return Copy();
  Copy c = copies[n];
  for (size_t i = 0; i < c.size(); ++i)
    if (c[i].size() == now[i].size() && c[i].size() > base_fmt::kUpdatedTime + 4)
      c[i].replace(base_fmt::kUpdatedDate, 8, now[i], base_fmt::kUpdatedDate, 8);
  return c;
}

class KilledWriter : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    vzmess_print(0);
    // A killed process loses nothing the system has: syncs need not wait.
    vzos::faults().skip_syncs = true;
  }
  void TearDown() override { vzos::reset_faults(); }
};

TEST_P(KilledWriter, EveryKillRecoversTheLastCommitByteForByte) {
  const Store s = stores()[static_cast<size_t>(GetParam())];
  SCOPED_TRACE(s.what);
  // Kills are spread over the time a whole run takes, for each commit.
  long whole[2];
  for (Commit how : {kByFlush, kByClose}) {
    vztest::ScratchDir dir;
    s.define();
    whole[how] = kill_writer(s, how, 1, -1);
  }
  std::mt19937 rng(static_cast<unsigned>(GetParam()));
  for (int k = 0; k < kKills && !HasFailure(); ++k) {
    vztest::ScratchDir dir;
    Commit how = k % 2 ? kByClose : kByFlush;
    unsigned seed = static_cast<unsigned>(k * 104729 + GetParam());
    s.define();
    Copy start = copy_of(s);
    kill_writer(s, how, seed, static_cast<long>(rng() % static_cast<unsigned long>(whole[how] + 1)));
    size_t n = 0;
    Copy last = start, next;
    for (Copy c; load_copy(n + 1, s.files.size(), c); ++n) last = c;
    for (const std::string& f : s.files) BASE::remove_lock_file(f.c_str());
    Copy now;
    ASSERT_TRUE(reopen(s, now)) << "kill " << k;
    // At the last commit whose copy was saved, or at the next one (killed
    // inside it, after its commit point, or before its copy was saved).
    bool at_next = false;
    if (now != last) {
      if (!load_copy(n + 1, s.files.size(), next)) next = replayed(s, how, seed, start, n + 1, now);
      at_next = now == next;
    }
    EXPECT_TRUE(now == last || at_next) << "kill " << k << " after " << n << " commits";
    EXPECT_EQ(check_recovered(s), "") << "kill " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryStore, KilledWriter, ::testing::Range(0, static_cast<int>(stores().size())),
                         [](const ::testing::TestParamInfo<int>& i) {
                           std::string name = stores()[static_cast<size_t>(i.param)].what;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Every store class of the library has a row: a class missing from the
// table fails here. Type codes that name no store of their own: the
// generic B-tree (its key types have rows), the probes and the parts of a
// VBAXE.
TEST(PowerLossTable, HasARowForEveryStoreClassWithAndWithoutDuplicates) {
  const std::set<int> not_stores = {VZ_TYPE_UNKNOWN, VZ_TYPE_BTREE,  VZ_TYPE_RBASE,  VZ_TYPE_AVLR,
                                    VZ_TYPE_PAGE,    VZ_TYPE_VBASEI, VZ_TYPE_VBASED, VZ_TYPE_BTREE_OTHER};
  std::set<int> rows;
  std::set<std::string> names;
  bool generated = false;
  for (const Store& s : stores()) {
    rows.insert(s.type_code);
    names.insert(s.what);
    if (s.type_code == 0 && s.files.size() >= 3) generated = true;
  }
  // Every type the directory lister knows.
  for (int code = 0; code < 256; ++code)
    if (type_name_lister(code) && !not_stores.count(code)) {
      EXPECT_TRUE(rows.count(code)) << "no row for " << type_name_lister(code);
    }
  for (const char* tree : {"BTREEa", "BTREEb", "BTREEc", "BTREEd", "BTREEf", "BTREEi", "BTREEl"}) {
    EXPECT_TRUE(names.count(tree)) << tree;
    EXPECT_TRUE(names.count(std::string(tree) + " with duplicates")) << tree;
  }
  EXPECT_TRUE(generated) << "a generated class with two indexes";
}

}  // namespace
