// vzbench_commit: the cost of committing several files as one, with real
// syncs (unlike the other benchmarks, which make syncing a no-op).
//
//   vzbench_commit [-n N] [-c every]
//
// Appends N records (default 20,000) and commits every `every` appends
// (default 1,000), three ways, each on fresh files in ./commitbench.tmp:
//   generated   the vzdbgen class ORDERS (a record file and two indexes),
//               its flush() committing the three files as one;
//   group       the same three files (TBASE, two BTREEl) through one
//               VZ_COMMIT_GROUP;
//   one by one  the same three files, each flushed on its own (not atomic).
// Prints the seconds of the whole run, of the commits alone, and the
// median milliseconds of one commit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench.h"
#include "vzbtree.h"
#include "vzcommit.h"
#include "vzos.h"
#include "vztbase.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct Timing {
  double total = 0;
  std::vector<double> commits;  // seconds of each commit
};

void report(const char* what, const Timing& t) {
  std::vector<double> c = t.commits;
  std::sort(c.begin(), c.end());
  double in_commits = 0;
  for (double s : c) in_commits += s;
  double median = c.empty() ? 0 : c[c.size() / 2];
  std::printf("%-12s %8.3f s total %8.3f s in %zu commits %8.2f ms per commit (median)\n", what,
              t.total, in_commits, c.size(), median * 1000.0);
}

// Appends n records, calling commit() after every `every` and at the end.
Timing run(long n, long every, const std::function<void(long)>& append,
           const std::function<bool()>& commit) {
  Timing t;
  auto start = Clock::now();
  for (long i = 0; i < n; ++i) {
    append(i);
    if ((i + 1) % every == 0 || i + 1 == n) {
      auto c0 = Clock::now();
      if (!commit()) {
        std::printf("a commit failed\n");
        std::exit(1);
      }
      t.commits.push_back(seconds(c0, Clock::now()));
    }
  }
  t.total = seconds(start, Clock::now());
  return t;
}

Timing run_generated(long n, long every) {
  std::unique_ptr<vzbench::OrderStore> o = vzbench::vzdb_orders();
  if (!o->create("", 300)) std::exit(1);
  Timing t = run(
      n, every,
      [&](long i) {
        char name[12];
        vzbench::order_name(i, name);
        o->append(i, name, vzbench::order_amount(i));
      },
      [&]() { return o->commit(); });
  o->close();
  return t;
}

constexpr int kRecord = 40;

Timing run_raw(long n, long every, bool grouped) {
  TBASE db;
  BTREEl by_id, by_name;
  if (!db.define("raw.dat", kRecord) || !by_id.define("raw01.idx", 8, 8) ||
      !by_name.define("raw02.idx", 8, 8))
    std::exit(1);
  if (!db.open("raw.dat", 60) || !by_id.open("raw01.idx", 120) || !by_name.open("raw02.idx", 120))
    std::exit(1);
  VZ_COMMIT_GROUP files;
  files.add(db);
  files.add(by_id);
  files.add(by_name);
  Timing t = run(
      n, every,
      [&](long i) {
        char rec[kRecord] = {};
        long name_key = vzbench::order_name_key(i);
        std::snprintf(rec, sizeof rec, "%ld n%09ld", i, name_key);
        long r = db.append_rec(rec);
        by_id.insert(&i, &r);
        by_name.insert(&name_key, &r);
      },
      [&]() {
        if (grouped) return files.commit() == 1;
        return db.flush() == 1 && by_id.flush() == 1 && by_name.flush() == 1;
      });
  db.close();
  by_id.close();
  by_name.close();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  long n = 20000, every = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "-n") == 0) n = std::atol(argv[i + 1]);
    else if (std::strcmp(argv[i], "-c") == 0) every = std::atol(argv[i + 1]);
  }
  if (n <= 0 || every <= 0) {
    std::printf("usage: vzbench_commit [-n N] [-c every]\n");
    return 2;
  }
  std::system("rm -rf commitbench.tmp && mkdir commitbench.tmp");
  if (vzos::chdir("commitbench.tmp") != 0) return 1;
  std::printf("%ld appends, a commit every %ld, real syncs\n", n, every);
  report("generated", run_generated(n, every));
  report("group", run_raw(n, every, true));
  std::system("rm -f raw.* .raw.*");
  report("one by one", run_raw(n, every, false));
  vzos::chdir("..");
  std::system("rm -rf commitbench.tmp");
  return 0;
}
