/*
 * Recognises a database file by the fields at its start and reads a count and two day numbers from
 * it for a listing. probe_type_code gives the type code, or 0 for a file without the magic number,
 * and read_listed_values uses such a code to choose the class that opens the file. The open, read
 * and close steps are shared in read_with, which is handed a small function that gets the count
 * from that class. The two steps keep no common state; each opens and closes the file itself.
 */
#include "readers.h"

#include "vzbtree.h"
#include "vzdlay.h"
#include "vzendian.h"
#include "vzibase.h"
#include "vzolay.h"
#include "vzos.h"
#include "vzpage.h"
#include "vzsystab.h"
#include "vztbase.h"
#include "vzvbase.h"
#include "vzvram.h"

namespace {

// Opens the file read-only with class C and a budget of kb kilobytes and
// takes entries(db) and the two day numbers; after a refused open they are
// what the object holds.
template <class C, class F>
ListedValues read_with(const char* name, int kb, F entries) {
  C db;
  // Read-only mode has to be set before open, which is the call that uses it.
  db.read_only(TRUE);
  db.open(name, kb);
  ListedValues v{entries(db), db.sj_created(), db.sj_updated()};
  db.close();
  return v;
}

S32 records_of(TBASE& db) { return db.numrec(); }
// Takes the base class, so one function serves the B-tree classes of every key type.
S32 keys_of(BTREE& db) { return db.numkeys(); }
S32 pages_of(PAGE& db) { return static_cast<S32>(db.page_count()); }
S32 allocations_of(VRAM& db) { return static_cast<S32>(db.allocations()); }
S32 vbase_records_of(VBASE& db) { return static_cast<S32>(db.records()); }
S32 ibase_records_of(IBASE& db) { return static_cast<S32>(db.num_records()); }
S32 dlay_bytes_of(DLAY& db) { return db.data_bytes(); }
S32 olay_bytes_of(OLAY& db) { return db.data_bytes(); }

}  // namespace

int probe_type_code(const char* name) {
  FILE* f = vzos::fopen(name, "rb");
  if (f == nullptr) return 0;
  U32 magic = 0;
  U32 class_id = 0;
  S16 type = 0;
  // The reads stop at the first failure, so a file too short for all three fields gives 0.
  // class_id is read only to get to the type behind it.
  const bool read = ReadU32l(f, &magic) == 0 && ReadU32l(f, &class_id) == 0 &&
                    ReadS16l(f, &type) == 0;
  vzos::fclose(f);
  return read && magic == VZ_MAGIC ? type : 0;
}

ListedValues read_listed_values(int type_code, const char* name) {
  switch (type_code) {
    case VZ_TYPE_VRAM:
    case VZ_TYPE_VBASED:
      return read_with<VRAM>(name, 100, allocations_of);
    case VZ_TYPE_VBASE:
      return read_with<VBASE>(name, 100, vbase_records_of);
    case VZ_TYPE_OLAY:
      return read_with<OLAY>(name, 30, olay_bytes_of);
    case VZ_TYPE_DLAY:
      return read_with<DLAY>(name, 30, dlay_bytes_of);
    // Several codes can share a class: these three are opened as TBASE and counted by numrec().
    case VZ_TYPE_TBASE:
    case VZ_TYPE_RBASE:
    case VZ_TYPE_VBASEI:
      return read_with<TBASE>(name, 32, records_of);
    case VZ_TYPE_PAGE:
      return read_with<PAGE>(name, 32, pages_of);
    case VZ_TYPE_IBASE:
      return read_with<IBASE>(name, 32, ibase_records_of);
    case VZ_TYPE_BTREEB:
      return read_with<BTREEb>(name, 32, keys_of);
    case VZ_TYPE_BTREEI:
      return read_with<BTREEi>(name, 32, keys_of);
    case VZ_TYPE_BTREEC:
      return read_with<BTREEc>(name, 32, keys_of);
    case VZ_TYPE_BTREEL:
    case VZ_TYPE_BTREE_OTHER:
      return read_with<BTREEl>(name, 32, keys_of);
    case VZ_TYPE_BTREEF:
      return read_with<BTREEf>(name, 32, keys_of);
    case VZ_TYPE_BTREED:
      return read_with<BTREEd>(name, 32, keys_of);
    case VZ_TYPE_BTREEA:
      return read_with<BTREEa>(name, 32, keys_of);
    default:
      return ListedValues{-1, 0, 0};  // no listing name: never asked
  }
}
