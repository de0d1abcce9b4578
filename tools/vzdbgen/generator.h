// The two generated files of a class: the header (declaration) and the
// implementation. Each function writes its part template by template into a
// SOURCE_TEXT; the main program writes the texts to their files.
//
// Mends of the generated text, so that it compiles with a current C++
// compiler on 64-bit Linux and keeps its data (the reasons are repeated at
// the templates concerned):
//  - `export` is a reserved word of C++: the member is `export_file`.
//  - `const MAX_NUM_FIELDS` and `const MAX_FIELD_LEN` get their type (int).
//  - String literals are bound to `const char *` (the default of Parm in
//    visible_error, the index file name iname in open), and the members
//    that take a text or a file name take `const char *`.
//  - export_file, import and to_DBASE refuse the class's own database and
//    index files (own_file: same device and inode, however spelled).
//  - pMax/pMin get arguments of one type (the library's are templates).
//  - Records inside a page are not aligned (slots of record length + 1
//    bytes): the code never reads a field through a pointer into the page
//    but copies the record with memcpy into aligned storage (fetch_rec), and
//    ends every text field inside its array, since the file is outside input.
//  - The string writer also ends the text in the field's last position (it
//    is zero anyway), which g++ -O2 -Wall otherwise warns about.
//  - close (and so the destructor) writes a pending change of the working
//    copy first; the constructor gives dirty and iOrder their first values.
//  - Index positions: every insert or delete of a key leaves the cursor of a
//    B-tree undefined, and with duplicate keys an exact search stops on the
//    first record of the key. So the working copy is written before the
//    cursor is placed, a written record or append_blank asks for a new
//    placing, and synch_index walks the equal keys to the current record
//    instead of changing it.
//  - import compares field names without regard to case, never stores beyond
//    its mapping table, and stops at the end of the file instead of taking
//    the last line once more.
//  - export_file writes real numbers with as many digits as reading them back
//    exactly needs (six, as "%g" gives, where they suffice).
//  - export_file refuses (30073, before the file is made) a value the
//    exchange file cannot carry: a line feed or form feed in a text or
//    character, a stored date that is no calendar date.
//  - import reads lines whole (getline) and checks the whole file first: a
//    record's line count, every number and date (30094, 30098, 30099 with
//    the line); only a sound file is appended.
//  - Date writers refuse a text that is no date (set_date, 30081) and
//    return TRUE or FALSE.
//  - to_DBASE writes texts in code page 1252 and names it in the header's
//    language driver byte (0x03), and reports values that do not fit
//    (30089: first record and field, and how many).
//  - to_DBASE writes the record count as 4 little-endian bytes (WriteU32l),
//    fills a number (or date) wider than its field with '*' characters of the
//    field's width, cuts texts to the 254 characters of a dBASE character
//    field, reports a failing close, and writes the year of the last update
//    as years since 1900, as dBASE readers read that byte.
#ifndef VZDBGEN_GENERATOR_H
#define VZDBGEN_GENERATOR_H

#include "definition.h"
#include "source_text.h"

// The header file (declaration of the record structure and the class).
void write_header_text(const CLASS_DEF& def, SOURCE_TEXT& out);

// The implementation file; header_name is the header's name and extension.
void write_implementation_text(const CLASS_DEF& def, const char* header_name,
                               SOURCE_TEXT& out);

// The import and export members, written by write_implementation_text
// after write_rec2, in this order.
void write_export_file(const CLASS_DEF& def, SOURCE_TEXT& out);
void write_import(const CLASS_DEF& def, SOURCE_TEXT& out);
void write_to_dbase(const CLASS_DEF& def, SOURCE_TEXT& out);

#endif
