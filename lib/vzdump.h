// Dump and load: the content of a database file of any store class as
// portable text, and a new file made from such text (the vzdump and vzload
// programs are front ends to these two calls). The text is a header of
// "name=value" lines naming the class, its type code and every parameter
// its define needs, then one line per record, key, chunk, node or run of
// bytes in the class's own order, with every byte that is not plain
// printable text escaped; docs/format.md describes it line by line.
//
// vz_dump opens read-only: no byte, date or lock file of the file changes.
// vz_load reads and checks the whole dump before it makes anything, and
// removes what it made when storing fails half-way, so a refused load
// leaves the file system as it was (an existing file replaced by
// options.overwrite is gone by then).
//
// Messages of the stores themselves (a damaged file, say) go where the
// message settings send them (vzmess.h); the calls' own failure is
// described in a VZ_DUMP_ERROR and never printed.
#ifndef VZDUMP_H
#define VZDUMP_H

#include <cstdio>
#include <string>

#include "vztypes.h"

// Error numbers (names in vzerr.h):
//   kDumpUnknown    9450  dump: no file of a store class this library dumps
//   kDumpStore      9451  dump: the store refuses the file or part of its content
//   kDumpWrite      9452  dump: the text cannot be written
//   kLoadMalformed  9455  load: a line of the dump is malformed (line given)
//   kLoadExists     9456  load: the file exists, and overwrite is not set
//   kLoadCreate     9457  load: the file cannot be made
//   kLoadStore      9458  load: the content cannot be stored (file removed again)
//   kLoadRead       9459  load: the dump cannot be read
//   kLoadGeometry   9460  load: a page or node size the class does not take

// Why a call failed.
struct VZ_DUMP_ERROR {
  int number = 0;    // one of the numbers above, 0 after success
  long line = 0;     // line of the dump (vz_load), 0 where no line is meant
  std::string text;  // the composed message, one line without its line end
};

// What a load may change against the dump.
struct VZ_LOAD_OPTIONS {
  int overwrite = 0;  // replace an existing file (else 9456)
  U32 page_size = 0;  // page size of the new file(s), 0 = the dump's
  U32 node_size = 0;  // node size of a new B-tree, 0 = the dump's
};

// Writes the dump of the file called name to out. A VBAXE pair is named by
// either of its files or by their common base name. Result 1; 0 with err
// (when given) filled: 9450, 9451, 9452.
int vz_dump(const char* name, FILE* out, VZ_DUMP_ERROR* err = nullptr);

// Reads one dump from in to its end and makes the file called name from
// it (for a VBAXE, name and its pair: the extension .vbi or .vbd, or none,
// names the pair's base). Result 1; 0 with err filled: 9455 (with the
// line), 9456, 9457, 9458, 9459, 9460. Nothing is made when the dump is
// refused.
int vz_load(const char* name, FILE* in, const VZ_LOAD_OPTIONS& options,
            VZ_DUMP_ERROR* err = nullptr);

#endif
