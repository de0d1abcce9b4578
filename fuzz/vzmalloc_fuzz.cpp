// vzmalloc on arbitrary allocation logs: the log reading into the B-tree of
// counters and the report, as the program runs them (a BTREEa without
// multiple keys, 10-byte keys, 4-byte counters, 100 kB of buffer, on a file
// of its own). The counters are checked against a model of the log rules:
// pieces of at most 99 characters, the address from the first 13 trimmed,
// longer than 3 characters, keyed by its first 9 with letters folded;
// "alloc()" counts up, else "free()" down. The log must stay unchanged.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "fuzz_util.h"
#include "vzbtree.h"
#include "vzmalloc/logcheck.h"
#include "vzstr.h"

namespace {

const char kLog[] = "fz.log";
const char kTree[] = "counters.idx";

// The key a BTREEa stores for an address: at most 9 characters; the tree
// compares A-Z as a-z, so the model keeps them folded.
std::string model_key(const char* address) {
  std::string k;
  for (int i = 0; i < VZMALLOC_KEY_SIZE - 1 && address[i]; ++i) {
    char c = address[i];
    k += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  return k;
}

// The counters the log must give, and the number of counted lines.
U32 model(const uint8_t* data, size_t size, std::map<std::string, S32>& out) {
  U32 lines = 0;
  size_t at = 0;
  for (;;) {
    // One piece: up to 99 bytes, through a line feed.
    char line[100] = {0};
    size_t n = 0;
    while (n < 99 && at < size) {
      char c = static_cast<char>(data[at++]);
      line[n++] = c;
      if (c == '\n') break;
    }
    char address[14];
    std::memcpy(address, line, 13);
    address[13] = '\0';
    trim_string(address);
    if (std::strlen(address) > 3) {
      S32& counter = out[model_key(address)];
      if (std::strstr(line, "alloc()"))
        ++counter;
      else if (std::strstr(line, "free()"))
        --counter;
      ++lines;
    }
    if (n == 0) break;  // the read at the end of the log
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vzfuzz::check;
  vzfuzz::InScratch in_scratch;
  vzfuzz::ReadOnlyFile file(kLog, data, size);
  std::map<std::string, S32> want;
  U32 want_lines = model(data, size, want);
  {
    BTREEa tree;
    tree.multiple_keys(0);
    check(tree.define(kTree, VZMALLOC_KEY_SIZE, VZMALLOC_DATA_SIZE) == 1, "cannot define the tree");
    check(tree.open(kTree, 100) == 1, "cannot open the tree");
    FILE* log = std::fopen(kLog, "r");
    check(log != nullptr, "cannot open the log");
    U32 lines = read_log(log, tree);
    std::fclose(log);
    check(lines == want_lines, "counted lines differ from the model");
    int unmatched = report_unmatched(tree);

    // Every key in order with its counter.
    int nonzero = 0;
    for (const auto& kv : want) nonzero += kv.second != 0;
    check(unmatched == nonzero, "unmatched addresses differ from the model");
    check(tree.numkeys() == static_cast<S32>(want.size()), "address count differs");
    S32 counter = 0;
    auto it = want.begin();
    if (tree.min_dat(&counter)) {
      do {
        char key[VZMALLOC_KEY_SIZE + 1] = {0};
        check(tree.current_key(key) == 1, "no key at a walked position");
        check(it != want.end() && model_key(key) == it->first && counter == it->second,
              "a counter differs from the model");
        ++it;
      } while (tree.skip_dat(1, &counter));
    }
    check(it == want.end(), "the walk missed addresses");
    char lowest[VZMALLOC_KEY_SIZE + 1] = {0}, highest[VZMALLOC_KEY_SIZE + 1] = {0};
    tree.min_key(lowest);
    tree.max_key(highest);
    tree.close();
  }
  std::remove(kTree);
  return 0;
}
