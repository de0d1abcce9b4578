// vzbench: runs vzdb and the embedded stores users would pick instead
// (Berkeley DB, SQLite, Kyoto Cabinet, LMDB, as far as they were found at
// build time) one after another on the same data, and prints the medians,
// the ratios vzdb time / peer time and whether the targets were met.
//
// Every step runs in a forked child and is timed from open (or create) to
// close; the files live in a scratch directory that is removed at the end.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "bench.h"

namespace vzbench {
namespace {

// ---- workloads -------------------------------------------------------------
enum Work { W1, W2, W2W, W3, W4, W5A, W5B, W6, kWorks };

// The rows of kWork follow the order of enum Work, because the code indexes the table with the
// enum value. A workload added to one has to be added at the same place in the other.
struct WorkInfo {
  const char* id;     // table and command-line name
  const char* what;   // one line of explanation
};
const WorkInfo kWork[kWorks] = {
    {"W1", "insert N random distinct 9-letter keys, 4-byte values, fresh file"},
    {"W2", "look up all N keys in another random order (read-only open)"},
    {"W2w", "the lookups of W2 in an open for writing"},
    {"W3", "walk all keys in key order (read-only open)"},
    {"W4", "insert N keys in ascending order, fresh file"},
    {"W5a", "append N 100-byte records, fresh file"},
    {"W5b", "read all N records by number in random order (read-only open)"},
    {"W6", "check an allocation log of N lines with unmatched addresses"},
};

// The defaults of a plain run. The two sets act as filters in which empty means no restriction, so
// wanted() and main() test for empty before they look up a name.
struct Options {
  long n = 1000000;
  int runs = 3;
  std::vector<int> caches{100, 8192};
  std::set<std::string> works;   // W1 ... W6 (W5 selects W5a and W5b); empty = all
  std::set<std::string> stores;  // names; empty = all built in
  std::string dir = "vzbench.tmp";
  std::string vzmalloc;          // default: next to this program
  std::string awk = "awk";
  uint64_t seed = 20240229;
  int unmatched = 300;
  bool keep = false;
};

void usage() {
  std::printf(
      "usage: vzbench [options]\n"
      "  -n N         keys, records and log lines (default 1000000)\n"
      "  --quick      N = 100000 (the regression check, under a minute)\n"
      "  -r RUNS      runs per measurement, the median is reported (default 3)\n"
      "  -c KB,KB     cache budgets in kB (default 100,8192)\n"
      "  -w LIST      workloads W1,W2,W2w,W3,W4,W5,W6 (default all)\n"
      "  -s LIST      stores vzdb,vzdb4k,bdb,sqlite,kc,lmdb,file (default all built in)\n"
      "  -d DIR       scratch directory (default ./vzbench.tmp, removed afterwards)\n"
      "  --vzmalloc P the vzmalloc program (default: next to vzbench)\n"
      "  --awk P      the awk program of W6 (default awk)\n"
      "  --seed S     data seed; --keep keeps the scratch directory\n");
}

// Reads the options left to right, so a later -n or --quick overrides an earlier one. -c replaces
// the cache list, while repeated -w and -s add to their sets. False makes main() print the usage
// and exit with 2.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and steps i past it. When none is left it
    // returns false, so a trailing "-n" falls through the remaining branches to the last else and
    // the command line is rejected.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--quick") {
      o.n = 100000;
    } else if (a == "-n" && value(v)) {
      o.n = std::atol(v.c_str());
    } else if (a == "-r" && value(v)) {
      o.runs = std::atoi(v.c_str());
    } else if (a == "-c" && value(v)) {
      o.caches.clear();
      for (const std::string& c : split_list(v)) o.caches.push_back(std::atoi(c.c_str()));
    } else if (a == "-w" && value(v)) {
      for (const std::string& w : split_list(v)) o.works.insert(w);
    } else if (a == "-s" && value(v)) {
      for (const std::string& s : split_list(v)) o.stores.insert(s);
    } else if (a == "-d" && value(v)) {
      o.dir = v;
    } else if (a == "--vzmalloc" && value(v)) {
      o.vzmalloc = v;
    } else if (a == "--awk" && value(v)) {
      o.awk = v;
    } else if (a == "--seed" && value(v)) {
      o.seed = std::strtoull(v.c_str(), nullptr, 10);
    } else if (a == "--keep") {
      o.keep = true;
    } else {
      return false;
    }
  }
  // atol and atoi give 0 for text that is not a number, so "-n abc" or "-r x" is refused here as
  // well. The caches must not be empty because the target code takes the largest of them with
  // max_element.
  if (o.n < 1000 || o.n > 50000000 || o.runs < 1 || o.caches.empty()) return false;
  for (int c : o.caches)
    if (c < 1 || c > 32767) return false;  // vzdb takes a 16-bit budget
  return true;
}

// Names match the ids in kWork exactly, including the small letters of W2w, W5a and W5b. "W5" is
// not an id of its own and selects both record workloads.
bool wanted(const Options& o, Work w) {
  if (o.works.empty()) return true;
  std::string id = kWork[w].id;
  if (o.works.count(id)) return true;
  return (w == W5A || w == W5B) && o.works.count("W5");
}

// ---- results -----------------------------------------------------------------
struct Key {
  int work;
  int cache;  // kB; 0 for stores and workloads without a cache
  std::string store;
  // std::tie compares work first, then cache, then store, which gives the strict order std::map
  // needs. All three fields take part, so two results share an entry only when they are runs of
  // the same measurement.
  bool operator<(const Key& k) const {
    return std::tie(work, cache, store) < std::tie(k.work, k.cache, k.store);
  }
};
// One entry for each measurement, with a sample added per run, failed ones included. The report
// and the targets read their figures from here, so a step that never went through record() counts
// as not measured.
std::map<Key, std::vector<Sample>> g_results;
std::vector<std::string> g_failures;

// Progress goes to stderr, which keeps the report on stdout clear of it. A failed sample is stored
// too, so that its row appears in the table. Its message goes to g_failures, which decides the
// exit status.
void record(Work w, int cache, const std::string& store, Sample s) {
  std::fprintf(stderr, "  %-4s %6d kB  %-8s %s %8.3f s  cpu %8.3f s\n", kWork[w].id, cache,
               store.c_str(), s.ok ? "  " : "FAILED", s.seconds, s.cpu);
  if (!s.ok)
    g_failures.push_back(std::string(kWork[w].id) + " " + store + ": " + s.message);
  g_results[{w, cache, store}].push_back(s);
}

// Takes the vector by value because sorting reorders it. With an even count it averages the middle
// pair: 1, 2, 4, 9 gives (2 + 4) / 2 = 3. Empty input gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Median of one field (wall or processor seconds) over the successful
// runs; -1 when none succeeded.
double med_of(Work w, int cache, const std::string& store, double Sample::*field) {
  // find() rather than operator[]: the latter would insert an empty entry for a measurement that
  // was never made, and print_block() would then print a row for it.
  auto it = g_results.find({w, cache, store});
  if (it == g_results.end()) return -1;
  std::vector<double> t;
  for (const Sample& s : it->second)
    if (s.ok) t.push_back(s.*field);
  return t.empty() ? -1 : median(t);
}

double med_time(Work w, int cache, const std::string& store) {
  return med_of(w, cache, store, &Sample::seconds);
}

// ---- the steps -------------------------------------------------------------------
std::string store_path(const Options& o, const Store& s, const char* what) {
  return o.dir + "/" + what + "-" + s.name + ".db";
}

// Some stores keep further files beside the main one, named by adding a suffix to its path. They
// must go along with it, or the next create would meet the remains of an earlier file.
void remove_store(const Store& s, const std::string& path) {
  remove_file(path);
  for (const std::string& x : s.extra_suffixes) remove_file(path + x);
}

// Checks that a walk meets every key once, in ascending order, with its value.
class OrderCheck : public Visitor {
 public:
  // Keeps a reference, so the Data must outlive the check.
  explicit OrderCheck(const Data& d) : d_(d) {}
  // Compares visit number at_ with the key at that place in the sorted table. The value must be
  // the key's index in insertion order, as kv_steps() stored it. A repeated or skipped key shows
  // up as a mismatch at that position, and a visit past the last key is an error too. The comma
  // expressions set bad_ and return false in one statement.
  bool visit(const char* key, size_t len, uint32_t value) override {
    if (at_ >= d_.ascending.size()) return bad_ = true, false;
    const char* expected = &d_.sorted[at_ * kKeySlot];
    uint32_t want = d_.ascending[at_++];
    if (len != kKeyLetters || std::memcmp(key, expected, kKeyLetters) != 0 || value != want)
      return bad_ = true, false;
    return true;
  }
  // Both halves are needed: bad_ catches a wrong visit, and the count catches a walk that ended
  // early without any wrong one.
  bool complete() const { return !bad_ && at_ == d_.ascending.size(); }

 private:
  const Data& d_;
  size_t at_ = 0;
  bool bad_ = false;
};

// Runs the key workloads of one store at one cache size. W2, W2w and W3 all read the file that the
// W1 step filled, so that step comes first and the file is removed only after the walk. W4 then
// starts on a fresh file of its own.
void kv_steps(const Options& o, const Data& d, const Store& st, int cache) {
  std::string path = store_path(o, st, "kv");
  remove_store(st, path);
  bool filled = false;
  // The fill is needed for the lookups and the walk even when W1 itself was not asked for; in that
  // case its sample is not recorded.
  if (wanted(o, W1) || wanted(o, W2) || wanted(o, W2W) || wanted(o, W3)) {
    Sample s = run_isolated([&](std::string& msg) {
      auto kv = st.kv();
      if (!kv->create(path, cache)) return msg = kv->error, false;
      // Each key gets its own index as its value. lookup_step() and OrderCheck rely on this to
      // recognise a right answer without a second table.
      for (long i = 0; i < d.n; ++i)
        if (!kv->put(d.key(static_cast<uint32_t>(i)), static_cast<uint32_t>(i)))
          return msg = kv->error, false;
      return kv->close() || (msg = kv->error, false);
    });
    // The size is read once the step has ended and the store is closed. It covers the main file
    // only, not those with extra suffixes.
    s.file_bytes = file_size(path);
    // A file from a failed fill is not read: W2, W2w and W3 are skipped for this store and cache.
    filled = s.ok;
    if (wanted(o, W1)) record(W1, cache, st.name, s);
  }
  if (filled && wanted(o, W2))
    record(W2, cache, st.name, lookup_step(d, st, path, cache, OpenMode::kRead));
  if (filled && wanted(o, W2W))
    record(W2W, cache, st.name, lookup_step(d, st, path, cache, OpenMode::kWrite));
  if (filled && wanted(o, W3))
    record(W3, cache, st.name, run_isolated([&](std::string& msg) {
             auto kv = st.kv();
             if (!kv->open_read(path, cache)) return msg = kv->error, false;
             OrderCheck check(d);
             long count = 0;
             if (!kv->walk(check, &count)) return msg = kv->error, false;
             if (!check.complete())
               return msg = "walk out of order or incomplete (" + std::to_string(count) + ")", false;
             return kv->close() || (msg = kv->error, false);
           }));
  remove_store(st, path);
  if (wanted(o, W4)) {
    Sample s = run_isolated([&](std::string& msg) {
      auto kv = st.kv();
      if (!kv->create(path, cache)) return msg = kv->error, false;
      // d.ascending lists key indexes in the order of their keys, so the keys arrive sorted while
      // each value is still the index used in W1.
      for (uint32_t i : d.ascending)
        if (!kv->put(d.key(i), i)) return msg = kv->error, false;
      return kv->close() || (msg = kv->error, false);
    });
    s.file_bytes = file_size(path);
    record(W4, cache, st.name, s);
    remove_store(st, path);
  }
}

// The record counterpart of kv_steps(). The append step always runs, since W5b reads the file it
// leaves, and is recorded only if W5a was asked for.
void rec_steps(const Options& o, const Data& d, const Store& st, int cache) {
  std::string path = store_path(o, st, "rec");
  remove_store(st, path);
  Sample s = run_isolated([&](std::string& msg) {
    auto rs = st.rec();
    if (!rs->create(path, cache)) return msg = rs->error, false;
    char rec[kRecordSize];
    // Records are numbered from 1, and the content is made from the number. W5b can therefore
    // rebuild what record r must hold, provided the store gives the r-th append the number r.
    for (long r = 1; r <= d.n; ++r) {
      make_record(static_cast<uint32_t>(r), rec);
      if (!rs->append(rec)) return msg = rs->error, false;
    }
    return rs->close() || (msg = rs->error, false);
  });
  s.file_bytes = file_size(path);
  bool filled = s.ok;
  if (wanted(o, W5A)) record(W5A, cache, st.name, s);
  if (filled && wanted(o, W5B))
    record(W5B, cache, st.name, run_isolated([&](std::string& msg) {
             auto rs = st.rec();
             if (!rs->open_read(path, cache)) return msg = rs->error, false;
             char rec[kRecordSize];
             for (uint32_t r : d.recnos) {
               if (!rs->read(r, rec)) return msg = rs->error, false;
               if (!check_record(r, rec)) return msg = "wrong record " + std::to_string(r), false;
             }
             return rs->close() || (msg = rs->error, false);
           }));
  remove_store(st, path);
}

// The addresses a checker's output names, sorted: vzmalloc writes
// "UNMATCHED address: X", the awk script one address per line.
std::vector<std::string> addresses(const std::string& path, bool vz) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  const std::string tag = "UNMATCHED address: ";
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line, '\n')) {
    if (vz) {
      size_t at = line.find(tag);
      if (at == std::string::npos) continue;
      line = line.substr(at + tag.size());
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  // awk walks an array in no fixed order, so the addresses are comparable only after sorting. The
  // expected list must be in the same order.
  std::sort(out.begin(), out.end());
  return out;
}

// The awk side of W6: pairs the lines with an associative array, as one
// would without vzmalloc, and prints the addresses that do not balance.
const char kAwkScript[] =
    "{ a = $1\n"
    "  if (index($0, \"alloc()\")) n[a]++\n"
    "  else if (index($0, \"free()\")) n[a]--\n"
    "}\n"
    "END { for (a in n) if (n[a] != 0) print a }\n";

// Both programs read the same log and write to the same w6.out, so the output of the first has to
// be checked before the second one starts. A run that ends well but names the wrong addresses is
// turned into a failure, and its time stays out of the medians.
void log_steps(const Options& o, const std::string& log, const std::vector<std::string>& left) {
  std::string out = o.dir + "/w6.out";
  Sample s = run_program({o.vzmalloc, log}, out, {"TMP=" + o.dir, "TEMP=" + o.dir});
  if (s.ok && addresses(out, true) != left) s.ok = false, s.message = "vzmalloc: wrong addresses";
  record(W6, 0, "vzmalloc", s);
  std::string script = o.dir + "/pair.awk";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before awk opens it.
  std::ofstream(script) << kAwkScript;
  s = run_program({o.awk, "-f", script, log}, out, {});
  if (s.ok && addresses(out, false) != left) s.ok = false, s.message = "awk: wrong addresses";
  record(W6, 0, "awk", s);
}

// ---- report ------------------------------------------------------------------------
std::string label_of(const std::vector<Store>& stores, const std::string& name, bool rec) {
  for (const Store& s : stores)
    if (s.name == name) return rec ? s.rec_label : s.label;
  return name;
}

// Gives the cache value under which a store's results were recorded. main() files a store without
// a cache under 0, so looking it up with the budget of the current block would find nothing.
int cache_of(const std::vector<Store>& stores, const std::string& name, int cache) {
  for (const Store& s : stores)
    if (s.name == name && !s.has_cache) return 0;
  return cache;
}

double mb(double bytes) { return bytes / (1024.0 * 1024.0); }

// Prints the table of one workload, or nothing if it has no results. Rows are grouped by cache
// size, and the size is shown on the first row of each group. A store without a cache appears in
// each group with the same figures.
void print_block(const Options& o, const std::vector<Store>& stores, Work w) {
  bool any = false;
  for (auto& r : g_results) any = any || r.first.work == w;
  if (!any) return;
  std::printf("\n%s  %s\n", kWork[w].id, kWork[w].what);
  std::printf("  %-8s %-34s %9s  %-24s %8s %8s %8s %10s\n", "cache", "store", "median s",
              "runs (s)", "cpu s", "peak MB", "file MB", "vzdb/store");
  std::vector<int> caches = w == W6 ? std::vector<int>{0} : o.caches;
  for (int cache : caches) {
    bool first = true;
    std::vector<std::string> names;
    if (w == W6)
      names = {"vzmalloc", "awk"};
    else
      for (const Store& s : stores) names.push_back(s.name);
    std::string base = w == W6 ? "vzmalloc" : "vzdb";
    // The base time for the last column. It is -1 if vzdb was left out or failed, and the ratios
    // are then left blank.
    double vz = med_time(w, cache_of(stores, base, cache), base);
    for (const std::string& name : names) {
      int c = w == W6 ? 0 : cache_of(stores, name, cache);
      auto it = g_results.find({w, c, name});
      if (it == g_results.end()) continue;
      std::string runs;
      std::vector<double> peaks;
      long long file = -1;
      for (const Sample& s : it->second) {
        char b[32];
        std::snprintf(b, sizeof b, s.ok ? "%.3f " : "fail ", s.seconds);
        runs += b;
        if (s.ok) peaks.push_back(static_cast<double>(s.peak_kb));
        if (s.file_bytes >= 0) file = s.file_bytes;
      }
      double t = med_time(w, c, name);
      char cache_text[32] = "";
      if (first) std::snprintf(cache_text, sizeof cache_text, w == W6 ? "-" : "%d kB", cache);
      first = false;
      std::string label = w == W6 ? (name == "awk" ? o.awk + " script" : "vzmalloc")
                                  : label_of(stores, name, w == W5A || w == W5B);
      if (c == 0 && w != W6) label += " (no cache)";
      std::printf("  %-8s %-34s ", cache_text, label.substr(0, 34).c_str());
      if (t < 0)
        std::printf("%9s  ", "failed");
      else
        std::printf("%9.3f  ", t);
      // Cut to the column width. A time below 10 s takes six characters, so four runs fit; the
      // median still covers all the successful ones.
      std::printf("%-24s ", runs.substr(0, 24).c_str());
      std::printf("%8.3f ", med_of(w, c, name, &Sample::cpu));
      std::printf("%8.1f ", peaks.empty() ? 0.0 : median(peaks) / 1024.0);
      if (file >= 0)
        std::printf("%8.1f ", mb(static_cast<double>(file)));
      else
        std::printf("%8s ", "-");
      // Below 1.00 means the base was faster: 2.0 s against 4.0 s prints 0.50. The base's own row
      // has no ratio.
      if (name != base && vz > 0 && t > 0)
        std::printf("%10.2f", vz / t);
      std::printf("\n");
    }
  }
}

// One line of the target list: met, missed, or not measured.
int g_missed = 0;
// A negative ratio is the sign for a missing measurement and counts as neither met nor missed.
// With strict set, a ratio equal to the limit misses: 1.00 against 1.0 fails "faster than" but
// passes "at most".
void target(const std::string& what, double ratio, double limit, bool strict) {
  if (ratio < 0) {
    std::printf("  %-58s %8s  not measured\n", what.c_str(), "-");
    return;
  }
  bool met = strict ? ratio < limit : ratio <= limit;
  if (!met) ++g_missed;
  std::printf("  %-58s %8.2f  %s\n", what.c_str(), ratio, met ? "met" : "MISSED");
}

// Each side has its own cache argument because a peer without a cache is filed under 0. Returns -1
// unless both medians are above zero, which also keeps the division from meeting a zero.
double ratio(Work w, int cache, const std::string& a, int cache_b, const std::string& b) {
  double ta = med_time(w, cache, a), tb = med_time(w, cache_b, b);
  return ta > 0 && tb > 0 ? ta / tb : -1;
}

// Takes the size from the first successful run that has one, not a median. -1 if there is none.
long long file_of(Work w, int cache, const std::string& store) {
  auto it = g_results.find({w, cache, store});
  if (it == g_results.end()) return -1;
  for (const Sample& s : it->second)
    if (s.ok && s.file_bytes >= 0) return s.file_bytes;
  return -1;
}

// Median over the successful runs in kB, with the fraction dropped; -1 if none succeeded.
long peak_of(Work w, int cache, const std::string& store) {
  auto it = g_results.find({w, cache, store});
  if (it == g_results.end()) return -1;
  std::vector<double> p;
  for (const Sample& s : it->second)
    if (s.ok) p.push_back(static_cast<double>(s.peak_kb));
  return p.empty() ? -1 : static_cast<long>(median(p));
}

// The lookups cost the same in an open for writing, and 4096-byte nodes
// make walks and ascending loads faster than every peer but LMDB.
void node_targets(const Options& o) {
  for (int cache : o.caches) {
    char what[96];
    std::snprintf(what, sizeof what, "W2w %5d kB  within 1.1x of W2", cache);
    // Here vzdb is compared with itself: 1.05 s in an open for writing against 1.00 s read-only
    // gives 1.05, within the limit of 1.1.
    double w = med_time(W2W, cache, "vzdb"), r = med_time(W2, cache, "vzdb");
    target(what, w > 0 && r > 0 ? w / r : -1, 1.1, false);
  }
  for (int cache : o.caches)
    for (Work w : {W3, W4})
      for (const char* peer : {"bdb", "sqlite", "kc"}) {
        char what[96];
        std::snprintf(what, sizeof what, "%-3s %5d kB  4096-byte nodes faster than %s", kWork[w].id,
                      cache, peer);
        target(what, ratio(w, cache, "vzdb4k", cache, peer), 1.0, true);
      }
  // The comparison with lmdb uses only the largest budget, whatever order -c gave them in. lmdb's
  // figures are under cache 0.
  int big = *std::max_element(o.caches.begin(), o.caches.end());
  for (Work w : {W3, W4}) {
    char what[96];
    std::snprintf(what, sizeof what, "%-3s %5d kB  4096-byte nodes within 2.0x of lmdb", kWork[w].id,
                  big);
    target(what, ratio(w, big, "vzdb4k", 0, "lmdb"), 2.0, false);
  }
}

// Goes through the full list whatever was selected. A pair in which either side has no successful
// run prints as not measured, so a run with -w or -s needs no special case here.
void print_targets(const Options& o) {
  std::printf("\nTargets (ratio = vzdb median / other median)\n");
  const Work kFast[] = {W1, W2, W2W, W3, W4, W5A, W5B};
  for (int cache : o.caches)
    for (Work w : kFast)
      for (const char* peer : {"bdb", "sqlite", "kc"}) {
        char what[96];
        std::snprintf(what, sizeof what, "%-3s %5d kB  faster than %s", kWork[w].id, cache, peer);
        target(what, ratio(w, cache, "vzdb", cache, peer), 1.0, true);
      }
  int big = *std::max_element(o.caches.begin(), o.caches.end());
  for (Work w : {W1, W2, W3, W4}) {
    char what[96];
    std::snprintf(what, sizeof what, "%-3s %5d kB  within 2.0x of lmdb", kWork[w].id, big);
    target(what, ratio(w, big, "vzdb", 0, "lmdb"), 2.0, false);
  }
  node_targets(o);
  for (int cache : o.caches) {
    char what[96];
    std::snprintf(what, sizeof what, "W5b %5d kB  within 1.2x of the plain file's pread", cache);
    target(what, ratio(W5B, cache, "vzdb", 0, "file"), 1.2, false);
  }
  target("W6  within 1.5x of the awk script's time", ratio(W6, 0, "vzmalloc", 0, "awk"), 1.5, false);
  long pv = peak_of(W6, 0, "vzmalloc"), pa = peak_of(W6, 0, "awk");
  // A ratio of memory, not time: 2048 kB against 16384 kB is 0.125 and meets the limit of 0.20.
  target("W6  peak memory / awk's peak memory (below 0.20)",
         pv > 0 && pa > 0 ? static_cast<double>(pv) / static_cast<double>(pa) : -1, 0.2, true);
  for (int cache : o.caches) {
    long long fv = file_of(W1, cache, "vzdb"), fb = file_of(W1, cache, "bdb");
    char what[96];
    std::snprintf(what, sizeof what, "W1  %5d kB  file size / Berkeley DB's (at most 1.00)", cache);
    target(what, fv > 0 && fb > 0 ? static_cast<double>(fv) / static_cast<double>(fb) : -1, 1.0,
           false);
  }
}

// With a null prefix this is simply the first line of the file. The line comes back whole, prefix
// included, and an empty string stands for a file that cannot be read or has no such line.
std::string first_line(const char* path, const char* prefix) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!prefix || line.compare(0, std::strlen(prefix), prefix) == 0) return line;
  return "";
}

// The directory this program was started from, where vzmalloc is looked for by default. The /proc
// link holds the full path even if the shell found the program through PATH; argv[0] serves only
// if the link cannot be read.
std::string self_dir(const char* argv0) {
  char buf[4096];
  // readlink() writes no terminating zero, so the string is built from the returned length.
  ssize_t len = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string p = len > 0 ? std::string(buf, static_cast<size_t>(len)) : std::string(argv0);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

}  // namespace
}  // namespace vzbench

int main(int argc, char** argv) {
  using namespace vzbench;
  start_launcher();
  Options o;
  if (!parse(argc, argv, o)) {
    usage();
    return 2;
  }
  if (o.vzmalloc.empty()) o.vzmalloc = self_dir(argv[0]) + "/vzmalloc";

  // The selection keeps the order of registration, which is also the order of the steps and of the
  // rows in each table.
  std::vector<Store> all, stores;
  register_built_in(all);
  for (const Store& s : all)
    if (o.stores.empty() || o.stores.count(s.name)) stores.push_back(s);

  // A directory that already exists is used as it is.
  if (::mkdir(o.dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "vzbench: cannot create %s\n", o.dir.c_str());
    return 2;
  }
  std::string load0 = first_line("/proc/loadavg", nullptr);
  std::printf("vzbench: N = %ld, %d run%s, medians in seconds from open to close\n", o.n, o.runs,
              o.runs == 1 ? "" : "s");
  std::printf("machine: %s, %ld cores; load average at start: %s\n",
              first_line("/proc/cpuinfo", "model name").c_str(), ::sysconf(_SC_NPROCESSORS_ONLN),
              load0.c_str());
  std::printf("stores:");
  for (const Store& s : stores) std::printf(" %s", s.name.c_str());
  std::printf("\n");
  std::fflush(stdout);

  // Made once, before the first run, so that all stores and runs work on the same keys and orders.
  Data d;
  make_data(o.n, o.seed, d);
  std::string log = o.dir + "/malloc.log";
  std::vector<std::string> left;
  // W6 measures vzmalloc, so a -s list without vzdb leaves it out. Its log is then not written
  // either.
  bool w6 = wanted(o, W6) && (o.stores.empty() || o.stores.count("vzdb"));
  if (w6 && !make_malloc_log(log, o.n, o.unmatched, o.seed + 1, &left)) {
    std::fprintf(stderr, "vzbench: cannot write %s\n", log.c_str());
    return 2;
  }
  // A missing vzmalloc is a skip, not a failure: the W6 targets show as not measured and the exit
  // status is unaffected.
  if (w6 && ::access(o.vzmalloc.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "vzbench: no vzmalloc at %s: W6 skipped\n", o.vzmalloc.c_str());
    w6 = false;
  }

  long syncs = 0;
  // Runs form the outer loop, so the samples of one measurement are spread over the whole session.
  // A passing load on the machine then tends to touch one run of several stores rather than all
  // runs of one.
  for (int run = 1; run <= o.runs; ++run) {
    std::fprintf(stderr, "run %d of %d\n", run, o.runs);
    for (size_t ci = 0; ci < o.caches.size(); ++ci) {
      int cache = o.caches[ci];
      for (const Store& st : stores) {
        // A store without a cache runs once per run; its figures stand
        // beside every cache size.
        if (!st.has_cache && ci > 0) continue;
        // This becomes the cache part of the result key, which cache_of() reproduces for the
        // report. With the default two budgets and three runs, a store with a cache gets six
        // samples per workload and one without gets three.
        int c = st.has_cache ? cache : 0;
        if (st.kv && (wanted(o, W1) || wanted(o, W2) || wanted(o, W2W) || wanted(o, W3) ||
                      wanted(o, W4)))
          kv_steps(o, d, st, c);
        // kv and rec are tested before use because a store may offer only one of the two.
        if (st.rec && (wanted(o, W5A) || wanted(o, W5B))) rec_steps(o, d, st, c);
      }
    }
    if (w6) log_steps(o, log, left);
  }
  for (auto& r : g_results)
    for (const Sample& s : r.second) syncs += s.syncs;

  for (int w = 0; w < kWorks; ++w) print_block(o, stores, static_cast<Work>(w));
  print_targets(o);
  std::printf("\nload average at the end: %s\n", first_line("/proc/loadavg", nullptr).c_str());
  std::printf("sync calls made no-ops: %ld (peak MB: resident memory a step added, memory-mapped\n"
              "file pages included; LMDB and the plain file read through the system's cache)\n",
              syncs);
  if (!g_failures.empty()) {
    std::printf("\nFAILURES\n");
    for (const std::string& f : g_failures) std::printf("  %s\n", f.c_str());
  }
  // Removes the files W6 uses by name; the store files went at the end of their steps. rmdir()
  // takes only an empty directory, so one that held other files before the run stays.
  if (!o.keep) {
    remove_file(log);
    remove_file(o.dir + "/w6.out");
    remove_file(o.dir + "/pair.awk");
    ::rmdir(o.dir.c_str());
  }
  // 1 means that at least one recorded step failed. The returns of 2 above are for a bad command
  // line or files that could not be set up.
  return g_failures.empty() ? 0 : 1;
}
