// The reader registry: for every type code a database header can carry,
// the storage class that reads such a file without changing it, the page
// buffer its read-only open gets, what counts as its entries, its detail
// printer and its structure check. The inspecting programs (vzinfo, vzdir,
// vzcheck) dispatch through this one table instead of a switch each.
//
// Every open made here is read-only: no lock file is made or tested and not
// a byte of the file is written. The table is static; callers never own or
// change an entry.
#ifndef VZREADERS_H
#define VZREADERS_H

#include "vzfindings.h"
#include "vztypes.h"

namespace vzcheck {
struct CHECK;
}  // namespace vzcheck

// What a read-only open of a file shows besides its type and size.
struct VZ_READING {
  int opened;   // TRUE when the class accepted the file
  S32 entries;  // records, keys, allocations or data bytes; -1 where none are counted
  S32 created;  // creation day number, as the object holds it
  S32 updated;  // update day number, as the object holds it
};

struct VZ_READER {
  int type_code;           // the header's type code (VZ_TYPE_...)
  const char* class_name;  // the class that reads the file: "TBASE", "BTREEl"
  int budget_kb;           // page buffer of the read-only open, in kilobytes
  // Opens the file read-only, takes the reading and closes it. A class that
  // refuses the file has shown its message; the values are then what the
  // object holds. Null for a type whose files get no listing line.
  VZ_READING (*read)(const char* name);
  // Opens the file read-only and prints the class's detail lines, also
  // after a refusal (what the object holds); a refusal the paged file keeps
  // silent ("cannot be opened") is shown here. Result: TRUE if it opened.
  // Null for a type the inspector shows no details of.
  int (*print_details)(const char* name);
  // The structure check of the family (see vzfindings.h), given the file
  // read through the checker kit with its layout found sound and its
  // empty-page chain walked. Every type code has one.
  void (*check)(vzcheck::CHECK& c);
};

// The entry of a type code; null for a code no class reads.
const VZ_READER* vz_reader(int type_code);

// The type code in the header of the file called name: 0 if it cannot be
// opened or read, or does not begin with the magic number.
int vz_probe_type_code(const char* name);

#endif
