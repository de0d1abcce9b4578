// vzcopy: writes a consistent copy of database files at their last commit
// (the library's vz_copy), also while a writer works on them: one file to a
// new name, or several files that a writer commits as one (a VBAXE pair, a
// generated class's record and index files) into a directory, all at one
// commit. The sources are only read.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "switches.h"
#include "vzcopy.h"
#include "vzos.h"
#include "vzsystab.h"

namespace {

const char kVersion[] = "1.0.0";

const int kCopied = 0;
const int kHelp = 1;
const int kNotCopied = 2;

void print_help() {
  std::printf("\n  VZCOPY version %s  for %s.", kVersion, VZ_PLATFORM_NAME);
  std::printf("\n  Copies VZ-database files as they were at their last commit, also");
  std::printf("\n  while a program writes to them.");
  std::printf("\n");
  std::printf("\n  SYNTAX: vzcopy <source> <target>");
  std::printf("\n          vzcopy <source>... <directory>");
  std::printf("\n    source: A database file. Files a program commits as one (both");
  std::printf("\n        files of a VBAXE pair, a generated class's data and index");
  std::printf("\n        files) are given together: their copies are of one commit.");
  std::printf("\n    target: The copy's name; it must not exist.");
  std::printf("\n    directory: Where the copies go, under the sources' names.");
  std::printf("\n    -?, -h, --help: Display this help screen.");
  std::printf("\n    --version: Display the version.");
  std::printf("\n");
  std::printf("\n  The sources are only read: no lock file, no writer waits.");
  std::printf("\n  Exit code: 0 copied, 1 help, 2 not copied (nothing is left).");
  std::printf("\n\n");
}

// A directory that can be read.
bool is_directory(const char* name) {
  std::vector<vzos::DirEntry> entries;
  return vzos::path_kind(name) == vzos::kPathOther && vzos::list_dir(name, entries);
}

}  // namespace

int main(int argc, char** argv) {
  const int answered = answer_common_switches(argc, argv, {"vzcopy", kVersion, print_help, kHelp});
  if (answered >= 0) return answered;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-?") == 0) {
      print_help();
      return kHelp;
    }
    args.push_back(argv[i]);
  }
  if (args.size() < 2) {
    print_help();
    return kHelp;
  }
  std::vector<std::string> sources(args.begin(), args.end() - 1);
  std::vector<std::string> targets;
  const std::string last = args.back();
  if (is_directory(last.c_str())) {
    for (const std::string& s : sources) {
      size_t slash = s.rfind('/');
      targets.push_back(last + "/" + (slash == std::string::npos ? s : s.substr(slash + 1)));
    }
  } else if (sources.size() == 1) {
    targets.push_back(last);
  } else {
    std::fprintf(stderr, "vzcopy: %s is no directory: several sources go into a directory\n", last.c_str());
    return kNotCopied;
  }
  VZ_COPY_ERROR err;
  if (!vz_copy(sources, targets, &err)) {
    std::fprintf(stderr, "vzcopy: %s\n", err.text.c_str());
    return kNotCopied;
  }
  return kCopied;
}
