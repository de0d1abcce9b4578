// The definition of one generated database class, as vzdbgen reads it from a
// definition file, and the identifiers and file names derived from it.
//
// CLASS_DEF lives for the whole run; it owns its name texts. The reader
// refuses (exit code 8) whatever would not become compilable C++ source or
// would not fit: see read_definition.
#ifndef VZDBGEN_DEFINITION_H
#define VZDBGEN_DEFINITION_H

#include <string>

#include "vzstr.h"
#include "vztypes.h"

constexpr const char* VZDBGEN_VERSION = "1.6.3";

constexpr int MAX_FIELDS = 199;      // fields occupy slots 1 to 199
constexpr int FIELD_NAME_MAX = 29;   // characters of a field name
constexpr int LINE_MAX_CHARS = 99;   // characters of a definition line, line end not counted
constexpr int DEFAULT_STRING_LENGTH = 20;
// The record file keeps records of at most this many bytes.
constexpr int MAX_RECORD_SIZE = 32764;

enum IndexKind { NO_INDEX = 0, KEY_INDEX = 1, TOKEN_INDEX = 2 };

struct FIELD_DEF {
  char name[FIELD_NAME_MAX + 1];  // field name, case kept
  S32 type;                       // the type letter: f F d i l s c
  S32 length;                     // string fields: characters (the member has one more)
  char date_format[5];            // date fields: vzDATE format name, "DMY4" by default
  S32 token;                      // 1 exactly when index_kind is TOKEN_INDEX
  S32 index_kind;                 // NO_INDEX, KEY_INDEX or TOKEN_INDEX
  S32 index_nr;                   // indexed fields: 1, 2, ... in file order
};

struct CLASS_DEF {
  vzSTR class_name;               // name of the generated class, as written
  vzSTR record_name;              // name of the generated record structure
  vzSTR file_name;                // database file name as written on the file line
  FIELD_DEF fields[MAX_FIELDS + 1];  // slot 0 is never used
  int n_fields = 0;               // fields in slots 1 to n_fields
  int n_indexed = 0;              // fields whose index word begins with Y or T
  int longest_string = DEFAULT_STRING_LENGTH;  // never below 20
  int has_date = FALSE;           // at least one field of type d
  int has_token = FALSE;          // at least one token index
  std::string db_name;            // database file name in generated code (name and extension)
  std::string index_base;         // bare database file name cut to 6 characters

  const char* cls() const { return class_name; }
  const char* rec() const { return record_name; }
  const char* file() const { return file_name; }
};

// Shows "Definition refused, line N: " and the formatted reason on standard
// output and ends the program with exit code 8.
[[noreturn]] void refuse(int line, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// How an unusable definition ends the run, after its message: by default
// std::exit(code) with code 8. A program that reads many definitions in one
// process (the fuzz harness) puts in a function that leaves the reader
// another way; it must not return (if it does, the program exits all the
// same). Null restores the default.
typedef void (*DEFINITION_END)(int code);
void set_definition_end(DEFINITION_END end);

// Reads the definition file (full name as opened) into def, echoing the
// progress on standard output. Ends the program with exit code 8 when the
// file cannot be opened, when one of the first three lines lacks its
// keyword, or when the definition is refused (message on standard output).
void read_definition(const char* full_name, CLASS_DEF& def);

// ---- derived identifiers (FIELD is the field name in upper case) ----------
std::string upper(const std::string& s);
std::string lower(const std::string& s);
// CLASS_FIELD_INDEX, all in upper case.
std::string index_const(const CLASS_DEF& def, const FIELD_DEF& f);
// Class_FIELD_LENGTH: the class name as written.
std::string length_const(const CLASS_DEF& def, const FIELD_DEF& f);
// Class_FIELD_TOK_LENGTH.
std::string tok_length_const(const CLASS_DEF& def, const FIELD_DEF& f);
// TD_FIELD and TL_FIELD.
std::string token_delim_const(const FIELD_DEF& f);
std::string token_len_const(const FIELD_DEF& f);
// Key length in the index definitions: "Class_F_LENGTH+1", the token length
// constant, or "sizeof(int)" and the like.
std::string key_length_text(const CLASS_DEF& def, const FIELD_DEF& f);

// ---- the seven field types ---------------------------------------------------
// What the generator knows of each type, read by the definition reader (the
// record layout), the header (members, accessors, indexes) and the
// implementation (keys, text exchange, dBASE table). Strings and dates have
// code of their own where their shape differs (an array; a day number kept
// beside a vzDATE); their entries hold what they share with the others.
struct FIELD_TYPE {
  char letter;              // the type letter of the definition
  const char* c_type;       // record member type ("char" for strings)
  const char* member;       // prefix of the record member's name: "_", "__" for dates
  int size;                 // bytes of the record member, also its alignment (strings: 1 per character)
  const char* value_type;   // what the field reader returns
  const char* btree;        // index class
  const char* key_size;     // key length of a key index (strings: see key_length_text)
  const char* text_format;  // printf format of the value in the exchange file (null: dates)
  const char* from_text;    // the import's conversion of its line fibu, ending at fi_end (null: own code)
  char dbase_type;          // dBASE field type
  int dbase_width;          // dBASE field width (strings: the length, at most 254)
  int dbase_decimals;       // dBASE decimals
  const char* dbase_format; // printf format of a dBASE number field (null: not a number)
};
// The type of a letter, or null for a letter outside the seven.
const FIELD_TYPE* field_type(S32 letter);
// The dBASE width of a field: strings longer than a dBASE character field
// can hold are cut to its 254 characters.
int dbase_width(const FIELD_DEF& f);
constexpr int DBASE_MAX_CHAR_WIDTH = 254;

#endif
