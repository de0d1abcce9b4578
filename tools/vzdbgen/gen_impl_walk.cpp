// Sections 3 to 5 of the generated implementation: keeping the indexes in
// step with the working copy and rebuilding them, moving through the
// records, appending.
#include <string>

#include "gen_impl_parts.h"

using namespace vzgen_impl;

namespace {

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
        // The search takes its key from the record, so the date object is copied there first.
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
      // A record can have several words in the index; the first one (once=TRUE) is enough to place
      // the cursor.
      tokenize_call(d, f, o, "                 ", TRUE, "static_rec", fun.c_str());
      o.put("\n                 break; ");
    }
  }
  o.put("\n     }");
  // Mend: with equal keys the search stops on the first record of the key.
  o.put("\n     //Equal keys: the search stops on the first of them; walk on to this record.");
  // If records 4, 7 and 9 share the key and want is 9, the search gives 4 and two steps lead to 9.
  // A record without an entry, as append() can leave it, is not met; the step that fails at the
  // end then puts current back to want.
  o.put("\n     if(order()!=UNSORTED)");
  o.put("\n        while(current!=want)");
  o.put("\n           if((this->*skip_fun)(1)!=1) { current=want; break; }");
  // Set last, because write_rec2() sets NeedSync to TRUE.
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
    // current serves as the loop counter because the insert calls take the record number from it,
    // so the old value is saved.
    o.put("\n    U32 l=current;  ");
    // Mend: the fields are read from an aligned copy of each record.
    o.put("\n    %s rec,*rp=&rec;  ", d.rec());
    o.put("\n");
    per_index(d, o, "\n    in%d.empty(); ");
    o.put("\n    for(current=numrec(); current>0; current--)  ");
    o.put("\n    {                          ");
    // Read into rec and not into static_rec, so the working copy still belongs to record l
    // afterwards.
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
  // The target is held between 1 and the number of records, and the distance really moved is
  // returned. With 10 records, delta 5 from record 8 ends on 10 and gives 2; delta -20 ends on 1
  // and gives -7.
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
  // The move changes current only; read_rec() then loads that record into the working copy. Near
  // an end of the file rc can be smaller than delta.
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
  // write_rec() stores under current, so it must come before current changes; otherwise the fields
  // of the old record would be written over record n.
  o.put("\n    write_rec(); ");
  o.put("\n    current=n; ");
  o.put("\n    read_rec(); ");
  o.put("\n");
  // A jump by number leaves the index cursor where it was; only the unsorted order has none to
  // place.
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
  // The move itself has placed the cursor on the new record. This comes after write_rec(), which
  // may have set the flag to TRUE.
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

// k points to the key in the form that the search of the chosen order expects. A miss returns 0
// and leaves the class on the last record, through bottom().
void search(Def d, Out o) {
  o.put("\n/////////////// search() /////////////////////////////////////////");
  o.put("\nint %s::search(void *k) ", d.cls());
  o.put("\n{");
  o.put("\n    if(numrec()==0) return FALSE; ");
  o.put("\n");
  o.put("\n    int RC;      ");
  // Written first, so that a key just changed in the working copy can be found.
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
  // append() has cleared static_rec, so blank keys are inserted for the new record. When a field
  // is filled later, write_rec2() deletes the blank key and inserts the real one.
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
  // This marks the new record as still to be written. write_rec2() then compares it with the blank
  // stored record and inserts keys only for fields that differ from it.
  o.put("\n    dirty=TRUE;    ");
  // The date objects still hold the former record's dates, and write_rec2() would copy them into
  // the new record.
  for (int i = 1; i <= d.n_fields; ++i)
    if (d.fields[i].type == 'd') o.put("\n    _%s.sem_jul((S32)0);", d.fields[i].name);
  o.put("\n    NeedSync=TRUE;");
  o.put("\n}");
  o.put("\n");
}


// check(): every index against the records, deleted records included (the
// class keeps their keys, as reindex puts them back). An entry must name a
// record of the file whose key (one of whose words) it holds; a key index
// must hold each record once, a word index as many entries as the records
// have words. Each disagreement is a message; reindex() repairs them all.
void check_index(Def d, const FIELD_DEF& f, Out o) {
  const int N = f.index_nr;
  std::string key = key_length_text(d, f);
  o.put("\n    {  // index %d (%s)", N, f.name);
  // An array of double is aligned for a number as well as for a text, and the +1 makes up for the
  // rounding of the division: with 8-byte doubles a key of 20 bytes gets 3 elements, 24 bytes.
  o.put("\n       double kb[(%s)/sizeof(double)+1]; ", key.c_str());
  o.put("\n       long r=0; ");
  // seen is shared by the key indexes, so it is cleared for each. Records run from 1 to n, so the
  // last byte used is n/8.
  if (f.index_kind == KEY_INDEX) o.put("\n       memset(seen,0,(size_t)n/8+1); ");
  else o.put("\n       long entries=0; ");
  o.put("\n       for(int more=in%d.min_dat(&r); more; more=(in%d.skip_dat(1,&r)==1)) ", N, N);
  o.put("\n       { ");
  o.put("\n          in%d.current_key(kb); ", N);
  // %%ld becomes %ld in the generated text and is filled with r at run time; the index number and
  // field name are filled in now.
  o.put("\n          snprintf(text,sizeof text,\"the entry of record %%ld in index %d (%s)\",r); ", N,
        f.name);
  o.put("\n          if(r<1 || r>n) { visible_error(30101,text); bad++; continue; } ");
  o.put("\n          fetch_rec(r,rp); ");
  if (f.index_kind == KEY_INDEX) {
    o.put("\n          if(in%d.compare_key(kb,%s)!=0) { visible_error(30102,text); bad++; } ", N,
          key_of(f, "rp").c_str());
    // Record 13 is bit 5 of byte 1. A bit already set means a second entry for the same record.
    o.put("\n          else if(seen[r/8]&(1<<(r%%8))) { visible_error(30103,text); bad++; } ");
    o.put("\n          else seen[r/8]|=(unsigned char)(1<<(r%%8)); ");
  } else {
    std::string fun = "chk_tok";
    // A token function takes only the word, so the index, the key of the entry and the count go
    // through members. chk_words still 0 after the call means that no word of the record matches
    // the entry.
    o.put("\n          chk_tree=&in%d; chk_key=kb; chk_words=0; ", N);
    tokenize_call(d, f, o, "          ", FALSE, "rp", fun.c_str());
    o.put("\n          if(!chk_words) { visible_error(30102,text); bad++; } else entries++; ");
  }
  o.put("\n       } ");
  if (f.index_kind == KEY_INDEX) {
    // An entry with a wrong key did not set its bit, so its record is reported here as well unless
    // another entry set it: bad counts disagreements, not records.
    o.put("\n       for(r=1; r<=n; r++) ");
    o.put("\n          if(!(seen[r/8]&(1<<(r%%8)))) ");
    o.put("\n          { ");
    o.put("\n             snprintf(text,sizeof text,\"record %%ld in index %d (%s)\",r); ", N, f.name);
    o.put("\n             visible_error(30104,text); bad++; ");
    o.put("\n          } ");
  } else {
    o.put("\n       long words=0; ");
    o.put("\n       chk_tree=0; ");
    o.put("\n       for(r=1; r<=n; r++) ");
    o.put("\n       { ");
    o.put("\n          fetch_rec(r,rp); chk_words=0; ");
    tokenize_call(d, f, o, "          ", FALSE, "rp", "chk_tok");
    o.put("\n          words+=chk_words; ");
    o.put("\n       } ");
    o.put("\n       if(words!=entries) ");
    o.put("\n       { ");
    o.put("\n          snprintf(text,sizeof text,\"index %d (%s) holds %%ld entries of the records' %%ld words\",entries,words); ",
          N, f.name);
    // The size of the difference is added: 12 words and 9 good entries add 3 to bad.
    o.put("\n          visible_error(30105,text); bad+=(int)(words>entries?words-entries:entries-words); ");
    o.put("\n       } ");
  }
  o.put("\n    } ");
}

// A result of -1 means that the class is not open; otherwise it is the number of disagreements, 0
// for none.
void check(Def d, Out o) {
  o.put("\n///////////////////////////////// check //////////////////////////////////////");
  o.put("\nint %s::check(void) ", d.cls());
  o.put("\n{");
  o.put("\n    if(!already_open()) { visible_error(30057); return -1; }");
  if (d.n_indexed > 0) {
    o.put("\n");
    o.put("\n    write_rec();");
    o.put("\n    long n=numrec(); ");
    o.put("\n    int  bad=0; ");
    o.put("\n    char text[120]; ");
    o.put("\n    %s rec,*rp=&rec; ", d.rec());
    o.put("\n    unsigned char *seen=new unsigned char[(size_t)n/8+1]; // a bit for each record met in a key index ");
    for (int i = 1; i <= d.n_fields; ++i)
      if (indexed(d.fields[i])) check_index(d, d.fields[i], o);
    o.put("\n    delete[] seen; ");
    // The walks moved the cursors of the indexes, while current stayed as it was.
    o.put("\n    NeedSync=TRUE; ");
    o.put("\n    return bad; ");
  } else {
    o.put("\n    return 0; ");
  }
  o.put("\n}");
  o.put("\n");
}

}  // namespace

void vzgen_impl::write_index_upkeep(Def d, Out o) {
  synch_index(d, o);
  reindex(d, o);
  check(d, o);
}

void vzgen_impl::write_moves(Def d, Out o) {
  skip(d, o);
  go_to(d, o);
  bottom(d, o);
  top(d, o);
  search(d, o);
}

void vzgen_impl::write_appends(Def d, Out o) {
  append_blank(d, o);
  append(d, o);
}
