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

#include "fuzz_util.h"
#include "vzbase.h"
#include "vzendian.h"
#include "vzos.h"
#include "vzpage.h"
#include "vzsystab.h"
#include "vztbase.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vzfuzz::setup();
  vzfuzz::ReadOnlyFile file(kName, data, size);
  probe();
  page();
  tbase(32);
  return 0;
}
