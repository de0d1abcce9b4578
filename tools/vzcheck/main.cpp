// vzcheck: checks database files of this library without writing to them
// (the library's vz_check_file): one line per finding in plain words, then
// a summary line. With -r / --recover it first removes a stale lock file and
// rolls back a journal of uncommitted changes, where no writer holds the
// file. Exit code: 0 every file clean, 1 findings, 2 a name that is no
// database file or cannot be read (or no name at all).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "switches.h"
#include "vzcheck.h"
#include "vzsystab.h"

namespace {

const char kVersion[] = "1.0.0";

const int kClean = 0;
const int kFindings = 1;
const int kUnreadable = 2;

void print_help() {
  std::printf("\n  VZCHECK version %s  for %s.", kVersion, VZ_PLATFORM_NAME);
  std::printf("\n  Checks VZ-database files without changing them.");
  std::printf("\n");
  std::printf("\n  SYNTAX: vzcheck [-r|--recover] <filename>...");
  std::printf("\n    filename: Name of a database file (any type).");
  std::printf("\n    -r, --recover: first remove a stale lock file and roll back");
  std::printf("\n        uncommitted changes (the journal), where no program has the");
  std::printf("\n        file open for writing.");
  std::printf("\n    -?, -h, --help: Display this help screen.");
  std::printf("\n    --version: Display the version.");
  std::printf("\n");
  std::printf("\n  Checked: the common header and the page layout, the lock file and");
  std::printf("\n  the journal, then the structure of the file's store (B-trees, record");
  std::printf("\n  files and the other stores).");
  std::printf("\n  Exit code: 0 clean, 1 findings, 2 not a database file or unreadable.");
  std::printf("\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int answered =
      answer_common_switches(argc, argv, {"vzcheck", kVersion, print_help, kUnreadable});
  if (answered >= 0) return answered;
  bool recover = false;
  std::vector<const char*> names;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-?") == 0) {
      print_help();
      return kUnreadable;
    }
    if (std::strcmp(argv[i], "-r") == 0 || std::strcmp(argv[i], "--recover") == 0) recover = true;
    else names.push_back(argv[i]);
  }
  if (names.empty()) {
    print_help();
    return kUnreadable;
  }
  // Every file is recovered before any is checked: a check of one file of
  // a pair reads the other, which must be at its last commit too.
  std::vector<std::vector<std::string>> notes(names.size());
  if (recover)
    for (size_t i = 0; i < names.size(); ++i) vz_recover_file(names[i], notes[i]);
  int clean = 0, with_findings = 0, unreadable = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const char* name = names[i];
    VZ_FINDINGS found;
    int r = vz_check_file(name, found, &notes[i]);
    for (const std::string& n : notes[i]) std::printf("%s: note: %s\n", name, n.c_str());
    for (const std::string& line : found.lines) std::printf("%s: %s\n", name, line.c_str());
    if (r == VZ_CHECK_CLEAN) {
      std::printf("%s: clean\n", name);
      ++clean;
    } else if (r == VZ_CHECK_FINDINGS) {
      ++with_findings;
    } else {
      ++unreadable;
    }
  }
  std::printf("vzcheck: %d file%s checked: %d clean, %d with findings, %d not readable as a database\n",
              static_cast<int>(names.size()), names.size() == 1 ? "" : "s", clean, with_findings,
              unreadable);
  if (unreadable) return kUnreadable;
  return with_findings ? kFindings : kClean;
}
