// The generated import and export members: export_file (the exchange text
// file), import (reading it back) and to_DBASE (a dBASE III table).
// Templates that hold a '%' of the generated code are written through "%s".
#include <algorithm>
#include <cstring>
#include <string>

#include "generator.h"

namespace {

typedef const CLASS_DEF& Def;
typedef SOURCE_TEXT& Out;

// The file-line text inside a string literal that is also a printf format:
// backslashes (written for a directory) and '%' are doubled.
std::string format_literal(const char* text) {
  std::string r;
  for (const char* p = text; *p; ++p) {
    if (*p == '\\') r += "\\\\";
    else if (*p == '%') r += "%%";
    else r += *p;
  }
  return r;
}

bool has_real(Def d) {
  for (int i = 1; i <= d.n_fields; ++i)
    if (d.fields[i].type == 'f' || d.fields[i].type == 'F') return true;
  return false;
}

// Mend: "%g" keeps six digits, so a real number that needs more would come
// back changed from an export and import. The generated helper writes the
// shortest "%g" form, from six digits up, that reads back as the same value.
void export_real(Def d, Out o) {
  if (!has_real(d)) return;
  o.put("\n///////////////////////////////// real numbers for export ////////////////////");
  o.put("\n// Writes v in the shortest general form that reads back as the same value:");
  o.put("\n// six digits, as \"%%g\" gives, where they suffice.");
  o.put("\nstatic void export_real(FILE *fo,double v,int single)");
  o.put("\n{");
  o.put("\n     char t[40];");
  o.put("\n     int  prec;");
  o.put("\n");
  o.put("\n     for(prec=6;;prec++)");
  o.put("\n     {");
  o.put("%s", "\n        snprintf(t,sizeof(t),\"%.*g\",prec,v);");
  o.put("\n        if(prec>=17) break;");
  o.put("\n        if(single ? (float)strtod(t,NULL)==(float)v : strtod(t,NULL)==v) break;");
  o.put("\n     }");
  o.put("%s", "\n     fprintf(fo,\"\\n%s\",t);");
  o.put("\n}");
  o.put("\n");
}

// ---- export_file --------------------------------------------------------------

void export_record_field(const FIELD_DEF& f, Out o) {
  const FIELD_TYPE* t = field_type(f.type);
  if (f.type == 'd') {
    o.put("\n        conv.sem_jul(rp->__%s);", f.name);
    o.put("%s", "\n        fprintf(fo,\"\\n%s\",(char *)conv);");
  } else if (t->text_format) {
    o.put("\n        fprintf(fo,\"\\n%s\",rp->_%s);", t->text_format, f.name);
  } else {
    // Mend: exact real numbers (see export_real).
    o.put("\n        export_real(fo,rp->_%s,%s);", f.name, f.type == 'f' ? "TRUE" : "FALSE");
  }
}

bool has_type(Def d, const char* letters) {
  for (int i = 1; i <= d.n_fields; ++i)
    if (std::strchr(letters, static_cast<char>(d.fields[i].type))) return true;
  return false;
}

// Mend: a value that the exchange file cannot carry would come back as
// something else: a line feed in a text ends its line early (the fields
// after it shift), a form feed starts a record, and a date that is no
// calendar date reads back as none. Such a value is refused, naming its
// record and field, before the file is created.
void export_carry_check(Def d, Out o) {
  if (!has_type(d, "scd")) return;
  if (d.has_date) {
    o.put("\n     vzDATE back;");
    o.put("\n     back.format(Y4MD);");
  }
  o.put("\n     const char *uncarried=NULL;");
  o.put("\n     for(l=1;l<=lmax && !uncarried;l++) ");
  o.put("\n     {");
  o.put("\n        fetch_rec(l,rp);");
  for (int i = 1; i <= d.n_fields; ++i) {
    const FIELD_DEF& f = d.fields[i];
    if (f.type == 's') {
      o.put("%s", "\n        if(strpbrk(rp->_");
      o.put("%s,\"\\n\\f\")) uncarried=\"%s\";", f.name, f.name);
    } else if (f.type == 'c') {
      o.put("\n        if(rp->_%s=='\\n' || rp->_%s=='\\f') uncarried=\"%s\";", f.name, f.name, f.name);
    } else if (f.type == 'd') {
      o.put("\n        if(rp->__%s) ", f.name);
      o.put("\n        {");
      o.put("\n           conv.sem_jul(rp->__%s);", f.name);
      o.put("\n           if(!back.read_text((char *)conv) || back.sem_jul()!=rp->__%s) uncarried=\"%s\";",
            f.name, f.name);
      o.put("\n        }");
    }
  }
  o.put("\n     }");
  o.put("\n     if(uncarried) ");
  o.put("\n     {");
  o.put("\n        char parm[300];");
  o.put("%s", "\n        snprintf(parm,sizeof(parm),\"%.200s: record %lu, field %s\",s,(unsigned long)(l-1),uncarried);");
  o.put("\n        visible_error(30073,parm);");
  o.put("\n        return FALSE;");
  o.put("\n     }");
  o.put("\n");
}

void export_file_member(Def d, Out o) {
  o.put("\n///////////////////////////////// export /////////////////////////////////////");
  // Mend: `export` is a reserved word of C++.
  o.put("\nint  %s::export_file(const char *s) ", d.cls());
  o.put("\n{");
  o.put("\n     if(!is_open) { visible_error(30054,s); return FALSE; }");
  o.put("\n     if(own_file(s)) { visible_error(30097,s); return FALSE; }");
  o.put("\n");
  o.put("\n     write_rec();");
  o.put("\n");
  // Mend: the fields are read from an aligned copy of each record.
  o.put("\n     %s rec,*rp=&rec;", d.rec());
  if (d.has_date) {
    o.put("\n     vzDATE conv;");
    o.put("\n     conv.format(Y4MD);");
  }
  o.put("\n     U32 lmax=numrec();");
  o.put("\n     U32 l;");
  o.put("\n");
  export_carry_check(d, o);
  o.put("\n     FILE *fo=fopen(s,\"w\"); ");
  o.put("\n     if(fo==NULL) { visible_error(30071,s); return FALSE; }");
  o.put("\n");
  o.put("\n     fprintf(fo,\"class:  %s\");", d.cls());
  o.put("\n     fprintf(fo,\"\\nrecord: %s\");", d.rec());
  o.put("\n     fprintf(fo,\"\\nfile:   %s\");", format_literal(d.file()).c_str());
  for (int i = 1; i <= d.n_fields; ++i) {
    const FIELD_DEF& f = d.fields[i];
    o.put("\n     fprintf(fo,\"\\nfield:  %s %c", f.name, static_cast<char>(f.type));
    if (f.type == 's') o.put(" %d", f.length);
    if (f.type == 'd') o.put(" %s", f.date_format);
    if (f.index_kind == KEY_INDEX) o.put(" Y");
    if (f.index_kind == TOKEN_INDEX) o.put(" T");
    o.put("   \");");
  }
  o.put("\n");
  o.put("\n     if(ferror(fo)) { fclose(fo); visible_error(30072,s); return FALSE; } ");
  o.put("\n");
  o.put("\n     for(l=1;l<=lmax;l++) ");
  o.put("\n     {");
  o.put("\n        fetch_rec(l,rp);");
  o.put("\n        fprintf(fo,\"\\n%s\",12);", "%c");
  for (int i = 1; i <= d.n_fields; ++i) export_record_field(d.fields[i], o);
  o.put("\n        fprintf(fo,\"\\n\"); //Additional linefeed");
  o.put("\n");
  o.put("\n        if(ferror(fo)) { fclose(fo); visible_error(30072,s); return FALSE; } ");
  o.put("\n     }");
  o.put("\n");
  o.put("\n     if(fclose(fo)) { visible_error(30072,s); return FALSE; }");
  o.put("\n");
  o.put("\n     return TRUE;  ");
  o.put("\n}");
  o.put("\n");
}

// ---- import ---------------------------------------------------------------------

// One field line of a record: checked in pass 0 (a number or date that
// does not read is a malformed file), taken in pass 1.
void import_field_case(Def d, int slot, Out o) {
  const FIELD_DEF& f = d.fields[slot];
  o.put("\n                  case %d:", slot);
  const FIELD_TYPE* t = field_type(f.type);
  switch (f.type) {
    case 's':
      // The line is cut to the field length.
      o.put("\n                           if(fi_len>%s) fibu[%s]=0;", length_const(d, f).c_str(),
            length_const(d, f).c_str());
      o.put("\n                           if(fi_pass) %s(fibu);", f.name);
      break;
    case 'c':
      o.put("\n                           if(fi_pass) %s(*fibu);", f.name);
      break;
    case 'd':
      o.put("\n                           if(!conv.read_text(fibu)) { fi_bad=30099; break; }");
      o.put("\n                           if(fi_pass) _%s.sem_jul(conv.sem_jul());", f.name);
      break;
    case 'i':
    case 'l':
      o.put("\n                           errno=0; fi_l=%s;", t->from_text);
      o.put("\n                           if(fi_end==fibu || *fi_end || errno%s) { fi_bad=30098; break; }",
            f.type == 'i' ? " || fi_l!=(int)fi_l" : "");
      o.put("\n                           if(fi_pass) %s(%sfi_l);", f.name, f.type == 'i' ? "(int)" : "");
      break;
    default: {
      // Real numbers: an overflow is no number of the type (an underflow
      // reads as the nearest value, which is what was written).
      const char* v = f.type == 'f' ? "fi_f" : "fi_d";
      o.put("\n                           errno=0; %s=%s;", v, t->from_text);
      o.put("\n                           if(fi_end==fibu || *fi_end || (errno==ERANGE && (%s>1 || %s<-1))) "
            "{ fi_bad=30098; break; }",
            v, v);
      o.put("\n                           if(fi_pass) %s(%s);", f.name, v);
      break;
    }
  }
  o.put("\n                           break;");
}

// The definition part of the exchange file: its field lines mapped to the
// class's fields by name.
void import_definition(Def d, Out o) {
  o.put("\n        for(;;)  ");
  o.put("\n        {    ");
  o.put("\n          fi_len=getline(&fibu,&fi_cap,fr);");
  o.put("\n          if(fi_len<0)");
  o.put("\n          { ");
  o.put("\n             if(!InDef)   ");
  o.put("\n             visible_error(30093,s); ");
  o.put("\n             RC=FALSE;");
  o.put("\n             break; ");
  o.put("\n          } ");
  o.put("\n          fi_line++;");
  o.put("\n          if(fi_len>0 && fibu[fi_len-1]=='\\n') fibu[--fi_len]=0;  //removing the line feed ");
  o.put("\n          if(memchr(fibu,12,fi_len)) break;");
  o.put("\n          pStrlwr(fibu);     //Converting to lower case.");
  o.put("\n          notabs(fibu);      //Removing tabs.");
  o.put("\n          trim_string(fibu); //Removing heading & trailing spaces.");
  o.put("\n          if(!strchr(fibu,':') && *fibu) InDef=FALSE;   ");
  o.put("\n          if(strstr(fibu,\"field:\"))   ");
  o.put("\n          {  ");
  o.put("\n             ifieldnr++;  ");
  o.put("\n             fipo=fibu+strlen(\"field:\");  ");
  o.put("\n             trim_string(fipo);    ");
  o.put("\n             if((cp=strchr(fipo,' '))!=NULL) *cp=0;");
  // Mend: the line is in lower case, so the names are compared in lower
  // case too: field names match without regard to case.
  if (d.n_fields == 0) {
    o.put("\n             ofieldnr=0; ");
  } else {
    o.put("\n             if     (!strcmp(fipo,\"%s\"))\tofieldnr=1;", lower(d.fields[1].name).c_str());
    for (int i = 2; i <= d.n_fields; ++i)
      o.put("\n             else if(!strcmp(fipo,\"%s\"))\tofieldnr=%d;",
            lower(d.fields[i].name).c_str(), i);
    o.put("\n             else ofieldnr=0; ");
  }
  // Mend: never beyond the mapping table.
  o.put("\n             if(ifieldnr<MAX_NUM_FIELDS) finu[ifieldnr]=ofieldnr; ");
  o.put("\n          }  ");
  o.put("\n        }    ");
}

// The record part: each record is a line that holds only a form feed, one
// line per field line of the definition, and an empty line (which the last
// record may lack).
void import_records(Def d, Out o) {
  o.put("\n        fi_fields=ifieldnr;");
  o.put("\n        while(fi_len>=0 && !fi_bad)   ");
  o.put("\n        {    ");
  o.put("\n          fi_at=fi_line;");
  // A form feed with more on its line.
  o.put("\n          if(fi_len!=1) { fi_bad=30094; break; }");
  o.put("\n          ifieldnr=0; ");
  o.put("\n          if(fi_pass) append_blank();");
  o.put("\n          for(;;)");
  o.put("\n          {  ");
  o.put("\n             fi_len=getline(&fibu,&fi_cap,fr);");
  o.put("\n             if(fi_len<0) break;");
  o.put("\n             fi_line++;");
  o.put("\n             if(fi_len>0 && fibu[fi_len-1]=='\\n') fibu[--fi_len]=0;  //removing the line feed ");
  o.put("\n             if(memchr(fibu,12,fi_len)) break;");
  o.put("\n             ifieldnr++; ");
  o.put("\n             if(ifieldnr>fi_fields)");
  o.put("\n             {");
  o.put("\n                if(ifieldnr==fi_fields+1 && fi_len==0) continue;");
  o.put("\n                fi_bad=30094; ");
  o.put("\n                break;");
  o.put("\n             }");
  o.put("\n             if(ifieldnr<MAX_NUM_FIELDS) ");
  o.put("\n               switch(finu[ifieldnr])   ");
  o.put("\n               {  ");
  o.put("\n                  case 0:  break;");
  for (int i = 1; i <= d.n_fields; ++i) import_field_case(d, i, o);
  o.put("\n               }  ");
  o.put("\n             if(fi_bad) { fi_at=fi_line; break; }");
  o.put("\n          }  ");
  o.put("\n          if(!fi_bad && ifieldnr<fi_fields) fi_bad=30094;");
  o.put("\n        }    ");
}

void import_member(Def d, Out o) {
  o.put("\n///////////////////////////////// import /////////////////////////////////////");
  o.put("\nint %s::import(const char *s) ", d.cls());
  o.put("\n{   ");
  o.put("\n ");
  o.put("\n      if(!is_open) { visible_error(30055,s); return FALSE; }");
  o.put("\n      if(own_file(s)) { visible_error(30097,s); return FALSE; }");
  o.put("\n");
  o.put("\n      FILE *fr=fopen(s,\"r\"); ");
  o.put("\n      if(fr==NULL) { visible_error(30091,s); return FALSE; }");
  o.put("\n  ");
  o.put("\n  ");
  // Mend: a constant without type does not compile: const int.
  o.put("\n      const int MAX_NUM_FIELDS=%4d;  //Increase this to allow more fields    ",
        std::max(2 * d.n_fields, 100));
  o.put("\n ");
  o.put("\n      int *finu;");
  o.put("\n      finu=(int *)malloc(MAX_NUM_FIELDS*sizeof(int));");
  o.put("\n      if(finu==NULL) { fclose(fr); visible_error(30092); return FALSE; }  ");
  o.put("\n ");
  // Mend: a line is read whole, however long (getline), so that a long line
  // never splits into two.
  o.put("\n      char    *fibu=NULL;");
  o.put("\n      size_t  fi_cap=0;");
  o.put("\n      ssize_t fi_len=0;");
  o.put("\n      long    fi_line=0;    //Number of the line in fibu.");
  o.put("\n      long    fi_at=0;      //Line to report.");
  o.put("\n      int     fi_fields=0;  //Field lines of the file's definition.");
  o.put("\n      int     fi_bad=0;     //Error number of a malformed file.");
  o.put("\n      int     fi_pass;");
  o.put("\n      char *fipo;");
  o.put("\n      char *cp; ");
  o.put("\n      int  ifieldnr=0;    ");
  o.put("\n      int  ofieldnr; ");
  o.put("\n ");
  o.put("\n      int  RC=TRUE; ");
  o.put("\n      int  InDef=TRUE; ");
  if (d.has_date) {
    o.put("\n      vzDATE conv;");
    o.put("\n      conv.format(Y4MD);");
  }
  if (has_type(d, "ilfF")) o.put("\n      char *fi_end;");
  if (has_type(d, "il")) o.put("\n      long   fi_l;");
  if (has_type(d, "f")) o.put("\n      float  fi_f;");
  if (has_type(d, "F")) o.put("\n      double fi_d;");
  o.put("\n ");
  // Mend: the whole file is checked (pass 0) before a record is appended
  // (pass 1): a malformed file is reported with its line and nothing is
  // appended.
  o.put("\n      for(fi_pass=0;fi_pass<2 && RC && !fi_bad;fi_pass++)");
  o.put("\n      {");
  o.put("\n        rewind(fr);");
  o.put("\n        fi_line=0;");
  o.put("\n        ifieldnr=0;");
  o.put("\n        InDef=TRUE;");
  o.put("\n        memset(finu,0,MAX_NUM_FIELDS*sizeof(int));");
  import_definition(d, o);
  o.put("\n        if(!RC) break;");
  import_records(d, o);
  o.put("\n      }");
  o.put("\n      if(fi_bad)");
  o.put("\n      {");
  o.put("\n         char parm[300];");
  o.put("%s", "\n         snprintf(parm,sizeof(parm),\"%.200s, line %ld\",s,fi_at);");
  o.put("\n         visible_error(fi_bad,parm);");
  o.put("\n         RC=FALSE;");
  o.put("\n      }");
  o.put("\n ");
  o.put("\n      fclose(fr); ");
  o.put("\n      free(fibu); ");
  o.put("\n      free(finu); ");
  o.put("\n ");
  o.put("\n      return RC; ");
  o.put("\n ");
  o.put("\n}");
  o.put("\n");
}

// ---- to_DBASE ---------------------------------------------------------------------

// Whether the record loop needs the number buffer (numbers and dates).
// Numbers and dates go to the dBASE table through a text buffer.
bool needs_numbuf(Def d) {
  for (int i = 1; i <= d.n_fields; ++i) {
    const FIELD_TYPE* t = field_type(d.fields[i].type);
    if (t->dbase_format || t->dbase_type == 'D') return true;
  }
  return false;
}

long dbase_record_length(Def d) {
  long len = 1;
  for (int i = 1; i <= d.n_fields; ++i) len += dbase_width(d.fields[i]);
  return len;
}

void dbase_descriptor(const FIELD_DEF& f, Out o) {
  const char* dummies = "\n      for(i=0;i<4;i++) fputc(0,fo); // 4 dummy bytes ";
  o.put("\n");
  o.put("\n// Writing definition of field %s to dbase file header.", f.name);
  o.put("\n      memset(bufje,0,11);");
  o.put("\n      strcpy(bufje,\"%s\");", upper(f.name).substr(0, 10).c_str());
  o.put("\n      fwrite(bufje,11,1,fo);");
  const FIELD_TYPE* t = field_type(f.type);
  const int width = dbase_width(f);
  if (f.type == 'F') {
    o.put("\n// We export a double as a numerical field of %d positions ", width);
    o.put("\n// with %d decimal places. ", t->dbase_decimals);
    o.put("\n// At this moment we are only DEFINING the field and you are   ");
    o.put("\n// free to alter this definition, but make sure you change the  ");
    o.put("\n// actual export of the field (during record writing) accordingly.");
    o.put("\n// If your alterations are going to affect the length of the written ");
    o.put("\n// record you also have to adjust the 'length of data record' ");
    o.put("\n// above.  ");
  }
  o.put("\n      fputc('%c',fo); ", t->dbase_type);
  o.put("%s", dummies);
  if (f.type == 'F') {
    o.put("\n      fputc(%d,fo);  //A field of %d positions", width, width);
    o.put("\n      fputc(%d,fo);   //of which %d are decimal places.", t->dbase_decimals,
          t->dbase_decimals);
  } else {
    o.put("\n      fputc(%d,fo); ", width);
    o.put("\n      fputc(%d,fo); ", t->dbase_decimals);
  }
  o.put("\n      for(i=0;i<14;i++) fputc(0,fo); // 14 dummy bytes ");
}

// Mend: a value that does not fit its field is noted (the first one with
// its record and field, and how many there were), so that to_DBASE says so.
std::string unfit_note(const FIELD_DEF& f) {
  return std::string("{ if(!unfit++) { unfit_rec=l; unfit_field=\"") + f.name + "\"; } }";
}

// Mend: a number wider than its field would shift the rest of the table; it
// is written as '*' characters of the field's width instead, as dBASE does,
// and noted.
void dbase_number(const FIELD_DEF& f, Out o, const char* format, int width) {
  o.put("\n        if(snprintf(numbuf,sizeof(numbuf),\"%%%s\",rp->_%s)>%d) "
        "{ memset(numbuf,'*',%d); %s } //Too wide: stars",
        format, f.name, width, width, unfit_note(f).c_str());
  o.put("\n        fwrite(numbuf,%d,1,fo);", width);
}

// Mend: texts go to the table in code page 1252, which its header names
// (dBASE readers do not read UTF-8); a character the code page lacks
// becomes '?', and a text cut to the field is noted like a number too wide.
void dbase_text(const FIELD_DEF& f, Out o, const char* text, int width) {
  o.put("\n        if(cp1252_field(%s,textbuf,%d)) %s", text, width, unfit_note(f).c_str());
  o.put("\n        fwrite(textbuf,%d,1,fo);", width);
}

void dbase_value(const FIELD_DEF& f, Out o) {
  o.put("\n/////////////////////// writing field %s /////////////", f.name);
  const FIELD_TYPE* t = field_type(f.type);
  if (t->dbase_format) {
    dbase_number(f, o, t->dbase_format, t->dbase_width);
    return;
  }
  switch (f.type) {
    case 's':
      // Mend: a dBASE character field holds at most 254 characters.
      dbase_text(f, o, ("rp->_" + std::string(f.name)).c_str(), dbase_width(f));
      break;
    case 'c':
      o.put("\n        charbuf[0]=rp->_%s;", f.name);
      dbase_text(f, o, "charbuf", 1);
      break;
    case 'd':
      o.put("\n        if(rp->__%s)", f.name);
      o.put("\n        { ");
      o.put("\n          d_upda.sem_jul(rp->__%s);", f.name);
      // Mend: a year beyond four digits would lengthen the field.
      o.put("\n          if(snprintf(numbuf,sizeof(numbuf),\"%c4d%c02d%c02d\",d_upda.year4(),"
            "d_upda.month(),d_upda.day())>%d) { memset(numbuf,'*',%d); %s }",
            37, 37, 37, t->dbase_width, t->dbase_width, unfit_note(f).c_str());
      o.put("\n          fwrite(numbuf,%d,1,fo);", t->dbase_width);
      o.put("\n        } ");
      o.put("\n        else ");
      o.put("\n        { ");
      o.put("\n          fprintf(fo,\"%s\"); ", std::string(t->dbase_width, ' ').c_str());
      o.put("\n        } ");
      break;
    default: break;
  }
}

void to_dbase_member(Def d, Out o) {
  o.put("\n///////////////////////////////// export to dBASE compatible file. ///////////");
  o.put("\nint %s::to_DBASE(const char *s) ", d.cls());
  o.put("\n{   ");
  o.put("\n ");
  o.put("\n      if(!is_open) { visible_error(30056,s); return FALSE; }");
  o.put("\n      if(own_file(s)) { visible_error(30097,s); return FALSE; }");
  o.put("\n ");
  // A class without fields writes no field descriptor: no unused buffer.
  if (d.n_fields > 0) o.put("\n      char bufje[12];");
  if (needs_numbuf(d)) o.put("\n      char numbuf[32];  //Text of a number or date.");
  if (has_type(d, "sc")) o.put("\n      char textbuf[%d];  //A text in code page 1252.", DBASE_MAX_CHAR_WIDTH);
  if (has_type(d, "c")) o.put("\n      char charbuf[2]={0,0};  //A character as a text.");
  if (d.n_fields > 0) {
    o.put("\n      U32  unfit=0;  //Values that do not fit their fields.");
    o.put("\n      U32  unfit_rec=0;");
    o.put("\n      const char *unfit_field=\"\";");
  }
  o.put("\n ");
  o.put("\n      write_rec(); ");
  o.put("\n      FILE *fo=fopen(s,\"wb\"); ");
  o.put("\n      if(fo==NULL) { visible_error(30095,s); return FALSE; }");
  o.put("\n  ");
  o.put("\n      int i;");
  o.put("\n  ");
  o.put("\n      vzDATE d_upda;");
  o.put("\n      d_upda.sem_jul(db.sj_updated());");
  o.put("\n      fputc(03,fo);  ");
  o.put("\n      ");
  // Mend: dBASE readers take the year byte as years since 1900 (the year
  // modulo 100 read as 1926 in 2026); 1900 to 1999 give the same byte as before.
  o.put("\n      fputc(d_upda.year()-1900,fo);  ");
  o.put("\n      fputc(d_upda.month(),fo);  ");
  o.put("\n      fputc(d_upda.day(),fo);  ");
  o.put("\n ");
  // Mend: 4 little-endian bytes whatever the size and byte order of long.
  o.put("\n      U32 nr_record=(U32)numrec(); ");
  o.put("\n      WriteU32l(fo,nr_record);  //Number of records: 4 bytes, little-endian.");
  o.put("\n      WriteU16l(fo,%d);\t\t//Header length ", 32 * d.n_fields + 34);
  o.put("\n      WriteU16l(fo,%ld);\t\t//Length of data record ", dbase_record_length(d));
  o.put("\n      for(i=0;i<17;i++) fputc(0,fo); // 17 dummy bytes ");
  // Mend: the language driver byte names the code page of the texts.
  o.put("\n      fputc(0x03,fo);  //Language driver: code page 1252.");
  o.put("\n      fputc(0,fo); ");
  o.put("\n      fputc(0,fo); ");
  o.put("\n");
  for (int i = 1; i <= d.n_fields; ++i) dbase_descriptor(d.fields[i], o);
  o.put("\n");
  o.put("\n");
  o.put("\n      fputc(13,fo);  //Field terminator ");
  o.put("\n      fputc(0,fo); ");
  o.put("\n");
  o.put("\n// By now we have written the definition of the ");
  o.put("\n// record structure to the file header. ");
  o.put("\n// From here on we will export the records. ");
  o.put("\n");
  // Mend: the fields are read from an aligned copy of each record.
  o.put("\n     %s rec,*rp=&rec;", d.rec());
  o.put("\n     U32 lmax=numrec();");
  o.put("\n     U32 l;");
  o.put("\n     for(l=1;l<=lmax;l++) ");
  o.put("\n     {");
  o.put("\n");
  o.put("\n        if(ferror(fo)) ");
  o.put("\n        { ");
  o.put("\n           fclose(fo); ");
  o.put("\n           visible_error(30096,s); ");
  o.put("\n           return FALSE; ");
  o.put("\n        } ");
  o.put("\n");
  o.put("\n        fetch_rec(l,rp);");
  o.put("\n");
  o.put("\n        if(db.is_delet(l)) fputc(42,fo); ");
  o.put("\n        else               fputc(32,fo); ");
  o.put("\n");
  for (int i = 1; i <= d.n_fields; ++i) dbase_value(d.fields[i], o);
  o.put("\n     }");
  o.put("\n     fputc(26,fo);  //End of File ");
  o.put("\n     if(ferror(fo)) ");
  o.put("\n     { ");
  o.put("\n        fclose(fo); ");
  o.put("\n        visible_error(30096,s); ");
  o.put("\n        return FALSE; ");
  o.put("\n     } ");
  // Mend: a close that fails to write the rest of the file is reported.
  o.put("\n     if(fclose(fo)) { visible_error(30096,s); return FALSE; } ");
  if (d.n_fields > 0) {
    o.put("\n     if(unfit) ");
    o.put("\n     {");
    o.put("\n        char parm[300];");
    o.put("%s", "\n        snprintf(parm,sizeof(parm),\"%.200s: record %lu, field %s (%lu in all)\",s,"
                "(unsigned long)unfit_rec,unfit_field,(unsigned long)unfit);");
    o.put("\n        visible_error(30089,parm);");
    o.put("\n     }");
  }
  o.put("\n ");
  o.put("\n     return TRUE; ");
  o.put("\n}");
}

}  // namespace

void write_export_file(const CLASS_DEF& d, SOURCE_TEXT& o) {
  export_real(d, o);
  export_file_member(d, o);
}

void write_import(const CLASS_DEF& d, SOURCE_TEXT& o) { import_member(d, o); }

void write_to_dbase(const CLASS_DEF& d, SOURCE_TEXT& o) { to_dbase_member(d, o); }
