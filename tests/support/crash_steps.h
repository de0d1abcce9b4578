// A crash at every step of a workload over several files committed as one
// (a VZ_COMMIT_GROUP): the workload runs in a child under simulated power
// loss, cut at its k-th recorded write or sync for k = 1, 2, ... until it
// runs to its end. After each commit the child copies every member file;
// after each cut the files are recovered, and every member must equal its
// copy at the last commit byte for byte (so all are at the same commit) or
// all of them the commit being made when the cut came after its commit
// point,
// with no journal or group journal left and vzcheck clean (checked at
// every fourth cut).
#ifndef VZ_CRASH_STEPS_H
#define VZ_CRASH_STEPS_H

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "committed.h"
#include "testutil.h"
#include "vzbase.h"
#include "vzcheck.h"
#include "vzjournal.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzos_faults.h"
#include "vzwal.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::JOURNAL;

namespace vztest {

struct CrashSteps {
  std::vector<std::string> files;  // the members, the first one first
  // The child's workload; it calls committed() after each commit.
  std::function<void(const std::function<void()>& committed)> work;
  // The writable open of the whole (it rolls back) and its close.
  std::function<void()> reopen;
};

inline void copy_members(const std::vector<std::string>& files, const char* to) {
  for (const std::string& f : files) write_file(f + to, read_committed(f));
}

// How a cut workload is recovered, in turn: the writable open of the
// whole; vz_recover_file on every member, last first; vz_recover_file on
// one member alone whose journal carries a mark of a group journal that is
// there (all members come back through it), else on every member.
inline void recover_members(const CrashSteps& c, long k) {
  for (const std::string& f : c.files) BASE::remove_lock_file(f.c_str());
  std::vector<std::string> notes;
  if (k % 3 == 0) {
    c.reopen();
    return;
  }
  if (k % 3 == 2) {
    for (const std::string& f : c.files) {
      FILE* data = vzos::open_file(f.c_str(), "rb", false, nullptr);
      JOURNAL::REPORT r = data ? JOURNAL::inspect(JOURNAL::name_of(f.c_str()), data) : JOURNAL::REPORT();
      if (data) vzos::fclose(data);
      if (r.verdict == JOURNAL::kHot && !r.group.empty()) {
        EXPECT_TRUE(vz_recover_file(f.c_str(), notes)) << f;
        return;
      }
    }
  }
  for (size_t i = c.files.size(); i-- > 0;) EXPECT_TRUE(vz_recover_file(c.files[i].c_str(), notes));
}

// Whether now equals copy but for the update stamps (a run of the same
// workload at another time).
inline bool same_but_stamps(std::vector<unsigned char> copy, const std::vector<unsigned char>& now) {
  const size_t at = base_fmt::kUpdatedDate, n = 8;
  if (copy.size() != now.size() || copy.size() < at + n) return copy == now;
  std::copy(now.begin() + at, now.begin() + at + n, copy.begin() + at);
  return copy == now;
}

// Runs c with a cut at every step (at most max_steps); returns the number
// of steps the whole workload took. A cut after a commit's commit point
// but before the commit returned (a log's checkpoint in a close) may leave
// that commit: then every member equals the copy a run that got further
// took of it (update stamps aside).
inline long crash_at_every_step(const CrashSteps& c, long max_steps) {
  c.reopen();  // a new file's first open and close may complete it
  copy_members(c.files, ".initial");
  struct LATER {
    long k;
    size_t commits;
    std::vector<std::vector<unsigned char>> now;
  };
  std::vector<LATER> later;  // cuts that left the commit being made
  auto copies_made = [&c]() {
    size_t n = 0;
    while (vzos::exists((c.files[0] + ".commit." + std::to_string(n + 1)).c_str())) ++n;
    return n;
  };
  long k = 1;
  for (; k <= max_steps; ++k) {
    SCOPED_TRACE("cut at step " + std::to_string(k));
    for (const std::string& f : c.files) {
      write_file(f, read_file(f + ".initial"));
      write_file(f + ".committed", read_file(f + ".initial"));
      for (size_t n = 1; vzos::exists((f + ".commit." + std::to_string(n)).c_str()); ++n)
        std::remove((f + ".commit." + std::to_string(n)).c_str());
    }
    std::fflush(stdout);
    pid_t kid = fork();
    if (kid == 0) {
      vzmess_print(0);
      vzos::simulate_power_loss(k, static_cast<unsigned>(k) * 2654435761u);
      size_t n = 0;
      c.work([&]() {
        copy_members(c.files, ".committed");
        copy_members(c.files, (".commit." + std::to_string(++n)).c_str());
      });
      _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 0) break;  // ran to its end: every step was cut once
    EXPECT_EQ(WEXITSTATUS(status), vzos::kPowerLossExit);
    recover_members(c, k);
    bool at_last = true;
    LATER l{k, copies_made(), {}};
    for (const std::string& f : c.files) {
      l.now.push_back(read_file(f));
      at_last = at_last && l.now.back() == read_file(f + ".committed");
    }
    if (!at_last) later.push_back(l);
    for (const std::string& f : c.files) {
      EXPECT_FALSE(vzos::exists(JOURNAL::name_of(f.c_str()).c_str())) << f;
      EXPECT_FALSE(vzos::exists(vzwal::name_of(f.c_str()).c_str())) << f;
      // The bytes are the committed ones; the structure is checked at every
      // fourth cut (each check costs more than a cut).
      VZ_FINDINGS found;
      if (k % 4 == 1) {
        EXPECT_EQ(vz_check_file(f.c_str(), found), VZ_CHECK_CLEAN)
            << f << ": " << (found.lines.empty() ? "" : found.lines[0]);
      }
    }
    EXPECT_FALSE(vzos::exists(JOURNAL::group_name_of(c.files[0].c_str()).c_str()));
    if (::testing::Test::HasFailure()) break;
  }
  // The run that got to the end took a copy of every commit.
  for (const LATER& l : later) {
    for (size_t i = 0; i < c.files.size(); ++i) {
      const std::string next = c.files[i] + ".commit." + std::to_string(l.commits + 1);
      EXPECT_TRUE(vzos::exists(next.c_str()) && same_but_stamps(read_file(next), l.now[i]))
          << c.files[i] << " is not at the last commit (nor at the one being made) after the cut at step "
          << l.k << ": " << l.now[i].size() << " bytes, the commit copied " << l.commits;
    }
  }
  return k;
}

}  // namespace vztest

#endif
