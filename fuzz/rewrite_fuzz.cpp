// What a program that opens a file for writing does with arbitrary bytes:
// every storage class opens a copy of the input for writing, makes the
// changes it offers (pages appended and taken from the empty chain, records
// appended, written, deleted and packed, positions inserted and moved), and
// closes it; then the result is opened read-only again. A damaged file must
// be refused with an error number, or be changed without a crash, an
// out-of-bounds access or a fatal exit; no lock file may stay behind.
//
// B-trees have their own writing round in btree_fuzz.
#include <cstdint>
#include <cstdio>

#include "fuzz_util.h"
#include "vzavld.h"
#include "vzbase.h"
#include "vzdlay.h"
#include "vzendian.h"
#include "vzibase.h"
#include "vzolay.h"
#include "vzpage.h"
#include "vztbase.h"
#include "vzvbase.h"
#include "vzvram.h"

namespace {

const char kName[] = "rw.db";

// One writable round of a class on a fresh copy of the input, then a
// read-only open of what it left. changes runs only when the open worked.
template <class T, class Changes>
void round_trip(const uint8_t* data, size_t size, Changes changes) {
  using vzfuzz::check;
  vzfuzz::clear_dir();
  check(vzfuzz::write_bytes(kName, data, size), "cannot write the copy");
  {
    T obj;
    int opened = obj.open(kName, 16);
    if (opened) {
      changes(obj);
    } else {
      check(obj.error_nr() != 0, "a refused open left no error number");
    }
    obj.close();
    check(!BASE::lock_file_exist(kName), "a closed file keeps its lock file");
  }
  {
    T again;
    again.read_only(TRUE);
    again.open(kName, 16);
    again.close();
  }
  vzfuzz::clear_dir();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vzfuzz::InScratch in_scratch;
  // The last bytes of the input steer the changes.
  uint8_t steer[8] = {0};
  for (size_t i = 0; i < sizeof steer && i < size; ++i) steer[i] = data[size - 1 - i];

  round_trip<PAGE>(data, size, [&](PAGE& p) {
    for (int i = 0; i < (steer[0] & 3); ++i) p.append_page();
    for (int i = 0; i < 3 && p.first_empty_page() != 0; ++i) p.take_empty_page();
    p.flush();
  });
  round_trip<TBASE>(data, size, [&](TBASE& t) {
    char rec[64] = "appended";
    if (t.lengthrec() <= sizeof rec) t.append_rec(rec);
    S32 n = t.numrec();
    if (n > 0) {
      S32 k = 1 + static_cast<S32>(steer[1] % static_cast<U32>(n));
      t.delet(k);
      if (t.lengthrec() <= sizeof rec) t.write_rec(n, rec);
      if (steer[2] & 1) t.undelet(k);
    }
    if (steer[2] & 2) t.pack();
    t.flush();
  });
  round_trip<VRAM>(data, size, [&](VRAM& v) { v.flush(); });
  round_trip<VBASE>(data, size, [&](VBASE&) {});
  round_trip<AVLd>(data, size, [&](AVLd& t) {
    U32 base = load_u32(steer);
    t.insert_pos(base, 1);
    t.insert_pos(base + 40, 2);
    t.shift_keys(base, static_cast<S32>(steer[4]) - 128);
    t.close_gap(base + 1, steer[5]);
    t.insert_pos(steer[6], 3);
  });
  round_trip<DLAY>(data, size, [&](DLAY&) {});
  round_trip<IBASE>(data, size, [&](IBASE&) {});
  round_trip<OLAY>(data, size, [&](OLAY&) {});
  return 0;
}
