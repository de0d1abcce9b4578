// vzinfo: shows what is known about one database file: the common header
// block (type, library version, build stamp, compiler), then the detail
// lines that the file's own storage class prints about itself (through the
// reader registry, by the type its class identifier stands for). Every
// object is opened read-only: the file, its dates and its lock file stay as
// they are.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "switches.h"
#include "vzfname.h"
#include "vzinfo.h"
#include "vzreaders.h"
#include "vzstr.h"
#include "vzsystab.h"
#include "vztypes.h"

namespace {

const char kVersion[] = "1.5.1";

// Files shorter than this cannot hold a header and are not opened.
const U32 kMinFileSize = 152;
// Page-buffer budget of the probe.
const int kProbeKb = 32;

// Exit codes.
const int kShown = 0;
const int kHelpOrUnopenable = 1;
const int kNotADatabase = 2;

void print_help() {
  std::printf("\n  VZINFO version %s  for %s.", kVersion, VZ_PLATFORM_NAME);
  std::printf("\n  Displays detailed information about a VZ-database.");
  std::printf("\n");
  std::printf("\n  Compiled: %s, %s", __DATE__, __TIME__);
  std::printf("\n\n");
  std::printf("\n  SYNTAX: vzinfo <filename> [-?]     ");
  std::printf("\n    filename: Name of the database.  ");
  std::printf("\n    -?  Display this help screen.    ");
  std::printf("\n\n");
}

void print_not_a_database(const char* name) {
  std::printf("\n%s is not a VZ Database file, or old version.  ", name);
  std::printf("\n\n");
}

// The type name of the common block: the entry of the header's type code,
// or, for a code of 0 or below (a class derived by a user), the entry of
// the type its class identifier stands for, trimmed, with " Customized ".
std::string type_name(S16 type_code, int class_type) {
  if (type_code > 0) return type_name_inspector(type_code);
  char base[16];
  std::snprintf(base, sizeof base, "%s", type_name_inspector(class_type));
  return std::string(trim_string(base)) + " Customized ";
}

void print_common_block(const INFO& info, int class_type) {
  char version[VZ_VERSION_TEXT_SIZE];
  std::printf("\n   Type..................:  %s        ",
              type_name(info.hdr_type_code(), class_type).c_str());
  std::printf("\n   Version...............:  %s  ", version_text(info.hdr_version(), version));
  std::printf("\n   Class compiled at.....:  %s, %s    ", info.hdr_build_date(),
              info.hdr_build_time());
  std::printf("\n   With..................:  %s        ", compiler_name(info.hdr_compiler()));
  std::printf("\n     ");
  std::printf("\n NOTE: The above information refers to the version of the  ");
  std::printf("\n       class used during the CREATION of the database file.       ");
}

}  // namespace

int main(int argc, char** argv) {
  const int answered =
      answer_common_switches(argc, argv, {"vzinfo", kVersion, print_help, kHelpOrUnopenable});
  if (answered >= 0) return answered;
  if (argc != 2 || std::strcmp(argv[1], "-?") == 0) {
    print_help();
    return kHelpOrUnopenable;
  }
  const char* name = argv[1];

  INFO info;
  info.read_only(TRUE);
  // A file that cannot be opened for its size gives -1, which as an
  // unsigned number is not short: the open below reports it.
  if (static_cast<uint64_t>(file_size(name)) < kMinFileSize) {
    print_not_a_database(name);
    return kNotADatabase;
  }
  if (!info.open(name, kProbeKb)) {
    std::printf("\n Cannot open file %s \n", name);
    return kHelpOrUnopenable;
  }
  const int type = class_id_type(info.hdr_class_id());
  if (type == 0) {
    print_not_a_database(name);
    info.drop_file();
    return kNotADatabase;
  }

  std::printf("\n ");
  std::printf("\n  Information about database: %s", name);
  std::printf("\n      ");
  print_common_block(info, type);
  std::printf("\n");
  info.close();

  // A file whose own class refuses it (a damaged header) has had its error
  // shown; it is not reported as shown.
  const VZ_READER* reader = vz_reader(type);
  const int detailed = reader && reader->print_details ? reader->print_details(name) : TRUE;
  std::printf("\n\n");
  return detailed ? kShown : kHelpOrUnopenable;
}
