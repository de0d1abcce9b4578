// The message file is outside input too (VZ_ERROR_FILE names any file): its
// lines are looked up by the digits of a number and filled with the
// message's parameters. Arbitrary message files, numbers and parameters
// must give a text of bounded length, never a crash or an overrun; "%"
// signs other than "%s" in a line are printed, not interpreted.
//
// Input: two bytes of parameter length, then the message file.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "vzmess.h"

namespace {

const char kFile[] = "fz.err";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vzfuzz::check;
  vzfuzz::InScratch in_scratch;
  vzfuzz::Bytes in(data, size);
  size_t plen = in.u16() % 400;
  const uint8_t* rest = in.rest();
  size_t rest_size = in.left();
  vzfuzz::ReadOnlyFile file(kFile, rest, rest_size);
  check(vzmess_set_file(kFile) == TRUE, "the message file name is refused");
  // A parameter made of the file's first bytes (a file name in real use).
  std::string param(reinterpret_cast<const char*>(rest), plen < rest_size ? plen : rest_size);
  param = param.c_str();  // up to its first NUL, as a C text
  const int numbers[] = {7030, 8010, 9330, 8745, 0, 1, 12, 100000, -5};
  for (int n : numbers) {
    const char* line = vzmess_text(n);
    check(std::strlen(line) <= static_cast<size_t>(VZMESS_LINE_MAX), "a looked-up line is too long");
    const char* shown = vzmess_p(n, param.c_str(), static_cast<S32>(n));
    check(std::strlen(shown) <= static_cast<size_t>(VZMESS_COMPOSED_MAX) + 3,
          "a composed message is longer than its buffer");
    vzmess_p(n, param.c_str(), "second", "third");
    vzmess_p(n);
  }
  vzmess_set_file(nullptr);
  return 0;
}
