// vzdbgen: turns a definition file into the C++ header and implementation
// of a database class that keeps its records in one TBASE file and one
// B-tree per indexed field.
//
//   vzdbgen [database.def] [-?] [-example]  (also -h, --help, --version)
//
// Exit codes: 0 both files written or the version shown, 4 help or example screen, 8 the
// definition cannot be opened or is refused, or an output file cannot be
// written, 12 a fatal library error.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "definition.h"
#include "generator.h"
#include "source_text.h"
#include "switches.h"
#include "vzfname.h"
#include "vzstr.h"

namespace {

void help_screen() {
  std::printf("\n VZDBGEN version %s for %s.", VZDBGEN_VERSION, "Linux");
  std::printf("\n Generates the source of a C++ database. ");
  std::printf("\n Compiled: %s, %s ", __DATE__, __TIME__);
  std::printf("\n\n\n USAGE:  vzdbgen [database.def] [-?] [-example]");
  std::printf("\n  database.def   The name of the database definition file. ");
  std::printf("\n  -?             Displays this help screen.  ");
  std::printf("\n  -example       Displays an exemplary definition file. ");
  std::printf("\n\n");
}

// The example screen is itself a valid definition file.
void example_screen() {
  static const char* const lines[] = {
      "class:   NAM           #Name of the generated class.               ",
      "\nrecord:  RecName       #The name of the C-structure used as record.",
      "\nfile:    DBfile        #Name of the database file(s) on disk.",
      "\nfield:   field1  f     #Field of type 'float'  named 'field1'     ",
      "\nfield:   field2  F     #Field of type 'double' named 'field2'    ",
      "\nfield:   field3  d     #Field of type 'date'   named 'field3'     ",
      "\nfield:   field4  i     #Field of type 'int'    named 'field4'     ",
      "\nfield:   field5  l  Y  #Field of type 'long'   named 'field5'     ",
      "\n                       #The field is indexed because of the 'Y'    ",
      "\nfield:   field6  s 20  #Field of type 'string' named 'field6'    ",
      "\n                       #The field length is 20 positions.  ",
      "\nfield:   field7  c     #Field of type 'char'   named 'field7'     ",
      "\n                       #Fields can be given an index by placing    ",
      "\n                       #an 'Y' behind the definition.        ",
      "\n                                                         ",
      "\n"};
  for (const char* l : lines) std::printf("%s", l);
}

// The full name of a FILE_NAME set to arg with the extension ext (set_ext),
// and its name and extension.
void output_name(const char* arg, const char* ext, std::string& full, std::string& name_ext) {
  FILE_NAME fn;
  fn.set_name(arg);
  fn.set_ext(ext);
  full = fn.full_name();
  name_ext = fn.name_ext();
  if (full.empty()) {  // too long to complete: name the argument
    std::printf("Can't open file: %s.%s\n", arg, ext);
    std::exit(8);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int answered =
      answer_common_switches(argc, argv, {"vzdbgen", VZDBGEN_VERSION, help_screen, 4});
  if (answered >= 0) return answered;
  if (argc != 2 || std::strcmp(argv[1], "-?") == 0) {
    help_screen();
    return 4;
  }
  if (cmp_nocase(argv[1], "-example") == 0) {
    example_screen();
    return 4;
  }

  FILE_NAME def_name;
  def_name.set_name(argv[1]);
  def_name.set_default_ext("def");
  std::string def_full = def_name.full_name();
  if (def_full.empty()) def_full = argv[1];  // too long to complete: fails to open as given

  // The field table is large: kept off the stack.
  std::unique_ptr<CLASS_DEF> def(new CLASS_DEF);
  read_definition(def_full.c_str(), *def);

  std::string header_full, header_name, impl_full, impl_name;
  output_name(argv[1], "h", header_full, header_name);
  output_name(argv[1], "cpp", impl_full, impl_name);

  {
    SOURCE_TEXT header;
    write_header_text(*def, header);
    write_source(header_full.c_str(), header.text());
  }
  {
    SOURCE_TEXT impl;
    write_implementation_text(*def, header_name.c_str(), impl);
    write_source(impl_full.c_str(), impl.text());
  }
  std::printf("\n");
  return 0;
}
