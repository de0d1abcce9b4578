// VZ_FINDINGS: what a structure check of a database file found, one line in
// plain words per finding. The checks read a file's bytes without going
// through the store's own operations and never write; an empty list means
// the part checked is sound. The caller owns the object.
//
// Every store family provides one check, defined in
// lib/vz<family>_check.cpp, with the signature below (B-trees: see
// vzbtree_check.h), listed in the reader registry. It is called after the
// common header and the paged-file layout have been found sound and the
// empty-page chain walked, and reports what it finds in that family's structures (pages, trees,
// chains, lists, counts) without stopping at the first finding; a structure
// it cannot walk safely is reported, never followed into a crash or a loop.
#ifndef VZFINDINGS_H
#define VZFINDINGS_H

#include <string>
#include <vector>

struct VZ_FINDINGS {
  std::vector<std::string> lines;  // one finding each, in the order found

  void add(const std::string& line) { lines.push_back(line); }
  bool clean() const { return lines.empty(); }
};

namespace vzcheck {
struct CHECK;
}  // namespace vzcheck

// The checks of the store families, each given the file read through the
// checker kit (vzcheck_kit.h).
void vz_check_tbase(vzcheck::CHECK& c);  // TBASE and the record files of other classes
void vz_check_vram(vzcheck::CHECK& c);   // VRAM, VBAXE data
void vz_check_vbase(vzcheck::CHECK& c);  // VBASE
void vz_check_vbaxe(vzcheck::CHECK& c);  // VBAXE index file
void vz_check_avld(vzcheck::CHECK& c);   // AVLd
void vz_check_dlay(vzcheck::CHECK& c);   // DLAY
void vz_check_ibase(vzcheck::CHECK& c);  // IBASE
void vz_check_olay(vzcheck::CHECK& c);   // OLAY

#endif
