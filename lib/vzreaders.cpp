// The reader registry (see vzreaders.h).
#include "vzreaders.h"

#include "vzavld.h"
#include "vzbtree.h"
#include "vzbtree_check.h"
#include "vzdlay.h"
#include "vzendian.h"
#include "vzerr.h"
#include "vzibase.h"
#include "vzmess.h"
#include "vzolay.h"
#include "vzos.h"
#include "vzpage.h"
#include "vzsystab.h"
#include "vztbase.h"
#include "vzvbase.h"
#include "vzvbaxe.h"
#include "vzvram.h"

namespace {

// Page buffers of the read-only opens: enough for the largest page of each
// family and a few pages of its structure.
constexpr int kSmallKb = 20;
constexpr int kPagedKb = 32;
constexpr int kLayerKb = 30;
constexpr int kHeapKb = 100;

// What counts as the entries of each class.
S32 records_of(TBASE& db) { return db.numrec(); }
S32 keys_of(BTREE& db) { return db.numkeys(); }
S32 pages_of(PAGE& db) { return static_cast<S32>(db.page_count()); }
S32 allocations_of(VRAM& db) { return static_cast<S32>(db.allocations()); }
S32 vbase_records_of(VBASE& db) { return static_cast<S32>(db.records()); }
S32 ibase_records_of(IBASE& db) { return static_cast<S32>(db.num_records()); }
S32 dlay_bytes_of(DLAY& db) { return db.data_bytes(); }
S32 olay_bytes_of(OLAY& db) { return db.data_bytes(); }

// The name under which an object keeps its errors.
const char* error_file_name(BASE& db) { return db.file_name(); }
const char* error_file_name(VBAXE& pair) { return pair.index_file().file_name(); }

// Opens the file read-only with class C and a budget of kb kilobytes and
// takes entries(db) and the two day numbers.
template <class C, int kb, auto entries>
VZ_READING read_with(const char* name) {
  C db;
  db.read_only(TRUE);
  const int opened = db.open(name, kb);
  VZ_READING r{opened ? TRUE : FALSE, entries(db), db.sj_created(), db.sj_updated()};
  db.close();
  return r;
}

template <class C, int kb>
int print_with(const char* name) {
  C db;
  db.read_only(TRUE);
  const int opened = db.open(name, kb);
  if (!opened) {
    const int n = db.error_nr();
    if (n == vzerr::kPageOpen || n == vzerr::kPageMissing || n == vzerr::kPageStreamBuffer)
      vzmess_p(n, error_file_name(db), 0);
  }
  db.print_info();
  db.close();
  return opened ? TRUE : FALSE;
}

typedef void (*Check)(vzcheck::CHECK& c);

// The check of a B-tree whose keys class C orders.
template <class C>
void check_btree(vzcheck::CHECK& c) {
  C keys;
  vz_check_btree(c, &keys);
}
// The check of a B-tree of a key class this library does not know.
void check_unordered_btree(vzcheck::CHECK& c) { vz_check_btree(c, nullptr); }
S32 avld_nodes_of(AVLd&) { return -1; }
void check_pages(vzcheck::CHECK&) {}

// An entry whose class both lists and describes its files.
template <class C, int kb, auto entries>
constexpr VZ_READER reader(int code, const char* class_name, Check check) {
  return VZ_READER{code, class_name, kb, read_with<C, kb, entries>, print_with<C, kb>, check};
}

// An entry whose class only lists its files: the inspector describes them
// through the type their class identifier stands for.
template <class C, int kb, auto entries>
constexpr VZ_READER lister(int code, const char* class_name, Check check) {
  return VZ_READER{code, class_name, kb, read_with<C, kb, entries>, nullptr, check};
}

// The B-trees of one key type, read and checked with their own class.
template <class C>
constexpr VZ_READER btree_lister(int code, const char* class_name) {
  return lister<C, kPagedKb, keys_of>(code, class_name, check_btree<C>);
}

constexpr VZ_READER kReaders[] = {
    reader<VRAM, kHeapKb, allocations_of>(VZ_TYPE_VRAM, "VRAM", vz_check_vram),
    // Keys are never compared when a tree is only described: every tree
    // reads as text keys.
    reader<BTREEa, kPagedKb, keys_of>(VZ_TYPE_BTREE, "BTREEa", check_unordered_btree),
    reader<VBASE, kHeapKb, vbase_records_of>(VZ_TYPE_VBASE, "VBASE", vz_check_vbase),
    // A VBAXE pair is listed file by file (VBASEi and VBASEd).
    VZ_READER{VZ_TYPE_VBAXE, "VBAXE", kSmallKb, nullptr, print_with<VBAXE, kSmallKb>,
              vz_check_vbaxe},
    reader<OLAY, kLayerKb, olay_bytes_of>(VZ_TYPE_OLAY, "OLAY", vz_check_olay),
    reader<DLAY, kLayerKb, dlay_bytes_of>(VZ_TYPE_DLAY, "DLAY", vz_check_dlay),
    reader<TBASE, kPagedKb, records_of>(VZ_TYPE_TBASE, "TBASE", vz_check_tbase),
    reader<TBASE, kPagedKb, records_of>(VZ_TYPE_RBASE, "TBASE", vz_check_tbase),
    // Disk AVL trees get no listing line of their own (they hold the
    // position indexes of other files): read only for the check.
    VZ_READER{VZ_TYPE_AVLD, "AVLd", kSmallKb, read_with<AVLd, kSmallKb, avld_nodes_of>, nullptr, vz_check_avld},
    // A bare paged file: its pages are the user's.
    lister<PAGE, kPagedKb, pages_of>(VZ_TYPE_PAGE, "PAGE", check_pages),
    btree_lister<BTREEb>(VZ_TYPE_BTREEB, "BTREEb"),
    btree_lister<BTREEi>(VZ_TYPE_BTREEI, "BTREEi"),
    btree_lister<BTREEc>(VZ_TYPE_BTREEC, "BTREEc"),
    btree_lister<BTREEl>(VZ_TYPE_BTREEL, "BTREEl"),
    btree_lister<BTREEf>(VZ_TYPE_BTREEF, "BTREEf"),
    btree_lister<BTREEd>(VZ_TYPE_BTREED, "BTREEd"),
    btree_lister<BTREEa>(VZ_TYPE_BTREEA, "BTREEa"),
    // The two files of a VBAXE pair.
    lister<TBASE, kPagedKb, records_of>(VZ_TYPE_VBASEI, "TBASE", vz_check_vbaxe),
    lister<VRAM, kHeapKb, allocations_of>(VZ_TYPE_VBASED, "VRAM", vz_check_vram),
    reader<IBASE, kPagedKb, ibase_records_of>(VZ_TYPE_IBASE, "IBASE", vz_check_ibase),
    // A tree of a key type this library does not know: its keys are never
    // compared by the lister, so the long-key class reads it.
    lister<BTREEl, kPagedKb, keys_of>(VZ_TYPE_BTREE_OTHER, "BTREEl", check_unordered_btree),
};

}  // namespace

const VZ_READER* vz_reader(int type_code) {
  for (const VZ_READER& r : kReaders)
    if (r.type_code == type_code) return &r;
  return nullptr;
}

int vz_probe_type_code(const char* name) {
  // Never blocks: a FIFO or device is no database file.
  FILE* f = vzos::open_file(name, "rb", false, nullptr);
  if (f == nullptr) return 0;
  U32 magic = 0;
  U32 class_id = 0;
  S16 type = 0;
  const bool read = ReadU32l(f, &magic) == 0 && ReadU32l(f, &class_id) == 0 &&
                    ReadS16l(f, &type) == 0;
  vzos::fclose(f);
  return read && magic == VZ_MAGIC ? type : 0;
}
