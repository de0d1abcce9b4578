// Checks that the names of a definition can become C++ source: every name
// is an identifier that is no keyword and no reserved name, and nothing the
// generator derives from it (members, constants, record members) clashes
// with another derived name, a generated member or a library name that the
// generated code uses. A failed check ends the program through refuse().
#ifndef VZDBGEN_CHECKS_H
#define VZDBGEN_CHECKS_H

#include "definition.h"

// what names the kind of name in the message ("class name", "field name").
// Class and record names live at namespace scope, where a leading underscore
// is reserved as well.
void check_identifier(int line, const char* what, const char* name);

// Cross-checks of the whole definition; field_lines[i] is the line of
// field i (for the messages).
void check_clashes(const CLASS_DEF& def, const int* field_lines);

#endif
