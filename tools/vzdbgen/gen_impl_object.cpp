// Section 2 of the generated implementation: object life and errors
// (constructor, destructor, error numbers and messages, the own-file test,
// the empty-database guard, read-only and lock-file switches).
#include <string>

#include "gen_impl_parts.h"

using namespace vzgen_impl;

namespace {

// ---- section 2: object life and errors --------------------------------------

void constructor(Def d, Out o) {
  const char* c = d.cls();
  const char* r = d.rec();
  o.put("\n///////////////////////////////// Constructor ////////////////////////////////");
  o.put("\n%s::%s(void) ", c, c);
  o.put("\n{ ");
  // The record comes from malloc(), so the destructor has to use free(). Its bytes are undefined
  // until read_rec() or append() fills them.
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
  // date_format goes into the text without quotes, so it has to be an expression that compiles in
  // the generated file.
  for (int i = 1; i <= d.n_fields; ++i)
    if (d.fields[i].type == 'd')
      o.put("\n    _%s.format(%s); ", d.fields[i].name, d.fields[i].date_format);
  o.put("\n    use_lock_file(TRUE); ");
  o.put("\n}");
  o.put("\n");
}

// close() comes first because its flush may still write the working copy from static_rec. Its
// result is dropped here; a program that must know whether the commit succeeded calls close()
// itself.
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

// Each part is asked, and a later non-zero number replaces an earlier one: the data file outranks
// the indexes, and the class's own errnr outranks both. With 5 from an index, 0 from the data file
// and 30040 in errnr the result is 30040.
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
  // Reading clears errnr, so the class reports its own error once.
  o.put("\n    if(errnr) { RC=errnr; errnr=0; }");
  o.put("\n");
  o.put("\n    return RC; ");
  o.put("\n}");
  o.put("\n");
}

// Here the first error found wins, in the order data file, indexes, errnr; error_nr() ranks them
// the other way round.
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

// The message is shown at once, and the number also goes to the error_nr() that takes one, so a
// caller that only sees FALSE can still ask for the reason.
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

// Mend: a date writer given a text that is no date in the field's format
// (31.02.2001) took it as no date; now the field keeps its value and the
// writer reports 30081 and returns FALSE.
void set_date(Def d, Out o) {
  if (!d.has_date) return;
  o.put("\n///////////////////////////////// Date Fields ////////////////////////////////");
  o.put("\nint %s::set_date(vzDATE &d,const char *s,const char *field) ", d.cls());
  o.put("\n{ ");
  // dirty is set only when the text was read, so a refused text causes no write of the record.
  o.put("\n    if(d.read_text(s)) { dirty=TRUE; return TRUE; }");
  o.put("\n    char parm[120];");
  // The line holds % signs meant for the generated snprintf(), so it is passed as an argument of
  // "%s" and not as the format. A null s shows as an empty text in the message.
  o.put("%s", "\n    snprintf(parm,sizeof(parm),\"%.60s (field %s)\",s ? s : \"\",field);");
  o.put("\n    visible_error(30081,parm);");
  o.put("\n    return FALSE;");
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
  // The name is built as in open_files(): base "cust" and index 3 give cust03.idx. Both places
  // have to change together.
  for (int i = 1; i <= d.n_fields; ++i)
    if (indexed(d.fields[i]))
      o.put("\n    if(vzos::same_file(s,\"%s%02d.idx\")) return TRUE;", d.index_base.c_str(),
            d.fields[i].index_nr);
  o.put("\n    return FALSE;");
  o.put("\n}");
  o.put("\n");
}

// exit() does not destroy local objects, so close() is called first to commit and close the files.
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

// An empty file counts as being at its begin and at its end, so a loop that runs until one of the
// tests is TRUE stops at once. Otherwise the cursor has to stand on the current record before the
// test of the chosen order is called.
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

// Allowed only before opening. The data file and each index get the same setting, so open() and
// flush() can ask db alone.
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

// ToF reaches the data file only; the indexes are told FALSE each time, so the lock of the data
// file stands for the whole set.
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

// TRUE says only that the call was made, not that a lock file was there.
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

}  // namespace

void vzgen_impl::write_object_life(Def d, Out o) {
  constructor(d, o);
  destructor(d, o);
  error_nr(d, o);
  display_error(d, o);
  visible_error(d, o);
  own_file(d, o);
  set_date(d, o);
  te(d, o);
  tBOF(d, o);
  tEOF(d, o);
  read_only(d, o);
  use_lock_file(d, o);
  lock_file_exist(d, o);
  remove_lock_file(d, o);
}
