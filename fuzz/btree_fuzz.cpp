// A read-only B-tree walk on arbitrary B-tree files: open (with the key type
// that the file's type code names, BTREEa otherwise, as vzdir does), the
// first value and every further one to the end, the last key and the walk
// back to the start, and finds of keys met on the way; then the detail
// printer as vzinfo runs it (BTREEa, 20 kB). A damaged file must end a walk
// with an error: a walk longer than the file can hold values is a finding,
// and so is any change of the file or a lock file.
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_util.h"
#include "vzbtree.h"
#include "vzendian.h"
#include "vzsystab.h"

namespace {

const char kName[] = "fz.idx";

std::unique_ptr<BTREE> tree_for(int type_code) {
  switch (type_code) {
    case VZ_TYPE_BTREEB: return std::unique_ptr<BTREE>(new BTREEb);
    case VZ_TYPE_BTREEI: return std::unique_ptr<BTREE>(new BTREEi);
    case VZ_TYPE_BTREEC: return std::unique_ptr<BTREE>(new BTREEc);
    case VZ_TYPE_BTREEL:
    case VZ_TYPE_BTREE_OTHER: return std::unique_ptr<BTREE>(new BTREEl);
    case VZ_TYPE_BTREEF: return std::unique_ptr<BTREE>(new BTREEf);
    case VZ_TYPE_BTREED: return std::unique_ptr<BTREE>(new BTREEd);
    default: return std::unique_ptr<BTREE>(new BTREEa);
  }
}

void walk(BTREE& t) {
  using vzfuzz::check;
  const size_t k = static_cast<size_t>(t.key_size()) + 1;
  const size_t d = static_cast<size_t>(t.data_size()) + 1;
  std::vector<uint8_t> key(k), data(d);
  // No sound file holds more values than it has record bytes.
  const long bound = static_cast<long>(t.numrec()) * (t.lengthrec() + 1) + 2;
  std::vector<std::vector<uint8_t>> met;  // a few keys to find again

  long steps = 0;
  if (t.min_dat(data.data())) {
    t.tBOF();
    do {
      check(++steps <= bound, "a forward walk longer than the file holds values");
      if ((steps & (steps - 1)) == 0 && t.current_key(key.data())) met.push_back(key);
    } while (t.skip_dat(1, data.data()) == 1);
    t.tEOF();
  }
  steps = 0;
  if (t.max_key(key.data())) {
    met.push_back(key);
    do {
      check(++steps <= bound, "a backward walk longer than the file holds values");
    } while (t.skip_dat(-1, data.data()) == -1);
  }
  // Longer strides, both ways, from the first value.
  if (t.min_dat(data.data())) {
    steps = 0;
    while (t.skip_dat(7, data.data()) > 0) check(++steps <= bound, "a stride walk does not end");
    t.skip_dat(-5, data.data());
  }
  for (const auto& m : met) {
    t.find(m.data(), data.data());
    t.search_dat_ge(m.data(), data.data());
  }
  t.max_dat(data.data());
  t.min_key(key.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vzfuzz::InScratch in_scratch;
  vzfuzz::ReadOnlyFile file(kName, data, size);
  int type = size >= 10 ? load_s16(data + 8) : 0;
  {
    std::unique_ptr<BTREE> t = tree_for(type);
    vzfuzz::check(t->read_only(TRUE) != 0, "read_only refused on a closed tree");
    if (t->open(kName, 32)) {
      t->numkeys();
      walk(*t);
    } else {
      vzfuzz::check(t->error_nr() != 0, "a refused open left no error number");
    }
    t->close();
  }
  {
    BTREEa info;  // what vzinfo does
    info.read_only(TRUE);
    info.open(kName, 20);
    info.print_info();
    info.close();
  }
  return 0;
}
