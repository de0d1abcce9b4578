// The switches every program takes besides its own, as users of other
// programs type them: "--help" and "-h" show the help screen (as "-?"
// does, with the same exit code), "--version" prints the program's and the
// library's version and ends with exit code 0.
#ifndef VZTOOLS_SWITCHES_H
#define VZTOOLS_SWITCHES_H

struct ProgramInfo {
  const char* name;         // "vzinfo"
  const char* version;      // "1.5.1"
  void (*help_screen)();    // prints the program's help screen
  int help_exit_code;       // the exit code that follows the help screen
};

// Looks for the first of these switches among the arguments and answers it:
// the exit code to end the program with, or -1 when none was given. Only
// the exact spellings count: "-HELP" or "-help" stay what the program made
// of them before (a file name, say).
int answer_common_switches(int argc, char** argv, const ProgramInfo& program);

#endif
