// VZ_FINDINGS: what a structure check of a database file found, one line in
// plain words per finding. The checks read a file's bytes without going
// through the store's own operations and never write; an empty list means
// the part checked is sound. The caller owns the object.
//
// Every store family with a structure of its own provides one check,
// defined in lib/vz<family>_check.cpp, with the signature below. It is called
// after the common header and the paged-file layout have been found sound,
// and reports what it finds in that family's structures (pages, trees,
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

// The checks of the store families, each reading the named file (read-only).
void vz_check_vram(const char* name, VZ_FINDINGS& out);   // VRAM, VBAXE data
void vz_check_vbase(const char* name, VZ_FINDINGS& out);  // VBASE
void vz_check_vbaxe(const char* name, VZ_FINDINGS& out);  // VBAXE index file
void vz_check_avld(const char* name, VZ_FINDINGS& out);   // AVLd
void vz_check_dlay(const char* name, VZ_FINDINGS& out);   // DLAY
void vz_check_ibase(const char* name, VZ_FINDINGS& out);  // IBASE
void vz_check_olay(const char* name, VZ_FINDINGS& out);   // OLAY

#endif
