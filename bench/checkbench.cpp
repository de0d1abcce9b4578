// vzbench_check: the peak memory and the time of vzcheck on a large B-tree
// (4,000,000 keys, inserted in a scattered and in ascending order) and a
// large record file (800 MB) and a variable-length record file (VBASE,
// 200 MB: a chunk heap), beside the time of reading the same file
// once from start to end, in 1 MB blocks and a page at a time (all with
// the file in the page cache: the second of two reads, the best of three
// checks). vzcheck
// runs as a user runs it; its peak resident set comes from the kernel's
// account of the child (wait4).
//
//   vzbench_check [--keys N] [--mb M] [--vbase-mb V] [--dir D]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vzbase.h"
#include "vzbtree.h"
#include "vztbase.h"
#include "vzvbase.h"

namespace {

constexpr int kRuns = 3;

struct Options {
  long keys = 4000000;
  long mb = 800;
  long vbase_mb = 200;
  std::string dir = "checkbench.tmp";
  std::string bin = VZBENCH_BIN_DIR;
};

struct Run {
  double seconds = -1;  // -1: the program failed
  long peak_kb = 0;     // largest resident set of the child
};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// vzcheck on name, its output thrown away.
Run check(const std::string& vzcheck, const std::string& name) {
  Run r;
  std::fflush(nullptr);
  const double t0 = now();
  pid_t pid = ::fork();
  if (pid < 0) return r;
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, 1) < 0) ::_exit(126);
    ::execl(vzcheck.c_str(), vzcheck.c_str(), name.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage use;
  if (::wait4(pid, &status, 0, &use) != pid) return r;
  const double t1 = now();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) r.seconds = t1 - t0;
  r.peak_kb = use.ru_maxrss;
  return r;
}

// Reads the whole file once in blocks of block bytes: the seconds, -1 on
// failure.
double read_once(const std::string& name, size_t block) {
  const double t0 = now();
  int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  std::vector<char> buf(block);
  ssize_t got;
  while ((got = ::read(fd, buf.data(), buf.size())) > 0) {
  }
  ::close(fd);
  return got < 0 ? -1 : now() - t0;
}

// Keys in a scattered order (leaves all over the file) or ascending (leaves
// in file order, as a load from sorted input leaves them).
void make_btree(const std::string& name, long keys, bool ascending) {
  BTREEl t;
  t.set_journal(0);
  if (!t.define(name.c_str(), 4, 4) || !t.open(name.c_str(), 4096)) std::exit(1);
  for (S32 i = 0; i < keys; ++i) {
    S32 k = ascending ? i : static_cast<S32>((static_cast<uint64_t>(i) * 2654435761u) % 0x7FFFFFFFu);
    t.insert(&k, &i);
  }
  t.close();
}

void make_tbase(const std::string& name, long mb) {
  TBASE t;
  t.set_journal(0);
  const int length = 199;  // 200 bytes a record with its flag
  if (!t.define(name.c_str(), length) || !t.open(name.c_str(), 4096)) std::exit(1);
  std::vector<char> rec(length, 'r');
  const long records = mb * 1000000 / 200;
  for (long i = 0; i < records; ++i) {
    std::memcpy(rec.data(), &i, sizeof i);
    t.append_rec(rec.data());
  }
  t.close();
}

// Records of 100 to 300 bytes, every tenth deleted again: a chunk heap with
// used and free blocks on most pages.
void make_vbase(const std::string& name, long mb) {
  VBASE v;
  v.set_journal(0);
  if (!v.define(name.c_str(), 400) || !v.open(name.c_str(), 4096)) std::exit(1);
  std::vector<char> rec(300, 'v');
  const long records = mb * 1000000 / 210;
  for (long i = 0; i < records; ++i) {
    std::memcpy(rec.data(), &i, sizeof i);
    U32 n = v.append_rec(rec.data(), static_cast<U32>(100 + i % 201));
    if (i % 10 == 3) v.delet(n);
  }
  v.close();
}

void measure(const Options& o, const char* what, const std::string& name) {
  read_once(name, 1 << 20);  // into the page cache
  const double once = read_once(name, 1 << 20);
  FILE* h = std::fopen(name.c_str(), "rb");
  unsigned char hdr[80] = {0};
  if (!h || std::fread(hdr, 1, sizeof hdr, h) != sizeof hdr) std::exit(1);
  std::fclose(h);
  const double paged = read_once(name, static_cast<size_t>(hdr[base_fmt::kPageSize]) | (hdr[base_fmt::kPageSize + 1] << 8));
  Run best;
  long peak = 0;
  for (int i = 0; i < kRuns; ++i) {
    Run r = check(o.bin + "/vzcheck", name);
    if (r.seconds < 0) {
      std::printf("%-28s vzcheck failed\n", what);
      return;
    }
    if (best.seconds < 0 || r.seconds < best.seconds) best = r;
    if (r.peak_kb > peak) peak = r.peak_kb;
  }
  FILE* f = std::fopen(name.c_str(), "rb");
  long long bytes = 0;
  if (f) {
    std::fseek(f, 0, SEEK_END);
    bytes = std::ftell(f);
    std::fclose(f);
  }
  std::printf("%-36s %7.1f MB  vzcheck %6.3f s  peak %5.1f MB  read once %6.3f s (x%5.2f), by pages %6.3f s (x%5.2f)\n",
              what, bytes / 1e6, best.seconds, peak / 1024.0, once, once > 0 ? best.seconds / once : 0.0, paged,
              paged > 0 ? best.seconds / paged : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--keys") o.keys = std::atol(argv[i + 1]);
    else if (a == "--mb") o.mb = std::atol(argv[i + 1]);
    else if (a == "--vbase-mb") o.vbase_mb = std::atol(argv[i + 1]);
    else if (a == "--dir") o.dir = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: vzbench_check [--keys N] [--mb M] [--vbase-mb V] [--dir D]\n");
      return 2;
    }
  }
  ::mkdir(o.dir.c_str(), 0755);
  const std::string tree = o.dir + "/keys.idx", records = o.dir + "/records.dat";
  for (bool ascending : {false, true}) {
    make_btree(tree, o.keys, ascending);
    measure(o, (std::to_string(o.keys) + "-key B-tree, " + (ascending ? "ascending" : "scattered")).c_str(), tree);
    std::remove(tree.c_str());
  }
  make_tbase(records, o.mb);
  measure(o, (std::to_string(o.mb) + " MB TBASE").c_str(), records);
  std::remove(records.c_str());
  make_vbase(records, o.vbase_mb);
  measure(o, (std::to_string(o.vbase_mb) + " MB VBASE").c_str(), records);
  std::remove(records.c_str());
  ::rmdir(o.dir.c_str());
  return 0;
}
