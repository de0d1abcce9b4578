// The generated implementation file: comment header, includes, token
// constants and the out-of-line members, one function per member, in the
// order of the file. This file writes section 1 and calls the others in
// turn: section 2 is in gen_impl_object.cpp, 3 to 5 in gen_impl_walk.cpp,
// 6, 7 and 9 in gen_impl_files.cpp, the import and export members of
// section 8 in gen_exchange.cpp. It also holds the templates the sections
// share (gen_impl_parts.h).
#include <cctype>
#include <cstring>
#include <string>

#include "gen_impl_parts.h"
#include "vzdate.h"

// ---- shared templates -------------------------------------------------------------

namespace vzgen_impl {

bool indexed(const FIELD_DEF& f) { return f.index_kind != NO_INDEX; }

void per_index(Def d, Out o, const char* format) {
  for (int i = 1; i <= d.n_fields; ++i)
    if (indexed(d.fields[i])) o.put(format, d.fields[i].index_nr);
}

void index_define_line(Def d, const FIELD_DEF& f, Out o, bool with_name) {
  std::string key = key_length_text(d, f);
  if (with_name)
    o.put("\n     RC&=in%d.define(\"%s%02d.idx\",%s,sizeof(long));", f.index_nr,
          d.index_base.c_str(), f.index_nr, key.c_str());
  else
    o.put("\n       in%d.define(iname,%s,sizeof(long));", f.index_nr, key.c_str());
}

void tokenize_call(Def d, const FIELD_DEF& f, Out o, const char* indent, int once,
                   const char* rec, const char* fun) {
  std::string field = upper(f.name);
  o.put("\n%stokenize(%s,%s->_%s,TD_%s,TL_%s,&%s::%s); ", indent, once ? "TRUE" : "FALSE", rec,
        f.name, field.c_str(), field.c_str(), d.cls(), fun);
}

std::string key_of(const FIELD_DEF& f, const char* rec) {
  // A text array is its own address; other keys go by their member's.
  return std::string(f.type == 's' ? "" : "&") + rec + "->" + field_type(f.type)->member + f.name;
}

void insert_key(const FIELD_DEF& f, Out o, const char* indent, const char* rec) {
  o.put("\n%sin%d.insert(%s,&current); ", indent, f.index_nr, key_of(f, rec).c_str());
}

void insert_all_keys(Def d, Out o, const char* indent, const char* rec) {
  for (int i = 1; i <= d.n_fields; ++i)
    if (d.fields[i].index_kind == KEY_INDEX) insert_key(d.fields[i], o, indent, rec);
  for (int i = 1; i <= d.n_fields; ++i) {
    const FIELD_DEF& f = d.fields[i];
    if (f.index_kind != TOKEN_INDEX) continue;
    std::string fun = "in" + std::to_string(f.index_nr) + "_ins_tok";
    tokenize_call(d, f, o, indent, FALSE, rec, fun.c_str());
  }
}

}  // namespace vzgen_impl

using namespace vzgen_impl;

namespace {

// ---- section 1: comment header and includes ---------------------------------

void generation_stamp(Out o) {
  vzDATE date;
  date.today();
  char weekday[16], month[16];
  date.weekday_name(weekday);
  weekday[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(weekday[0])));
  date.month_name(month);
  TIME_OF_DAY now;
  now.now();
  o.put("  %s, ", weekday);
  o.put("%d ", date.day());
  o.put("%s", month);
  o.put(" %d.", date.year4());
  o.put("\n//     Time of generation:  %02d:%02d:%02d.", now.hour, now.minute, now.second);
}

void definition_copy(Def d, Out o) {
  o.put("\nclass: %s", d.cls());
  o.put("\nrecord: %s", d.rec());
  o.put("\nfile: %s", d.file());
  for (int i = 1; i <= d.n_fields; ++i) {
    const FIELD_DEF& f = d.fields[i];
    o.put("\nfield: %s %c", f.name, static_cast<char>(f.type));
    if (f.type == 's') o.put(" %d", f.length);
    if (f.type == 'd') o.put(" %s", f.date_format);
    if (f.index_kind == KEY_INDEX) o.put(" Y");
    if (f.index_kind == TOKEN_INDEX) o.put(" T");
  }
}

// Fifteen rows of 60 characters: "Start", two empty rows, "Source", one
// empty row. The letters are drawn with the full block (character 219 of
// the PC character set, U+2588 written in UTF-8) on blanks.
void start_source_banner(Out o) {
  static const char* const rows[15] = {
      " #####  #######    #    ######  #######",
      "#     #    #      # #   #     #    #",
      "#          #     #   #  #     #    #",
      " #####     #    #     # ######     #",
      "      #    #    ####### #   #      #",
      "#     #    #    #     # #    #     #",
      " #####     #    #     # #     #    #",
      "",
      "",
      " ####   ###   #   #  ####    ###   #####",
      "#      #   #  #   #  #   #  #   #  #",
      " ###   #   #  #   #  ####   #      ####",
      "    #  #   #  #   #  #  #   #   #  #",
      "####    ###    ###   #   #   ###   #####",
      "",
  };
  const size_t width = 60;
  for (int r = 0; r < 15; ++r) {
    std::string line;
    size_t used = 0;  // characters, not bytes: a block is three bytes in UTF-8
    if (*rows[r]) {
      used = r < 7 ? 8 : 10;  // centres both words
      line.assign(used, ' ');
      for (const char* p = rows[r]; *p; ++p, ++used) line += (*p == '#') ? "\xE2\x96\x88" : " ";
    }
    line.append(width - used, ' ');
    o.put("\n%s", line.c_str());
  }
}

void comment_header(Def d, Out o) {
  o.put("/////////////////////////////////////////////////////////");
  o.put("\n//     Implementation file of database class: %s.", d.cls());
  o.put("\n//                                                          ");
  o.put("\n//     Source generated by: VZDBGEN version %s.", VZDBGEN_VERSION);
  o.put("\n//     Date of generation:");
  generation_stamp(o);
  o.put("\n//                                                          ");
  o.put("\n//                                                          ");
  o.put("\n//     The next lines represent the database definition     ");
  o.put("\n//     file used as input for VZDBGEN.                      ");
  o.put("\n//                                                          ");
  o.put("\n//                                                          ");
  o.put("\n////////////// Start of the .def file //////////////////");
  o.put("\n/*");
  definition_copy(d, o);
  o.put("\n*/");
  o.put("\n/////////////// End of .def file //////////////////////////////////////////////");
  o.put("\n/*");
  for (int i = 0; i < 4; ++i) o.put("\n");
  start_source_banner(o);
  for (int i = 0; i < 3; ++i) o.put("\n");
  o.put("\n*/");
  o.put("\n//////////////////////////////////////////////////////////////////////////////");
  o.put("\n");
  o.put("\n");
}

void includes(const char* header_name, Out o) {
  // errno: the import's number conversions.
  o.put("\n#include <errno.h>");
  o.put("\n#include \"vzmess.h\"");
  o.put("\n#include \"vzendian.h\"");
  o.put("\n#include \"vzos.h\"");
  o.put("\n#include \"vzcommit.h\"");
  o.put("\n#include \"%s\"", header_name);
  o.put("\n");
  o.put("\n#ifdef _CP_010");
  o.put("\nextern unsigned _stklen=7000;   // Under DOS, a large stack is needed.");
  o.put("\n#endif");
  o.put("\n");
  o.put("\n");
}

void token_constants(Def d, Out o) {
  for (int i = 1; i <= d.n_fields; ++i) {
    const FIELD_DEF& f = d.fields[i];
    if (!f.token) continue;
    std::string field = upper(f.name);
    o.put("\n#define TD_%s \"\\t(),- \" \t// Token delimiters for field '%s'.", field.c_str(), f.name);
    o.put("\n#define TL_%s 4         \t// Minimal Token length for field '%s'.", field.c_str(),
          f.name);
    o.put("\n");
  }
  o.put("\n");
}

}  // namespace

void write_implementation_text(const CLASS_DEF& d, const char* header_name, SOURCE_TEXT& o) {
  // Section 1: comment header, includes, token constants.
  comment_header(d, o);
  includes(header_name, o);
  token_constants(d, o);
  write_object_life(d, o);      // 2
  write_index_upkeep(d, o);     // 3
  write_moves(d, o);            // 4
  write_appends(d, o);          // 5
  write_file_members(d, o);     // 6
  write_record_transfer(d, o);  // 7
  // Section 8: import and export (gen_exchange.cpp).
  write_export_file(d, o);
  write_import(d, o);
  write_to_dbase(d, o);
  write_tokenize(d, o);         // 9
}
