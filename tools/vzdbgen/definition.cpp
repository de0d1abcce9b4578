// Reading the definition file: lines, words, the three head lines and the
// field lines, with the progress echo on standard output.
#include "definition.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checks.h"
#include "vzdate.h"
#include "vzfname.h"
#include "vzos.h"

namespace {

typedef char LineBuf[LINE_MAX_CHARS + 1];

DEFINITION_END g_end = nullptr;  // replaces std::exit for unusable definitions

[[noreturn]] void end_run(int code) {
  std::fflush(stdout);
  if (g_end) g_end(code);
  std::exit(code);
}

// Closes the definition file on every way out of the reader.
struct FileCloser {
  FILE* f;  // the open definition file
  ~FileCloser() { vzos::fclose(f); }
};

// A line feed written with a flush, as every line feed of the echo is.
void echo_newline() {
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The definition file, read line by line.
class LineReader {
 public:
  explicit LineReader(FILE* f) : f_(f) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads the next line (without its line feed) into line. FALSE at the end
  // of the file, with line empty. A line longer than LINE_MAX_CHARS is
  // refused: cutting it would turn its rest into a line of its own.
  bool next(LineBuf& line) {
    line[0] = '\0';
    int c = vzos::fgetc(f_);
    if (c == EOF) return false;
    ++number_;
    size_t n = 0;
    for (; c != EOF && c != '\n'; c = vzos::fgetc(f_)) {
      if (n == static_cast<size_t>(LINE_MAX_CHARS))
        refuse(number_, "the line is longer than %d characters", LINE_MAX_CHARS);
      line[n++] = static_cast<char>(c);
    }
    line[n] = '\0';
    return true;
  }
  int number() const { return number_; }

 private:
  FILE* f_;         // the open definition file (owned by the caller)
  int number_ = 0;  // number of the last line read, from 1
};

// Takes the next word from the front of rest: trims, turns tabs into
// blanks, splits at the first blank. An exhausted line yields "".
void take_word(char* rest, LineBuf& word) {
  trim_string(rest);
  notabs(rest);
  char* blank = std::strchr(rest, ' ');
  if (blank) {
    *blank = '\0';
    std::strcpy(word, rest);
    std::memmove(rest, blank + 1, std::strlen(blank + 1) + 1);
  } else {
    std::strcpy(word, rest);
    rest[0] = '\0';
  }
  trim_string(word);
}

// Reads one of the three head lines: its first word must be keyword (any
// case); the next word is returned in value and echoed.
void read_head_line(LineReader& in, const char* keyword, const char* missing, vzSTR& value) {
  LineBuf line, word;
  in.next(line);
  take_word(line, word);
  if (cmp_nocase(word, keyword) != 0) {
    echo_newline();
    std::printf("%s", missing);
    echo_newline();
    std::printf("...%s.....", word);
    echo_newline();
    std::printf("%s", line);
    end_run(8);
  }
  take_word(line, word);
  value = word;
  echo_newline();
  std::printf("%s", word);
}

// Decimal value of a length word: leading white space and one sign, then
// digits up to the first non-digit; no digits give 0. Large values stop
// growing past any usable length instead of overflowing.
long length_value(const char* w) {
  while (*w == ' ' || *w == '\t') ++w;
  int sign = 1;
  if (*w == '+' || *w == '-') sign = (*w++ == '-') ? -1 : 1;
  long v = 0;
  for (; *w >= '0' && *w <= '9'; ++w)
    if (v < 1000000000L) v = v * 10 + (*w - '0');
  return sign * v;
}

// Size of the record structure with the field f added at its end, following
// the alignment of the member types on this platform.
class RecordLayout {
 public:
  void add(const FIELD_DEF& f) {
    const long unit = field_type(f.type)->size;
    const long size = f.type == 's' ? unit * (f.length + 1L) : unit;
    const long align = unit;
    offset_ = (offset_ + align - 1) / align * align + size;
    if (align > max_align_) max_align_ = align;
  }
  long size() const {
    long s = (offset_ + max_align_ - 1) / max_align_ * max_align_;
    return s ? s : 1;
  }

 private:
  long offset_ = 0;     // end of the last member
  long max_align_ = 1;  // strictest member alignment
};

// Checks the file-line text and derives the database file name and the
// index file base of the generated code.
void derive_file_names(int line, CLASS_DEF& def) {
  const char* text = def.file_name;
  if (!text || !*text) refuse(line, "the database file name is missing");
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    // The name goes into string literals and comments of the generated
    // source: quotes, wildcards and control characters have no place there.
    if (*p < 0x20 || *p == 0x7f || *p == '"' || *p == '?' || *p == '*')
      refuse(line, "the database file name '%s' contains a character that cannot be used "
                   "(quote, '?', '*' or a control character)", text);
  }
  char name[VZ_PART_MAX + 1];
  if (!split_path(text, nullptr, nullptr, name, nullptr) || !*name)
    refuse(line, "the database file name '%s' has no name part", text);
  FILE_NAME fn;
  fn.set_name(text);
  fn.set_default_ext("dbf");
  def.db_name = fn.name_ext();
  split_path(def.db_name.c_str(), nullptr, nullptr, name, nullptr);
  if (def.db_name.empty() || !*name)
    refuse(line, "the database file name '%s' has no name part", text);
  def.index_base = std::string(name).substr(0, 6);
}

// Parses the words of a field line after "field:" into the next slot.
void read_field(int line_no, char* rest, CLASS_DEF& def, RecordLayout& layout) {
  LineBuf word;
  FIELD_DEF& f = def.fields[def.n_fields + 1];
  std::memset(&f, 0, sizeof f);

  take_word(rest, word);
  echo_newline();
  std::printf("%s", word);
  if (std::strlen(word) > static_cast<size_t>(FIELD_NAME_MAX))
    refuse(line_no, "the field name '%s' is longer than %d characters", word, FIELD_NAME_MAX);
  std::strcpy(f.name, word);
  check_identifier(line_no, "field name", f.name);

  take_word(rest, word);
  std::printf("\t%s", word);
  f.type = static_cast<unsigned char>(word[0]);
  if (!field_type(f.type))
    refuse(line_no, "the field '%s' has the unknown type '%s' (f, F, d, i, l, s or c)", f.name,
           word);
  if (f.type == 'd') def.has_date = TRUE;

  if (f.type == 's') {
    take_word(rest, word);
    std::printf("\t%s", word);
    long len = *word ? length_value(word) : DEFAULT_STRING_LENGTH;
    if (len < 1 || len > MAX_RECORD_SIZE - 1)
      refuse(line_no, "the length of the string field '%s' must lie between 1 and %d", f.name,
             MAX_RECORD_SIZE - 1);
    f.length = static_cast<S32>(len);
    if (f.length > def.longest_string) def.longest_string = f.length;
  }

  LineBuf pending = "";  // a one-character date-format word is the index word
  bool have_pending = false;
  if (f.type == 'd') {
    take_word(rest, word);
    size_t n = std::strlen(word);
    std::strcpy(f.date_format, n == 4 ? word : "DMY4");
    if (n == 1) {
      std::strcpy(pending, word);
      have_pending = true;
    } else {
      std::printf("\t%s", word);
    }
    int nr = vzDATE::format_number(f.date_format);
    if (nr < 0 || std::strcmp(vzDATE::format_name(nr), f.date_format) != 0)
      refuse(line_no, "the date field '%s' has the unknown date format '%s'", f.name,
             f.date_format);
  }

  if (have_pending)
    std::strcpy(word, pending);
  else
    take_word(rest, word);
  std::printf("\t%s", word);
  char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  if (kind == 'Y') f.index_kind = KEY_INDEX;
  if (kind == 'T') f.index_kind = (f.type == 's') ? TOKEN_INDEX : KEY_INDEX;
  if (f.index_kind != NO_INDEX) def.n_indexed++;
  f.token = (f.index_kind == TOKEN_INDEX) ? 1 : 0;
  if (f.token) def.has_token = TRUE;

  layout.add(f);
  if (layout.size() > MAX_RECORD_SIZE)
    refuse(line_no, "the record grows to %ld bytes with the field '%s'; a record file holds "
                    "records of at most %d bytes", layout.size(), f.name, MAX_RECORD_SIZE);
  def.n_fields++;
}

}  // namespace

[[noreturn]] void refuse(int line, const char* format, ...) {
  echo_newline();
  std::printf("Definition refused, line %d: ", line);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  echo_newline();
  end_run(8);
}

void set_definition_end(DEFINITION_END end) { g_end = end; }

void read_definition(const char* full_name, CLASS_DEF& def) {
  FILE* f = vzos::fopen(full_name, "r");
  if (!f) {
    std::printf("Can't open file: %s", full_name);
    echo_newline();
    end_run(8);
  }
  FileCloser closer{f};
  LineReader in(f);
  read_head_line(in, "class:", "Class name not found", def.class_name);
  check_identifier(1, "class name", def.class_name);
  read_head_line(in, "record:", "Record name not found", def.record_name);
  check_identifier(2, "record name", def.record_name);
  read_head_line(in, "file:", "File name not found", def.file_name);
  derive_file_names(3, def);

  int field_lines[MAX_FIELDS + 1] = {0};
  RecordLayout layout;
  LineBuf line, word;
  while (in.next(line)) {
    take_word(line, word);
    if (cmp_nocase(word, "field:") != 0) continue;  // comments and blank lines
    if (def.n_fields == MAX_FIELDS) refuse(in.number(), "more than %d fields", MAX_FIELDS);
    field_lines[def.n_fields + 1] = in.number();
    read_field(in.number(), line, def, layout);
  }

  int nr = 0;
  for (int i = 1; i <= def.n_fields; ++i)
    if (def.fields[i].index_kind != NO_INDEX) def.fields[i].index_nr = ++nr;

  check_clashes(def, field_lines);
}

// ---- derived identifiers ----------------------------------------------------

std::string upper(const std::string& s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string lower(const std::string& s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::string index_const(const CLASS_DEF& def, const FIELD_DEF& f) {
  return upper(std::string(def.class_name) + "_" + f.name + "_INDEX");
}

std::string length_const(const CLASS_DEF& def, const FIELD_DEF& f) {
  return std::string(def.class_name) + "_" + upper(std::string(f.name) + "_LENGTH");
}

std::string tok_length_const(const CLASS_DEF& def, const FIELD_DEF& f) {
  return std::string(def.class_name) + "_" + upper(std::string(f.name) + "_TOK" + "_LENGTH");
}

std::string token_delim_const(const FIELD_DEF& f) { return "TD_" + upper(f.name); }

std::string token_len_const(const FIELD_DEF& f) { return "TL_" + upper(f.name); }

std::string key_length_text(const CLASS_DEF& def, const FIELD_DEF& f) {
  if (f.type != 's') return field_type(f.type)->key_size;
  if (f.index_kind == TOKEN_INDEX) return tok_length_const(def, f);
  return length_const(def, f) + "+1";
}

// ---- the seven field types --------------------------------------------------

const FIELD_TYPE* field_type(S32 letter) {
  // Real numbers go to the exchange file through export_real (exact digits).
  static const FIELD_TYPE types[] = {
      {'f', "float", "_", 4, "float", "BTREEf", "sizeof(float)", nullptr, "strtof(fibu,&fi_end)", 'N', 14, 7,
       "14.7f"},
      {'F', "double", "_", 8, "double", "BTREEd", "sizeof(double)", nullptr, "strtod(fibu,&fi_end)", 'N', 19,
       9, "19.9f"},
      {'d', "long", "__", 8, "char *", "BTREEl", "sizeof(long)", nullptr, nullptr, 'D', 8, 0,
       nullptr},
      {'i', "int", "_", 4, "int", "BTREEi", "sizeof(int)", "%d", "strtol(fibu,&fi_end,10)", 'N', 5, 0, "5d"},
      {'l', "long", "_", 8, "long", "BTREEl", "sizeof(long)", "%ld", "strtol(fibu,&fi_end,10)", 'N', 10, 0,
       "10ld"},
      {'s', "char", "_", 1, "char *", "BTREEa", "", "%s", nullptr, 'C', 0, 0, nullptr},
      {'c', "char", "_", 1, "char", "BTREEc", "sizeof(char)", "%c", "*fibu", 'C', 1, 0, nullptr},
  };
  for (const FIELD_TYPE& t : types)
    if (t.letter == letter) return &t;
  return nullptr;
}

int dbase_width(const FIELD_DEF& f) {
  if (f.type != 's') return field_type(f.type)->dbase_width;
  return f.length > DBASE_MAX_CHAR_WIDTH ? DBASE_MAX_CHAR_WIDTH : f.length;
}
