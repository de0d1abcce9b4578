// The benchmark's data: random keys and orders, W5 records, the W6 log.
// Everything comes from one seeded generator, so a run is repeatable.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <unordered_set>

#include "bench.h"

namespace vzbench {
namespace {

// splitmix64: small, fast and good enough for test data.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed) {}
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

void shuffle(std::vector<uint32_t>& v, Rng& rng) {
  for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[rng.below(static_cast<uint32_t>(i))]);
}

}  // namespace

void make_data(long n, uint64_t seed, Data& d) {
  Rng rng(seed);
  d.n = n;
  d.keys.assign(static_cast<size_t>(n) * kKeySlot, '\0');
  // A key as a base-26 number (43 bits) finds duplicates and sorts like
  // the letters.
  std::vector<uint64_t> code(static_cast<size_t>(n));
  std::unordered_set<uint64_t> seen;
  seen.reserve(static_cast<size_t>(n) * 2);
  for (long i = 0; i < n; ++i) {
    uint64_t c;
    do {
      c = rng.next() % 5429503678976ull;  // 26^9
    } while (!seen.insert(c).second);
    code[static_cast<size_t>(i)] = c;
    char* k = &d.keys[static_cast<size_t>(i) * kKeySlot];
    for (int j = kKeyLetters - 1; j >= 0; --j, c /= 26) k[j] = static_cast<char>('a' + c % 26);
  }
  d.lookup.resize(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) d.lookup[static_cast<size_t>(i)] = static_cast<uint32_t>(i);
  d.ascending = d.lookup;
  shuffle(d.lookup, rng);
  std::sort(d.ascending.begin(), d.ascending.end(),
            [&](uint32_t a, uint32_t b) { return code[a] < code[b]; });
  // W3's check reads these in a row: looking each key up in `keys` would be
  // a cache miss per key, timed for every store (more than a store's walk).
  d.sorted.resize(d.keys.size());
  for (long i = 0; i < n; ++i)
    std::memcpy(&d.sorted[static_cast<size_t>(i) * kKeySlot], d.key(d.ascending[static_cast<size_t>(i)]), kKeySlot);
  d.recnos.resize(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) d.recnos[static_cast<size_t>(i)] = static_cast<uint32_t>(i + 1);
  shuffle(d.recnos, rng);
}

void make_record(uint32_t r, char* out) {
  std::memcpy(out, &r, 4);
  for (int i = 4; i < kRecordSize; ++i) out[i] = static_cast<char>((r * 31u + static_cast<uint32_t>(i)) & 0x7F);
}

bool check_record(uint32_t r, const char* rec) {
  uint32_t got;
  std::memcpy(&got, rec, 4);
  if (got != r) return false;
  // The last byte is enough to catch a record read at a wrong offset.
  return rec[kRecordSize - 1] == static_cast<char>((r * 31u + kRecordSize - 1) & 0x7F);
}

bool make_malloc_log(const std::string& path, long n, int unmatched, uint64_t seed,
                     std::vector<std::string>* left) {
  Rng rng(seed);
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  // Allocations a and releases r with a - r = unmatched and a + r = n; when
  // n - unmatched is odd, the log starts with a line that names an address
  // but no event.
  long allocs = (n + unmatched) / 2, frees = allocs - unmatched;
  if (allocs + frees < n) std::fprintf(f, "%09llx    checkpoint\n", 0x00fffffffull);
  const int kClasses = 32;                        // sizes 16, 32, ... 512
  std::vector<std::vector<uint64_t>> free_blocks(kClasses);  // LIFO per size
  struct Live {
    uint64_t addr;
    int cls;
  };
  std::vector<Live> live;
  uint64_t top = 0x010000000ull;  // next fresh address
  const long kMaxLive = 4096;     // a program's working set of blocks
  while (allocs > 0 || frees > 0) {
    bool alloc = allocs > 0 &&
                 (frees == 0 || live.size() <= static_cast<size_t>(unmatched) ||
                  (static_cast<long>(live.size()) < kMaxLive && (rng.next() & 1)));
    if (alloc) {
      int cls = static_cast<int>(rng.below(kClasses));
      uint64_t addr;
      // Half of the time the block freed last of that size comes back, as
      // an allocator's free lists do; otherwise fresh memory is cut.
      if (!free_blocks[cls].empty() && (rng.next() & 1)) {
        addr = free_blocks[cls].back();
        free_blocks[cls].pop_back();
      } else {
        addr = top;
        top += static_cast<uint64_t>(cls + 1) * 16;
      }
      live.push_back({addr, cls});
      std::fprintf(f, "%09llx    malloc()  size %d  at store.c:%u\n",
                   static_cast<unsigned long long>(addr), (cls + 1) * 16, 100 + rng.below(900));
      --allocs;
    } else {
      size_t i = rng.below(static_cast<uint32_t>(live.size()));
      Live b = live[i];
      live[i] = live.back();
      live.pop_back();
      free_blocks[b.cls].push_back(b.addr);
      std::fprintf(f, "%09llx    free()  at store.c:%u\n", static_cast<unsigned long long>(b.addr),
                   100 + rng.below(900));
      --frees;
    }
  }
  left->clear();
  char buf[32];
  for (const Live& b : live) {
    std::snprintf(buf, sizeof buf, "%09llx", static_cast<unsigned long long>(b.addr));
    left->push_back(buf);
  }
  std::sort(left->begin(), left->end());
  return std::fclose(f) == 0;
}

std::vector<std::string> split_list(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

}  // namespace vzbench
