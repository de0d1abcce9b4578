// The generated header: record structure, class declaration, inline
// members. One function per part of the file, in the order of the file.
#include <cstdio>
#include <string>

#include "generator.h"

namespace {

// Every writer below takes this pair: the class definition, which it only reads, and the growing
// text, which it appends to. Since put() adds at the end, the order of calls is the order of the
// generated header.
typedef const CLASS_DEF& Def;
typedef SOURCE_TEXT& Out;

// Any kind other than NO_INDEX counts, so a word index (TOKEN_INDEX) gets an index constant, a
// tree member and navigation functions just as a key index does.
bool indexed(const FIELD_DEF& f) { return f.index_kind != NO_INDEX; }

void include_guard(Def d, Out o) {
  // This first line has no leading newline. Nearly all other pieces start with "\n" and leave
  // their own last line open, so a new piece must start with one too or it runs on from the line
  // before. The #ifndef stays open until class_end() writes the #endif.
  o.put("#ifndef CLASS__%s_h", d.cls());
  o.put("\n#define CLASS__%s_h", d.cls());
  o.put("\n\n");
}

// The includes must come before the class, because it holds TBASE, vzDATE and tree objects by
// value, and C++ needs their complete types for that.
void library_includes(Out o) {
  o.put("\n#include \"vzdate.h\" ");
  o.put("\n#include \"vztbase.h\" ");
  o.put("\n#include \"vzbtree.h\" ");
  o.put("\n");
}

void length_constants(Def d, Out o) {
  // Fields are numbered from 1 to n_fields inclusive, here and in every other loop over them; slot
  // 0 is not read.
  for (int i = 1; i <= d.n_fields; ++i) {
    const FIELD_DEF& f = d.fields[i];
    if (f.type != 's') continue;
    // The constant counts text characters without the ending zero. A field of length 30 gives 30
    // here, and record_member() declares the array as [constant+1], which is 31 bytes.
    o.put("\n#define %s\t %d ", length_const(d, f).c_str(), f.length);
    // The token length is written in terms of the text length constant, so it follows that one
    // when it changes. The division is an integer one: a length of 25 gives 12.
    if (f.token)
      o.put("\n#define %s\t %s/2", tok_length_const(d, f).c_str(), length_const(d, f).c_str());
  }
}

void index_constants(Def d, Out o) {
  o.put("\n");
  o.put("\n////////// Indexes to be used with the 'order()' function./////////////");
  o.put("\n");
  // Zero stands for record number order and matches the functions ending in 0 (bof0, top0, skip0
  // and so on) from navigation_functions(). An index constant has the value of index_nr, which is
  // also the number in the names inN, bofN and skipN.
  o.put("\n#define UNSORTED\t 0");
  for (int i = 1; i <= d.n_fields; ++i)
    if (indexed(d.fields[i]))
      o.put("\n#define %s\t %d ", index_const(d, d.fields[i]).c_str(), d.fields[i].index_nr);
}

// The member prefix comes from the type table, but the accessors write "static_rec->_name"
// literally. For every type other than 'd' the prefix must therefore be an underscore, or the
// generated class does not compile.
void record_member(Def d, const FIELD_DEF& f, Out o) {
  const FIELD_TYPE* t = field_type(f.type);
  if (f.type == 's')
    o.put("\n   %-6s %s%s[%s+1]; ", t->c_type, t->member, f.name, length_const(d, f).c_str());
  else
    o.put("\n   %-6s %s%s; ", t->c_type, t->member, f.name);
}

void record_structure(Def d, Out o) {
  o.put("\n");
  o.put("\n");
  o.put("\ntypedef struct ");
  o.put("\n{");
  for (int i = 1; i <= d.n_fields; ++i) record_member(d, d.fields[i], o);
  o.put("\n} %s;", d.rec());
  o.put("\n");
  o.put("\n");
}

void class_banner(Out o) {
  o.put("\n///////////////////////////////////////////////////////////////////////");
  o.put("\n//////////////////////////// The New Class ////////////////////////////");
  o.put("\n///////////////////////////////////////////////////////////////////////");
  o.put("\n");
  o.put("\n");
}

// Opens the class body, which stays open until class_end(). All pieces written in between land
// inside the class and are protected until public_groups() writes "public:".
void protected_state(Def d, Out o) {
  o.put("\nclass %s", d.cls());
  o.put("\n{");
  o.put("\n protected:");
  o.put("\n");
  o.put("\n   %s *static_rec;", d.rec());
  o.put("\n");
  o.put("\n   vzSTR   e_name; // Used in error messages.");
  // Record numbers start at 1: top0 sets current to 1 and bottom0 sets it to numrec(). The index
  // functions receive its address and so move the same position.
  o.put("\n   long    current;");
  // Set by the text and number field writers, which change only the record in memory. write_rec()
  // passes the record on to write_rec2() only when this is set.
  o.put("\n   int     dirty;");
  o.put("\n   int     is_open;");
  o.put("\n   int     iOrder;");
  o.put("\n   int     NeedSync;");
  o.put("\n   int     errnr;");
  // A date field exists twice: as a member of the record and as this vzDATE in the class. The date
  // accessors work on the vzDATE, not on the record.
  for (int i = 1; i <= d.n_fields; ++i)
    if (d.fields[i].type == 'd') o.put("\n   vzDATE _%s;", d.fields[i].name);
}

// Pointers to the navigation functions of one order. Each signature must match the bofN, eofN,
// skipN, topN, bottomN and searchN written by navigation_functions(), including the versions for
// 0, or they cannot be assigned. findN has no pointer.
void navigation_pointers(Def d, Out o) {
  const char* c = d.cls();
  o.put("\n");
  o.put("\n");
  o.put("\n   int  (%s::*bof_fun)(void);", c);
  o.put("\n   int  (%s::*eof_fun)(void);", c);
  o.put("\n   int  (%s::*skip_fun)(int delta);", c);
  o.put("\n   void (%s::*top_fun)(void);", c);
  o.put("\n   void (%s::*bottom_fun)(void);", c);
  o.put("\n   int  (%s::*search_fun)(void *k);", c);
  o.put("\n");
}

void index_member(const FIELD_DEF& f, Out o) {
  o.put("\n   %s in%d;\t\t//Index on field %s  ", field_type(f.type)->btree, f.index_nr, f.name);
}

void file_members(Def d, Out o) {
  // C++ constructs members in the order of declaration and destroys them in reverse, so db is
  // constructed before the index trees and destroyed after them.
  o.put("\n   TBASE  db;");
  for (int i = 1; i <= d.n_fields; ++i)
    if (indexed(d.fields[i])) index_member(d.fields[i], o);
}

// One line per indexed field, filled with its index number twice.
void per_index(Def d, Out o, const char* format) {
  // Both arguments are the index number, so a format may hold at most two %d. Index 2 turns "bof%d
  // ... in%d.tBOF()" into "bof2 ... in2.tBOF()". The function of the same name in gen_impl.cpp
  // passes the number only once, so formats cannot be moved freely between the two.
  for (int i = 1; i <= d.n_fields; ++i)
    if (indexed(d.fields[i])) o.put(format, d.fields[i].index_nr, d.fields[i].index_nr);
}

void navigation_functions(Def d, Out o) {
  o.put("\n");
  o.put("\n   int bof0(void)\t\t{ return (current==1); }");
  per_index(d, o, "\n   int bof%d(void)\t\t{ return in%d.tBOF(); }");
  o.put("\n");
  // True on the last record itself, not one step beyond it: with 10 records it holds when current
  // is 10.
  o.put("\n   int eof0(void)\t\t{ return (current==db.numrec()); }");
  per_index(d, o, "\n   int eof%d(void)\t\t{ return in%d.tEOF(); }");
  o.put("\n");
  o.put("\n   void top0(void)\t\t{ current=1; }");
  per_index(d, o, "\n   void top%d(void)\t\t{ in%d.min_dat(&current); }");
  o.put("\n");
  o.put("\n   void bottom0(void)\t\t{ current=db.numrec(); }");
  per_index(d, o, "\n   void bottom%d(void)\t\t{ in%d.max_dat(&current); }");
  o.put("\n");
  // findN drops the result of the tree's find(), whereas searchN below returns what its tree call
  // reports. A caller that must know the outcome needs searchN.
  per_index(d, o, "\n   void find%d(void *k)\t\t{ in%d.find(k,&current); }");
  o.put("\n");
  // Record number order has no key to look for, so this ignores its argument, leaves current where
  // it is and reports TRUE. It exists so that order 0 has a function for search_fun as well.
  o.put("\n   int  search0(void * )\t{ return TRUE; } ");
  per_index(d, o, "\n   int  search%d(void *k)\t{ return in%d.search_dat_ge(k,&current); }");
  o.put("\n");
  // Only declared here, since its body stands outside the class; the versions for the indexes are
  // one-line calls to their tree.
  o.put("\n   int  skip0(int delta); ");
  per_index(d, o, "\n   int  skip%d(int delta)\t{ return in%d.skip_dat(delta,&current); }");
}

void token_functions(Def d, Out o) {
  // protected_helpers() tests the same flag before it declares tokenize(), which calls the
  // functions below through a member pointer. The two tests must stay alike.
  if (!d.has_token) return;
  o.put("\n");
  for (int i = 1; i <= d.n_fields; ++i) {
    const FIELD_DEF& f = d.fields[i];
    if (f.index_kind != TOKEN_INDEX) continue;
    // insert_all_keys() in gen_impl.cpp builds this name again as "in" + number + "_ins_tok", so a
    // change of name must be made in both places. The entry is stored under current, which must
    // already be the number of the record whose words are passed.
    o.put("\n   void in%d_ins_tok(void *s)\t{ in%d.insert(s,&current); }", f.index_nr, f.index_nr);
    o.put("\n   void in%d_del_tok(void *s)\t{ in%d.delet(s,&current); }", f.index_nr, f.index_nr);
  }
  // check(): counts the words of a record, or those equal to the key of
  // an entry of the word index chk_tree.
  o.put("\n   BTREE *chk_tree; ");
  o.put("\n   const void *chk_key; ");
  o.put("\n   long chk_words; ");
  // A null chk_tree is tested first, so compare_key() is not reached and every word counts.
  // Otherwise only words for which it returns zero count. The counter only grows here, so it must
  // be zeroed before each count.
  o.put("\n   void chk_tok(void *s)\t{ if(!chk_tree || !chk_tree->compare_key(s,chk_key)) chk_words++; }");
}

void record_transfer(Def d, Out o) {
  const char* r = d.rec();
  o.put("\n");
  o.put("\n   %s *locate_curr(void) { return (%s *)db.locate_rec(current); } ", r, r);
  // Mend: records in a page are not aligned; fields are read from a copy.
  o.put("\n   void fetch_rec(long n,%s *r); // Aligned copy of record n.", r);
  o.put("\n   void write_rec2(void);");
  o.put("\n   void write_rec(void) { if(dirty) write_rec2(); }");
  o.put("\n   void read_rec(void);");
  o.put("\n");
}

void protected_helpers(Def d, Out o) {
  if (d.has_token) {
    o.put("\n");
    // The last parameter has the signature of the inN_ins_tok, inN_del_tok and chk_tok functions.
    // tokenize_call() in gen_impl.cpp writes the calls in this argument order, with the TD_ and
    // TL_ constants of the field as delim and len.
    o.put("\n   void tokenize(int once,char *s,const char *delim,int len,void(%s::*fun)(void *));",
          d.cls());
  }
  o.put("\n   void synch_index(void);");
  // Mend: a string literal is bound to const char *.
  o.put("\n   void visible_error(int ErrorNr,const char *Parm=\"\"); ");
  // Mend: exports and import refuse the class's own files.
  o.put("\n   int  own_file(const char *s);");
  // Mend: date writers refuse a text that is no date.
  if (d.has_date) o.put("\n   int  set_date(vzDATE &d,const char *s,const char *field);");
  o.put("\n   void te(void);  ");
  o.put("\n");
}

// ---- the public groups: banner, declarations, "\n" ---------------------------

void group(Out o, const char* banner) { o.put("%s", banner); }

// "public:" stays in force to the end of the class, so the field accessors written afterwards are
// public without saying so. Banners go through group(), which prints them with "%s", so a percent
// sign in one would not be read as a format.
void public_groups(Def d, Out o) {
  const char* c = d.cls();
  o.put("\n public:");
  o.put("\n");

  group(o, "\n //////////////////////////////// class constructor ////////////////////////////");
  o.put("\n   %s(void); ", c);
  o.put("\n");

  group(o, "\n //////////////////////////////// class destructor /////////////////////////////");
  o.put("\n   ~%s(void);", c);
  o.put("\n");

  group(o, "\n //////////////////////////////// current record number ////////////////////////");
  o.put("\n   long curr_rec(void)   { return current; }");
  o.put("\n");

  group(o, "\n //////////////////////////////// messages & errors ////////////////////////////");
  o.put("\n   U16  display_error(void); ");
  o.put("\n");
  o.put("\n   int  error_nr(void); ");
  o.put("\n   void error_nr(int ErrorNr) { errnr=ErrorNr; } ");
  o.put("\n");
  o.put("\n");

  group(o, "\n //////////////////////////////// read-only ////////////////////////////////////");
  // Settings come as overloaded pairs: the form with an argument changes the setting and has its
  // body outside the class, the form without one asks db. The lock file pair below works the same
  // way.
  o.put("\n   int  read_only(int TrueOrFalse);");
  o.put("\n   int  read_only(void) { return db.read_only(); }");
  o.put("\n");

  group(o, "\n //////////////////////////////// lock files ///////////////////////////////////");
  o.put("\n   int  use_lock_file(int TrueOrFalse);");
  o.put("\n   int  use_lock_file(void) { return db.use_lock_file(); } ");
  o.put("\n");
  o.put("\n   int  lock_file_exist(void);  ");
  o.put("\n   int  remove_lock_file(void); ");
  o.put("\n");

  group(o, "\n //////////////////////////////// define ///////////////////////////////////////");
  o.put("\n   int  define(void);  ");
  o.put("\n");

  group(o, "\n //////////////////////////////// open & close ////////////////////////////////");
  o.put("\n   int  open(int kB=100); // Use 100 kB ram for buffering.   ");
  o.put("\n   int  close(void);  ");
  o.put("\n");
  o.put("\n   int  flush(void);  // One commit point of the data file and every index file.");
  o.put("\n");
  o.put("\n   int  close2(void);  ");
  o.put("\n   int  open_files(int kB);  // open's one try");
  o.put("\n");
  o.put("\n   int  already_open(void)  { return is_open; }  ");
  o.put("\n");

  group(o, "\n //////////////////////////////// delete //////////////////////////////////////");
  o.put("\n   int  is_delet(void)   { te(); return db.is_delet(current); } ");
  o.put("\n   void undelet(void)    { te(); db.undelet(current); }         ");
  o.put("\n   void delet(void)      { te(); db.delet(current); }           ");
  o.put("\n");
  // The forms with a number act on record n and leave current alone; those without one act on the
  // current record.
  o.put("\n   int  is_delet(long n) { te(); return db.is_delet(n); } ");
  o.put("\n   void undelet(long n)  { te(); db.undelet(n);         } ");
  o.put("\n   void delet(long n)    { te(); db.delet(n);           } ");
  o.put("\n");

  group(o, "\n //////////////////////////////// number of records ///////////////////////////");
  o.put("\n   long numrec(void)     { return db.numrec(); } ");
  o.put("\n");

  group(o, "\n //////////////////////////////// import/export ///////////////////////////////");
  // Mend: file names (and texts below) are taken as const char *, so
  // that string literals bind to them.
  o.put("\n   int  import(const char *s);");
  // Mend: `export` is a reserved word of C++.
  o.put("\n   int  export_file(const char *s);");
  o.put("\n   int  to_DBASE(const char *s);");
  o.put("\n");

  group(o, "\n //////////////////////////////// reindexing //////////////////////////////////");
  o.put("\n   int  reindex(void); ");
  o.put("\n");

  group(o, "\n //////////////////////////////// checking the indexes ////////////////////////");
  o.put("\n   // Whether every index agrees with the records: each record's key (each");
  o.put("\n   // word of a word index) in the index with the record's number, and no");
  o.put("\n   // other entry. Deleted records count as records: their keys stay in the");
  o.put("\n   // indexes, as reindex() puts them. Result: the number of disagreements,");
  o.put("\n   // each shown as a message (30101 to 30105), 0 when all agree; -1 when");
  o.put("\n   // the database is not open (30057). reindex() repairs every disagreement.");
  o.put("\n   int  check(void); ");
  o.put("\n");

  group(o, "\n //////////////////////////////// append //////////////////////////////////////");
  o.put("\n   void append(void);        //Indexes are NOT updated.");
  o.put("\n   void append_blank(void);  //Indexes ARE updated.");
  o.put("\n");

  group(o, "\n //////////////////////////////// data in header //////////////////////////////");
  o.put("\n   int data_2_header(void *p,U32 size) { return db.data_2_header(p,size); } ");
  o.put("\n   int header_2_data(void *p,U32 size) { return db.header_2_data(p,size); } ");
  o.put("\n   U16 max_data_in_header(void)        { return db.max_data_in_header();  } ");
  o.put("\n");

  group(o, "\n //////////////////////////////// pack ////////////////////////////////////////");
  o.put("\n   int  pack(void);");
  o.put("\n");

  group(o, "\n //////////////////////////////// (change) active index ///////////////////////");
  o.put("\n   int  order(int nr);    ");
  o.put("\n   int  order(void)      { return iOrder; } ");
  o.put("\n");

  group(o, "\n //////////////////////////////// testing begin/end ///////////////////////////");
  o.put("\n   int  tBOF(void);");
  o.put("\n   int  tEOF(void);");
  o.put("\n");

  group(o, "\n //////////////////////////////// relocating //////////////////////////////////");
  o.put("\n   int  skip(int delta=1);");
  // The sign is turned twice, so that prev() counts backward steps as positive. prev(3) calls
  // skip(-3); if that returns -2, prev() returns 2.
  o.put("\n   int  prev(int delta=1) { return -skip(-delta); }");
  o.put("\n   int  next(int delta=1) { return  skip( delta); }");
  o.put("\n   int  bottom(void);");
  o.put("\n   int  top(void);");
  o.put("\n   int  search(void *k);");
  o.put("\n   int  go_to(long n);");
  o.put("\n");
}

// ---- field accessors: the head is filled first, then padded to 27 ------------

std::string head(const char* format, const char* name) {
  // snprintf cuts a head that does not fit and still ends it with a zero. The writer heads use 22
  // characters besides the name, so names of up to 41 characters come through whole.
  char buf[64];
  std::snprintf(buf, sizeof buf, format, name);
  return buf;
}

// A C type padded to the six characters of "double", as the heads align.
std::string padded_type(const char* type) {
  // Shorter types are filled with blanks, "int" becoming "int" and three blanks. The size test
  // matters because resize(6) alone would cut a longer type name.
  std::string s = type;
  if (s.size() < 6) s.resize(6, ' ');
  return s;
}

// The reader's head: "int    name(void) ".
std::string reader_head(const FIELD_TYPE* t, const char* name) {
  // For a long field named zip this is "long", three blanks, "zip(void) ", 17 characters in all,
  // which the format in field_reader() fills up to 27. A longer head is not cut; only the
  // alignment of the braces is lost.
  return padded_type(t->value_type) + " " + name + "(void) ";
}

void field_reader(const FIELD_DEF& f, Out o) {
  const FIELD_TYPE* t = field_type(f.type);
  // A date is read from the class's vzDATE, as its text.
  if (f.type == 'd')
    o.put("\n   %-27s { te(); return (char *)_%s; } ", reader_head(t, f.name).c_str(), f.name);
  else
    o.put("\n   %-27s { te(); return static_rec->_%s; } ", reader_head(t, f.name).c_str(),
          f.name);
}

// Reader and writer share the field's name and are told apart by overloading: name(void) reads and
// name(value) writes.
void field_writer(Def d, const FIELD_DEF& f, Out o) {
  const std::string text_head = head("void   %s(const char *s)", f.name);
  switch (f.type) {
    case 's': {
      // Mend: the text is also ended in its last position (always zero
      // already); without it g++ -O2 -Wall warns that strncpy may leave the
      // copy unterminated.
      std::string len = length_const(d, f);
      // The array has length+1 places, so index length is the last one. With length 30, strncpy
      // fills places 0 to 29 and the zero goes to place 30. Longer text is cut without notice, and
      // shorter text is filled up with zeros.
      o.put("\n   %-27s { te(); strncpy(static_rec->_%s,s,%s); static_rec->_%s[%s]=0; dirty=TRUE; } ",
            text_head.c_str(), f.name, len.c_str(), f.name, len.c_str());
      break;
    }
    case 'd':  // the class's vzDATE reads the text; one that is no date is refused
      // This writer returns set_date()'s int, where the others return nothing, so the caller can
      // see a refusal. The field's name goes in twice, as the vzDATE member and as a quoted text.
      o.put("\n   %-27s { te(); return set_date(_%s,s,\"%s\"); } ",
            head("int    %s(const char *s)", f.name).c_str(), f.name, f.name);
      break;
    // The type letter serves as the parameter name, so it must be valid as a C identifier. Type
    // 'i' on a field age gives "void   age(int i)" with the body "static_rec->_age=i".
    default: {
      // The parameter is named by the type letter: "void   name(int i) ".
      const char letter[2] = {static_cast<char>(f.type), '\0'};
      const std::string h =
          std::string("void   ") + f.name + "(" + field_type(f.type)->c_type + " " + letter + ") ";
      o.put("\n   %-27s { te(); static_rec->_%s=%s; dirty=TRUE; } ", h.c_str(), f.name, letter);
      break;
    }
  }
}

void field_accessors(Def d, Out o) {
  o.put("\n /////////////////////////reading fields //////////////////////////////////////");
  // Two passes over the fields, so that all readers stand together under their banner before the
  // first writer.
  for (int i = 1; i <= d.n_fields; ++i) field_reader(d.fields[i], o);
  o.put("\n");
  o.put("\n /////////////////////////writing fields //////////////////////////////////////");
  for (int i = 1; i <= d.n_fields; ++i) field_writer(d, d.fields[i], o);
}

// Closes both what protected_state() opened, the class, and what include_guard() opened, the
// #ifndef.
void class_end(Out o) {
  o.put("\n");
  o.put("\n};");
  o.put("\n\n\n#endif\n");
}

}  // namespace

void write_header_text(const CLASS_DEF& d, SOURCE_TEXT& o) {
  include_guard(d, o);
  library_includes(o);
  // Must precede record_structure(), whose array sizes are written with these constants.
  length_constants(d, o);
  index_constants(d, o);
  // Must precede the class, which declares pointers to this record type and casts to it in
  // locate_curr().
  record_structure(d, o);
  class_banner(o);
  protected_state(d, o);
  navigation_pointers(d, o);
  file_members(d, o);
  navigation_functions(d, o);
  token_functions(d, o);
  record_transfer(d, o);
  protected_helpers(d, o);
  // From here on the class is public; a protected piece has to be added above this call.
  public_groups(d, o);
  field_accessors(d, o);
  class_end(o);
}
