/*
 * Answers the shared help and version switches by scanning from argv[1], past the program name,
 * and returning at the first match, so "--version --help" prints just the version line.
 */
#include "switches.h"

#include <cstdio>
#include <cstring>

#include "vzsystab.h"

int answer_common_switches(int argc, char** argv, const ProgramInfo& program) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      program.help_screen();
      return program.help_exit_code;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      char library[VZ_VERSION_TEXT_SIZE];
      std::printf("%s %s (vzdb library %s)\n", program.name, program.version,
                  version_text(VZ_LIBRARY_VERSION, library));
      return 0;
    }
  }
  return -1;
}
