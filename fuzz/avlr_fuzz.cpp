// Operation sequences on the in-memory AVL tree (AVLr), checked against a
// std::map: insertions (a present key changes nothing), save and load
// through a scratch file, loading arbitrary bytes (what an overlay store
// reads from a file's tail), clearing. After every few operations the whole
// tree is walked: keys from the relative keys in ascending order and equal
// to the model, parent links, balances equal to the height differences and
// within -1..1.
//
// Input: a sequence of operations, each an opcode byte and its arguments.
#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "fuzz_util.h"
#include "vzavlr.h"
#include "vzendian.h"

namespace {

using Model = std::map<U32, S32>;

// Height of the subtree at n; checks it on the way and appends its keys
// (key = parent's key + relative key, mod 2^32) in order.
int walk(const AVLr::RNODE* n, const AVLr::RNODE* parent, U32 parent_key,
         std::vector<std::pair<U32, S32>>& out, int depth) {
  using vzfuzz::check;
  if (!n) return 0;
  check(depth < 64, "the tree is deeper than any balanced tree of this size");
  check(n->parent == parent, "a node names another parent");
  U32 key = parent_key + n->rel_key;
  int hl = walk(n->left, n, key, out, depth + 1);
  out.emplace_back(key, n->data);
  int hr = walk(n->right, n, key, out, depth + 1);
  check(n->balance == hr - hl, "a balance differs from the heights");
  check(n->balance >= -1 && n->balance <= 1, "a node is out of balance");
  return 1 + (hl > hr ? hl : hr);
}

void check_tree(const AVLr& t, const Model& m) {
  using vzfuzz::check;
  std::vector<std::pair<U32, S32>> keys;
  walk(t.root(), nullptr, 0, keys, 0);
  check(keys.size() == m.size() && t.node_count() == m.size(), "node count differs");
  auto it = m.begin();
  for (const auto& kv : keys) {
    check(kv.first == it->first && kv.second == it->second, "a key or value differs");
    ++it;
  }
}

// Keys from a small space now and then, so that they meet again; the top
// bit and the wrap-around of relative keys get their turn with full keys.
U32 key_of(vzfuzz::Bytes& in) {
  uint8_t mode = in.u8();
  if (mode & 1) return in.u32();
  if (mode & 2) return 0x80000000u - 8u + (in.u8() & 15u);
  return in.u8();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vzfuzz::InScratch in_scratch;
  using vzfuzz::check;
  vzfuzz::Bytes in(data, size);
  Model m;
  AVLr t;
  t.set_tree_name("fuzz");
  int ops = 0;
  while (!in.empty() && ops < 4000) {
    ++ops;
    switch (in.u8() % 6) {
      case 0:
      case 1: {  // insert
        U32 k = key_of(in);
        S32 v = static_cast<S32>(in.u32());
        int fresh = m.find(k) == m.end();
        check(t.insert_pos(k, v) == fresh, "insert_pos disagrees with the model");
        if (fresh) m[k] = v;
        break;
      }
      case 2: {  // a run of keys in order: rotations all the way up
        U32 k = key_of(in);
        int n = in.u8();
        int down = n & 1;
        for (int i = 0; i < n; ++i) {
          U32 key = down ? k - static_cast<U32>(i) : k + static_cast<U32>(i);
          int fresh = m.find(key) == m.end();
          check(t.insert_pos(key, i) == fresh, "insert_pos disagrees with the model");
          if (fresh) m[key] = i;
        }
        break;
      }
      case 3: {  // save, then load into a fresh tree
        FILE* f = std::fopen("avlr.sav", "w+b");
        check(f != nullptr, "cannot open the save file");
        check(t.save_tree(f) == 8 * m.size(), "save_tree wrote another length");
        std::rewind(f);
        AVLr u;
        // More bytes than saved: the load stops at the end of the file.
        check(u.load_tree(f, static_cast<U32>(8 * m.size() + 13)) == m.size(),
              "load_tree read another number of entries");
        std::fclose(f);
        std::remove("avlr.sav");
        check_tree(u, m);
        break;
      }
      case 4: {  // load arbitrary bytes (a file's tail) on top of what is there
        U32 claimed = in.u32();  // what a damaged header might claim
        size_t n = in.u8();
        if (n > in.left()) n = in.left();
        FILE* f = std::fopen("avlr.tail", "w+b");
        check(f != nullptr, "cannot open the tail file");
        if (n) std::fwrite(in.rest(), 1, n, f);
        std::rewind(f);
        U32 read = t.load_tree(f, claimed);
        std::fclose(f);
        std::remove("avlr.tail");
        check(read <= claimed / 8 && read <= n / 8, "load_tree read more than was there");
        for (U32 i = 0; i < read; ++i) {
          const uint8_t* e = in.rest() + 8 * i;
          U32 k = load_u32(e);
          if (m.find(k) == m.end()) m[k] = load_s32(e + 4);
        }
        for (size_t i = 0; i < n; ++i) in.u8();
        break;
      }
      case 5:
        t.clear_tree();
        m.clear();
        break;
    }
    if (ops % 32 == 0) check_tree(t, m);
  }
  check_tree(t, m);
  return 0;
}
