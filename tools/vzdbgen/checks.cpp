// Name checks of the definition (see checks.h).
#include "checks.h"

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

// Decides whether the names in a definition can be used in generated C++ source, and ends the
// program through refuse() at the first one that cannot. Single names are tested first, as the
// reader meets them, against the identifier rules and the name lists here. Once all fields are
// read, the cross-check derives the members and constants they will produce, collects them in one
// map per scope and looks for collisions. Since refuse() does not return, code after a test can
// rely on the test having passed.
const char* const kKeywords[] = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
    "case", "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept",
    "const", "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await",
    "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast",
    "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
    "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
    "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
    "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
    "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq"};

// Names of the library and of the standard library that the generated code
// uses (a class, record or member of that name would hide or redefine them),
// and macros of the headers it includes.
const char* const kLibraryNames[] = {
    // library classes and types
    "vzSTR", "vzDATE", "vzDATE_FORMAT", "TIME_OF_DAY", "FILE_NAME", "QA", "BASE", "PAGE",
    "BUFFER", "TABLE", "HEAP", "TBASE", "BBASE", "BTREE", "BTREEa", "BTREEb", "BTREEc",
    "BTREEd", "BTREEf", "BTREEi", "BTREEl", "VRAM", "VBASE", "VBASEi", "VBASEd", "VBAXE",
    "ARRAY", "TABLEa", "AVLd", "AVLr", "DLAYI", "DLAY", "IBASE", "OLAYI", "OLAY", "INFO",
    "VZMESS_HOOK", "CHUNKS", "CHUNK_HOST", "CHUNK_SCAN", "U8", "U16", "U32", "S16", "S32",
    "CLASS_LISTS", "HBLOCK", "RNODE", "SLOT", "TNODE", "vzos", "vzerr", "base_fmt", "page_fmt",
    "tbase_fmt", "btree_fmt", "vbase_fmt", "vram_fmt", "chunk_fmt", "avld_fmt", "dpage_fmt",
    "vbaxe_fmt", "vzcheck", "vz_detail",
    // library functions called by generated code
    "pMax", "pMin", "pStrlwr", "notabs", "trim_string", "file_exist", "vzmess_p", "WriteU16l",
    "WriteU32l",
    // the date formats (generated code writes format(DMY4))
    "Y2MD", "Y2DM", "MDY2", "MY2D", "DMY2", "DY2M", "Y4MD", "Y4DM", "MDY4", "MY4D", "DMY4",
    "DY4M", "DEFAULT_DATE_FORMAT",
    // standard library
    "std", "main", "FILE", "size_t", "malloc", "free", "exit", "memset", "memcpy", "strcmp",
    "strchr", "strstr", "strncpy", "strcpy", "strlen", "fopen", "fclose", "fprintf", "fputc",
    "fwrite", "fgets", "feof", "ferror", "atoi", "atol", "atof", "snprintf", "strtod",
    // macros
    "TRUE", "FALSE", "UNSORTED", "NULL", "EOF", "BUFSIZ", "FILENAME_MAX", "FOPEN_MAX",
    "SEEK_SET", "SEEK_CUR", "SEEK_END", "TMP_MAX", "L_tmpnam", "EXIT_SUCCESS", "EXIT_FAILURE",
    "RAND_MAX", "MB_CUR_MAX", "errno", "assert", "offsetof", "stdin", "stdout", "stderr"};

// Members of every generated class, and the helpers and local names of
// generated member bodies that call the field writers (import).
const char* const kMemberNames[] = {
    "static_rec", "e_name", "current", "dirty", "is_open", "iOrder", "NeedSync", "errnr",
    "bof_fun", "eof_fun", "skip_fun", "top_fun", "bottom_fun", "search_fun", "db",
    "locate_curr", "fetch_rec", "write_rec2", "write_rec", "read_rec", "tokenize",
    "synch_index", "visible_error", "te", "curr_rec", "display_error", "error_nr", "read_only",
    "use_lock_file", "lock_file_exist", "remove_lock_file", "define", "open", "close", "close2",
    "already_open", "is_delet", "undelet", "delet", "numrec", "import", "export_file",
    "to_DBASE", "reindex", "append", "append_blank", "data_2_header", "header_2_data",
    "max_data_in_header", "pack", "order", "tBOF", "tEOF", "skip", "prev", "next", "bottom",
    "top", "search", "go_to", "export_real", "own_file", "set_date", "check", "chk_tree",
    "chk_key", "chk_words", "chk_tok",
    // locals of import
    "s", "fr", "finu", "fibu", "fipo", "cp", "ifieldnr", "ofieldnr", "RC", "InDef", "conv",
    "MAX_NUM_FIELDS", "fi_cap", "fi_len", "fi_line", "fi_at", "fi_fields", "fi_bad", "fi_pass",
    "fi_end", "fi_l", "fi_f", "fi_d", "parm"};

// Compares exactly, with regard to case, as C++ does: "class" is found among the keywords, "Class"
// is not.
bool in_list(const char* name, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (std::strcmp(name, list[i]) == 0) return true;
  return false;
}
// Takes the array by reference so that its length is deduced; a list can gain names without a
// count to keep in step.
template <size_t N>
bool in_list(const char* name, const char* const (&list)[N]) {
  return in_list(name, list, N);
}

// The numbered navigation members: bof0, eof1, top2, bottom3, find4,
// search5, skip6, in7, in8_ins_tok, in9_del_tok.
bool numbered_member(const std::string& name) {
  // "in" is the one prefix that may have a token suffix after its digits.
  static const char* const prefixes[] = {"bof", "eof", "top", "bottom", "find", "search",
                                         "skip", "in"};
  for (const char* p : prefixes) {
    size_t n = std::strlen(p);
    // A bare prefix such as "top" is not a numbered member; kMemberNames holds that one.
    if (name.compare(0, n, p) != 0 || name.size() == n) continue;
    size_t i = n;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
    // At least one digit must follow, so "index" is passed over although it starts with "in".
    if (i == n) continue;
    std::string tail = name.substr(i);
    // Digits up to the end make a match, however many: "top2" and "top12" are both taken. For
    // "top2x" the tail "x" is left, and the name remains free.
    if (tail.empty()) return true;
    if (std::strcmp(p, "in") == 0 && (tail == "_ins_tok" || tail == "_del_tok")) return true;
  }
  return false;
}

// Everything derived from the definition, with what it is, for the
// messages. Macros apply to every scope; the other names to their own.
struct Origin {
  std::string what;  // e.g. "the length constant of field 'x'"
  int line;          // definition line it comes from
};
// Keys keep their case, so two names collide here exactly when C++ would see one identifier.
typedef std::map<std::string, Origin> NameMap;
struct Names {
  NameMap macros;  // generated #define names
  NameMap global;  // class and record name
  NameMap scope;   // class-scope names from fields
  NameMap record;  // members of the record structure
};

// The first user of a name keeps it; the later one is refused, with its own line in the message
// and the earlier origin in the text. The maps are kept apart, so the same name in two scopes is
// no clash at this point.
void add_unique(int line, NameMap& m, const std::string& name, const std::string& what) {
  auto it = m.find(name);
  if (it != m.end())
    refuse(line, "the name '%s' of %s clashes with %s", name.c_str(), what.c_str(),
           it->second.what.c_str());
  m[name] = Origin{what, line};
}

}  // namespace

// Meant for names as the user wrote them, not for derived ones: the record member "__born" of a
// date field would be refused for its two underscores. The tests run from form to meaning, so the
// later ones can assume a non-empty name of plain ASCII letters, digits and underscores.
void check_identifier(int line, const char* what, const char* name) {
  if (!name || !*name) refuse(line, "the %s is missing", what);
  // The scope is read from the message text: whatever is not exactly "field name" gets the
  // stricter rules of namespace scope. Rewording that argument at a call would change the checks.
  bool global = std::strcmp(what, "field name") != 0;
  if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
    refuse(line, "the %s '%s' is not a C++ identifier (a letter or '_', then letters, digits "
                 "and '_')", what, name);
  // Starts again at the first character, because isalpha may accept letters above 0x7f in some
  // locales; the explicit limit shuts them out. The casts are needed since a negative char is
  // undefined for these functions.
  for (const char* p = name; *p; ++p)
    if (!(std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') ||
        static_cast<unsigned char>(*p) > 0x7f)
      refuse(line, "the %s '%s' is not a C++ identifier (a letter or '_', then letters, digits "
                   "and '_')", what, name);
  // "a__b" and "_Rec" are refused everywhere, "_rec" as a class or record name but not as a field
  // name.
  if (std::strstr(name, "__") || (name[0] == '_' && std::isupper(static_cast<unsigned char>(name[1]))) ||
      (global && name[0] == '_'))
    refuse(line, "the %s '%s' is reserved for the compiler and its library (two underscores, "
                 "an underscore and a capital%s)", what, name,
           global ? ", or a leading underscore" : "");
  if (in_list(name, kKeywords)) refuse(line, "the %s '%s' is a C++ keyword", what, name);
  if (in_list(name, kLibraryNames))
    refuse(line, "the %s '%s' is a name of the library or the standard library that the "
                 "generated code uses", what, name);
  // Class and record names meet the same two tests in check_clashes, under their own messages.
  if (!global && (in_list(name, kMemberNames) || numbered_member(name)))
    refuse(line, "the %s '%s' is a member or local name of the generated class", what, name);
}

// Expects fields numbered from 1, as read_definition fills them, and a line number for each in
// field_lines. It must run after the last field is read, because a later field can collide with an
// earlier one.
void check_clashes(const CLASS_DEF& def, const int* field_lines) {
  const std::string cls(def.class_name), rec(def.record_name);
  Names n;
  // The fixed line numbers are those of the head lines, which are read in this order. Entering the
  // record name second also catches a record named like its class.
  add_unique(1, n.global, cls, "the class name");
  add_unique(2, n.global, rec, "the record name");
  if (in_list(cls.c_str(), kMemberNames) || numbered_member(cls))
    refuse(1, "the class name '%s' is a member name of the generated class", cls.c_str());
  if (in_list(rec.c_str(), kMemberNames) || numbered_member(rec))
    refuse(2, "the record name '%s' is a member name of the generated class", rec.c_str());

  // A separate set in lower case: "Name" and "name" would be two valid C++ members, so the
  // case-sensitive maps would let both through.
  std::set<std::string> lower_names;
  for (int i = 1; i <= def.n_fields; ++i) {
    const FIELD_DEF& f = def.fields[i];
    const int line = field_lines[i];
    const std::string name(f.name), field = "field '" + name + "'";
    if (!lower_names.insert(lower(name)).second)
      refuse(line, "the field name '%s' is used twice (exchange and dBASE files compare "
                   "field names without regard to case)", f.name);
    // The global and class-scope maps are not compared with each other, so a field named exactly
    // like the class or record has to be caught here.
    if (name == cls || name == rec)
      refuse(line, "the field name '%s' is the name of the class or of the record", f.name);
    add_unique(line, n.scope, name, "the member functions of " + field);
    // A date field takes one name more: "born" gives the members "born" and "_born" and the record
    // member "__born", while an int field "age" gives "age" and the record member "_age". A date
    // field "x" therefore excludes another field "_x".
    if (f.type == 'd') {
      add_unique(line, n.scope, "_" + name, "the date member of " + field);
      add_unique(line, n.record, "__" + name, "the record member of " + field);
    } else {
      add_unique(line, n.record, "_" + name, "the record member of " + field);
    }
    // Different fields can arrive at one constant. In class C, a string field "a" with a token
    // index yields C_A_LENGTH and C_A_TOK_LENGTH, and a string field "a_tok" yields C_A_TOK_LENGTH
    // again, so the later of the two is refused.
    if (f.type == 's') {
      add_unique(line, n.macros, length_const(def, f), "the length constant of " + field);
      if (f.token)
        add_unique(line, n.macros, tok_length_const(def, f), "the token length constant of " + field);
    }
    if (f.index_kind != NO_INDEX)
      add_unique(line, n.macros, index_const(def, f), "the index constant of " + field);
    // These constants carry no class name: field "name" gives TD_NAME and TL_NAME.
    if (f.token) {
      add_unique(line, n.macros, token_delim_const(f), "the token delimiter constant of " + field);
      add_unique(line, n.macros, token_len_const(f), "the token length constant of " + field);
    }
  }

  // A macro replaces every identifier of its name, in every scope.
  for (const auto& m : n.macros) {
    // A field called "TD_NAME" beside a token field "name" is stopped here: the macro would
    // replace the member's name wherever it appears. The line reported is that of the field behind
    // the macro, and macros are visited in name order, so the first clash shown need not be the
    // first in the definition.
    for (const auto* names : {&n.global, &n.scope, &n.record}) {
      auto it = names->find(m.first);
      if (it != names->end())
        refuse(m.second.line, "the name '%s' of %s clashes with %s", m.first.c_str(),
               m.second.what.c_str(), it->second.what.c_str());
    }
    // Both lists count for a macro, since it would also rewrite generated members, local names and
    // library names in the code that follows it.
    if (in_list(m.first.c_str(), kMemberNames) || in_list(m.first.c_str(), kLibraryNames))
      refuse(m.second.line, "the name '%s' of %s clashes with a name of the generated code or "
                            "the library", m.first.c_str(), m.second.what.c_str());
  }
}
