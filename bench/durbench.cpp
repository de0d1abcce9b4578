// vzbench_durable: durable commits beside the peers, with real syncs (it
// links no nosync.cpp), and the system calls each commit costs.
//
//   vzbench_durable [-n N] [-r RUNS] [-c EVERY] [-d DIR] [--rows D1,D2,D3]
//                   [-s vzdb,bdb,lmdb,sqlite,sqlite-journal,file] [--calls]
//                   [--no-count]
//
// Every row makes N changes (default 100,000) on fresh files and commits
// every EVERY (default 1,000) and after the last, timed from create to
// close; RUNS runs (default 3), the median shown:
//   D1  random inserts of 9-letter keys with 4-byte values into a B-tree
//       (vzdb: BTREEa, as vzbench), at 8 MB and 100 kB of cache;
//   D2  appends of 100-byte records (vzdb: TBASE), 8 MB;
//   D3  appends to the class vzdbgen writes from orders.def (a record file
//       and two indexes, committed as one by its flush()), at 100 kB (its
//       default) and 8 MB, beside SQLite with the same table and indexes.
// Each line shows the seconds, the syncs per commit (fsync, fdatasync,
// sync_file_range, msync) and the system calls per commit, as the kernel
// counted them for this thread (syscalls.h); --calls adds the named calls
// per commit; --no-count times without the counters, to show their cost.
// The ratio is vzdb's seconds over the line's (below 1.00:
// vzdb is faster). The targets close the output, met or MISSED.
// Each run's files are made in DIR/run (default
// ./durbench.tmp) and removed after it; DIR is removed at the end.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench.h"
#include "syscalls.h"
#include "vzos.h"

namespace vzbench {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  long n = 100000;
  int runs = 3;
  long every = 1000;
  std::string dir = "durbench.tmp";
  std::set<std::string> rows = {"D1", "D2", "D3"};
  std::set<std::string> stores;  // empty: all
  bool calls = false;
  bool count = true;  // --no-count: time without the counters (their cost)
};

// One timed run of a line: what the body did between create and close.
struct Run {
  bool ok = false;
  double seconds = 0;
  long commits = 0;
  SyscallCounters::Counts counts;
  std::string message;
};

// Calls change(i) for i in 0..n-1 and commit() after every `every` and
// after the last; *commits counts them.
bool commit_loop(long n, long every, const std::function<bool(long)>& change,
                 const std::function<bool()>& commit, long* commits) {
  for (long i = 0; i < n; ++i) {
    if (!change(i)) return false;
    if ((i + 1) % every == 0 || i + 1 == n) {
      if (!commit()) return false;
      ++*commits;
    }
  }
  return true;
}

// A body makes its files in the working directory (a fresh one) with the
// given budget, counting its commits; false with a message.
using Body = std::function<bool(int cache_kb, long* commits, std::string& message)>;

struct Line {
  std::string row;    // D1, D2, D3
  std::string store;  // -s name
  std::string label;  // table text
  int cache_kb;       // 0: the store has no cache
  Body body;
};

Body kv_body(const Store& st, Durability how, const Data& d, long every) {
  return [&st, how, &d, every](int cache_kb, long* commits, std::string& message) {
    std::unique_ptr<KvStore> s = st.kv();
    s->durability = how;
    bool ok = s->create("bench.db", cache_kb) &&
              commit_loop(
                  d.n, every,
                  [&](long i) { return s->put(d.key(static_cast<uint32_t>(i)), static_cast<uint32_t>(i)); },
                  [&] { return s->commit(); }, commits) &&
              s->close();
    if (!ok) message = s->error;
    return ok;
  };
}

Body rec_body(const Store& st, long n, long every) {
  return [&st, n, every](int cache_kb, long* commits, std::string& message) {
    std::unique_ptr<RecStore> s = st.rec();
    s->durability = Durability::kDurable;
    char rec[kRecordSize];
    bool ok = s->create("bench.db", cache_kb) &&
              commit_loop(
                  n, every,
                  [&](long i) {
                    make_record(static_cast<uint32_t>(i + 1), rec);
                    return s->append(rec);
                  },
                  [&] { return s->commit(); }, commits) &&
              s->close();
    if (!ok) message = s->error;
    return ok;
  };
}

Body orders_body(std::function<std::unique_ptr<OrderStore>()> make, long n, long every) {
  return [make, n, every](int cache_kb, long* commits, std::string& message) {
    std::unique_ptr<OrderStore> s = make();
    char name[12];
    bool ok = s->create("orders.db", cache_kb) &&
              commit_loop(
                  n, every,
                  [&](long i) {
                    order_name(i, name);
                    return s->append(i, name, order_amount(i));
                  },
                  [&] { return s->commit(); }, commits) &&
              s->close();
    if (!ok) message = s->error;
    return ok;
  };
}

// The first three fields of /proc/loadavg: the machine is shared.
std::string load_average() {
  char buf[128] = "";
  FILE* f = std::fopen("/proc/loadavg", "r");
  if (f && !std::fgets(buf, sizeof buf, f)) buf[0] = '\0';
  if (f) std::fclose(f);
  std::string s = buf;
  size_t end = 0;
  for (int field = 0; field < 3 && end != std::string::npos; ++field) end = s.find(' ', end + (field > 0));
  return s.substr(0, end);
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// One run of a line in a fresh DIR/run: the system writes out what
// earlier runs left first (untimed), so no run pays for another's.
Run run_line(const Line& line, const std::string& dir, const SyscallCounters& counters) {
  Run r;
  const std::string here = dir + "/run";
  if (!shell("rm -rf '" + here + "'") || ::mkdir(here.c_str(), 0755) != 0 ||
      vzos::chdir(here.c_str()) != 0) {
    r.message = "cannot make " + here;
    return r;
  }
  ::sync();
  SyscallCounters::Counts before = counters.read();
  Clock::time_point t0 = Clock::now();
  r.ok = line.body(line.cache_kb, &r.commits, r.message);
  Clock::time_point t1 = Clock::now();
  r.counts = counters.read() - before;
  r.seconds = std::chrono::duration<double>(t1 - t0).count();
  if (vzos::chdir("..") != 0 || !shell("rm -rf run")) {
    r.ok = false;
    r.message = "cannot remove " + here;
  }
  return r;
}

std::string cache_text(int kb) {
  if (kb == 0) return "-";
  if (kb % 1024 == 0) return std::to_string(kb / 1024) + " MB";
  return std::to_string(kb) + " kB";
}

std::string with_commas(long v) {
  std::string s = std::to_string(v), out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i > 0 && (s.size() - i) % 3 == 0) out += ',';
    out += s[i];
  }
  return out;
}

const char* row_title(const std::string& row) {
  if (row == "D1") return "random inserts into a B-tree (9-letter keys, 4-byte values)";
  if (row == "D2") return "appended 100-byte records";
  return "appends to a generated class with two indexes (orders.def), committed as one";
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--calls") o.calls = true;
    else if (a == "--no-count") o.count = false;
    else if (a == "-n" && has_value) o.n = std::atol(argv[++i]);
    else if (a == "-r" && has_value) o.runs = std::atoi(argv[++i]);
    else if (a == "-c" && has_value) o.every = std::atol(argv[++i]);
    else if (a == "-d" && has_value) o.dir = argv[++i];
    else if (a == "--rows" && has_value) {
      std::vector<std::string> rows = split_list(argv[++i]);
      o.rows.clear();
      for (const std::string& r : rows) {
        if (r != "D1" && r != "D2" && r != "D3") return false;
        o.rows.insert(r);
      }
    } else if (a == "-s" && has_value) {
      std::vector<std::string> s = split_list(argv[++i]);
      o.stores.insert(s.begin(), s.end());
    } else return false;
  }
  return o.n > 0 && o.runs > 0 && o.every > 0 && !o.rows.empty();
}

const Store* find_store(const std::vector<Store>& all, const char* name) {
  for (const Store& s : all)
    if (s.name == name) return &s;
  return nullptr;
}

// The lines of the rows asked for, with the stores that were built in.
std::vector<Line> make_lines(const Options& o, const std::vector<Store>& all, const Data& d) {
  std::vector<Line> lines;
  const Store* vz = find_store(all, "vzdb");
  const Store* bdb = find_store(all, "bdb");
  const Store* lmdb = find_store(all, "lmdb");
  const Store* sql = find_store(all, "sqlite");
  const Store* file = find_store(all, "file");
  auto add = [&](const char* row, const char* store, std::string label, int cache, Body body) {
    if (!o.rows.count(row) || (!o.stores.empty() && !o.stores.count(store))) return;
    lines.push_back(Line{row, store, std::move(label), cache, std::move(body)});
  };
  const long n = o.n, every = o.every;
  // The library's commit mode, as it reads VZ_LOG.
  const char* log = std::getenv("VZ_LOG");
  const std::string mode = log && log[0] == '0' ? "rollback journal" : "write-ahead log";
  for (int cache : {8192, 100}) {
    add("D1", "vzdb", "vzdb BTREEa, " + mode, cache, kv_body(*vz, Durability::kDurable, d, every));
    if (bdb)
      add("D1", "bdb", "Berkeley DB btree, transactions", cache,
          kv_body(*bdb, Durability::kDurable, d, every));
    if (sql) {
      add("D1", "sqlite", "SQLite WAL, synchronous=FULL", cache, kv_body(*sql, Durability::kDurable, d, every));
      add("D1", "sqlite-journal", "SQLite rollback journal, synchronous=FULL", cache,
          kv_body(*sql, Durability::kRollback, d, every));
    }
  }
  if (lmdb) add("D1", "lmdb", "LMDB, synced commits", 0, kv_body(*lmdb, Durability::kDurable, d, every));
  add("D2", "vzdb", "vzdb TBASE, " + mode, 8192, rec_body(*vz, n, every));
  if (lmdb) add("D2", "lmdb", "LMDB integer keys, synced commits", 0, rec_body(*lmdb, n, every));
  if (sql) add("D2", "sqlite", "SQLite rowid, WAL, synchronous=FULL", 8192, rec_body(*sql, n, every));
  add("D2", "file", "plain file, one fdatasync per commit", 0, rec_body(*file, n, every));
  for (int cache : {100, 8192}) {
    add("D3", "vzdb", "vzdb generated class, " + mode, cache, orders_body(vzdb_orders, n, every));
#ifdef VZ_HAVE_SQLITE
    add("D3", "sqlite", "SQLite WAL, synchronous=FULL, two indexes", cache,
        orders_body(sqlite_orders, n, every));
#endif
  }
  return lines;
}

void print_calls(const Run& r) {
  const std::vector<std::string>& names = SyscallCounters::names();
  std::vector<std::pair<long long, std::string>> by_count;
  long long named = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    named += r.counts.named[i];
    if (r.counts.named[i] > 0) by_count.push_back({r.counts.named[i], names[i]});
  }
  if (r.counts.total > named) by_count.push_back({r.counts.total - named, "other"});
  std::sort(by_count.rbegin(), by_count.rend());
  std::printf("      per commit:");
  for (const auto& c : by_count)
    std::printf(" %s %.1f", c.second.c_str(), static_cast<double>(c.first) / static_cast<double>(r.commits));
  std::printf("\n");
}

// A line's median run.
struct Result {
  const Line* line;
  Run median;
};

// The targets: at 8 MB vzdb ahead of Berkeley DB with
// transactions, LMDB with synced commits and SQLite in WAL mode in every
// row where they run; at every budget one sync per commit (at most 1.2:
// room for the first commit after open and a rare checkpoint), per member
// file for the generated class's group commit.
void print_targets(const std::vector<Result>& results, bool counted) {
  std::printf("\ntargets (ratio: vzdb's seconds over the peer's, below 1.00 ahead)\n");
  for (const Result& vz : results) {
    if (vz.line->store != "vzdb") continue;
    const std::string& row = vz.line->row;
    const int cache = vz.line->cache_kb;
    if (cache == 8192) {
      for (const Result& peer : results) {
        const std::string& st = peer.line->store;
        if (peer.line->row != row || (st != "bdb" && st != "lmdb" && st != "sqlite")) continue;
        if (peer.line->cache_kb != cache && peer.line->cache_kb != 0) continue;
        double ratio = vz.median.seconds / peer.median.seconds;
        std::string what = "ahead of " + peer.line->label;
        std::printf("  %s %6s  %-52s %6.2f  %s\n", row.c_str(), cache_text(cache).c_str(), what.c_str(),
                    ratio, ratio < 1.0 ? "met" : "MISSED");
      }
    }
    if (counted) {
      // A group commit may sync its members at once, each on a thread: per
      // member file, so one wait for the disk per commit.
      const int files = row == "D3" ? 3 : 1;
      double syncs = static_cast<double>(vz.median.counts.syncs()) /
                     static_cast<double>(vz.median.commits * files);
      std::printf("  %s %6s  %-52s %6.2f  %s\n", row.c_str(), cache_text(cache).c_str(),
                  files > 1 ? "syncs per commit and file (3 files) at most 1.2" : "syncs per commit at most 1.2",
                  syncs, syncs <= 1.2 ? "met" : "MISSED");
    }
  }
}

}  // namespace
}  // namespace vzbench

int main(int argc, char** argv) {
  using namespace vzbench;
  Options o;
  if (!parse(argc, argv, o)) {
    std::printf(
        "usage: vzbench_durable [-n N] [-r RUNS] [-c EVERY] [-d DIR] [--rows D1,D2,D3]\n"
        "                       [-s vzdb,bdb,lmdb,sqlite,sqlite-journal,file] [--calls]\n"
        "                       [--no-count]\n");
    return 2;
  }
  SyscallCounters counters;
  if (o.count && !counters.start())
    std::printf("system calls not counted: %s\n", counters.why().c_str());
  std::vector<Store> all;
  register_built_in(all);
  Data d;
  make_data(o.n, 1, d);
  std::vector<Line> lines = make_lines(o, all, d);

  if (!shell("rm -rf '" + o.dir + "'") || ::mkdir(o.dir.c_str(), 0755) != 0) {
    std::printf("cannot make %s\n", o.dir.c_str());
    return 2;
  }
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return 2;
  const std::string dir = o.dir[0] == '/' ? o.dir : std::string(cwd) + "/" + o.dir;

  std::printf("vzbench_durable: N = %s, a commit every %s, real syncs, median of %d runs\n",
              with_commas(o.n).c_str(), with_commas(o.every).c_str(), o.runs);
  std::printf("load average at start: %s\n", load_average().c_str());
  if (const char* log = std::getenv("VZ_LOG")) std::printf("VZ_LOG=%s\n", log);
  bool failed = false;
  std::map<std::string, double> vzdb_seconds;  // row and cache: vzdb's median
  std::vector<Result> results;
  std::string row;
  for (const Line& line : lines) {
    if (line.row != row) {
      row = line.row;
      std::printf("\n%s: %s %s\n", row.c_str(), with_commas(o.n).c_str(), row_title(row));
      std::printf("  %-44s %6s %9s %13s %13s %10s\n", "store", "cache", "seconds", "syncs/commit",
                  "calls/commit", "vzdb/this");
    }
    std::vector<Run> runs;
    std::string message;
    for (int i = 0; i < o.runs; ++i) {
      Run r = run_line(line, dir, counters);
      if (!r.ok) {
        message = r.message.empty() ? "failed" : r.message;
        break;
      }
      runs.push_back(r);
    }
    if (!message.empty()) {
      std::printf("  %-44s %6s FAILED: %s\n", line.label.c_str(), cache_text(line.cache_kb).c_str(),
                  message.c_str());
      std::fflush(stdout);
      failed = true;
      continue;
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    const Run& m = runs[runs.size() / 2];
    // A line without a cache stands beside vzdb's first budget in its row.
    std::string key = line.row + "/" + std::to_string(line.cache_kb);
    if (line.store == "vzdb") {
      vzdb_seconds[key] = m.seconds;
      if (!vzdb_seconds.count(line.row)) vzdb_seconds[line.row] = m.seconds;
    }
    double vz = vzdb_seconds.count(key) ? vzdb_seconds[key] : vzdb_seconds.count(line.row) ? vzdb_seconds[line.row] : 0;
    const double commits = static_cast<double>(m.commits);
    std::string calls = "-", syncs = "-", ratio = "-";
    char buf[64];
    if (counters.on()) {
      std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(m.counts.syncs()) / commits);
      syncs = buf;
      std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(m.counts.total) / commits);
      calls = buf;
    }
    if (vz > 0) {
      std::snprintf(buf, sizeof buf, "%.2f", vz / m.seconds);
      ratio = buf;
    }
    std::printf("  %-44s %6s %9.3f %13s %13s %10s\n", line.label.c_str(), cache_text(line.cache_kb).c_str(),
                m.seconds, syncs.c_str(), calls.c_str(), ratio.c_str());
    if (o.calls && counters.on()) print_calls(m);
    std::fflush(stdout);
    results.push_back(Result{&line, m});
  }
  print_targets(results, counters.on());
  std::printf("\nload average at end: %s\n", load_average().c_str());
  shell("rm -rf '" + o.dir + "'");
  return failed ? 1 : 0;
}
