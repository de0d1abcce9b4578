// vzload's reader takes arbitrary text as a dump: the header, every kind of
// content line, escapes and counts. A dump it refuses leaves no file; one
// it takes makes files that dump again, and that dump loads into files
// that dump the same (the text of a second round is fixed). A dump is
// outside input: nothing may crash, end the program, overrun a buffer or
// leak.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "vzdump.h"

namespace {

// The dump of a file, "" when it cannot be dumped.
std::string dump_of(const char* name) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  const int ok = vz_dump(name, out, nullptr);
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  return ok ? s : "";
}

int load(const std::string& text, const char* name) {
  FILE* in = text.empty() ? std::fopen("/dev/null", "r")
                          : fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  VZ_LOAD_OPTIONS o;
  o.overwrite = 1;
  const int r = vz_load(name, in, o, nullptr);
  std::fclose(in);
  return r;
}

// A VRAM's handles are kept, so a few bytes can ask for a heap of
// gigabytes: handles above this are left out of the run.
bool asks_for_a_large_heap(const std::string& text) {
  if (text.find("VRAM") == std::string::npos) return false;
  size_t digits = 0;
  for (char c : text) {
    digits = c >= '0' && c <= '9' ? digits + 1 : 0;
    if (digits > 6) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vzfuzz::check;
  vzfuzz::InScratch in_scratch;
  vzfuzz::clear_dir();
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (asks_for_a_large_heap(text)) return 0;
  if (!load(text, "a.vbi")) {
    check(vzfuzz::dir_names().empty(), "a refused dump left a file");
    return 0;
  }
  // The pair's index file stands for every class: a VBAXE is dumped by it,
  // any other class was made under that name.
  const std::string first = dump_of("a.vbi");
  check(!first.empty(), "a loaded file cannot be dumped");
  check(load(first, "b.vbi") == 1, "the dump of a loaded file is refused");
  const std::string second = dump_of("b.vbi");
  check(load(second, "c.vbi") == 1, "a second dump is refused");
  check(dump_of("c.vbi") == second, "the dump changes from the second round on");
  vzfuzz::clear_dir();
  return 0;
}
