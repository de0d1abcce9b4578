// Sections 6, 7 and 9 of the generated implementation: opening, closing,
// defining and packing the files; choosing the index and moving records
// between the file and the working copy; the tokenizer of word indexes.
#include <string>

#include "gen_impl_parts.h"

using namespace vzgen_impl;

namespace {

// ---- section 6: files -------------------------------------------------------------

void open(Def d, Out o) {
  o.put("\n///////////////////////////////// open ///////////////////////////////////////");
  // Read-only, the files are opened again until all are at one commit
  // (the writer commits them as one).
  o.put("\nint %s::open(int kBbuf) ", d.cls());
  o.put("\n{");
  o.put("\n     for(int tries=0;;++tries)");
  o.put("\n     {");
  o.put("\n         int r=open_files(kBbuf);");
  // The loop ends at once after a failed open or when the class is not read-only. A reader leaves
  // it when open_commit_current() agrees, or with the result as it stands once tries reaches
  // VZ_REOPEN_TRIES, so open_files() runs at most VZ_REOPEN_TRIES+1 times.
  o.put("\n         if(!r || !db.read_only() || db.open_commit_current() || tries==VZ_REOPEN_TRIES) return r;");
  // close2() and not close(), since a reader has nothing to commit. close2() leaves is_open alone,
  // so it is reset by hand before the next pass.
  o.put("\n         close2();");
  o.put("\n         is_open=FALSE;");
  o.put("\n     }");
  o.put("\n}");
  o.put("\n");
  o.put("\nint %s::open_files(int kBbuf) ", d.cls());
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
  // The buffer is split into 2*n_indexed+1 shares: one for the data file, two for each index. With
  // 3 indexes and kBbuf=100 the divisor is 7 and fre is 14, so the data file gets 14 and each
  // index 28. Without indexes the data file gets it all.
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
    // A missing index file is no error: it is defined here and filled by reindex() further down.
    // Reindexing at this point would be too early, as reindex() refills every index and the later
    // ones are not open yet.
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
    // The jump is legal C++ only while no initialised local is declared between here and the
    // label. is_open is not yet set on this path, so only the files have to be closed.
    o.put("\n         goto OnOpenError;");
    o.put("\n     } ");
    o.put("\n  ");
  }
  // order() refuses to work while is_open is FALSE, so the flag has to be set before the calls
  // below.
  o.put("\n     is_open=TRUE; ");
  o.put("\n     if(needs_reindex) reindex(); ");
  o.put("\n     read_rec(); ");
  o.put("\n  ");
  // order() fills the member pointers that skip(), top(), search() and the end tests call through,
  // so it must run before open_files() reports success.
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

// Two members are written: close2() closes the files without a commit and without touching
// is_open, for the error and retry paths of opening; close() is the call for programs and commits
// first.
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
  o.put("\n     int RC=flush();  //The files commit as one, then each closes.");
  // The files are closed even when the commit failed; RC carries that failure to the caller.
  o.put("\n     close2(); ");
  o.put("\n");
  o.put("\n     is_open=FALSE; ");
  o.put("\n");
  o.put("\n     return RC;   ");
  o.put("\n}");
  o.put("\n");
}

// A commit point for a program's writes: the data file and every index
// file commit as one (after a crash all are at the same commit).
void flush(Def d, Out o) {
  const char* c = d.cls();
  o.put("\n///////////////////////////////// flush //////////////////////////////////////");
  o.put("\nint %s::flush(void) ", c);
  o.put("\n{");
  o.put("\n     if(!already_open()) return FALSE; ");
  o.put("\n");
  o.put("\n     write_rec();  //A pending change of the working copy is kept.");
  o.put("\n     if(db.read_only()) return TRUE; ");
  o.put("\n");
  o.put("\n     VZ_COMMIT_GROUP files;  //One commit for all the files.");
  o.put("\n     files.add(db); ");
  per_index(d, o, "\n     files.add(in%d);");
  o.put("\n");
  o.put("\n     return files.commit();   ");
  o.put("\n}");
  o.put("\n");
}

// Defines the data file and then each index file. The line of index_define_line() combines its
// result into RC with &=, so one failure leaves RC at 0 while the remaining files are still
// defined.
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

// Index entries name records by number, so the indexes are rebuilt after db.pack(). The pending
// change is written first, while current still names the record it belongs to; top() then moves
// away from the old number.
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
  // The six pointers are switched as one set, so that a move, its end test and a search follow the
  // same order. n=2 gives bof2 to search2; n=0 gives the members of the unsorted order, such as
  // skip0.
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
    // Choosing an index does not move its cursor to the current record; the flag makes skip(),
    // tBOF() and tEOF() do so through synch_index() before they use it.
    o.put("\n                  NeedSync=TRUE;");
    o.put("\n                  break; ");
  }
  // An unknown number returns before iOrder or a pointer is changed, so the former order stays in
  // force.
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
  // Mend: a damaged index can name a record the file does not hold; it
  // reads as a blank record (check() names the entry).
  o.put("\n    const void *p=(n>=1 && n<=db.numrec())?db.locate_rec(n):0; ");
  o.put("\n    if(p) memcpy(r,p,sizeof(%s)); //Records in a page are not aligned.", r);
  o.put("\n    else  memset(r,0,sizeof(%s)); ", r);
  // strcmp() and the tokenizer need a zero at the end of each text, which bytes from the file do
  // not promise.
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
  // A date lives twice: as a number in the record (two underscores) and as a date object (one
  // underscore). Reading sets the object from the number; write_rec2() and synch_index() copy it
  // back.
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
  // The old keys can only be found in the stored record, so it is fetched before db.write_rec()
  // below replaces it.
  o.put("\n    fetch_rec(current,recp); ");
  for (int i = 1; i <= d.n_fields; ++i) {
    const FIELD_DEF& f = d.fields[i];
    const char* n = f.name;
    const int N = f.index_nr;
    if (f.type == 'd') o.put("\n    static_rec->__%s=_%s.sem_jul(); ", n, n);
    // An index is touched only where the stored and the new value differ. If a number goes from 5
    // to 7 in record 12, the entry (5,12) is deleted and (7,12) inserted; passing current in both
    // calls ties the change to this record, as others may hold key 5 too.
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
  // Shorter words are passed over. With a blank as delimiter and min_len 3, "to the sea" stops at
  // p-q=2, 3 and 3, so fun gets "the" and "sea".
  o.put("\n       if(p-q>=min_len)");
  o.put("\n       {");
  // The word is ended in place for the call and the character is put back afterwards, so s must be
  // writable even for a caller that only wants to read the words.
  o.put("\n          c=*p; *p=0;");
  o.put("\n          (this->*fun)(q);");
  o.put("\n          *p=c;");
  o.put("\n          if(once) return;");
  o.put("\n          insert=TRUE;");
  o.put("\n       }");
  // Tested before ++p, which would otherwise step past the closing zero.
  o.put("\n       if(!*p) break;");
  o.put("\n       q=++p;");
  o.put("\n     }");
  o.put("\n");
  // A text without a long enough word is passed whole, so the record still gets an entry: "to sea"
  // with min_len 4 gives "to sea".
  o.put("\n     if(!insert) (this->*fun)(s);");
  o.put("\n");
  o.put("\n}");
}

}  // namespace

void vzgen_impl::write_file_members(Def d, Out o) {
  open(d, o);
  close(d, o);
  flush(d, o);
  define(d, o);
  pack(d, o);
}

void vzgen_impl::write_record_transfer(Def d, Out o) {
  order(d, o);
  fetch_rec(d, o);
  read_rec(d, o);
  write_rec2(d, o);
}

void vzgen_impl::write_tokenize(Def d, Out o) {
  tokenize(d, o);
}
