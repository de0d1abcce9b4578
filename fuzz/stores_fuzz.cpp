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
#include "vzbase.h"
#include "vzendian.h"
#include "vzos.h"
#include "vzpage.h"
#include "vzsystab.h"
#include "vztbase.h"
#include "vzvbase.h"
#include "vzvbaxe.h"
#include "vzvram.h"

namespace {

const char kName[] = "fz.dat";

// The probe of vzdir: magic, class identifier and type code.
void probe() {
  FILE* f = vzos::fopen(kName, "rb");
  if (!f) return;
  U32 magic = 0, id = 0;
  S16 type = 0;
  if (ReadU32l(f, &magic) == 0 && ReadU32l(f, &id) == 0 && ReadS16l(f, &type) == 0 &&
      magic == VZ_MAGIC) {
    type_name_inspector(type);
    type_name_lister(type);
    class_id_type(id);
  }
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
  vzfuzz::setup();
  {
    vzfuzz::ReadOnlyFile file(kName, data, size);
    probe();
    page();
    tbase(32);
    vram();
    vbase();
  }
  vbaxe(data, size);
  return 0;
}
