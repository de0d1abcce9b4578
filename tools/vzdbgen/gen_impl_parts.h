// The parts of the generated implementation file, one function per section
// of the file (gen_impl.cpp writes them in order; the import and export
// members of section 8 are in gen_exchange.cpp), and the templates that
// several sections share.
#ifndef VZDBGEN_GEN_IMPL_PARTS_H
#define VZDBGEN_GEN_IMPL_PARTS_H

#include "generator.h"

namespace vzgen_impl {

typedef const CLASS_DEF& Def;
typedef SOURCE_TEXT& Out;

// ---- the sections (after section 1: comment header, includes, tokens) ----
void write_object_life(Def d, Out o);      // 2: object life and errors
void write_index_upkeep(Def d, Out o);     // 3: index synchronisation and rebuilding
void write_moves(Def d, Out o);            // 4: moving
void write_appends(Def d, Out o);          // 5: appending
void write_file_members(Def d, Out o);     // 6: files
void write_record_transfer(Def d, Out o);  // 7: index selection and record transfer
void write_tokenize(Def d, Out o);         // 9: tokenize

// ---- shared templates --------------------------------------------------------
bool indexed(const FIELD_DEF& f);
// "\n    in%d.xxx; " for every indexed field, filled with its index number.
void per_index(Def d, Out o, const char* format);
// The line that defines the file of index f; with_name: "RC&=" and the file
// name in the text (define), else the variable iname (open).
void index_define_line(Def d, const FIELD_DEF& f, Out o, bool with_name);
// The tokenize call of a token-indexed field on the record rec ("rp",
// "recp", "static_rec"), with the member function fun ("in1_ins_tok").
void tokenize_call(Def d, const FIELD_DEF& f, Out o, const char* indent, int once,
                   const char* rec, const char* fun);
// The address of the key of field f in the record rec ("&rp->_qty").
std::string key_of(const FIELD_DEF& f, const char* rec);
// in%d.insert(key of field f in rec,&current) for a key index.
void insert_key(const FIELD_DEF& f, Out o, const char* indent, const char* rec);
// Inserts the keys of every index for the record rec (reindex, append_blank).
void insert_all_keys(Def d, Out o, const char* indent, const char* rec);

}  // namespace vzgen_impl

#endif
