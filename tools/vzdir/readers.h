// The header probe and the per-type readers of the directory lister: which
// database type a file is, and its entries and dates read through the
// storage class of that type. Every file is opened read-only: no lock file
// is made and nothing is written.
#ifndef VZDIR_READERS_H
#define VZDIR_READERS_H

#include "vztypes.h"

// What a listing line shows of a database file besides its type and size.
struct ListedValues {
  S32 entries;  // records, keys, allocations or bytes of data; below 0 shows empty
  S32 created;  // creation day number
  S32 updated;  // update day number
};

// Type code from the header of the file called name, read by its bare name:
// 0 if it cannot be opened or read or does not begin with the magic number.
int probe_type_code(const char* name);

// Opens the file read-only with the storage class of type_code (which must
// have a listing name) and takes its values. A class that refuses the file
// has shown its message; the values are then what the object holds.
ListedValues read_listed_values(int type_code, const char* name);

#endif
