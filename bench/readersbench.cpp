// vzbench_readers: a writer beside readers that loop, with real syncs.
//
//   vzbench_readers [-n N] [-c every] [-r readers]
//
// A BTREEl of N keys (default 20,000) is made first. Then a writer inserts
// N more random keys with an 8 MB buffer, committing every `every` inserts
// (default 1,000): once alone, once beside `readers` processes (default 4)
// that each open the tree read-only, read every key and value (its dump)
// and close, over and over, in ./readersbench.tmp. Prints the writer's
// seconds both ways and their ratio (target: at most 1.3), and a reader's
// time per full read alone (on the first tree) and beside the writer, with
// the ratio of their times per key read (target: at most 1.5): beside the
// writer the tree grows from N to 2N keys, so whole reads are no measure.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vzbtree.h"
#include "vzdump.h"
#include "vzmess.h"
#include "vzos.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTree = "bench.idx";
constexpr const char* kStop = "stop";

double seconds_since(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

void insert_keys(BTREEl& t, long n, unsigned seed, long every) {
  std::mt19937 rng(seed);
  for (long i = 1; i <= n; ++i) {
    S32 key = static_cast<S32>(rng());
    S32 value = static_cast<S32>(i);
    t.insert(&key, &value);
    if (every > 0 && i % every == 0) t.flush();
  }
}

// The writer's seconds for n inserts committed every `every`.
double write_run(long n, long every, unsigned seed) {
  BTREEl t;
  if (!t.open(kTree, 8192)) std::exit(3);
  Clock::time_point start = Clock::now();
  insert_keys(t, n, seed, every);
  t.close();
  return seconds_since(start);
}

struct Read {
  double seconds = 0;
  long keys = 0;  // lines of the dump: a key each, and a few of the header
};

// One full read: the tree's dump into memory.
Read read_once() {
  vzos::MemoryStream m;
  Read r;
  Clock::time_point start = Clock::now();
  if (!vz_dump(kTree, m.stream())) std::exit(4);
  std::string text = m.take();
  r.seconds = seconds_since(start);
  for (char c : text) r.keys += c == '\n';
  return r;
}

const char* verdict(double ratio, double target) { return ratio <= target ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  long n = 20000, every = 1000;
  int readers = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "-n") == 0) n = std::atol(argv[i + 1]);
    else if (std::strcmp(argv[i], "-c") == 0) every = std::atol(argv[i + 1]);
    else if (std::strcmp(argv[i], "-r") == 0) readers = std::atoi(argv[i + 1]);
  }
  vzmess_print(0);
  std::system("rm -rf readersbench.tmp");
  if (::mkdir("readersbench.tmp", 0755) != 0 || vzos::chdir("readersbench.tmp") != 0) return 2;
  auto fresh_tree = [&] {
    vzos::remove(kTree);
    BTREEl t;
    t.multiple_keys(TRUE);
    if (t.define(kTree, 4, 4) != 1 || !t.open(kTree, 8192)) std::exit(3);
    insert_keys(t, n, 1, 0);
    t.close();
  };
  fresh_tree();
  double read_alone = 0;
  long keys_alone = 0;
  for (int i = 0; i < 5; ++i) {
    Read r = read_once();
    read_alone += r.seconds / 5;
    keys_alone = r.keys;
  }
  double alone = write_run(n, every, 2);

  fresh_tree();
  vzos::remove(kStop);
  std::vector<pid_t> kids;
  for (int r = 0; r < readers; ++r) {
    std::fflush(stdout);
    pid_t kid = fork();
    if (kid == 0) {
      long reads = 0, keys = 0;
      double total = 0;
      while (!vzos::exists(kStop)) {
        Read one = read_once();
        total += one.seconds;
        keys += one.keys;
        ++reads;
      }
      FILE* f = std::fopen(("reader" + std::to_string(r)).c_str(), "w");
      if (f) {
        std::fprintf(f, "%ld %ld %.9f\n", reads, keys, total);
        std::fclose(f);
      }
      _exit(0);
    }
    kids.push_back(kid);
  }
  double beside = write_run(n, every, 2);
  FILE* stop = std::fopen(kStop, "w");
  if (stop) std::fclose(stop);
  long reads = 0, keys = 0;
  double total = 0;
  for (int r = 0; r < readers; ++r) {
    int status = 0;
    waitpid(kids[static_cast<size_t>(r)], &status, 0);
    FILE* f = std::fopen(("reader" + std::to_string(r)).c_str(), "r");
    long k = 0, kk = 0;
    double t = 0;
    if (f && std::fscanf(f, "%ld %ld %lf", &k, &kk, &t) == 3) {
      reads += k;
      keys += kk;
      total += t;
    }
    if (f) std::fclose(f);
  }
  double read_beside = reads ? total / static_cast<double>(reads) : 0;
  // Seconds per key read, alone and beside the writer.
  double key_alone = keys_alone ? read_alone / static_cast<double>(keys_alone) : 0;
  double key_beside = keys ? total / static_cast<double>(keys) : 0;
  double writer_ratio = alone > 0 ? beside / alone : 0;
  double reader_ratio = key_alone > 0 ? key_beside / key_alone : 0;
  std::printf("writer: %ld inserts into a BTREEl of %ld keys, a commit every %ld (real syncs)\n", n, n, every);
  std::printf("  alone             %8.3f s\n", alone);
  std::printf("  beside %d readers  %8.3f s   ratio %.2f (target 1.30: %s)\n", readers, beside,
              writer_ratio, verdict(writer_ratio, 1.3));
  std::printf("reader: one full read (dump) of the tree\n");
  std::printf("  alone             %8.3f ms  %6.3f us per key  (%ld keys)\n", read_alone * 1000,
              key_alone * 1e6, keys_alone);
  std::printf("  beside the writer %8.3f ms  %6.3f us per key  ratio per key %.2f (target 1.50: %s)\n",
              read_beside * 1000, key_beside * 1e6, reader_ratio, verdict(reader_ratio, 1.5));
  std::printf("  (%ld reads of %ld keys on average; the tree grows from %ld to %ld keys)\n", reads,
              reads ? keys / reads : 0, n, 2 * n);
  vzos::chdir("..");
  std::system("rm -rf readersbench.tmp");
  return 0;
}
