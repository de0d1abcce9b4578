// The generated implementation file: comment header, includes, token
// constants and the out-of-line members, one function per member, in the
// order of the file. The import and export members are in gen_exchange.cpp.
#include <cctype>
#include <cstring>
#include <string>

#include "generator.h"
#include "vzdate.h"

namespace {

typedef const CLASS_DEF& Def;
typedef SOURCE_TEXT& Out;

bool indexed(const FIELD_DEF& f) { return f.index_kind != NO_INDEX; }

// "\n    in%d.xxx; " for every indexed field, filled with its index number.
void per_index(Def d, Out o, const char* format) {
  for (int i = 1; i <= d.n_fields; ++i)
    if (indexed(d.fields[i])) o.put(format, d.fields[i].index_nr);
}

// The line that defines the file of index f; with_name: "RC&=" and the file
// name in the text (define), else the variable iname (open).
void index_define_line(Def d, const FIELD_DEF& f, Out o, bool with_name) {
  std::string key = key_length_text(d, f);
  if (with_name)
    o.put("\n     RC&=in%d.define(\"%s%02d.idx\",%s,sizeof(long));", f.index_nr,
          d.index_base.c_str(), f.index_nr, key.c_str());
  else
    o.put("\n       in%d.define(iname,%s,sizeof(long));", f.index_nr, key.c_str());
}

// The tokenize call of a token-indexed field on the record rec ("rp",
// "recp", "static_rec"), with the member function fun ("in1_ins_tok").
void tokenize_call(Def d, const FIELD_DEF& f, Out o, const char* indent, int once,
                   const char* rec, const char* fun) {
  std::string field = upper(f.name);
  o.put("\n%stokenize(%s,%s->_%s,TD_%s,TL_%s,&%s::%s); ", indent, once ? "TRUE" : "FALSE", rec,
        f.name, field.c_str(), field.c_str(), d.cls(), fun);
}

// in%d.insert(key of field f in rec,&current) for a key index.
void insert_key(const FIELD_DEF& f, Out o, const char* indent, const char* rec) {
  if (f.type == 'd')
    o.put("\n%sin%d.insert(&%s->__%s,&current); ", indent, f.index_nr, rec, f.name);
  else if (f.type == 's')
    o.put("\n%sin%d.insert(%s->_%s,&current); ", indent, f.index_nr, rec, f.name);
  else
    o.put("\n%sin%d.insert(&%s->_%s,&current); ", indent, f.index_nr, rec, f.name);
}

// Inserts the keys of every index for the record rec (reindex, append_blank).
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
  o.put("\n#include \"vzmess.h\"");
  o.put("\n#include \"vzendian.h\"");
  o.put("\n#include \"vzos.h\"");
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

// ---- section 2: object life and errors --------------------------------------

void constructor(Def d, Out o) {
  const char* c = d.cls();
  const char* r = d.rec();
  o.put("\n///////////////////////////////// Constructor ////////////////////////////////");
  o.put("\n%s::%s(void) ", c, c);
  o.put("\n{ ");
  o.put("\n    static_rec=(%s *)malloc(sizeof(%s));", r, r);
  o.put("\n    if(!static_rec) { vzmess_p(\" Out of memory \"); exit(12); } ");
  o.put("\n    is_open=FALSE; ");
  // Mend: dirty and iOrder are read before the first open (close, append).
  o.put("\n    dirty=FALSE; ");
  o.put("\n    iOrder=UNSORTED; ");
  o.put("\n    current=1; ");
  o.put("\n    NeedSync=TRUE; ");
  o.put("\n    errnr=0;;");
  o.put("\n    e_name=\"%s-class\";", c);
  for (int i = 1; i <= d.n_fields; ++i)
    if (d.fields[i].type == 'd')
      o.put("\n    _%s.format(%s); ", d.fields[i].name, d.fields[i].date_format);
  o.put("\n    use_lock_file(TRUE); ");
  o.put("\n}");
  o.put("\n");
}

void destructor(Def d, Out o) {
  const char* c = d.cls();
  o.put("\n///////////////////////////////// Destructor /////////////////////////////////");
  o.put("\n%s::~%s(void) ", c, c);
  o.put("\n{ ");
  o.put("\n    close();");
  o.put("\n    free(static_rec);");
  o.put("\n}");
  o.put("\n");
}

void error_nr(Def d, Out o) {
  o.put("\n///////////////////////////////// Errors /////////////////////////////////////");
  o.put("\nint %s::error_nr(void) ", d.cls());
  o.put("\n{");
  o.put("\n");
  o.put("\n    int RC=0;");
  o.put("\n    int RCT;");
  o.put("\n");
  per_index(d, o, "\n    RCT=in%d.error_nr(); if(RCT) RC=RCT;");
  o.put("\n");
  o.put("\n    RCT=db.error_nr();  if(RCT) RC=RCT;");
  o.put("\n");
  o.put("\n    if(errnr) { RC=errnr; errnr=0; }");
  o.put("\n");
  o.put("\n    return RC; ");
  o.put("\n}");
  o.put("\n");
}

void display_error(Def d, Out o) {
  o.put("\n///////////////////////////////// Display Error //////////////////////////////");
  o.put("\nU16 %s::display_error(void) ", d.cls());
  o.put("\n{");
  o.put("\n");
  o.put("\n    int RC;");
  o.put("\n");
  o.put("\n    RC=db.display_error(); ");
  o.put("\n");
  per_index(d, o, "\n    if(!RC) RC=in%d.display_error(); ");
  o.put("\n");
  o.put("\n");
  o.put("\n    if(!RC && errnr) { RC=errnr; vzmess_p(RC,e_name); }");
  o.put("\n");
  o.put("\n    error_nr();  // Just to reset all error variables.");
  o.put("\n");
  o.put("\n    return RC; ");
  o.put("\n}");
  o.put("\n");
  o.put("\n");
}

void visible_error(Def d, Out o) {
  o.put("\n///////////////////////////////// Messages ///////////////////////////////////");
  // Mend: const char *, as in the declaration.
  o.put("\nvoid %s::visible_error(int ErrorNr,const char *Parm) ", d.cls());
  o.put("\n{ ");
  o.put("\n    vzmess_p(ErrorNr,e_name,Parm);");
  o.put("\n    error_nr(ErrorNr);");
  o.put("\n}");
  o.put("\n");
}

// Mend: an export over the class's own database or index file destroyed
// it; they are recognised by device and inode, whatever the spelling.
void own_file(Def d, Out o) {
  o.put("\n///////////////////////////////// Own Files //////////////////////////////////");
  o.put("\nint %s::own_file(const char *s) ", d.cls());
  o.put("\n{ ");
  o.put("\n    if(vzos::same_file(s,\"%s\")) return TRUE;", d.db_name.c_str());
  for (int i = 1; i <= d.n_fields; ++i)
    if (indexed(d.fields[i]))
      o.put("\n    if(vzos::same_file(s,\"%s%02d.idx\")) return TRUE;", d.index_base.c_str(),
            d.fields[i].index_nr);
  o.put("\n    return FALSE;");
  o.put("\n}");
  o.put("\n");
}

void te(Def d, Out o) {
  o.put("\n///////////////////////////////// Test for Empty DB //////////////////////////");
  o.put("\nvoid %s::te(void) ", d.cls());
  o.put("\n{ ");
  o.put("\n    if(numrec()) return;");
  o.put("\n    visible_error(30010);");
  o.put("\n    close(); ");
  o.put("\n    exit(8); ");
  o.put("\n}");
  o.put("\n");
}

void tBOF(Def d, Out o) {
  o.put("\n///////////////////////////////// test Begin Of File /////////////////////////");
  o.put("\nint %s::tBOF(void) ", d.cls());
  o.put("\n{");
  o.put("\n    if(!numrec()) return TRUE;  ");
  o.put("\n    if(NeedSync) synch_index();");
  o.put("\n    return (this->*bof_fun)(); ");
  o.put("\n}");
  o.put("\n");
}

void tEOF(Def d, Out o) {
  o.put("\n///////////////////////////////// test End Of File /////////////////////////");
  o.put("\nint %s::tEOF(void) ", d.cls());
  o.put("\n{");
  o.put("\n    if(!numrec()) return TRUE;  ");
  o.put("\n    if(NeedSync) synch_index();");
  o.put("\n    return (this->*eof_fun)(); ");
  o.put("\n}");
  o.put("\n");
}

void read_only(Def d, Out o) {
  o.put("\n///////////////////////////////// Read Only //////////////////////////////////");
  o.put("\nint %s::read_only(int ToF) ", d.cls());
  o.put("\n{");
  o.put("\n    if(already_open()) { visible_error(30063); return FALSE; }");
  o.put("\n");
  o.put("\n    db.read_only(ToF);");
  o.put("\n");
  per_index(d, o, "\n    in%d.read_only(ToF); ");
  o.put("\n");
  o.put("\n    return TRUE; ");
  o.put("\n}");
  o.put("\n");
}

void use_lock_file(Def d, Out o) {
  o.put("\n///////////////////////////////// Use lock files /////////////////////////////");
  o.put("\nint %s::use_lock_file(int ToF) ", d.cls());
  o.put("\n{");
  o.put("\n");
  o.put("\n    db.use_lock_file(ToF);");
  o.put("\n");
  per_index(d, o, "\n    in%d.use_lock_file(FALSE); ");
  o.put("\n");
  o.put("\n    return TRUE; ");
  o.put("\n}");
  o.put("\n");
}

void lock_file_exist(Def d, Out o) {
  o.put("\n///////////////////////////////// Lock file exist/////////////////////////////");
  o.put("\nint %s::lock_file_exist(void) ", d.cls());
  o.put("\n{");
  o.put("\n");
  o.put("\n    if(db.lock_file_exist(\"%s\")) return TRUE; ", d.db_name.c_str());
  o.put("\n");
  o.put("\n    return FALSE; ");
  o.put("\n}");
  o.put("\n");
}

void remove_lock_file(Def d, Out o) {
  o.put("\n///////////////////////////////// remove lock file ///////////////////////////");
  o.put("\nint %s::remove_lock_file(void) ", d.cls());
  o.put("\n{");
  o.put("\n");
  o.put("\n    db.remove_lock_file(\"%s\"); ", d.db_name.c_str());
  o.put("\n");
  o.put("\n    return TRUE;  ");
  o.put("\n}");
  o.put("\n");
}

// ---- section 3: index synchronisation and rebuilding --------------------------

void synch_index(Def d, Out o) {
  o.put("\n///////////////////////////////// Sync Index /////////////////////////////////");
  o.put("\nvoid %s::synch_index(void) ", d.cls());
  o.put("\n{");
  // Mend: the keys of the working copy must be in the index before the
  // cursor is placed on them, and placing the cursor must not change the
  // current record (see the walk below).
  o.put("\n     long want;      //The record that the cursor has to stand on.");
  o.put("\n");
  o.put("\n     write_rec();    //The index has to hold the keys of the working copy.");
  o.put("\n     want=current;");
  o.put("\n");
  o.put("\n     switch(order())");
  o.put("\n     {");
  o.put("\n         case UNSORTED:");
  o.put("\n                  break; ");
  for (int i = 1; i <= d.n_fields; ++i) {
    const FIELD_DEF& f = d.fields[i];
    if (f.index_kind == KEY_INDEX) {
      o.put("\n         case %s:", index_const(d, f).c_str());
      if (f.type == 'd') {
        o.put("\n                 static_rec->__%s=_%s.sem_jul();", f.name, f.name);
        o.put("\n                 find%d(&static_rec->__%s); ", f.index_nr, f.name);
      } else if (f.type == 's') {
        o.put("\n                 find%d(static_rec->_%s); ", f.index_nr, f.name);
      } else {
        o.put("\n                 find%d(&static_rec->_%s); ", f.index_nr, f.name);
      }
      o.put("\n                 break; ");
    } else if (f.index_kind == TOKEN_INDEX) {
      o.put("\n         case %s:", index_const(d, f).c_str());
      std::string fun = "find" + std::to_string(f.index_nr);
      tokenize_call(d, f, o, "                 ", TRUE, "static_rec", fun.c_str());
      o.put("\n                 break; ");
    }
  }
  o.put("\n     }");
  // Mend: with equal keys the search stops on the first record of the key.
  o.put("\n     //Equal keys: the search stops on the first of them; walk on to this record.");
  o.put("\n     if(order()!=UNSORTED)");
  o.put("\n        while(current!=want)");
  o.put("\n           if((this->*skip_fun)(1)!=1) { current=want; break; }");
  o.put("\n     NeedSync=FALSE; ");
  o.put("\n}");
  o.put("\n");
}

void reindex(Def d, Out o) {
  o.put("\n///////////////////////////////// reindex ////////////////////////////////////");
  o.put("\nint %s::reindex(void) ", d.cls());
  o.put("\n{");
  if (d.n_indexed > 0) {
    o.put("\n    if(!already_open()) { visible_error(30051); return FALSE; }");
    o.put("\n");
    o.put("\n    write_rec();");
    o.put("\n");
    o.put("\n    U32 l=current;  ");
    // Mend: the fields are read from an aligned copy of each record.
    o.put("\n    %s rec,*rp=&rec;  ", d.rec());
    o.put("\n");
    per_index(d, o, "\n    in%d.empty(); ");
    o.put("\n    for(current=numrec(); current>0; current--)  ");
    o.put("\n    {                          ");
    o.put("\n       fetch_rec(current,rp); ");
    insert_all_keys(d, o, "       ", "rp");
    o.put("\n    }                          ");
    o.put("\n    current=l;                 ");
    o.put("\n    NeedSync=TRUE;             ");
    o.put("\n");
  }
  o.put("\n    return TRUE;               ");
  o.put("\n}");
  o.put("\n");
}

// ---- section 4: moving --------------------------------------------------------

void skip(Def d, Out o) {
  const char* c = d.cls();
  o.put("\n///////////////////////////////// skip ///////////////////////////////////////");
  o.put("\nint  %s::skip0(int delta) ", c);
  o.put("\n{");
  o.put("\n     long old_current=current; ");
  // Mend: pMax and pMin take two arguments of one type.
  o.put("\n     current=pMax(pMin(current+delta,(long)db.numrec()),1L); ");
  o.put("\n     return (int)(current-old_current); ");
  o.put("\n}");
  o.put("\n");
  o.put("\nint  %s::skip(int delta) ", c);
  o.put("\n{");
  o.put("\n     int rc; ");
  o.put("\n");
  o.put("\n     if(numrec()==0) return 0; ");
  o.put("\n");
  // Mend: writing changed keys moves the cursor, so write first, then place it.
  o.put("\n     write_rec(); ");
  o.put("\n     if(NeedSync) synch_index();");
  o.put("\n");
  o.put("\n     rc=(this->*skip_fun)(delta); ");
  o.put("\n     read_rec(); ");
  o.put("\n");
  o.put("\n     return rc; ");
  o.put("\n}");
}

void go_to(Def d, Out o) {
  o.put("\n/////////////// go_to ////////////////////////////////////////////");
  o.put("\nint %s::go_to(long n) ", d.cls());
  o.put("\n{");
  o.put("\n    if(n<1 || n>numrec()) return FALSE; ");
  o.put("\n");
  o.put("\n    write_rec(); ");
  o.put("\n    current=n; ");
  o.put("\n    read_rec(); ");
  o.put("\n");
  o.put("\n    NeedSync=(order()!=UNSORTED);");
  o.put("\n");
  o.put("\n    return TRUE;");
  o.put("\n}");
  o.put("\n");
}

// bottom() and top(): the same lines around the move.
void end_move(Def d, Out o, const char* banner, const char* name, const char* move) {
  o.put("%s", banner);
  o.put("\nint %s::%s(void ) ", d.cls(), name);
  o.put("\n{");
  o.put("\n    if(numrec()==0) return FALSE; ");
  o.put("\n");
  o.put("\n    write_rec(); ");
  o.put("%s", move);
  o.put("\n    read_rec(); ");
  o.put("\n");
  o.put("\n    NeedSync=FALSE;");
  o.put("\n");
  o.put("\n    return TRUE;");
  o.put("\n}");
  o.put("\n");
}

void bottom(Def d, Out o) {
  end_move(d, o, "\n/////////////// bottom() /////////////////////////////////////////", "bottom",
           "\n    (this->*bottom_fun)();");
}

void top(Def d, Out o) {
  end_move(d, o, "\n/////////////// top() ////////////////////////////////////////////", "top",
           "\n    (this->*top_fun)();");
}

void search(Def d, Out o) {
  o.put("\n/////////////// search() /////////////////////////////////////////");
  o.put("\nint %s::search(void *k) ", d.cls());
  o.put("\n{");
  o.put("\n    if(numrec()==0) return FALSE; ");
  o.put("\n");
  o.put("\n    int RC;      ");
  o.put("\n    write_rec(); ");
  o.put("\n    if(0==(RC=(this->*search_fun)(k))) bottom(); ");
  o.put("\n    read_rec(); ");
  o.put("\n");
  o.put("\n    NeedSync=FALSE;");
  o.put("\n");
  o.put("\n    return RC;");
  o.put("\n}");
  o.put("\n");
}

// ---- section 5: appending -------------------------------------------------------

void append_blank(Def d, Out o) {
  o.put("\n/////////////// append blank//////////////////////////////////////");
  o.put("\nvoid %s::append_blank(void) ", d.cls());
  o.put("\n{");
  o.put("\n    append();");
  insert_all_keys(d, o, "    ", "static_rec");
  // Mend: inserting keys leaves the cursor undefined; it is placed anew
  // before the next relative move.
  o.put("\n    NeedSync=TRUE;");
  o.put("\n}");
  o.put("\n");
}

void append(Def d, Out o) {
  o.put("\n///////////////////////////////// append /////////////////////////////////////");
  o.put("\n// This function doesn't update the indexes, which can save some ");
  o.put("\n// disk I/O because you are likely to alter the fields ");
  o.put("\n// immediately after you have appended the record.");
  o.put("\n// However, if you have an index on a field you don't update, this ");
  o.put("\n// record will NOT appear in that particular index! ");
  o.put("\n// The 'append_blank' function does update all indexes, which ");
  o.put("\n// makes it a safer, but slower option. ");
  o.put("\n//  ");
  o.put("\nvoid %s::append(void) ", d.cls());
  o.put("\n{");
  o.put("\n    write_rec();");
  o.put("\n    memset(static_rec,0,sizeof(%s)); ", d.rec());
  o.put("\n    current=db.append_rec(static_rec); ");
  o.put("\n    dirty=TRUE;    ");
  for (int i = 1; i <= d.n_fields; ++i)
    if (d.fields[i].type == 'd') o.put("\n    _%s.sem_jul((S32)0);", d.fields[i].name);
  o.put("\n    NeedSync=TRUE;");
  o.put("\n}");
  o.put("\n");
}

// ---- section 6: files -------------------------------------------------------------

void open(Def d, Out o) {
  o.put("\n///////////////////////////////// open ///////////////////////////////////////");
  o.put("\nint %s::open(int kBbuf) ", d.cls());
  o.put("\n{");
  o.put("\n     if(already_open()) { visible_error(30061); return FALSE; } ");
  o.put("\n");
  o.put("\n     int   needs_reindex=FALSE;        ");
  // Mend: a string literal is bound to const char * (and a class without
  // index has no index file name to keep).
  if (d.n_indexed > 0) o.put("\n     const char *iname;        ");
  o.put("\n");
  o.put("\n     dirty=FALSE;     ");
  o.put("\n     current=1;       ");
  o.put("\n");
  o.put("\n     int fre=kBbuf/%d; //kBbuf default = 100 Kb.  ", 2 * d.n_indexed + 1);
  o.put("\n");
  o.put("\n     if(!db.open(\"%s\",fre)) ", d.db_name.c_str());
  o.put("\n     {");
  o.put("\n         visible_error(30020,\"%s\");", d.db_name.c_str());
  o.put("\n         error_nr(db.error_nr());");
  o.put("\n         return FALSE;");
  o.put("\n     }");
  o.put("\n     if(db.lengthrec()!=sizeof(%s)) ", d.rec());
  o.put("\n     {");
  o.put("\n         visible_error(30030);");
  o.put("\n         db.close(); ");
  o.put("\n         exit(1); ");
  o.put("\n     }");
  for (int i = 1; i <= d.n_fields; ++i) {
    const FIELD_DEF& f = d.fields[i];
    if (!indexed(f)) continue;
    o.put("\n");
    o.put("\n     iname=\"%s%02d.idx\";", d.index_base.c_str(), f.index_nr);
    o.put("\n");
    o.put("\n     if(!file_exist(iname))");
    o.put("\n     { ");
    o.put("\n       in%d.multiple_keys(TRUE);", f.index_nr);
    index_define_line(d, f, o, false);
    o.put("\n       needs_reindex=TRUE; ");
    o.put("\n     } ");
    o.put("\n     if(!in%d.open(iname,fre*2))", f.index_nr);
    o.put("\n     { ");
    o.put("\n         visible_error(30040,iname);");
    o.put("\n         error_nr(in%d.error_nr());", f.index_nr);
    o.put("\n         goto OnOpenError;");
    o.put("\n     } ");
    o.put("\n  ");
  }
  o.put("\n     is_open=TRUE; ");
  o.put("\n     if(needs_reindex) reindex(); ");
  o.put("\n     read_rec(); ");
  o.put("\n  ");
  o.put("\n     order(UNSORTED);  ");
  o.put("\n");
  o.put("\n     return TRUE;    ");
  o.put("\n  ");
  o.put("\n  ");
  o.put("\n  ");
  // A class without index has no index to fail: no label that nothing uses.
  if (d.n_indexed > 0) {
    o.put("\nOnOpenError: ");
    o.put("\n");
    o.put("\n     close2();");
    o.put("\n");
    o.put("\n     return FALSE;    ");
  }
  o.put("\n");
  o.put("\n}");
  o.put("\n");
}

void close(Def d, Out o) {
  const char* c = d.cls();
  o.put("\n///////////////////////////////// close //////////////////////////////////////");
  o.put("\nint %s::close2(void) ", c);
  o.put("\n{");
  o.put("\n");
  o.put("\n     db.close(); ");
  per_index(d, o, "\n     in%d.close();");
  o.put("\n");
  o.put("\n     return TRUE;   ");
  o.put("\n}");
  o.put("\n");
  o.put("\n");
  o.put("\n");
  o.put("\nint %s::close(void) ", c);
  o.put("\n{");
  o.put("\n     if(!already_open()) return TRUE; ");
  o.put("\n");
  // Mend: a change of the working copy after the last move is not lost.
  o.put("\n     write_rec();  //A pending change of the working copy is kept.");
  o.put("\n     int RC=close2(); ");
  o.put("\n");
  o.put("\n     is_open=FALSE; ");
  o.put("\n");
  o.put("\n     return RC;   ");
  o.put("\n}");
  o.put("\n");
}

void define(Def d, Out o) {
  o.put("\n///////////////////////////////// define /////////////////////////////////////");
  o.put("\nint  %s::define(void) ", d.cls());
  o.put("\n{");
  o.put("\n     if(already_open()) { visible_error(30062); return FALSE; }");
  o.put("\n");
  o.put("\n     int RC;");
  o.put("\n");
  o.put("\n     RC=db.define(\"%s\",sizeof(%s)); ", d.db_name.c_str(),
        d.rec());
  o.put("\n");
  for (int i = 1; i <= d.n_fields; ++i) {
    const FIELD_DEF& f = d.fields[i];
    if (!indexed(f)) continue;
    o.put("\n     in%d.multiple_keys(TRUE);", f.index_nr);
    index_define_line(d, f, o, true);
  }
  o.put("\n");
  o.put("\n     if(!RC) visible_error(30070); ");
  o.put("\n");
  o.put("\n     return RC; ");
  o.put("\n}");
  o.put("\n");
}

void pack(Def d, Out o) {
  o.put("\n///////////////////////////////// pack ///////////////////////////////////////");
  o.put("\nint %s::pack(void) ", d.cls());
  o.put("\n{");
  o.put("\n     if(!is_open) { visible_error(30052); return FALSE; }");
  o.put("\n");
  o.put("\n     write_rec(); ");
  o.put("\n     db.pack();");
  o.put("\n     reindex();");
  o.put("\n     top();");
  o.put("\n");
  o.put("\n     return TRUE;");
  o.put("\n}");
  o.put("\n");
}

// ---- section 7: index selection and record transfer -----------------------------

void order_set(Def d, Out o, int n) {
  const char* c = d.cls();
  o.put("\n                  bof_fun   =&%s::bof%d;", c, n);
  o.put("\n                  eof_fun   =&%s::eof%d;", c, n);
  o.put("\n                  skip_fun  =&%s::skip%d;", c, n);
  o.put("\n                  top_fun   =&%s::top%d;", c, n);
  o.put("\n                  bottom_fun=&%s::bottom%d;", c, n);
  o.put("\n                  search_fun=&%s::search%d;", c, n);
}

void order(Def d, Out o) {
  o.put("\n///////////////////////////////// order //////////////////////////////////////");
  o.put("\nint %s::order(int nr) ", d.cls());
  o.put("\n{");
  o.put("\n     if(!is_open) { visible_error(30053); return FALSE; }");
  o.put("\n");
  o.put("\n     switch(nr)");
  o.put("\n     {");
  o.put("\n         case UNSORTED:\t\t//Unsorted ");
  order_set(d, o, 0);
  o.put("\n                  NeedSync=FALSE;");
  o.put("\n                  break; ");
  for (int i = 1; i <= d.n_fields; ++i) {
    const FIELD_DEF& f = d.fields[i];
    if (!indexed(f)) continue;
    o.put("\n         case %s:\t//Index on field %s", index_const(d, f).c_str(), f.name);
    order_set(d, o, f.index_nr);
    o.put("\n                  NeedSync=TRUE;");
    o.put("\n                  break; ");
  }
  o.put("\n         default: { visible_error(30080); return FALSE; }");
  o.put("\n     }");
  o.put("\n     iOrder=nr;");
  o.put("\n");
  o.put("\n     return TRUE;");
  o.put("\n}");
}

void fetch_rec(Def d, Out o) {
  const char* r = d.rec();
  // Mend: a record inside a page is not aligned for the record structure,
  // and its bytes come from a file: copy it and end every text in its field.
  o.put("\n/////////////////////////////copying a record //////////////////////////////");
  o.put("\nvoid %s::fetch_rec(long n,%s *r) ", d.cls(), r);
  o.put("\n{");
  o.put("\n    memcpy(r,db.locate_rec(n),sizeof(%s)); //Records in a page are not aligned.", r);
  for (int i = 1; i <= d.n_fields; ++i)
    if (d.fields[i].type == 's')
      o.put("\n    r->_%s[%s]=0; ", d.fields[i].name, length_const(d, d.fields[i]).c_str());
  o.put("\n}");
}

void read_rec(Def d, Out o) {
  o.put("\n/////////////////////////////reading record  ///////////////////////////////");
  o.put("\nvoid %s::read_rec(void) ", d.cls());
  o.put("\n{");
  o.put("\n    if(numrec()==0) return; ");
  o.put("\n    fetch_rec(current,static_rec); ");
  for (int i = 1; i <= d.n_fields; ++i)
    if (d.fields[i].type == 'd')
      o.put("\n    _%s.sem_jul(static_rec->__%s); ", d.fields[i].name, d.fields[i].name);
  o.put("\n}");
}

void write_rec2(Def d, Out o) {
  const char* c = d.cls();
  o.put("\n/////////////////////////////writing record  ///////////////////////////////");
  o.put("\nvoid %s::write_rec2(void) ", c);
  o.put("\n{");
  // Mend: the stored record is compared from an aligned copy.
  o.put("\n    %s stored,*recp=&stored; ", d.rec());
  o.put("\n    fetch_rec(current,recp); ");
  for (int i = 1; i <= d.n_fields; ++i) {
    const FIELD_DEF& f = d.fields[i];
    const char* n = f.name;
    const int N = f.index_nr;
    if (f.type == 'd') o.put("\n    static_rec->__%s=_%s.sem_jul(); ", n, n);
    if (f.index_kind == KEY_INDEX) {
      if (f.type == 'd') {
        o.put("\n    if(recp->__%s!=static_rec->__%s) ", n, n);
        o.put("\n    { ");
        o.put("\n      in%d.delet(&recp->__%s,&current); ", N, n);
        o.put("\n      in%d.insert(&static_rec->__%s,&current); ", N, n);
        o.put("\n    } ");
      } else if (f.type == 's') {
        o.put("\n    if(strcmp(recp->_%s,static_rec->_%s)) ", n, n);
        o.put("\n    { ");
        o.put("\n      in%d.delet(recp->_%s,&current); ", N, n);
        o.put("\n      in%d.insert(static_rec->_%s,&current); ", N, n);
        o.put("\n    } ");
      } else {
        o.put("\n    if(recp->_%s!=static_rec->_%s) ", n, n);
        o.put("\n    { ");
        o.put("\n      in%d.delet(&recp->_%s,&current); ", N, n);
        o.put("\n      in%d.insert(&static_rec->_%s,&current); ", N, n);
        o.put("\n    } ");
      }
    } else if (f.index_kind == TOKEN_INDEX) {
      std::string del = "in" + std::to_string(N) + "_del_tok";
      std::string ins = "in" + std::to_string(N) + "_ins_tok";
      o.put("\n    if(strcmp(recp->_%s,static_rec->_%s)) ", n, n);
      o.put("\n    { ");
      tokenize_call(d, f, o, "      ", FALSE, "recp", del.c_str());
      tokenize_call(d, f, o, "      ", FALSE, "static_rec", ins.c_str());
      o.put("\n    } ");
    }
  }
  o.put("\n    db.write_rec(current,static_rec); ");
  o.put("\n    dirty=FALSE;   ");
  // Mend: deleting and inserting keys leaves the index cursor undefined.
  o.put("\n    NeedSync=TRUE; ");
  o.put("\n}");
  o.put("\n");
}

// ---- section 9: tokenize ----------------------------------------------------------

void tokenize(Def d, Out o) {
  if (!d.has_token) return;
  const char* c = d.cls();
  o.put("\n///////////////////////////////// tokenize field ///////////////////////");
  o.put("\nvoid %s::tokenize(int once,char *s,const char *delim,int min_len,void(%s::*fun)(void *))",
        c, c);
  o.put("\n{");
  o.put("\n");
  o.put("\n     char *p,*q;");
  o.put("\n     char c;");
  o.put("\n     int  insert=FALSE;");
  o.put("\n");
  o.put("\n     q=p=s;");
  o.put("\n");
  o.put("\n     for(;;)");
  o.put("\n     {");
  o.put("\n       while(*p && !strchr(delim,*p)) p++;");
  o.put("\n       if(p-q>=min_len)");
  o.put("\n       {");
  o.put("\n          c=*p; *p=0;");
  o.put("\n          (this->*fun)(q);");
  o.put("\n          *p=c;");
  o.put("\n          if(once) return;");
  o.put("\n          insert=TRUE;");
  o.put("\n       }");
  o.put("\n       if(!*p) break;");
  o.put("\n       q=++p;");
  o.put("\n     }");
  o.put("\n");
  o.put("\n     if(!insert) (this->*fun)(s);");
  o.put("\n");
  o.put("\n}");
}

}  // namespace

void write_implementation_text(const CLASS_DEF& d, const char* header_name, SOURCE_TEXT& o) {
  // Section 1: comment header, includes, token constants.
  comment_header(d, o);
  includes(header_name, o);
  token_constants(d, o);
  // Section 2: object life and errors.
  constructor(d, o);
  destructor(d, o);
  error_nr(d, o);
  display_error(d, o);
  visible_error(d, o);
  own_file(d, o);
  te(d, o);
  tBOF(d, o);
  tEOF(d, o);
  read_only(d, o);
  use_lock_file(d, o);
  lock_file_exist(d, o);
  remove_lock_file(d, o);
  // Section 3: index synchronisation and rebuilding.
  synch_index(d, o);
  reindex(d, o);
  // Section 4: moving.
  skip(d, o);
  go_to(d, o);
  bottom(d, o);
  top(d, o);
  search(d, o);
  // Section 5: appending.
  append_blank(d, o);
  append(d, o);
  // Section 6: files.
  open(d, o);
  close(d, o);
  define(d, o);
  pack(d, o);
  // Section 7: index selection and record transfer.
  order(d, o);
  fetch_rec(d, o);
  read_rec(d, o);
  write_rec2(d, o);
  // Section 8: import and export.
  write_export_file(d, o);
  write_import(d, o);
  write_to_dbase(d, o);
  // Section 9: tokenize.
  tokenize(d, o);
}
