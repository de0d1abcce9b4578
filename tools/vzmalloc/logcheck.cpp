// The log checking of vzmalloc (see logcheck.h).
#include "logcheck.h"

#include <cstdio>
#include <cstring>

#include "vzos.h"
#include "vzstr.h"

namespace {

const int kLineBuffer = 100;      // a line is taken in pieces of at most 99 characters
const int kAddressChars = 13;     // the address comes from the first 13 characters
const size_t kShortAddress = 3;   // addresses this short or shorter are ignored
const U32 kProgressEvery = 1023;  // progress is written at multiples of this

const char kAllocMark[] = "alloc()";
const char kFreeMark[] = "free()";

}  // namespace

U32 read_log(FILE* log, BTREEa& tree) {
  U32 lines = 0;
  char line[kLineBuffer];
  while (!vzos::feof(log)) {
    std::memset(line, 0, sizeof line);
    const char* got = vzos::fgets(line, kLineBuffer, log);
    // A log ending in a newline gives one last empty read: its cleared
    // buffer has an empty address and is ignored like any short line.
    char address[kAddressChars + 1];
    std::memcpy(address, line, kAddressChars);
    address[kAddressChars] = '\0';
    trim_string(address);
    if (std::strlen(address) > kShortAddress) {
      S32 counter = 0;
      if (!tree.find(address, &counter)) counter = 0;
      if (std::strstr(line, kAllocMark) != nullptr) {
        ++counter;
      } else if (std::strstr(line, kFreeMark) != nullptr) {
        --counter;
      }
      tree.insert(address, &counter);
      ++lines;
    }
    if (lines % kProgressEvery == 0) std::printf("\r  Reading line: %u", static_cast<unsigned>(lines));
    if (got == nullptr) break;  // end of the log, or a read error (tested below)
  }
  return lines;
}

int report_unmatched(BTREEa& tree) {
  int reported = 0;
  S32 counter = 0;
  if (!tree.min_dat(&counter)) return 0;
  do {
    if (counter != 0) {
      char key[VZMALLOC_KEY_SIZE + 1] = {0};
      tree.current_key(key);
      std::printf("\n  UNMATCHED address: %s", key);
      ++reported;
    }
  } while (tree.skip_dat(1, &counter));
  return reported;
}

