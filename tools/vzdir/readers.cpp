#include "readers.h"

#include "vzbase.h"
#include "vzendian.h"
#include "vzos.h"
#include "vzsystab.h"

namespace {

// Entries and dates straight from the header, for types whose storage class
// this program does not open: no entries, the header's two day numbers.
ListedValues header_values(const char* name) {
  ListedValues v{-1, 0, 0};
  FILE* f = vzos::fopen(name, "rb");
  if (f == nullptr) return v;
  S32 created = 0;
  S32 updated = 0;
  if (vzos::fseek(f, vzhdr::CREATED_DATE, SEEK_SET) == 0 && ReadS32l(f, &created) == 0 &&
      vzos::fseek(f, vzhdr::UPDATED_DATE, SEEK_SET) == 0 && ReadS32l(f, &updated) == 0) {
    v.created = created;
    v.updated = updated;
  }
  vzos::fclose(f);
  return v;
}

}  // namespace

int probe_type_code(const char* name) {
  FILE* f = vzos::fopen(name, "rb");
  if (f == nullptr) return 0;
  U32 magic = 0;
  U32 class_id = 0;
  S16 type = 0;
  const bool read = ReadU32l(f, &magic) == 0 && ReadU32l(f, &class_id) == 0 &&
                    ReadS16l(f, &type) == 0;
  vzos::fclose(f);
  return read && magic == VZ_MAGIC ? type : 0;
}

ListedValues read_listed_values(int type_code, const char* name) {
  switch (type_code) {
    default:
      return header_values(name);
  }
}
