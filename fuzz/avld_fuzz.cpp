// Operation sequences on the disk AVL tree (AVLd) of a fresh file, checked
// against a std::map: insertions, key shifts and gap closings (with their
// refusals predicted by the model), closing and reopening the file (also
// read-only), with small page sizes so that nodes spread over many pages.
// Now and then the whole tree is walked from the file: keys from the
// relative keys ascending and equal to the model, parent references,
// balances equal to the height differences and within -1..1.
//
// Input: a page-size byte, then operations, each an opcode byte and its
// arguments.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "fuzz_util.h"
#include "vzavld.h"

namespace {

using Model = std::map<U32, S32>;
const char kName[] = "t.avl";

// Walks the tree through the protected node access of the class.
class WALKER : public AVLd {
 public:
  void check_against(const Model& m) {
    keys_.clear();
    walk(root_ref(), REF{0, 0}, 0, 0);
    vzfuzz::check(keys_.size() == m.size(), "node count differs from the model");
    auto it = m.begin();
    for (const auto& kv : keys_) {
      vzfuzz::check(kv.first == it->first && kv.second == it->second,
                    "a key or payload differs from the model");
      ++it;
    }
  }

 private:
  int walk(const REF& r, const REF& parent, U32 parent_key, int depth) {
    using vzfuzz::check;
    if (r.page == 0) return 0;
    check(depth < 64, "the tree is deeper than any balanced tree");
    NODE n;
    check(get_node(r, n) != 0, "a node of a sound tree cannot be read");
    check(n.parent.page == parent.page && n.parent.offset == parent.offset,
          "a node names another parent");
    U32 key = parent_key + n.key;
    int hl = walk(n.left, r, key, depth + 1);
    if (!keys_.empty()) check(keys_.back().first < key, "keys out of order");
    keys_.emplace_back(key, n.payload);
    int hr = walk(n.right, r, key, depth + 1);
    check(n.balance == hr - hl, "a balance differs from the heights");
    check(n.balance >= -1 && n.balance <= 1, "a node is out of balance");
    return 1 + (hl > hr ? hl : hr);
  }

  std::vector<std::pair<U32, S32>> keys_;  // keys and payloads in order
};

U32 key_of(vzfuzz::Bytes& in) {
  uint8_t mode = in.u8();
  if (mode & 1) return in.u32();
  if (mode & 2) return 0xFFFFFFFFu - (in.u8() & 15u);
  return in.u8();
}

// What shift_keys must do, on the model: TRUE and the keys moved, or FALSE
// and nothing changed.
int model_shift(Model& m, U32 x, S32 d) {
  if (d == 0 || m.empty()) return 1;
  auto above = m.upper_bound(x);
  if (above == m.end()) return 1;
  if (d < 0 && static_cast<int64_t>(above->first) + d <= static_cast<int64_t>(x)) return 0;
  if (d > 0 && static_cast<int64_t>(m.rbegin()->first) + d > 0xFFFFFFFFLL) return 0;
  Model out(m.begin(), above);
  for (auto it = above; it != m.end(); ++it) out[it->first + static_cast<U32>(d)] = it->second;
  m.swap(out);
  return 1;
}

// What close_gap must do, on the model.
int model_gap(Model& m, U32 a, U32 b) {
  if (b == 0 || m.empty()) return 1;
  if (static_cast<uint64_t>(a) + b - 1 > 0xFFFFFFFFULL) return 0;
  U32 e = a + (b - 1);
  auto lo = m.lower_bound(a);
  auto hi = m.upper_bound(e);
  int inside = 0;
  for (auto it = lo; it != hi && inside < 2; ++it) ++inside;
  if (inside >= 2) return 0;
  if (inside == 1 && hi != m.end() && static_cast<uint64_t>(hi->first) == uint64_t{e} + 1) return 0;
  Model out(m.begin(), lo);
  if (inside == 1) out[a] = lo->second;
  for (auto it = hi; it != m.end(); ++it) out[it->first - b] = it->second;
  m.swap(out);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vzfuzz::InScratch in_scratch;
  using vzfuzz::check;
  vzfuzz::clear_dir();
  vzfuzz::Bytes in(data, size);
  // 27 to about 1100 bytes: from one node per page to forty.
  U32 page_size = 27 + (in.u8() % 40) * 27 + (in.u8() % 27);
  {
    AVLd made;
    check(made.define(kName, page_size) != 0, "cannot define a tree file");
  }
  Model m;
  {
    WALKER t;
    check(t.open(kName, 8) != 0, "cannot open a fresh tree file");
    int ops = 0;
    while (!in.empty() && ops < 2000) {
      ++ops;
      switch (in.u8() % 8) {
        case 0:
        case 1:
        case 2: {
          U32 k = key_of(in);
          S32 v = static_cast<S32>(in.u32());
          int fresh = m.find(k) == m.end();
          check(t.insert_pos(k, v) == fresh, "insert_pos disagrees with the model");
          if (fresh) m[k] = v;
          break;
        }
        case 3: {  // a run of keys: rotations all the way up
          U32 k = key_of(in);
          int n = in.u8() % 64;
          for (int i = 0; i < n; ++i) {
            U32 key = k + 3u * static_cast<U32>(i);
            int fresh = m.find(key) == m.end();
            check(t.insert_pos(key, i) == fresh, "insert_pos disagrees with the model");
            if (fresh) m[key] = i;
          }
          break;
        }
        case 4: {
          U32 x = key_of(in);
          S32 d = static_cast<S32>(in.u8() & 1 ? in.u32() : static_cast<U32>(static_cast<int8_t>(in.u8())));
          int want = model_shift(m, x, d);
          check(t.shift_keys(x, d) == want, "shift_keys disagrees with the model");
          t.error_nr();
          break;
        }
        case 5: {
          U32 a = key_of(in);
          U32 b = in.u8() & 1 ? in.u32() : in.u8();
          int want = model_gap(m, a, b);
          check(t.close_gap(a, b) == want, "close_gap disagrees with the model");
          t.error_nr();
          break;
        }
        case 6:  // close and reopen
          check(t.close() != 0, "close failed");
          check(t.open(kName, 8) != 0, "cannot reopen the tree file");
          break;
        case 7:
          t.check_against(m);
          break;
      }
    }
    t.check_against(m);
    t.close();
  }
  {
    WALKER r;  // what was written reads back read-only, unchanged
    check(r.read_only(TRUE) != 0, "read_only refused on a closed object");
    check(r.open(kName, 8) != 0, "cannot reopen the tree file read-only");
    r.check_against(m);
    r.close();
  }
  vzfuzz::clear_dir();
  return 0;
}
