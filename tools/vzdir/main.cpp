// vzdir: lists the database files of the working directory with their type,
// entries, size, creation and update dates, followed by totals; with "-a"
// the other files too. Nothing is changed on disk.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "dirsearch.h"
#include "switches.h"
#include "vzdate.h"
#include "vzfname.h"
#include "vzreaders.h"
#include "vzstr.h"
#include "vzsystab.h"
#include "vztypes.h"

namespace {

const char kVersion[] = "1.6.1";

void print_help() {
  std::printf("\n  VZDIR version %s for %s.", kVersion, VZ_PLATFORM_NAME);
  std::printf("\n  Lists the VZ-database files in the current directory. ");
  std::printf("\n");
  std::printf("\n  Compiled: %s, %s", __DATE__, __TIME__);
  std::printf("\n\n");
  std::printf("\n  SYNTAX: vzdir [filename] [-a] [-?]     ");
  std::printf("\n    -a  List all files, not just the databases. ");
  std::printf("\n    -?  Display this help screen.    ");
  std::printf("\n\n");
}

// "Jan 07 2001": the first three letters of the month name (empty for a
// month outside 1 to 12), the day and the year.
std::string date_text(const vzDATE& date) {
  char month[32] = {0};
  date.month_name(month);
  month[3] = '\0';
  char out[48];
  const int year = date.long_year() ? date.year() : date.year() % 100;
  std::snprintf(out, sizeof out, "%s %02d %d", month, date.day(), year);
  return out;
}

std::string day_number_text(S32 day_number) {
  vzDATE date;
  date.sem_jul(day_number);
  return date_text(date);
}

// Digits grouped with points; 64-bit because a directory can hold more
// than 2 GiB.
std::string grouped(int64_t value) {
  char out[VZ_GROUP_TEXT_SIZE];
  group_digits(value, out);
  return out;
}

void print_line(const char* type, const std::string& entries, int64_t size,
                const std::string& created, const std::string& updated, const char* name) {
  std::printf("\n");
  std::printf("%-8s", type);
  std::printf("%8s", entries.c_str());
  std::printf(" %10s", grouped(size).c_str());
  std::printf("   %11s", created.c_str());
  std::printf("   %11s", updated.c_str());
  std::printf("   %s", name);
}

// Linux file names need no dot, so a pattern ending in ".*" (the default
// "*.*" above all) also takes names without an extension, as the listing's
// "every file" pattern always did: "data.*" matches "data" as well.
bool pattern_matches(const char* name, const std::string& pattern) {
  if (match_wildcards(name, pattern.c_str())) return true;
  const size_t n = pattern.size();
  if (n < 2 || pattern.compare(n - 2, 2, ".*") != 0 || std::strchr(name, '.') != nullptr)
    return false;
  return match_wildcards(name, pattern.substr(0, n - 2).c_str()) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int answered = answer_common_switches(argc, argv, {"vzdir", kVersion, print_help, 1});
  if (answered >= 0) return answered;
  if (argc > 1 && std::strcmp(argv[argc - 1], "-?") == 0) {
    print_help();
    return 1;
  }
  std::string pattern = "*.*";
  if (argc > 1 && argv[1][0] != '-') pattern.assign(argv[1], strnlen(argv[1], VZ_PATTERN_MAX));
  const bool all_files = argc > 1 && cmp_nocase(argv[argc - 1], "-a") == 0;

  FILE_NAME cwd;
  cwd.default_dir_to_cwd();
  const std::string directory = cwd.drive_dir();

  VZDIR dir;
  if (!dir.open(directory.c_str())) {
    std::printf("\n CANNOT OPEN DIRECTORY: %s \n", directory.c_str());
    return 1;
  }

  std::printf("\nDirectory: %s ", directory.c_str());
  std::printf("\nFiles:     %s ", pattern.c_str());
  std::printf("\n");
  std::printf("\nType     Entries       Size       Created       Updated   Name             ");
  std::printf("\n-------------------------------------------------------------------------- ");

  int64_t database_bytes = 0;
  int database_count = 0;
  int64_t other_bytes = 0;
  int other_count = 0;
  while (dir.next()) {
    const char* name = dir.name_text();
    if (dir.kind() != 2 || !pattern_matches(name, pattern)) continue;
    const int64_t size = dir.size();
    const int type = vz_probe_type_code(name);
    if (type != 0) {
      ++database_count;
      database_bytes += size;
      const char* type_name = type_name_lister(type);
      const VZ_READER* reader = vz_reader(type);
      // counted, but a type that gets no line
      if (type_name == nullptr || reader == nullptr || reader->read == nullptr) continue;
      const VZ_READING v = reader->read(name);
      print_line(type_name, v.entries < 0 ? std::string() : grouped(v.entries), size,
                 day_number_text(v.created), day_number_text(v.updated), name);
    } else if (all_files) {
      ++other_count;
      other_bytes += size;
      print_line(" OS ", std::string(), size, " ", date_text(dir), name);
    }
  }

  std::printf("\n-------------------------------------------------------------------------- ");
  if (all_files) {
    std::printf("\nDatabase files: %11s  bytes in %3d files.", grouped(database_bytes).c_str(),
                database_count);
    std::printf("\nOther files:    %11s  bytes in %3d files.", grouped(other_bytes).c_str(),
                other_count);
    std::printf("\n                  --------- +         --- +");
  }
  std::printf("\nTotal:          %11s  bytes in %3d files.",
              grouped(database_bytes + other_bytes).c_str(), database_count + other_count);
  std::printf("\n\n");
  return 0;
}
