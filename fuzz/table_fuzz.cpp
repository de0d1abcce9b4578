// Operation sequences on an ordered table (TABLE), checked against a
// std::map after every operation and, at the end and now and then, by a
// walk of the whole structure: levels, groups, parent links, counts and key
// order. Save and load go through a scratch file.
//
// Input: a sequence of operations, each an opcode byte and its arguments.
#include <cstdint>
#include <cstdio>
#include <map>

#include "fuzz_util.h"
#include "vztable.h"

namespace {

using Model = std::map<S32, U32>;

// Walks every level from the top down: the children of each index node are
// consecutive on the level below, name it as parent, number its count and
// hold no key below its own; leaves are in strictly ascending order and
// match the model.
void check_structure(const TABLE& t, const Model& m) {
  using vzfuzz::check;
  check(t.table_entries() == static_cast<S32>(m.size()), "entry count differs from the model");
  const TABLE::TNODE* first = t.table_top();
  if (m.empty()) {
    check(first == nullptr && t.table_levels() == 0, "an empty table keeps nodes");
    return;
  }
  check(first != nullptr && t.table_levels() >= 1, "a table with entries has no top");
  check(first->prev == nullptr, "the first top node has a predecessor");
  S32 top = 0;
  for (const TABLE::TNODE* n = first; n; n = n->next) {
    check(n->parent == nullptr, "a top node has a parent");
    ++top;
  }
  check(top == t.table_top_count(), "top count differs");
  const TABLE::TNODE* level = first;
  for (S32 l = 1; l <= t.table_levels(); ++l) {
    const TABLE::TNODE* below = level->down;
    check(below != nullptr && below->prev == nullptr, "a level does not start at its first node");
    const TABLE::TNODE* child = below;
    for (const TABLE::TNODE* n = level; n; n = n->next) {
      check(n->count >= 1, "an index node without children");
      check(n->down == child, "an index node's first child is not the next node below");
      for (S32 i = 0; i < n->count; ++i) {
        check(child != nullptr, "a group runs past the end of its level");
        check(child->parent == n, "a child names another parent");
        check(child->key >= n->key, "an index key is above a key of its group");
        child = child->next;
      }
    }
    check(child == nullptr, "a level has nodes that belong to no group");
    level = below;
  }
  // level is now the first leaf.
  auto it = m.begin();
  const TABLE::TNODE* prev = nullptr;
  for (const TABLE::TNODE* n = level; n; prev = n, n = n->next) {
    check(n->prev == prev, "a leaf's back link is wrong");
    check(it != m.end(), "more leaves than entries");
    check(n->key == it->first && n->value == it->second, "a leaf differs from the model");
    ++it;
  }
  check(it == m.end(), "fewer leaves than entries");
}

S32 key_of(vzfuzz::Bytes& in) {
  uint8_t mode = in.u8();
  // Mostly a small key space, so that keys meet again.
  if (mode & 1) return static_cast<S32>(in.u32());
  return static_cast<S32>(static_cast<int8_t>(in.u8()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vzfuzz::InScratch in_scratch;
  using vzfuzz::check;
  vzfuzz::Bytes in(data, size);
  Model m;
  TABLE t;
  t.set_table_name("fuzz");
  t.open_table();
  int ops = 0;
  while (!in.empty() && ops < 4000) {
    ++ops;
    uint8_t op = in.u8() % 8;
    switch (op) {
      case 0:
      case 1: {  // insert
        S32 k = key_of(in);
        U32 v = in.u32();
        U32* cell = nullptr;
        check(t.insert_key(k, v, &cell) == 1, "insert_key did not return 1");
        check(cell && *cell == v, "insert_key's cell does not hold the value");
        m[k] = v;
        break;
      }
      case 2: {  // find
        S32 k = key_of(in);
        U32 v = 0;
        U32* cell = nullptr;
        int found = t.find_key(k, &v, &cell);
        auto it = m.find(k);
        check(found == (it != m.end()), "find_key disagrees with the model");
        if (found) {
          check(v == it->second && cell && *cell == v, "find_key gives another value");
          // The cell may be changed in place.
          U32 nv = in.u32();
          *cell = nv;
          it->second = nv;
        }
        break;
      }
      case 3:
      case 4: {  // remove
        S32 k = key_of(in);
        int removed = t.remove_key(k);
        check(removed == static_cast<int>(m.erase(k)), "remove_key disagrees with the model");
        break;
      }
      case 5: {  // a run of ascending inserts: groups grow long, levels split
        int64_t k = key_of(in);
        int n = in.u8();
        for (int i = 0; i < n && k <= INT32_MAX; ++i, k += 1 + (i & 3)) {
          t.insert_key(static_cast<S32>(k), static_cast<U32>(i));
          m[static_cast<S32>(k)] = static_cast<U32>(i);
        }
        break;
      }
      case 6: {  // save, then load into a fresh table
        FILE* f = std::fopen("table.sav", "w+b");
        check(f != nullptr, "cannot open the save file");
        S32 bytes = t.save_table(f);
        check(bytes == static_cast<S32>(8 * m.size()), "save_table wrote another length");
        std::rewind(f);
        TABLE u;
        u.open_table();
        check(u.load_table(f, static_cast<S32>(m.size()) + 3) == static_cast<S32>(m.size()),
              "load_table read another number of entries");
        std::fclose(f);
        std::remove("table.sav");
        check_structure(u, m);
        break;
      }
      case 7:  // close and reopen: empty
        check(t.close_table() == 1, "close_table of an open table");
        t.open_table();
        m.clear();
        break;
    }
    if (ops % 64 == 0) check_structure(t, m);
  }
  check_structure(t, m);
  return 0;
}
