// vzbench_dump: vzdump and vzload beside the dump and load programs of
// Berkeley DB (db_dump, db_load) and LMDB (mdb_dump, mdb_load), on the same
// keys and values in one run, and vzload beside loading the same content
// through the B-tree's own calls. Each store is filled through the
// benchmark's store interface (9-letter keys, 32-bit values); each program
// runs as a user runs it, its output to a file (a dump) or its input from
// one (vzload), timed from start to exit, best of three. The peer
// programs come from the Debian packages db-util and lmdb-utils; a missing
// one is skipped with the package to install.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "vzbtree.h"
#include "vzbase.h"

using namespace vzbench;

namespace {

constexpr int kRuns = 3;
constexpr int kCacheKb = 4096;

struct Options {
  long n = 1000000;
  std::string dir = "dumpbench.tmp";
  std::string bin = VZBENCH_BIN_DIR;  // where vzdump and vzload are
};

// Runs argv with standard input from in and standard output to out ("" =
// /dev/null); the wall time, or -1 when it failed.
double run(const std::vector<std::string>& argv, const std::string& in, const std::string& out) {
  std::fflush(nullptr);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int i = ::open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
    int o = ::open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (i < 0 || o < 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0) ::_exit(126);
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    ::execvp(a[0], a.data());
    ::_exit(127);
  }
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid) return -1;
  auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

bool have(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Best of kRuns; before each run, `before` (removing what the run makes).
double best(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
            const std::vector<std::string>& remove = {}) {
  double b = -1;
  for (int r = 0; r < kRuns; ++r) {
    for (const std::string& f : remove) remove_file(f);
    ::sync();
    double t = run(argv, in, out);
    if (t < 0) return -1;
    if (b < 0 || t < b) b = t;
  }
  return b;
}

bool fill(const Store& st, const Data& d, const std::string& path) {
  std::unique_ptr<KvStore> kv = st.kv();
  if (!kv->create(path, kCacheKb)) {
    std::fprintf(stderr, "%s: %s\n", st.name.c_str(), kv->error.c_str());
    return false;
  }
  for (long i = 0; i < d.n; ++i)
    if (!kv->put(d.key(static_cast<uint32_t>(i)), static_cast<uint32_t>(i))) {
      std::fprintf(stderr, "%s: %s\n", st.name.c_str(), kv->error.c_str());
      return false;
    }
  return kv->close();
}

// The content of the dump, loaded through the tree's own calls as vzload
// stores it: keys ascending, the same node size, buffer and journal.
double api_load(const Data& d, const std::string& path) {
  double b = -1;
  for (int r = 0; r < kRuns; ++r) {
    remove_file(path);
    ::sync();
    Sample s = run_isolated([&](std::string& message) {
      BTREEa t;
      t.set_journal(0);
      t.set_node_size(512);
      if (!t.define(path.c_str(), kKeySlot, 4) || !t.open(path.c_str(), kCacheKb)) {
        message = "define or open failed";
        return false;
      }
      for (uint32_t i : d.ascending) {
        uint32_t value = i;
        if (!t.insert(d.key(i), &value)) {
          message = "insert failed";
          return false;
        }
      }
      return t.close() != 0;
    });
    if (!s.ok) return -1;
    if (b < 0 || s.seconds < b) b = s.seconds;
  }
  return b;
}

long long size_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// One line of the table: the step's time, then the size of what it made.
void row(const char* what, const char* program, double seconds, const std::string& made) {
  const long long bytes = size_of(made);
  if (seconds < 0) {
    std::printf("| %-28s | %-34s | failed |\n", what, program);
    return;
  }
  std::printf("| %-28s | %-34s | %6.2f s | %7.1f MB |\n", what, program, seconds,
              bytes < 0 ? 0.0 : static_cast<double>(bytes) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "-n") o.n = std::atol(argv[i + 1]);
    else if (a == "-d") o.dir = argv[i + 1];
    else if (a == "--bin") o.bin = argv[i + 1];
  }
  std::string cmd = "mkdir -p '" + o.dir + "'";
  if (std::system(cmd.c_str()) != 0) return 1;
  std::vector<Store> stores;
  register_vzdb(stores);
#ifdef VZ_HAVE_BDB
  register_bdb(stores);
#endif
#ifdef VZ_HAVE_LMDB
  register_lmdb(stores);
#endif
  Data d;
  make_data(o.n, 20270102, d);
  const std::string vz = o.dir + "/vz.db", bdb = o.dir + "/bdb.db", mdb = o.dir + "/lmdb.mdb";
  bool have_bdb = false, have_lmdb = false;
  for (const Store& st : stores) {
    if (!st.kv) continue;
    if (st.name == "vzdb" && !fill(st, d, vz)) return 1;
    if (st.name == "bdb") have_bdb = have("db_dump") && have("db_load") && fill(st, d, bdb);
    if (st.name == "lmdb") have_lmdb = have("mdb_dump") && have("mdb_load") && fill(st, d, mdb);
  }
  if (!have_bdb) std::printf("Berkeley DB or db_dump/db_load missing (libdb5.3-dev, db-util): skipped\n");
  if (!have_lmdb) std::printf("LMDB or mdb_dump/mdb_load missing (liblmdb-dev, lmdb-utils): skipped\n");

  std::printf("%ld keys of 9 letters, 32-bit values; best of %d runs\n\n", o.n, kRuns);
  std::printf("| step | program | time | text or file |\n|---|---|---:|---:|\n");
  const std::string vzdump = o.bin + "/vzdump", vzload = o.bin + "/vzload";
  const std::string vt = o.dir + "/vz.txt", bt = o.dir + "/bdb.txt", bp = o.dir + "/bdb-p.txt";
  const std::string mt = o.dir + "/lmdb.txt", mp = o.dir + "/lmdb-p.txt";
  row("dump", "vzdump", best({vzdump, vz}, "", vt), vt);
  if (have_bdb) {
    row("dump", "db_dump (hex)", best({"db_dump", bdb}, "", bt), bt);
    row("dump", "db_dump -p (printable)", best({"db_dump", "-p", bdb}, "", bp), bp);
  }
  if (have_lmdb) {
    // mdb_load of this version stops on printable dumps of these keys
    // ("unexpected end of input"), so only the hex dump is loaded.
    row("dump", "mdb_dump -n (hex)", best({"mdb_dump", "-n", mdb}, "", mt), mt);
    row("dump", "mdb_dump -n -p (printable)", best({"mdb_dump", "-n", "-p", mdb}, "", mp), mp);
  }
  const std::string v2 = o.dir + "/vz2.db", b2 = o.dir + "/bdb2.db", m2 = o.dir + "/lmdb2.mdb";
  const double load = best({vzload, v2}, vt, "", {v2});
  row("load", "vzload", load, v2);
  if (have_bdb) {
    row("load", "db_load (hex)", best({"db_load", "-f", bt, b2}, "", "", {b2}), b2);
    row("load", "db_load (printable)", best({"db_load", "-f", bp, b2}, "", "", {b2}), b2);
  }
  if (have_lmdb) {
    const std::vector<std::string> gone = {m2, m2 + "-lock"};
    row("load", "mdb_load -n (hex)", best({"mdb_load", "-n", "-f", mt, m2}, "", "", gone), m2);
  }
  const std::string a2 = o.dir + "/api.db";
  const double api = api_load(d, a2);
  row("load through the calls", "BTREEa::insert, keys ascending", api, a2);
  if (load > 0 && api > 0)
    std::printf("\nvzload / loading through the calls: %.2f (target: at most 2)\n", load / api);
  return 0;
}
