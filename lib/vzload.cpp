// vz_load: a new file from a dump (vzdump.h). The whole text is read and
// checked first (header, every line, the counts); only a dump without a
// fault makes a file, through the class's public define and its change
// calls, with the journal off: a load that fails half-way removes the file
// instead of rolling it back.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vzavld.h"
#include "vzbtree.h"
#include "vzchunks.h"
#include "vzdlay.h"
#include "vzdump.h"
#include "vzdump_text.h"
#include "vzerr.h"
#include "vzfname.h"
#include "vzibase.h"
#include "vzmess.h"
#include "vzolay.h"
#include "vzos.h"
#include "vzsystab.h"
#include "vztbase.h"
#include "vzvbase.h"
#include "vzvbaxe.h"
#include "vzvram.h"

namespace {

using namespace dump_text;

// Page buffer of the writable open.
constexpr int kLoadKb = 4096;

// ---- the parsed dump -----------------------------------------------------------

// One content line: up to two numbers, a flag word, quoted strings.
// Content lines follow each other from the line behind HEADER=END on, so
// a line's place in DUMP::lines gives its line number.
struct LINE {
  // What the numbers mean depends on the class: a record number, a heap handle, a key and its
  // payload, or a position in the run. B-tree lines have none.
  long long num[2] = {0, 0};
  // Holds a place in starts only when count is above 0. A line's strings lie next to each other
  // there, so the first index and the count are enough to find them all.
  U32 first = 0;      // first string in DUMP::starts
  U32 count = 0;      // strings given
  U8 nums = 0;        // numbers given
  char flag = 0;      // 'D', '-' or 0
};

// Strings are kept as ranges of one buffer, not as objects of their own. With the strings "ab", ""
// and "c", bytes is "abc" and starts is 0, 2, 2, 3, so the empty one has length 2 - 2 = 0. Thus
// starts always has one entry more than there are strings.
struct DUMP {
  std::string cls;
  std::map<std::string, std::string> fields;  // header fields; strings decoded
  std::map<std::string, long> field_line;
  long header_end = 0;  // line of HEADER=END
  long data_end = 0;    // line of DATA=END
  std::string bytes;    // every quoted string of the content, one after another
  std::vector<size_t> starts;  // where each string begins in bytes, then bytes' end
  std::vector<LINE> lines;

  // The pointer leads into bytes and no zero byte ends the string, so it has to be used together
  // with len. It holds as long as bytes does not grow, that is, once parse is through.
  const char* str(const LINE& l, U32 i) const { return bytes.data() + starts[l.first + i]; }
  size_t len(const LINE& l, U32 i) const { return starts[l.first + i + 1] - starts[l.first + i]; }
  long line_of(const LINE& l) const { return header_end + 1 + static_cast<long>(&l - lines.data()); }
};

// A refusal on its way out: number, line, message parameters.
struct REFUSAL {
  int number = 0;
  long line = 0;
  std::string p1, p2;
};

// The line goes in twice: as the number for the caller and as the first parameter of the message
// text.
REFUSAL malformed(long line, const std::string& why) {
  return REFUSAL{vzerr::kLoadMalformed, line, std::to_string(line), why};
}

// Answers 0 in every case, so that vz_load can report and return its failure value in one
// statement. The caller may pass no err; the refusal then shows in the return value alone.
int give(const REFUSAL& r, VZ_DUMP_ERROR* err) {
  if (err) {
    err->number = r.number;
    err->line = r.line;
    // A refusal without a second parameter hands the composer a null pointer, not an empty string.
    std::string t = vzmess_compose(vzmess_text(r.number), r.p1.c_str(),
                                   r.p2.empty() ? nullptr : r.p2.c_str());
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    err->text = t;
  }
  return 0;
}

// Reads to the end of a stream whose length is not known beforehand, so it also works on a pipe.
// The buffer starts at 1 MiB and doubles whenever it is full.
bool read_all(FILE* in, std::string& text) {
  size_t n = 0;
  text.resize(1 << 20);
  for (size_t got; (got = std::fread(&text[n], 1, text.size() - n, in)) > 0;) {
    n += got;
    // There must be room left before the next fread: asked for 0 bytes it would answer 0, which
    // the loop takes for the end of the input.
    if (n == text.size()) text.resize(text.size() * 2);
  }
  text.resize(n);
  // fread answers 0 both at the end and on an error; ferror tells the two apart, so a half-read
  // dump is not parsed.
  return !std::ferror(in);
}

// A decimal number (with a sign when allowed) of at most 18 digits from
// text[*at] on: every value of the format fits, and no sum overflows.
bool read_number(const char* t, size_t end, size_t* at, bool sign, long long* v) {
  // Works on a local position: *at and *v change only when a number was read. What follows the
  // number is left for the caller to judge.
  size_t i = *at;
  bool neg = false;
  if (sign && i < end && t[i] == '-') {
    neg = true;
    ++i;
  }
  size_t digits = 0;
  unsigned long long x = 0;
  // Digits are counted, not the value, so leading zeros use up the 18 too. The largest result,
  // 999999999999999999, lies well below 2^63, so neither the sum nor the negation can overflow.
  while (i < end && t[i] >= '0' && t[i] <= '9' && digits < 18) {
    x = x * 10 + static_cast<unsigned>(t[i] - '0');
    ++i;
    ++digits;
  }
  // Refuses a lone minus sign (no digits) and a number that still goes on after 18 digits, which
  // would otherwise be cut into two.
  if (digits == 0 || (i < end && t[i] >= '0' && t[i] <= '9')) return false;
  *v = neg ? -static_cast<long long>(x) : static_cast<long long>(x);
  *at = i;
  return true;
}

// Parses one content line t[0..end): numbers, a flag word, quoted strings,
// one space apart.
bool parse_line(const char* t, size_t end, DUMP& d, LINE& l, std::string* why) {
  // An empty line passes here with nothing set in l; the class checks in check_content refuse it,
  // since every class wants at least one field.
  size_t i = 0;
  while (i < end) {
    if (i > 0) {
      if (t[i] != ' ') return *why = "fields are one space apart", false;
      // Steps over exactly one space. A second one is then taken for the start of a field and
      // refused below.
      ++i;
      if (i == end) return *why = "a space ends the line", false;
    }
    // The order numbers, flag, strings is kept by the conditions: a flag is taken only before any
    // string and once, a number only before both. A minus sign is a flag when it stands alone and
    // a sign when more follows, so in "5 -" it is the flag and in "5 -3" the second number begins.
    const char c = t[i];
    if (c == '"') {
      const char* w = nullptr;
      if (!read_quoted(t, end, &i, d.bytes, &w)) return *why = w, false;
      // The last entry of starts is the end of the bytes so far, which is where the string just
      // read begins. It must be looked up before the push below adds the new end.
      if (l.count == 0) l.first = static_cast<U32>(d.starts.size() - 1);
      d.starts.push_back(d.bytes.size());
      ++l.count;
    } else if (l.count == 0 && l.flag == 0 && (c == 'D' || c == '-') &&
               (i + 1 == end || t[i + 1] == ' ')) {
      l.flag = c;
      ++i;
    } else if (l.count == 0 && l.flag == 0 && l.nums < 2 && ((c >= '0' && c <= '9') || c == '-')) {
      if (!read_number(t, end, &i, true, &l.num[l.nums])) return *why = "a number that cannot be read", false;
      ++l.nums;
    } else {
      return *why = "a field that is no number, no D or - and no quoted byte string", false;
    }
  }
  return true;
}

// Splits the text into the header and the content lines.
bool parse(const std::string& text, DUMP& d, REFUSAL* r) {
  // Room for all of it at once: the strings are shorter than their text.
  size_t lines = 0;
  // Counts the line ends first. Each content line uses one of them, so the reserve for lines is
  // enough; two strings a line is an estimate for starts, which grows when a tree's keys have more
  // values.
  for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p))); ++p)
    ++lines;
  d.lines.reserve(lines);
  d.starts.reserve(2 * lines + 1);
  d.bytes.reserve(text.size());
  // The start of the first string. parse_line relies on this entry: with starts empty, its size()
  // - 1 would wrap around.
  d.starts.push_back(0);
  long line = 0;
  size_t at = 0;
  int part = 0;  // 0 first line, 1 header, 2 content, 3 behind the end
  while (at < text.size()) {
    // Every line needs its line end, the last one too; a missing one is the sign of a cut dump. A
    // carriage return before the line end counts as part of the line, so it makes the comparison
    // with the first line fail.
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) {
      *r = malformed(line + 1, "the last line has no line end (the dump is cut short)");
      return false;
    }
    ++line;
    const char* t = text.data() + at;
    const size_t n = nl - at;
    const std::string_view s(t, n);
    // Moved on before the line is looked at, so that the continue statements below go on with the
    // next line.
    at = nl + 1;
    if (part == 0) {
      if (s != kFirstLine) {
        *r = malformed(line, std::string("the dump does not begin with ") + kFirstLine);
        return false;
      }
      part = 1;
    } else if (part == 1) {
      // Must come before the split at the equals sign: the end line contains one itself and would
      // pass as a parameter.
      if (s == kHeaderEnd) {
        d.header_end = line;
        part = 2;
        continue;
      }
      // The first equals sign splits the line, so a value may contain more of them. An empty value
      // passes here and is judged in check_header.
      const size_t eq = s.find('=');
      if (eq == std::string::npos || eq == 0) {
        *r = malformed(line, "a header line is not name=value");
        return false;
      }
      const std::string name(s.substr(0, eq));
      if (d.fields.count(name) || (name == kClass && !d.cls.empty())) {
        *r = malformed(line, "the header names " + name + " twice");
        return false;
      }
      std::string value(s.substr(eq + 1));
      // These two values are quoted byte strings and are stored decoded, so they may hold any
      // byte. All other values stay as the text of the dump and are turned into numbers in
      // check_header.
      if (name == kUserData || name == kDataUserData) {
        std::string bytes;
        const char* why = nullptr;
        size_t i = eq + 1;
        // Reading starts behind the equals sign in the line itself, and the closing quote has to
        // be the line's last character.
        if (!read_quoted(t, n, &i, bytes, &why) || i != n) {
          *r = malformed(line, why ? why : "text behind the quoted user data");
          return false;
        }
        value = bytes;
      }
      if (name == kClass) d.cls = value;
      d.fields[name] = value;
      // Kept so that a parameter found wrong in check_header can still be reported with its own
      // line.
      d.field_line[name] = line;
    } else if (part == 2) {
      if (s == kDataEnd) {
        d.data_end = line;
        part = 3;
        continue;
      }
      LINE l;
      std::string why;
      if (!parse_line(t, n, d, l, &why)) {
        *r = malformed(line, why);
        return false;
      }
      // The line joins the list only now, which is why the refusals above use the running line
      // number and not line_of.
      d.lines.push_back(l);
    } else {
      *r = malformed(line, std::string("text behind ") + kDataEnd + " (one dump per load)");
      return false;
    }
  }
  if (part < 3) {
    *r = malformed(line + 1, std::string("the dump ends before ") +
                                 (part < 2 ? kHeaderEnd : kDataEnd) + " (it is cut short)");
    return false;
  }
  return true;
}

// ---- the header's parameters ------------------------------------------------------

// The header lines a class's dump carries.
struct CLASS_FORM {
  const char* name;
  int type_code;
  std::vector<const char*> fields;  // besides class, type_code, page_size and user_data
};

// Built at the first call and kept until the program ends, so the pointer check_header stores in
// PARAMS::form stays good.
const std::vector<CLASS_FORM>& classes() {
  static const std::vector<CLASS_FORM> k = {
      {"TBASE", VZ_TYPE_TBASE, {kRecordSize, kRecords}},
      {"BTREEa", VZ_TYPE_BTREEA, {kKeySize, kDataSize, kMultipleKeys, kNodeSize, kKeys}},
      {"BTREEb", VZ_TYPE_BTREEB, {kKeySize, kDataSize, kMultipleKeys, kNodeSize, kKeys}},
      {"BTREEc", VZ_TYPE_BTREEC, {kKeySize, kDataSize, kMultipleKeys, kNodeSize, kKeys}},
      {"BTREEd", VZ_TYPE_BTREED, {kKeySize, kDataSize, kMultipleKeys, kNodeSize, kKeys}},
      {"BTREEf", VZ_TYPE_BTREEF, {kKeySize, kDataSize, kMultipleKeys, kNodeSize, kKeys}},
      {"BTREEi", VZ_TYPE_BTREEI, {kKeySize, kDataSize, kMultipleKeys, kNodeSize, kKeys}},
      {"BTREEl", VZ_TYPE_BTREEL, {kKeySize, kDataSize, kMultipleKeys, kNodeSize, kKeys}},
      {"VRAM", VZ_TYPE_VRAM, {kMaxChunkSize, kBasketShift, kSwitch, kChunks}},
      {"VBASE", VZ_TYPE_VBASE, {kMaxRecordSize, kRelocate, kRecords}},
      {"VBAXE", VZ_TYPE_VBAXE, {kDataPageSize, kMaxRecordSize, kBasketShift, kRecords}},
      {"AVLd", VZ_TYPE_AVLD, {kNodes}},
      {"DLAY", VZ_TYPE_DLAY, {kBytes}},
      {"IBASE", VZ_TYPE_IBASE, {kRecordSize, kOverhead, kRecords}},
      {"OLAY", VZ_TYPE_OLAY, {kBytes}},
  };
  return k;
}

// The checked header: the class and its numbers.
struct PARAMS {
  // Not null once check_header has succeeded; make reads the type code through it.
  const CLASS_FORM* form = nullptr;
  // By parameter name. After check_header it holds exactly the parameters of the class, each
  // inside its range, so the loaders may use at() and cast to the narrower types without losing
  // bits.
  std::map<std::string, long long> n;
  std::string user_data, data_user_data;
};

// The smallest page the class's define takes without ending the program:
// one tree node (the AVL trees under the data layer and the indexed base),
// one byte behind a data page's header (the overlay store).
long long min_page_size(const std::string& cls) {
  // Asked twice: by check_header for the dump's page size and by make for a page size given in the
  // options, which check_header does not see.
  if (cls == "AVLd" || cls == "DLAY" || cls == "IBASE") return AVLd::NODE_SIZE;
  if (cls == "OLAY") return OLAY::DATA_HEADER + 1;
  return 1;
}

// Goes from the class to its parameters: the class decides which names are allowed, then every
// name is checked and read, then the missing ones are looked for, and last come ranges and the
// rules between parameters. The later steps index p.n freely because the earlier ones made sure
// the entries are there.
bool check_header(const DUMP& d, PARAMS& p, REFUSAL* r) {
  // A parameter that is absent has no line, so the refusal points to HEADER=END.
  auto line_of = [&](const char* f) {
    auto it = d.field_line.find(f);
    return it == d.field_line.end() ? d.header_end : it->second;
  };
  if (d.cls.empty()) return *r = malformed(d.header_end, "the header names no class"), false;
  for (const CLASS_FORM& c : classes())
    if (d.cls == c.name) p.form = &c;
  if (!p.form)
    return *r = malformed(line_of(kClass), "no store class is called " + d.cls), false;
  // A copy, because names are added to it and the table in classes() is shared by all loads.
  std::vector<const char*> want = p.form->fields;
  want.push_back(kTypeCode);
  // A tree's dump gives its page as the node size, so page_size in it is refused as an unknown
  // parameter.
  if (d.cls.compare(0, 5, "BTREE") != 0) want.push_back(kPageSize);
  // The map runs in the order of names, not of lines: of two wrong parameters the one first by
  // name is reported.
  for (const auto& f : d.fields) {
    const std::string& name = f.first;
    if (name == kClass) continue;
    // The user data may be missing. The second kind belongs to the data file of a VBAXE pair; in
    // the dump of another class it falls through to the unknown names.
    if (name == kUserData || (name == kDataUserData && d.cls == "VBAXE")) {
      (name == kUserData ? p.user_data : p.data_user_data) = f.second;
      if (f.second.size() > BASE::max_data_in_header())
        return *r = malformed(line_of(name.c_str()), "the user data are longer than a header holds"), false;
      continue;
    }
    if (std::find_if(want.begin(), want.end(), [&](const char* w) { return name == w; }) == want.end())
      return *r = malformed(line_of(name.c_str()), "class " + d.cls + " has no parameter " + name), false;
    long long v = 0;
    size_t at = 0;
    // The whole value must be used up: "12x" reads as 12 but stops at position 2 of 3 and is
    // refused.
    if (!read_number(f.second.data(), f.second.size(), &at, true, &v) || at != f.second.size())
      return *r = malformed(line_of(name.c_str()), name + " is not a number"), false;
    p.n[name] = v;
  }
  for (const char* w : want)
    if (!p.n.count(w))
      return *r = malformed(d.header_end, std::string("the parameter ") + w + " is missing"), false;
  // The type code says the same as the class name; a dump in which the two disagree is refused,
  // and make can then choose the tree by the code.
  if (p.n[kTypeCode] != p.form->type_code)
    return *r = malformed(line_of(kTypeCode), "type code " + std::to_string(p.n[kTypeCode]) +
                                                  " is not that of class " + d.cls),
           false;
  // Ranges outside which the classes' define would end the program, or cut.
  struct RANGE {
    const char* f;
    long long lo, hi;
  };
  // Both ends are allowed. Key counts stop at 0x7FFFFFFF because load_btree compares them as
  // signed 32-bit numbers, and the byte count has the same limit as the run in check_content.
  const RANGE ranges[] = {
      {kPageSize, 1, VZ_MAX_PAGE_SIZE},   {kDataPageSize, 1, VZ_MAX_PAGE_SIZE},
      {kRecordSize, 1, tbase_fmt::kMaxRecord}, {kOverhead, 0, 32767},
      {kMaxRecordSize, 0, 65535},         {kMaxChunkSize, 1, 65535},
      {kBasketShift, 0, 255},             {kSwitch, -32768, 32767},
      {kRelocate, -32768, 32767},         {kKeySize, 1, 16383},
      {kDataSize, 0, 16383},              {kMultipleKeys, 0, 1},
      {kNodeSize, 1, VZ_MAX_PAGE_SIZE},   {kRecords, 0, 0xFFFFFFFFLL},
      {kKeys, 0, 0x7FFFFFFFLL},           {kChunks, 0, 0xFFFFFFFFLL},
      {kNodes, 0, 0xFFFFFFFFLL},          {kBytes, 0, 0xFFFFFFFELL},
  };
  for (const RANGE& g : ranges) {
    // The table covers all classes, so a parameter the present class does not have is passed over.
    auto it = p.n.find(g.f);
    if (it != p.n.end() && (it->second < g.lo || it->second > g.hi))
      return *r = malformed(line_of(g.f), std::string(g.f) + " is outside " + std::to_string(g.lo) +
                                              ".." + std::to_string(g.hi)),
             false;
  }
  if (p.n.count(kPageSize) && p.n[kPageSize] < min_page_size(d.cls))
    return *r = malformed(line_of(kPageSize), "page_size is below " + std::to_string(min_page_size(d.cls)) +
                                                   " for class " + d.cls),
           false;
  // Each of the two may be in range while the sum is not: 32000 and 800 make 32800 and are
  // refused.
  if (d.cls == "IBASE" && (p.n[kRecordSize] + p.n[kOverhead] > 32767))
    return *r = malformed(line_of(kOverhead), "record size and overhead exceed 32767"), false;
  if (p.n.count(kKeySize)) {
    const long long k = p.n[kKeySize], dd = p.n[kDataSize], m = p.n[kMultipleKeys];
    // check_content lets a line with multiple keys carry any number of strings behind the key;
    // without data those would have no length to be checked against.
    if (m && dd == 0) return *r = malformed(line_of(kMultipleKeys), "multiple keys need data"), false;
    // The largest node a tree may have: 16384 bytes (one less for the record).
    const long long room = 16383 - btree_fmt::kNodeEntries;
    // At least 10 keys with 4 bytes each must fit, and at least 3 keys with their data. A key of
    // 2000 bytes fails the first test, as 16383 / 2004 is 8 at most; a key of 100 with data of
    // 6000 fails the second, as 16383 / 6100 is 2.
    if (room / (k + 4) < 10 || room / (k + dd + 4 * m) < 3)
      return *r = malformed(line_of(kKeySize), "key and data are too long for a node"), false;
  }
  return true;
}

// ---- the content lines, checked per class -----------------------------------------

bool shape(const DUMP& d, const LINE& l, int nums, char flag, int min_strings, int max_strings, const char* form,
           REFUSAL* r) {
  // Compares the fields a line has with those its class wants. A flag of 0 asks for a line without
  // one, and a negative max_strings sets no upper limit.
  if (l.nums != nums || l.flag != flag || static_cast<int>(l.count) < min_strings ||
      (max_strings >= 0 && static_cast<int>(l.count) > max_strings))
    return *r = malformed(d.line_of(l), std::string("expected ") + form), false;
  return true;
}

// Can be judged only when all content is read, so the refusal names the line of DATA=END. The
// ranges of check_header keep the announced number from being negative, so the cast keeps its
// value.
bool count_is(const DUMP& d, PARAMS& p, const char* field, unsigned long long given, REFUSAL* r) {
  if (static_cast<unsigned long long>(p.n[field]) == given) return true;
  *r = malformed(d.data_end, std::string("the header announces ") + field + "=" +
                                 std::to_string(p.n[field]) + ", the dump gives " +
                                 std::to_string(given));
  return false;
}

// The number on the line must be exactly the next one: no gap, no repetition, no other order.
bool numbered(const DUMP& d, const LINE& l, unsigned long long want, REFUSAL* r) {
  if (l.num[0] == static_cast<long long>(want)) return true;
  *r = malformed(d.line_of(l), "number " + std::to_string(l.num[0]) + " where " + std::to_string(want) +
                             " comes next");
  return false;
}

// Checks the content against the parameters, so it may run only after check_header succeeded. The
// loaders rely on it: several of them hand a store a bare pointer without a length. n counts
// records, keys, chunks or nodes, and in a run its bytes.
bool check_content(const DUMP& d, PARAMS& p, REFUSAL* r) {
  const std::string& c = d.cls;
  unsigned long long n = 0;
  if (c == "TBASE" || c == "IBASE") {
    const size_t size = static_cast<size_t>(p.n[kRecordSize]);
    for (const LINE& l : d.lines) {
      // The line's own flag is passed as the wanted one, so both D and - pass and a missing flag
      // is caught by the test before. The empty form text is harmless, as the refusal is replaced
      // by the one below.
      if (c == "TBASE" && (l.flag == 0 || !shape(d, l, 1, l.flag, 1, 1, "", r)))
        return *r = malformed(d.line_of(l), "expected <number> <- or D> \"<record>\""), false;
      if (c == "IBASE" && !shape(d, l, 1, 0, 1, 1, "<number> \"<record>\"", r)) return false;
      // Records count from 1. The loaders append in line order and do not pass the number on, so
      // this check is what ties a record to its number in the dump.
      if (!numbered(d, l, ++n, r)) return false;
      // append_rec gets the record without a length in load_tbase and load_ibase, so a shorter
      // string must not get past this point.
      if (d.len(l, 0) != size)
        return *r = malformed(d.line_of(l), "the record is not record_size bytes long"), false;
    }
    return count_is(d, p, kRecords, n, r);
  }
  if (c == "VBASE" || c == "VBAXE") {
    const size_t max = static_cast<size_t>(p.n[kMaxRecordSize]);
    for (const LINE& l : d.lines) {
      // A deleted record is a number and a D with no bytes. A D followed by a string does not
      // count as deleted here and fails in shape, which wants no flag.
      const bool deleted = l.flag == 'D' && l.count == 0;
      if (!deleted && !shape(d, l, 1, 0, 1, 1, "<number> D or <number> \"<record>\"", r)) return false;
      if (deleted && l.nums != 1) return *r = malformed(d.line_of(l), "expected <number> D"), false;
      if (!numbered(d, l, ++n, r)) return false;
      if (!deleted && d.len(l, 0) > max)
        return *r = malformed(d.line_of(l), "the record is longer than max_record_size"), false;
    }
    return count_is(d, p, kRecords, n, r);
  }
  if (c.compare(0, 5, "BTREE") == 0) {
    const size_t k = static_cast<size_t>(p.n[kKeySize]), dd = static_cast<size_t>(p.n[kDataSize]);
    // The strings wanted behind the key: none without data, otherwise one, or one and more with
    // multiple keys.
    const int values = dd == 0 ? 0 : 1;
    const bool multi = p.n[kMultipleKeys] != 0;
    const char* form = dd == 0 ? "\"<key>\"" : multi ? "\"<key>\" \"<value>\"..." : "\"<key>\" \"<value>\"";
    for (const LINE& l : d.lines) {
      if (!shape(d, l, 0, 0, 1 + values, multi ? -1 : 1 + values, form, r)) return false;
      if (d.len(l, 0) != k) return *r = malformed(d.line_of(l), "the key is not key_size bytes long"), false;
      for (U32 i = 1; i < l.count; ++i)
        if (d.len(l, i) != dd)
          return *r = malformed(d.line_of(l), "a value is not data_size bytes long"), false;
      // Counts lines, so a key with three values is one key.
      ++n;
    }
    return count_is(d, p, kKeys, n, r);
  }
  if (c == "VRAM") {
    // Starting from 0 makes the first handle at least 8, given the test for multiples of 8.
    long long last = 0;
    const size_t max = static_cast<size_t>(p.n[kMaxChunkSize]);
    for (const LINE& l : d.lines) {
      if (!shape(d, l, 1, 0, 1, 1, "<handle> \"<chunk>\"", r)) return false;
      const long long h = l.num[0];
      if (h <= last || h % chunk_fmt::kAlign != 0 || h > 0xFFFFFFFFLL)
        return *r = malformed(d.line_of(l), "handles rise, are multiples of 8 and fit 32 bits"), false;
      const size_t len = d.len(l, 0);
      if (len < 1 || len > max)
        return *r = malformed(d.line_of(l), "a chunk is 1 to max_chunk_size bytes long"), false;
      last = h;
      ++n;
    }
    // A second pass, when all handles are known to rise and all lengths are in range, so the
    // distance is positive and the cast keeps the length. If handles 64 and 80 follow each other,
    // the block of the first chunk may take 16 bytes at most.
    for (size_t i = 1; i < d.lines.size(); ++i) {
      const LINE& a = d.lines[i - 1];
      if (d.lines[i].num[0] - a.num[0] < chunk_fmt::block_for(static_cast<U32>(d.len(a, 0))))
        return *r = malformed(d.line_of(d.lines[i]), "this chunk overlaps the one before"), false;
    }
    return count_is(d, p, kChunks, n, r);
  }
  if (c == "AVLd") {
    // One below the smallest key, so that key 0 is accepted.
    long long last = -1;
    for (const LINE& l : d.lines) {
      if (!shape(d, l, 2, 0, 0, 0, "<key> <payload>", r)) return false;
      if (l.num[0] <= last || l.num[0] > 0xFFFFFFFFLL)
        return *r = malformed(d.line_of(l), "keys rise and fit 32 bits"), false;
      if (l.num[1] < -2147483648LL || l.num[1] > 2147483647LL)
        return *r = malformed(d.line_of(l), "a payload fits 32 bits"), false;
      last = l.num[0];
      ++n;
    }
    return count_is(d, p, kNodes, n, r);
  }
  // DLAY, OLAY: the run in order, each line at the position behind the last.
  for (const LINE& l : d.lines) {
    // Positions count from 1: with n bytes given so far the next line stands at n + 1. After a
    // line of 3 bytes at position 1 comes position 4.
    if (!shape(d, l, 1, 0, 1, 1, "<position> \"<bytes>\"", r)) return false;
    if (!numbered(d, l, n + 1, r)) return false;
    // An empty string would leave the next position where it is, and lines could repeat a
    // position.
    if (d.len(l, 0) == 0) return *r = malformed(d.line_of(l), "a line of the run holds no byte"), false;
    n += d.len(l, 0);
    if (n > 0xFFFFFFFEULL) return *r = malformed(d.line_of(l), "the run passes 2^32 - 2 bytes"), false;
  }
  return count_is(d, p, kBytes, n, r);
}

// ---- making the file --------------------------------------------------------------

std::string pair_name(const char* name, const char* ext) {
  // The names must be those VBAXE gives its two files, since vz_load looks for existing files and
  // removes failed ones by them.
  FILE_NAME fn;
  fn.set_name(name);
  fn.set_ext(ext);
  return fn.full_name();
}

REFUSAL store_refused(const char* name, const std::string& what) {
  return REFUSAL{vzerr::kLoadStore, 0, name, what};
}

std::string error_text(int number) { return "error " + std::to_string(number); }

// A new file needs no journal: a failed load removes it.
template <class DB>
void quiet_setup(DB& db, U32 page_size) {
  // To be called before define, which makes the file with these settings. The classes whose define
  // takes the page size as an argument set just the journal.
  db.set_journal(FALSE);
  db.set_page_size(page_size);
}

void put_user_data(BASE& db, const std::string& data) {
  // A dump without user data leaves the header as define made it.
  if (!data.empty()) db.data_2_header(data.data(), static_cast<U32>(data.size()));
}
void put_user_data(BASE& db, const PARAMS& p) { put_user_data(db, p.user_data); }
void put_user_data(VBAXE& x, const PARAMS& p) {
  // Each file of the pair has a header, and so user data, of its own.
  put_user_data(x.index_file(), p.user_data);
  put_user_data(x.data_file(), p.data_user_data);
}

// The steps every load takes: define (the caller's call, on db), open,
// the user data, fill (which reports its own refusal), close. A step
// that fails gives its refusal; the caller removes what was made.
template <class DB, class DEFINE, class FILL>
bool make_file(DB& db, const char* name, const PARAMS& p, DEFINE define, FILL fill, REFUSAL* r) {
  // The number given here matters: vz_load removes nothing after kLoadCreate. From here on the
  // file exists, so the steps below must refuse with another number, as store_refused does.
  if (!define()) return *r = REFUSAL{vzerr::kLoadCreate, 0, name, std::to_string(db.error_nr())}, false;
  if (!db.open(name, kLoadKb)) return *r = store_refused(name, error_text(db.error_nr())), false;
  put_user_data(db, p);
  if (!fill()) {
    // The store is closed before vz_load removes its file. The fill has written its refusal by
    // then, with the error number read before this close.
    db.close();
    return false;
  }
  // The load counts as done only when the close succeeds too.
  return db.close() ? true : (*r = store_refused(name, "the file cannot be closed"), false);
}

// The refusal of a store's change call: its error number.
template <class DB>
bool refused_by(DB& db, const char* name, REFUSAL* r) {
  *r = store_refused(name, error_text(db.error_nr()));
  // Always false, so that a fill can return the call itself.
  return false;
}

bool load_tbase(const char* name, const DUMP& d, const PARAMS& p, U32 ps, REFUSAL* r) {
  TBASE t;
  quiet_setup(t, ps);
  return make_file(
      t, name, p, [&] { return t.define(name, static_cast<U32>(p.n.at(kRecordSize))); },
      [&] {
        // A deleted record is appended with its bytes like any other and deleted right after, so
        // the records behind it keep their numbers.
        for (const LINE& l : d.lines) {
          const S32 n = t.append_rec(d.str(l, 0));
          if (n == 0 || (l.flag == 'D' && !t.delet(n))) return refused_by(t, name, r);
        }
        return true;
      },
      r);
}

template <class TREE>
bool load_btree(const char* name, const DUMP& d, const PARAMS& p, U32 node, REFUSAL* r) {
  TREE t;
  // The settings below must be made before define, which lays the file out by them.
  t.set_journal(FALSE);
  t.multiple_keys(static_cast<int>(p.n.at(kMultipleKeys)));
  // A tree's define chooses at least its computed size, a power of two
  // from 512 on, so every node size of a dump is one of these.
  const bool power = node >= 512 && node <= VZ_MAX_PAGE_SIZE && (node & (node - 1)) == 0;
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 6000 & 5999 is
  // 5984. No file has been touched yet, and kLoadGeometry tells vz_load to remove none.
  if (!power || !t.set_node_size(node)) {
    *r = REFUSAL{vzerr::kLoadGeometry, 0, name,
                 "a node size is a power of two from 512 to 32768, not " + std::to_string(node)};
    return false;
  }
  // Stands in for the value when the tree has keys only, so that insert gets a valid pointer.
  static const char no_data[1] = {0};
  return make_file(
      t, name, p,
      [&] { return t.define(name, static_cast<int>(p.n.at(kKeySize)), static_cast<int>(p.n.at(kDataSize))); },
      [&] {
        for (const LINE& l : d.lines) {
          // A line with one string occurs only without data, as check_content saw to it; otherwise
          // the loop below inserts the key once for each value.
          if (l.count == 1 && !t.insert(d.str(l, 0), no_data)) return refused_by(t, name, r);
          for (U32 i = 1; i < l.count; ++i)
            if (!t.insert(d.str(l, 0), d.str(l, i))) return refused_by(t, name, r);
        }
        // check_content counted lines but did not compare keys. What is equal is for the tree to
        // say: if it takes two of three lines for the same key it holds 2 keys, not 3, and the
        // load is refused.
        if (t.numkeys() == static_cast<S32>(d.lines.size())) return true;
        *r = store_refused(name, "keys that are equal to the tree stand on several lines");
        return false;
      },
      r);
}

// Chunks get the handles of the dump: on a new heap each block lies behind
// the one before, so a gap becomes a filler chunk that is freed at the
// end, and a block the dump shows 8 or 16 bytes longer than its chunk
// needs (too little for a block of its own) is taken that long and cut to
// the chunk's length in place once every block is placed (cut at the top,
// the rest would lower the top under the next block).
bool vram_chunks(VRAM& v, const DUMP& d, const PARAMS& p, const char* name, REFUSAL* r) {
  v.set_switch(static_cast<S16>(p.n.at(kSwitch)));
  const U32 max = static_cast<U32>(p.n.at(kMaxChunkSize));
  // The longest block a single allocation can give; a wider gap needs several fillers.
  const U32 max_block = chunk_fmt::block_for(max);
  std::vector<U32> fillers;
  std::vector<size_t> shrink;  // lines whose block was taken longer
  U32 next = chunk_fmt::kData;  // the handle the next block gets
  // The store's choice of handle cannot be forced, only foreseen and compared. Any other handle
  // than the expected one ends the load, since handles stored elsewhere would point to the wrong
  // chunk.
  auto lost = [&](U32 h) {
    *r = store_refused(name, "handle " + std::to_string(h) + " cannot be given again");
    return false;
  };
  for (size_t i = 0; i < d.lines.size(); ++i) {
    const U32 h = static_cast<U32>(d.lines[i].num[0]);
    const U32 len = static_cast<U32>(d.len(d.lines[i], 0));
    // Fills the gap before h piece by piece. The blocks do not overlap (check_content), so behind
    // the first chunk h - next cannot wrap.
    for (U32 gap = h - next; gap > 0; gap = h - next) {
      U32 piece = std::min(gap, max_block);
      // Keeps the rest large enough for a block. With a gap of max_block + 8 a full piece would
      // leave 8 bytes that no block fits; the piece is shortened so that exactly kMinBlock is left
      // for the next turn.
      if (gap - piece > 0 && gap - piece < chunk_fmt::kMinBlock) piece = gap - chunk_fmt::kMinBlock;
      // The filler asks for its block less the block's own kData bytes, so that it takes up
      // exactly piece bytes. A gap too small for any block cannot be rebuilt.
      if (piece < chunk_fmt::kMinBlock || v.alloc_chunk(piece - chunk_fmt::kData) != next) return lost(h);
      fillers.push_back(next);
      next += piece;
    }
    U32 block = chunk_fmt::block_for(len);
    // The last chunk has no handle behind it to reach, so its block keeps the computed size.
    if (i + 1 < d.lines.size()) {
      const U32 room = static_cast<U32>(d.lines[i + 1].num[0]) - h;
      // If a block of 32 at handle 64 is followed by handle 104, the room is 40 and the 8 bytes
      // over are added to the block. From kMinBlock on, the loop above puts a filler there
      // instead.
      if (room > block && room - block < chunk_fmt::kMinBlock) block = room;
    }
    const U32 asked = block == chunk_fmt::block_for(len) ? len : block - chunk_fmt::kData;
    // A chunk taken longer may pass the store's own limit, max_chunk_size; such a heap is refused,
    // not rebuilt with other handles.
    if (asked > max || v.alloc_chunk(asked) != h) return lost(h);
    if (asked != len) shrink.push_back(i);
    next = h + block;
  }
  for (size_t i : shrink) {
    const U32 h = static_cast<U32>(d.lines[i].num[0]);
    // Cutting must leave the chunk where it is, so a new handle is a failure here too.
    if (v.realloc_chunk(h, static_cast<U32>(d.len(d.lines[i], 0))) != h) return lost(h);
  }
  // Written after the cutting, when each chunk has its final length and place.
  for (const LINE& l : d.lines)
    if (!v.write_chunk(static_cast<U32>(l.num[0]), d.str(l, 0), static_cast<U32>(d.len(l, 0))))
      return refused_by(v, name, r);
  // Last of all: space freed earlier could be handed out again by alloc_chunk, and the following
  // chunks would miss their handles.
  for (U32 f : fillers)
    if (!v.free_chunk(f)) return refused_by(v, name, r);
  return true;
}

bool load_vram(const char* name, const DUMP& d, const PARAMS& p, U32 ps, REFUSAL* r) {
  VRAM v;
  quiet_setup(v, ps);
  return make_file(
      v, name, p,
      [&] {
        return v.define(name, static_cast<U32>(p.n.at(kMaxChunkSize)),
                        static_cast<U8>(p.n.at(kBasketShift)));
      },
      [&] { return vram_chunks(v, d, p, name, r); }, r);
}

template <class DB>
bool variable_records(DB& db, const DUMP& d, REFUSAL* r, const char* name) {
  // A deleted record's bytes are not in the dump. An empty record takes its number and is deleted
  // at once, so the later ones keep theirs.
  static const char none[1] = {0};
  for (const LINE& l : d.lines) {
    const bool deleted = l.count == 0;
    const U32 n = deleted ? db.append_rec(none, 0)
                          : db.append_rec(d.str(l, 0), static_cast<U32>(d.len(l, 0)));
    if (n == 0 || (deleted && !db.delet(n))) return refused_by(db, name, r);
  }
  return true;
}

bool load_vbase(const char* name, const DUMP& d, const PARAMS& p, U32 ps, REFUSAL* r) {
  VBASE v;
  quiet_setup(v, ps);
  return make_file(
      v, name, p, [&] { return v.define(name, static_cast<U32>(p.n.at(kMaxRecordSize))); },
      [&] {
        // Set while the store is open and before the first record goes in.
        v.set_relocate(static_cast<S16>(p.n.at(kRelocate)));
        return variable_records(v, d, r, name);
      },
      r);
}

bool load_vbaxe(const char* name, const DUMP& d, const PARAMS& p, U32 ps, U32 dps, REFUSAL* r) {
  VBAXE x;
  // The two files may have different page sizes, and each is set up separately before the common
  // define.
  quiet_setup(x.index_file(), ps);
  quiet_setup(x.data_file(), dps);
  return make_file(
      x, name, p,
      [&] {
        return x.define(name, static_cast<U32>(p.n.at(kMaxRecordSize)),
                        static_cast<U8>(p.n.at(kBasketShift)));
      },
      [&] { return variable_records(x, d, r, name); }, r);
}

bool load_avld(const char* name, const DUMP& d, const PARAMS& p, U32 ps, REFUSAL* r) {
  AVLd t;
  t.set_journal(FALSE);
  return make_file(
      t, name, p, [&] { return t.define(name, ps); },
      [&] {
        // The keys rise from line to line (check_content), so no key is inserted twice.
        for (const LINE& l : d.lines)
          if (!t.insert_pos(static_cast<U32>(l.num[0]), static_cast<S32>(l.num[1])))
            return refused_by(t, name, r);
        return true;
      },
      r);
}

// The run goes in with few calls: consecutive lines are joined.
template <class RUN>
bool append_run(RUN& db, const DUMP& d, const char* name, REFUSAL* r) {
  std::string piece;
  // Runs one turn past the last line, to write what is still collected. A run without lines makes
  // no call at all.
  for (size_t i = 0; i <= d.lines.size(); ++i) {
    // Tested before the next line is added, so a piece may pass 1 MiB by part of a line. The whole
    // run stays below 2^32 bytes (check_content), so the cast of the size cuts nothing.
    if (i == d.lines.size() || piece.size() >= (1u << 20)) {
      if (!piece.empty() && !db.append_bytes(piece.data(), static_cast<U32>(piece.size())))
        return refused_by(db, name, r);
      piece.clear();
    }
    if (i < d.lines.size()) piece.append(d.str(d.lines[i], 0), d.len(d.lines[i], 0));
  }
  return true;
}

template <class RUN>
bool load_run(const char* name, const DUMP& d, const PARAMS& p, U32 ps, REFUSAL* r) {
  RUN db;
  db.set_journal(FALSE);
  return make_file(
      db, name, p, [&] { return db.define(name, ps); }, [&] { return append_run(db, d, name, r); }, r);
}

bool load_ibase(const char* name, const DUMP& d, const PARAMS& p, U32 ps, REFUSAL* r) {
  IBASE b;
  b.set_journal(FALSE);
  return make_file(
      b, name, p,
      [&] {
        return b.define(name, static_cast<U32>(p.n.at(kRecordSize)), static_cast<U32>(p.n.at(kOverhead)), ps);
      },
      [&] {
        for (const LINE& l : d.lines)
          if (!b.append_rec(d.str(l, 0))) return refused_by(b, name, r);
        return true;
      },
      r);
}

// Chooses the page size and the loader. A size in the options goes before the dump's, and 0 means
// that none was given. Refusals made here come before any define and use kLoadGeometry, so an
// existing file stays.
bool make(const char* name, const DUMP& d, const PARAMS& p, const VZ_LOAD_OPTIONS& o, REFUSAL* r) {
  const std::string& c = d.cls;
  // For a tree the node size option goes first, then the page size option, then the dump's node
  // size; load_btree checks whichever was taken.
  if (c.compare(0, 5, "BTREE") == 0) {
    // A tree's page is its node.
    U32 node = o.node_size ? o.node_size : o.page_size ? o.page_size : static_cast<U32>(p.n.at(kNodeSize));
    switch (p.form->type_code) {
      case VZ_TYPE_BTREEA: return load_btree<BTREEa>(name, d, p, node, r);
      case VZ_TYPE_BTREEB: return load_btree<BTREEb>(name, d, p, node, r);
      case VZ_TYPE_BTREEC: return load_btree<BTREEc>(name, d, p, node, r);
      case VZ_TYPE_BTREED: return load_btree<BTREEd>(name, d, p, node, r);
      case VZ_TYPE_BTREEF: return load_btree<BTREEf>(name, d, p, node, r);
      case VZ_TYPE_BTREEI: return load_btree<BTREEi>(name, d, p, node, r);
      default: return load_btree<BTREEl>(name, d, p, node, r);
    }
  }
  if (o.node_size) {
    *r = REFUSAL{vzerr::kLoadGeometry, 0, name, "only a B-tree has a node size"};
    return false;
  }
  // The lower limit alone; vz_load has checked the upper one.
  if (o.page_size && o.page_size < min_page_size(c)) {
    *r = REFUSAL{vzerr::kLoadGeometry, 0, name,
                 "a page of class " + c + " holds at least " + std::to_string(min_page_size(c)) + " bytes"};
    return false;
  }
  const U32 ps = o.page_size ? o.page_size : static_cast<U32>(p.n.at(kPageSize));
  if (c == "TBASE") return load_tbase(name, d, p, ps, r);
  if (c == "VRAM") return load_vram(name, d, p, ps, r);
  if (c == "VBASE") return load_vbase(name, d, p, ps, r);
  if (c == "VBAXE") {
    // One page size in the options applies to both files of the pair; without it each keeps the
    // size from the dump.
    const U32 dps = o.page_size ? o.page_size : static_cast<U32>(p.n.at(kDataPageSize));
    return load_vbaxe(name, d, p, ps, dps, r);
  }
  if (c == "AVLd") return load_avld(name, d, p, ps, r);
  if (c == "DLAY") return load_run<DLAY>(name, d, p, ps, r);
  if (c == "OLAY") return load_run<OLAY>(name, d, p, ps, r);
  return load_ibase(name, d, p, ps, r);
}

}  // namespace

// Answers 1 when the file is made and 0 on a refusal, with the reason in err if there is one.
int vz_load(const char* name, FILE* in, const VZ_LOAD_OPTIONS& options, VZ_DUMP_ERROR* err) {
  // Cleared first, so that a load that succeeds leaves no old refusal behind.
  if (err) *err = VZ_DUMP_ERROR();
  if (!name || !in) return give(REFUSAL{vzerr::kLoadRead, 0, "no name or no input", ""}, err);
  std::string text;
  if (!read_all(in, text)) return give(REFUSAL{vzerr::kLoadRead, 0, std::strerror(errno), ""}, err);
  DUMP d;
  PARAMS p;
  REFUSAL r;
  // The order is needed: check_header reads what parse collected, and check_content relies on the
  // checked parameters. The first refusal ends the chain, before anything on disk is touched.
  if (!parse(text, d, &r) || !check_header(d, p, &r) || !check_content(d, p, &r)) return give(r, err);
  // Nothing in d points into the text: the strings were decoded into d.bytes and the header values
  // copied.
  text = std::string();
  if (options.page_size > VZ_MAX_PAGE_SIZE)
    return give(REFUSAL{vzerr::kLoadGeometry, 0, name, "a page holds at most 32768 bytes"}, err);

  // The files the load makes: one, or the VBAXE pair.
  std::vector<std::string> files;
  if (d.cls == "VBAXE") {
    files.push_back(pair_name(name, "vbi"));
    files.push_back(pair_name(name, "vbd"));
  } else {
    files.push_back(name);
  }
  // All names are looked at before anything is made, so one existing file of a pair stops the
  // load. With overwrite set, a load that fails after define removes the file under that name, and
  // its former content does not come back.
  if (!options.overwrite)
    for (const std::string& f : files)
      if (vzos::exists(f.c_str())) return give(REFUSAL{vzerr::kLoadExists, 0, f, ""}, err);
  if (make(name, d, p, options, &r)) return 1;
  // A define that failed made nothing (and left an existing file alone);
  // anything later leaves a file that is removed.
  if (r.number != vzerr::kLoadCreate && r.number != vzerr::kLoadGeometry)
    for (const std::string& f : files) vzos::remove(f.c_str());
  return give(r, err);
}
