// A read-only B-tree walk on arbitrary B-tree files: open (with the key type
// that the file's type code names, BTREEa otherwise, as vzdir does), the
// first value and every further one to the end, the last key and the walk
// back to the start, and finds of keys met on the way; then the detail
// printer as vzinfo runs it (BTREEa, 20 kB). A damaged file must end a walk
// with an error: a walk longer than the file can hold values is a finding,
// and so is any change of the file or a lock file.
//
// Then a copy of the file is opened for writing, as a program that keeps
// its index in it would: keys met on the walk and a few new ones are
// inserted and deleted, the tree is closed, and the result is walked again.
// A damaged tree must refuse changes with an error, not crash.
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_util.h"
#include "vzbtree.h"
#include "vzendian.h"
#include "vzsystab.h"

namespace {

const char kName[] = "fz.idx";
const char kCopy[] = "copy.idx";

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

// Walks the tree; returns up to a few keys met on the way.
std::vector<std::vector<uint8_t>> walk(BTREE& t) {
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
  return met;
}

// Changes on a copy of the file, then a walk of what they left.
void write_copy(int type, const uint8_t* bytes, size_t size, const uint8_t* tail) {
  vzfuzz::check(vzfuzz::write_bytes(kCopy, bytes, size), "cannot write the copy");
  std::vector<std::vector<uint8_t>> met;
  {
    std::unique_ptr<BTREE> t = tree_for(type);
    if (t->open(kCopy, 32)) {
      met = walk(*t);
      const size_t k = static_cast<size_t>(t->key_size()) + 1;
      std::vector<uint8_t> key(k), data(static_cast<size_t>(t->data_size()) + 1);
      for (int i = 0; i < 40; ++i) {
        // Keys next to the ones met, and new ones from the input's bytes.
        if (!met.empty() && (i & 1)) {
          key = met[static_cast<size_t>(i) % met.size()];
          key[0] = static_cast<uint8_t>(key[0] + (i & 2 ? 1 : 0));
        } else {
          for (size_t j = 0; j + 1 < k; ++j) key[j] = tail[(static_cast<size_t>(i) * 7 + j) % 64];
        }
        key[k - 1] = 0;
        data[0] = static_cast<uint8_t>(i);
        if (i % 5 == 4)
          t->delet(key.data(), (i & 8) ? nullptr : data.data());
        else
          t->insert(key.data(), data.data());
      }
      if (tail[0] == 0xEE) t->empty();
    }
    t->close();
  }
  {
    std::unique_ptr<BTREE> t = tree_for(type);
    t->read_only(TRUE);
    if (t->open(kCopy, 32)) walk(*t);
    t->close();
  }
  std::remove(kCopy);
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
  // 64 bytes of the input as the source of new keys.
  uint8_t tail[64] = {0};
  for (size_t i = 0; i < sizeof tail && i < size; ++i) tail[i] = data[size - 1 - i];
  write_copy(type, data, size, tail);
  return 0;
}
