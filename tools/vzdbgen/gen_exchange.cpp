// The generated import and export members: export_file (the exchange text
// file), import (reading it back) and to_DBASE (a dBASE III table).
// Templates that hold a '%' of the generated code are written through "%s".
#include <algorithm>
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
  // Mend: the fields are read from an aligned copy of each record.
  o.put("\n     %s rec,*rp=&rec;", d.rec());
  if (d.has_date) {
    o.put("\n     vzDATE conv;");
    o.put("\n     conv.format(Y4MD);");
  }
  o.put("\n     U32 lmax=numrec();");
  o.put("\n     U32 l;");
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

void import_field_case(Def d, int slot, Out o) {
  const FIELD_DEF& f = d.fields[slot];
  o.put("\n                case %d:", slot);
  const FIELD_TYPE* t = field_type(f.type);
  if (f.type == 's') {
    o.put("\n                         fibu[%s]=0;", length_const(d, f).c_str());
    o.put("\n                         %s(fibu);", f.name);
  } else if (f.type == 'd') {
    o.put("\n                         conv=fibu;");
    o.put("\n                         _%s.sem_jul(conv.sem_jul());", f.name);
  } else {
    o.put("\n                         %s(%s);", f.name, t->from_text);
  }
  o.put("\n                         break;");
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
  o.put("\n      const int MAX_FIELD_LEN =%4d;  //Increase this to allow longer fields  ",
        std::max(2 * d.longest_string, 500));
  o.put("\n ");
  o.put("\n      int *finu;");
  o.put("\n      finu=(int *)malloc(MAX_NUM_FIELDS*sizeof(int));");
  o.put("\n      if(finu==NULL) { fclose(fr); visible_error(30092); return FALSE; }  ");
  o.put("\n ");
  o.put("\n      char *fibu;    ");
  o.put("\n      fibu=(char *)malloc(MAX_FIELD_LEN);");
  o.put("\n      if(fibu==NULL) ");
  o.put("\n      {");
  o.put("\n         fclose(fr); ");
  o.put("\n         free(finu); ");
  o.put("\n         visible_error(30092); ");
  o.put("\n         return FALSE; ");
  o.put("\n      }");
  o.put("\n ");
  o.put("\n      *fibu=0;  ");
  o.put("\n ");
  o.put("\n      char *fipo=fibu+strlen(\"field:\");  ");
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
  o.put("\n ");
  o.put("\n      memset(finu,0,MAX_NUM_FIELDS*sizeof(int));");
  o.put("\n ");

  // The definition part. Mend: the result of fgets is tested (at the end of
  // the file the buffer keeps the last line), and a read error ends the
  // loop like the end of the file.
  o.put("\n      if(!fgets(fibu,MAX_FIELD_LEN,fr)) *fibu=0; ");
  o.put("\n      while(!strchr(fibu,12))  ");
  o.put("\n      {    ");
  o.put("\n        if(feof(fr) || ferror(fr))");
  o.put("\n        { ");
  o.put("\n           if(!InDef)   ");
  o.put("\n           visible_error(30093,s); ");
  o.put("\n           RC=FALSE;");
  o.put("\n           break; ");
  o.put("\n        } ");
  o.put("\n        pStrlwr(fibu);     //Converting to lower case.");
  o.put("\n        notabs(fibu);      //Removing tabs.");
  o.put("\n        trim_string(fibu); //Removing heading & trailing spaces.");
  o.put("\n        if(!strchr(fibu,':') && *fibu) InDef=FALSE;   ");
  o.put("\n        if(strstr(fibu,\"field:\"))   ");
  o.put("\n        {  ");
  o.put("\n           ifieldnr++;  ");
  o.put("\n           trim_string(fipo);    ");
  o.put("\n           if((cp=strchr(fipo,' '))!=NULL) *cp=0;");
  // Mend: the line is in lower case, so the names are compared in lower
  // case too: field names match without regard to case.
  if (d.n_fields == 0) {
    o.put("\n           ofieldnr=0; ");
  } else {
    o.put("\n           if     (!strcmp(fipo,\"%s\"))\tofieldnr=1;", lower(d.fields[1].name).c_str());
    for (int i = 2; i <= d.n_fields; ++i)
      o.put("\n           else if(!strcmp(fipo,\"%s\"))\tofieldnr=%d;",
            lower(d.fields[i].name).c_str(), i);
    o.put("\n           else ofieldnr=0; ");
  }
  // Mend: never beyond the mapping table.
  o.put("\n           if(ifieldnr<MAX_NUM_FIELDS) finu[ifieldnr]=ofieldnr; ");
  o.put("\n        }  ");
  o.put("\n        if(!fgets(fibu,MAX_FIELD_LEN,fr)) *fibu=0;    ");
  o.put("\n      }    ");
  o.put("\n ");
  o.put("\n ");

  // The record part.
  o.put("\n      if(RC) ");
  o.put("\n      for(;;)   ");
  o.put("\n      {    ");
  o.put("\n        if(!strchr(fibu,12))   ");
  o.put("\n        {  ");
  o.put("\n           ifieldnr++; ");
  o.put("\n           if(ifieldnr<MAX_NUM_FIELDS) ");
  o.put("\n             switch(finu[ifieldnr])   ");
  o.put("\n             {  ");
  o.put("\n                case 0:  break;");
  for (int i = 1; i <= d.n_fields; ++i) import_field_case(d, i, o);
  o.put("\n             }  ");
  o.put("\n        }  ");
  o.put("\n        else    ");
  o.put("\n        {  ");
  o.put("\n           ifieldnr=0; ");
  o.put("\n           append_blank();");
  o.put("\n        }  ");
  // Mend: at the end of the file fgets leaves the last line in the buffer;
  // it must not be taken for the next field.
  o.put("\n        if(feof(fr) || !fgets(fibu,MAX_FIELD_LEN,fr)) break;    ");
  // Mend: pMax takes two arguments of one type.
  o.put("\n        cp=fibu+(pMax((size_t)1,strlen(fibu))-1); ");
  o.put("\n        if(*cp=='\\n') *cp=0;  //removing the line feed ");
  o.put("\n      }    ");
  o.put("\n ");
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

// Mend: a number wider than its field would shift the rest of the table; it
// is written as '*' characters of the field's width instead.
void dbase_number(const FIELD_DEF& f, Out o, const char* format, int width) {
  o.put("\n        if(snprintf(numbuf,sizeof(numbuf),\"%%%s\",rp->_%s)>%d) memset(numbuf,'*',%d); "
        "//Too wide: stars",
        format, f.name, width, width);
  o.put("\n        fwrite(numbuf,%d,1,fo);", width);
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
      if (f.length > DBASE_MAX_CHAR_WIDTH)
        o.put("\n        fprintf(fo,\"%c-%d.%ds\",rp->_%s);", 37, DBASE_MAX_CHAR_WIDTH,
              DBASE_MAX_CHAR_WIDTH, f.name);
      else
        o.put("\n        fprintf(fo,\"%c-%ds\",rp->_%s);", 37, f.length, f.name);
      break;
    case 'c': o.put("\n        fprintf(fo,\"%cc\",rp->_%s);", 37, f.name); break;
    case 'd':
      o.put("\n        if(rp->__%s)", f.name);
      o.put("\n        { ");
      o.put("\n          d_upda.sem_jul(rp->__%s);", f.name);
      // Mend: a year beyond four digits would lengthen the field.
      o.put("\n          if(snprintf(numbuf,sizeof(numbuf),\"%c4d%c02d%c02d\",d_upda.year4(),"
            "d_upda.month(),d_upda.day())>%d) memset(numbuf,'*',%d);",
            37, 37, 37, t->dbase_width, t->dbase_width);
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
  o.put("\n      for(i=0;i<20;i++) fputc(0,fo); // 20 dummy bytes ");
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
