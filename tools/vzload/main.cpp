// vzload: makes a database file from a dump that vzdump wrote, read from
// standard input (the library's vz_load). The whole dump is read and
// checked before anything is made; an existing file is replaced only with
// -f. A page or node size given here takes the place of the dump's, which
// moves the content to another geometry.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "switches.h"
#include "vzdump.h"
#include "vzmess.h"
#include "vzsystab.h"

namespace {

const char kVersion[] = "1.0.0";

const int kLoaded = 0;
const int kHelp = 1;
const int kNotLoaded = 2;

void print_help() {
  std::printf("\n  VZLOAD version %s  for %s.", kVersion, VZ_PLATFORM_NAME);
  std::printf("\n  Makes a VZ-database file from a dump (vzdump) on standard input.");
  std::printf("\n");
  std::printf("\n  SYNTAX: vzload [-f] [-p <size>] [-n <size>] <filename> < dump");
  std::printf("\n    filename: Name of the file to make (a VBAXE pair by its base");
  std::printf("\n        name or either file).");
  std::printf("\n    -f, --force: replace an existing file.");
  std::printf("\n    -p, --page-size <size>: page size of the new file instead of");
  std::printf("\n        the dump's.");
  std::printf("\n    -n, --node-size <size>: node size of a new B-tree instead of");
  std::printf("\n        the dump's (a power of two from 512 to 32768).");
  std::printf("\n    -?, -h, --help: Display this help screen.");
  std::printf("\n    --version: Display the version.");
  std::printf("\n");
  std::printf("\n  Nothing is made when the dump is malformed (its line is named).");
  std::printf("\n  Exit code: 0 loaded, 1 help or wrong arguments, 2 not loaded.");
  std::printf("\n\n");
}

void to_standard_error(const char* text) { std::fprintf(stderr, "%s\n", text); }

// A size argument: a decimal number from 1 to 32768.
bool size_argument(const char* text, U32* out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (!text[0] || *end || v < 1 || v > 32768) return false;
  *out = static_cast<U32>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int answered = answer_common_switches(argc, argv, {"vzload", kVersion, print_help, kHelp});
  if (answered >= 0) return answered;
  VZ_LOAD_OPTIONS options;
  const char* name = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    U32* size = nullptr;
    if (a == "-?") {
      print_help();
      return kHelp;
    } else if (a == "-f" || a == "--force") {
      options.overwrite = 1;
      continue;
    } else if (a == "-p" || a == "--page-size") {
      size = &options.page_size;
    } else if (a == "-n" || a == "--node-size") {
      size = &options.node_size;
    } else if (!name && (a.empty() || a[0] != '-')) {
      name = argv[i];
      continue;
    } else {
      std::fprintf(stderr, "vzload: %s: unknown option or a second file name\n", argv[i]);
      return kHelp;
    }
    if (i + 1 >= argc || !size_argument(argv[i + 1], size)) {
      std::fprintf(stderr, "vzload: %s takes a size from 1 to 32768\n", argv[i]);
      return kHelp;
    }
    ++i;
  }
  if (!name) {
    print_help();
    return kHelp;
  }
  vzmess_set_hook(to_standard_error);
  VZ_DUMP_ERROR err;
  if (!vz_load(name, stdin, options, &err)) {
    std::fprintf(stderr, "vzload: %s\n", err.text.c_str());
    return kNotLoaded;
  }
  return kLoaded;
}
