// vzbench: times index workloads on the stores compiled in.
//
//   vzbench [-n N] [-s seed] [-w workload] [-b kB]
//
// Workloads (each on a fresh file, with 100 kB and with 8 MB of page
// buffer):
//   random     insert N random 9-letter keys (key size 10, data size 4),
//              look every one up, walk all keys in order;
//   ascending  insert N ascending 9-character keys, walk them.
// Prints one line per phase: store, buffer, workload, phase, count,
// seconds, operations per second, and the file size after the workload.
//
// To add a store, derive from Store and list it in make_stores(); to add a
// workload, write a function like run_random() and list it in kWorkloads.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vzbtree.h"
#include "vzos.h"

namespace {

// An ordered map from short text keys to 32-bit values, kept in one file.
class Store {
 public:
  virtual ~Store() = default;
  virtual const char* name() const = 0;
  // Creates a new, empty store at path with a cache of kB kilobytes.
  virtual bool create(const std::string& path, int kB) = 0;
  virtual bool insert(const char* key, S32 value) = 0;
  virtual bool find(const char* key, S32* value) = 0;
  // Walks every key in order; returns how many it saw.
  virtual long walk() = 0;
  virtual void close() = 0;
};

class VzBtree : public Store {
 public:
  const char* name() const override { return "vzdb BTREEa"; }
  bool create(const std::string& path, int kB) override {
    vzos::remove(path.c_str());
    t_.multiple_keys(0);
    t_.set_journal(0);  // speed without durability
    return t_.define(path.c_str(), 10, 4) && t_.open(path.c_str(), kB);
  }
  bool insert(const char* key, S32 value) override { return t_.insert(key, &value) == 1; }
  bool find(const char* key, S32* value) override { return t_.find(key, value) == 1; }
  long walk() override {
    S32 v;
    long n = 0;
    if (t_.min_dat(&v)) {
      do ++n;
      while (t_.skip_dat(1, &v) == 1);
    }
    return n;
  }
  void close() override { t_.close(); }

 private:
  BTREEa t_;  // the tree under test
};

std::vector<std::unique_ptr<Store>> make_stores() {
  std::vector<std::unique_ptr<Store>> s;
  s.emplace_back(new VzBtree);
  return s;
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Context {
  Store* store;
  const char* buffer;  // "100 kB" / "8 MB"
  const char* workload;
  std::string path;
  long n;
  unsigned seed;
  bool failed;
};

void report(Context& c, const char* phase, long count, double secs) {
  std::printf("%-12s %-7s %-10s %-7s %9ld %9.3f s %12.0f /s\n", c.store->name(), c.buffer,
              c.workload, phase, count, secs, secs > 0 ? count / secs : 0.0);
}

void report_size(Context& c) {
  std::printf("%-12s %-7s %-10s %-7s %9lld bytes\n", c.store->name(), c.buffer, c.workload, "size",
              static_cast<long long>(vzos::file_size(c.path.c_str())));
}

// Keys of 9 lower-case letters from a seeded generator.
std::vector<std::string> random_keys(long n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> keys(static_cast<size_t>(n));
  for (auto& k : keys) {
    k.resize(9);
    for (char& ch : k) ch = static_cast<char>('a' + rng() % 26);
  }
  return keys;
}

void run_random(Context& c, int kB) {
  std::vector<std::string> keys = random_keys(c.n, c.seed);
  if (!c.store->create(c.path, kB)) {
    c.failed = true;
    return;
  }
  Clock::time_point t0 = Clock::now();
  for (long i = 0; i < c.n; ++i) c.failed |= !c.store->insert(keys[i].c_str(), static_cast<S32>(i));
  report(c, "insert", c.n, seconds_since(t0));
  t0 = Clock::now();
  long found = 0;
  for (long i = 0; i < c.n; ++i) {
    S32 v;
    found += c.store->find(keys[i].c_str(), &v);
  }
  report(c, "find", c.n, seconds_since(t0));
  c.failed |= found != c.n;
  t0 = Clock::now();
  long walked = c.store->walk();
  report(c, "walk", walked, seconds_since(t0));
  c.store->close();
  report_size(c);
}

void run_ascending(Context& c, int kB) {
  if (!c.store->create(c.path, kB)) {
    c.failed = true;
    return;
  }
  char key[24];
  Clock::time_point t0 = Clock::now();
  for (long i = 0; i < c.n; ++i) {
    std::snprintf(key, sizeof key, "%09ld", i % 1000000000L);
    c.failed |= !c.store->insert(key, static_cast<S32>(i));
  }
  report(c, "insert", c.n, seconds_since(t0));
  t0 = Clock::now();
  long walked = c.store->walk();
  report(c, "walk", walked, seconds_since(t0));
  c.failed |= walked != c.n;
  c.store->close();
  report_size(c);
}

struct Workload {
  const char* name;
  void (*run)(Context&, int kB);
};
const Workload kWorkloads[] = {{"random", run_random}, {"ascending", run_ascending}};

struct Buffer {
  const char* name;
  int kB;
};
const Buffer kBuffers[] = {{"100 kB", 100}, {"8 MB", 8192}};

void usage() {
  std::printf("usage: vzbench [-n N] [-s seed] [-w workload] [-b kB]\n"
              "  -n N         number of keys per workload (default 1000000)\n"
              "  -s seed      seed of the random keys (default 1)\n"
              "  -w workload  only this workload (random, ascending)\n"
              "  -b kB        only this page-buffer size instead of 100 kB and 8 MB\n");
}

}  // namespace

int main(int argc, char** argv) {
  long n = 1000000;
  unsigned seed = 1;
  const char* only_workload = nullptr;
  int only_kB = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      n = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "-w") == 0 && i + 1 < argc) {
      only_workload = argv[++i];
    } else if (std::strcmp(argv[i], "-b") == 0 && i + 1 < argc) {
      only_kB = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else {
      usage();
      return 1;
    }
  }
  if (n < 1 || only_kB < 0) {
    usage();
    return 1;
  }
  std::vector<Buffer> buffers(std::begin(kBuffers), std::end(kBuffers));
  std::string custom = std::to_string(only_kB) + " kB";
  if (only_kB > 0) buffers.assign(1, Buffer{custom.c_str(), only_kB});
  bool failed = false;
  for (auto& store : make_stores()) {
    for (const Buffer& b : buffers) {
      for (const Workload& w : kWorkloads) {
        if (only_workload && std::strcmp(only_workload, w.name) != 0) continue;
        Context c{store.get(), b.name, w.name, "vzbench.tmp", n, seed, false};
        w.run(c, b.kB);
        vzos::remove(c.path.c_str());
        if (c.failed) {
          std::printf("%s %s %s: FAILED\n", store->name(), b.name, w.name);
          failed = true;
        }
      }
    }
  }
  return failed ? 1 : 0;
}
