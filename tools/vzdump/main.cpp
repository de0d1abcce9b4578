// vzdump: writes the content of database files of any store class as
// portable text on standard output (the library's vz_dump), one dump after
// another; vzload makes a file from such a dump. Every file is opened
// read-only. The dump alone goes to standard output: the stores' own
// messages and the program's go to standard error.
#include <cstdio>
#include <cstring>
#include <vector>

#include "switches.h"
#include "vzdump.h"
#include "vzmess.h"
#include "vzsystab.h"

namespace {

const char kVersion[] = "1.0.0";

const int kDumped = 0;
const int kHelp = 1;
const int kNotDumped = 2;

void print_help() {
  std::printf("\n  VZDUMP version %s  for %s.", kVersion, VZ_PLATFORM_NAME);
  std::printf("\n  Writes the content of VZ-database files as text on standard output.");
  std::printf("\n");
  std::printf("\n  SYNTAX: vzdump <filename>...");
  std::printf("\n    filename: Name of a database file of any store class (a VBAXE");
  std::printf("\n        pair by either of its files).");
  std::printf("\n    -?, -h, --help: Display this help screen.");
  std::printf("\n    --version: Display the version.");
  std::printf("\n");
  std::printf("\n  The files are only read. vzload makes a file from a dump:");
  std::printf("\n    vzdump old.dat | vzload new.dat");
  std::printf("\n  Exit code: 0 every file dumped, 1 help, 2 a file not dumped.");
  std::printf("\n\n");
}

void to_standard_error(const char* text) { std::fprintf(stderr, "%s\n", text); }

}  // namespace

int main(int argc, char** argv) {
  const int answered = answer_common_switches(argc, argv, {"vzdump", kVersion, print_help, kHelp});
  if (answered >= 0) return answered;
  std::vector<const char*> names;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-?") == 0) {
      print_help();
      return kHelp;
    }
    names.push_back(argv[i]);
  }
  if (names.empty()) {
    print_help();
    return kHelp;
  }
  vzmess_set_hook(to_standard_error);
  int result = kDumped;
  for (const char* name : names) {
    VZ_DUMP_ERROR err;
    if (!vz_dump(name, stdout, &err)) {
      std::fprintf(stderr, "vzdump: %s\n", err.text.c_str());
      result = kNotDumped;
    }
  }
  return result;
}
