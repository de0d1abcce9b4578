// What vzinfo and vzdir do with a file, on arbitrary bytes: the header
// probe (magic, class identifier, type code), then a read-only open of
// every storage class with the budget the programs use, its detail printer
// and its counters, and a close. Each class must refuse what it cannot
// read with an error number instead of crashing, reading out of bounds or
// exiting; none may change a byte of the file or leave a lock file.
//
// The record file also has every record located and its flag read, as a
// program that reads a damaged file would.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "vzavld.h"
#include "vzbase.h"
#include "vzbtree.h"
#include "vzdlay.h"
#include "vzendian.h"
#include "vzibase.h"
#include "vzinfo/vzinfo.h"
#include "vzolay.h"
#include "vzos.h"
#include "vzpage.h"
#include "vzreaders.h"
#include "vzsystab.h"
#include "vztbase.h"
#include "vzvbase.h"
#include "vzvbaxe.h"
#include "vzvram.h"

namespace {

const char kName[] = "fz.dat";

// The probe and the registry's readers as vzdir and vzinfo call them, and
// the names both programs give the type and the class identifier. Every
// reader of the registry gets the file, whatever its header says: each
// class must refuse a file of another type.
void probe() {
  int type = vz_probe_type_code(kName);
  type_name_inspector(type);
  type_name_lister(type);
  for (int code = VZ_TYPE_UNKNOWN; code <= VZ_TYPE_BTREE_OTHER; ++code) {
    const VZ_READER* reader = vz_reader(code);
    if (reader == nullptr) continue;
    if (reader->read) reader->read(kName);
    if (reader->print_details) reader->print_details(kName);
  }
  FILE* f = vzos::fopen(kName, "rb");
  if (!f) return;
  U32 magic = 0, id = 0;
  if (ReadU32l(f, &magic) == 0 && ReadU32l(f, &id) == 0) class_id_type(id);
  vzos::fclose(f);
}

// The common part of every class: read-only, open, the dates, close. An
// open that fails must leave the object closed.
template <class T, class Body>
void open_read_only(T& obj, int kB, Body body) {
  vzfuzz::check(obj.read_only(TRUE) != 0, "read_only refused on a closed object");
  int opened = obj.open(kName, kB);
  vzfuzz::check(opened == obj.is_open(), "open's result and the open flag differ");
  if (!opened) vzfuzz::check(obj.error_nr() != 0, "a refused open left no error number");
  body(opened);
  obj.sj_created();
  obj.sj_updated();
  obj.close();
  vzfuzz::check(!obj.is_open(), "close left the object open");
}

// The probe of vzinfo: any class identifier opens; the common block's
// texts come from the header as read.
void info() {
  INFO i;
  open_read_only(i, 32, [&](int opened) {
    if (!opened) return;
    char version[VZ_VERSION_TEXT_SIZE];
    version_text(i.hdr_version(), version);
    compiler_name(i.hdr_compiler());
    type_name_inspector(i.hdr_type_code());
    vzfuzz::check(std::strlen(i.hdr_build_date()) < base_fmt::kBuildDateSize &&
                      std::strlen(i.hdr_build_time()) < base_fmt::kBuildTimeSize,
                  "a build text of the header is not ended inside its field");
    if (class_id_type(i.hdr_class_id()) == 0) i.drop_file();
  });
}

void page() {
  PAGE p;
  open_read_only(p, 32, [&](int) { p.page_count(); });
}

void tbase(int kB) {
  TBASE t;
  open_read_only(t, kB, [&](int opened) {
    t.print_info();
    if (!opened) return;
    S32 n = t.numrec();
    // A few records from both ends.
    for (S32 i = 1; i <= n && i <= 64; ++i) {
      vzfuzz::check(t.locate_rec(i) != nullptr, "a record of the file cannot be located");
      t.is_delet(i);
    }
    for (S32 i = n; i > 64 && i > n - 64; --i) {
      vzfuzz::check(t.locate_rec(i) != nullptr, "a record of the file cannot be located");
      t.is_delet(i);
    }
  });
}

void vram() {
  VRAM v;
  open_read_only(v, 20, [&](int) {
    v.print_info();
    v.allocations();
  });
}

void vbase() {
  VBASE v;
  open_read_only(v, 20, [&](int) {
    v.print_info();
    v.records();
  });
}

// A read-only walk of a disk AVL tree through its node access: every
// reference read from the file must be checked before it is followed. The
// walk itself stops at a depth no balanced tree reaches and after as many
// nodes as the pages can hold, so a damaged file with a cycle ends it.
class AVLD_WALKER : public AVLd {
 public:
  void walk_all() {
    U32 room = page_count() * (usable_bytes() / NODE_SIZE);
    budget_ = room < 100000 ? room : 100000;
    walk(root_ref(), 0);
  }

 private:
  void walk(const REF& r, int depth) {
    if (r.page == 0 || depth > 64 || budget_ == 0) return;
    --budget_;
    NODE n;
    if (!get_node(r, n)) return;
    walk(n.left, depth + 1);
    walk(n.right, depth + 1);
  }

  U32 budget_ = 0;  // nodes the walk may still visit
};

void avld() {
  AVLD_WALKER t;
  open_read_only(t, 20, [&](int opened) {
    if (opened) t.walk_all();
  });
}

void dlay(int kB) {
  DLAY d;
  open_read_only(d, kB, [&](int) {
    d.print_info();
    d.data_bytes();
  });
}

void ibase() {
  IBASE b;
  open_read_only(b, 20, [&](int) {
    b.print_info();
    b.num_records();
  });
}

void olay(int kB) {
  OLAY o;
  open_read_only(o, kB, [&](int) {
    o.print_info();
    o.data_bytes();
  });
}

// vzinfo opens every B-tree as BTREEa with 20 kB.
void btree() {
  BTREEa t;
  open_read_only(t, 20, [&](int) {
    t.print_info();
    t.numkeys();
  });
}

// A VBAXE is a pair of files: the input is one of them (by its class
// identifier, the index file otherwise) and the other is a sound empty one.
void vbaxe(const uint8_t* data, size_t size) {
  using vzfuzz::check;
  vzfuzz::clear_dir();
  {
    VBAXE made;
    check(made.define("fz", 100, 3) != 0, "cannot make a VBAXE pair");
  }
  U32 id = size >= 8 ? load_u32(data + 4) : 0;
  const char* input = id == VZ_ID_VRAM ? "fz.vbd" : "fz.vbi";
  const char* other = id == VZ_ID_VRAM ? "fz.vbi" : "fz.vbd";
  check(vzfuzz::write_bytes(input, data, size), "cannot write the scratch file");
  std::vector<uint8_t> partner = vzfuzz::read_bytes(other);
  {
    VBAXE x;
    check(x.read_only(TRUE) != 0, "read_only refused on a closed VBAXE");
    int opened = x.open("fz", 20);
    if (!opened) check(x.error_nr() != 0, "a refused VBAXE open left no error number");
    x.print_info();
    x.close();
  }
  std::vector<uint8_t> now = vzfuzz::read_bytes(input);
  check(now.size() == size && (size == 0 || std::memcmp(now.data(), data, size) == 0),
        "a read-only VBAXE changed its file");
  check(vzfuzz::read_bytes(other) == partner, "a read-only VBAXE changed its other file");
  check(vzfuzz::dir_names().size() == 2, "a read-only VBAXE left a file behind");
  vzfuzz::clear_dir();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vzfuzz::InScratch in_scratch;
  {
    vzfuzz::ReadOnlyFile file(kName, data, size);
    probe();
    info();
    page();
    tbase(32);
    vram();
    vbase();
    avld();
    dlay(20);
    ibase();
    olay(20);
    btree();
  }
  vbaxe(data, size);
  return 0;
}
