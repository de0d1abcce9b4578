// The disk AVL tree: node logic with relative keys, moving keys, carving of
// node slots, its header fields and its refusals of damaged files.
#include "vzavld.h"
#include "vzcheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "committed.h"
#include "filebytes.h"
#include "iofaults.h"
#include "shown.h"
#include "testutil.h"
#include "vzendian.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzos_faults.h"

namespace {

using Model = std::map<U32, S32>;
using vzos::exists;
using vztest::to_stderr;

// Reaches the node-level operations that derived classes use.
class Probe : public AVLd {
 public:
  using AVLd::free_slot;
  using AVLd::get_node;
  using AVLd::lay_out;
  using PAGE::usable_bytes;
  using AVLd::put_node;
  using AVLd::root_ref;
  using AVLd::take_slot;

  struct Seen {
    U32 key;
    S32 payload;
    REF at;
  };

  // Walks the whole tree: parent links, balance factors equal to the true
  // height difference and within -1..1, keys from the relative keys; the
  // nodes come out in key order.
  std::vector<Seen> walk() {
    std::vector<Seen> out;
    // A page of 0 means no node, so the root is expected to name {0, 0} as its parent, and base 0
    // makes its stored key absolute.
    REF none = {0, 0};
    subtree(root_ref(), none, 0, out, 0);
    return out;
  }

 private:
  // Checks the subtree at r and returns its height, 0 when empty. base is the absolute key of the
  // parent; the node is pushed between its two children, which yields ascending keys.
  int subtree(const REF& r, const REF& parent, U32 base, std::vector<Seen>& out, int depth) {
    if (r.page == 0) return 0;
    // A cycle in the links would recurse without end; a balanced tree of 32-bit keys has fewer
    // than 50 levels.
    if (depth > 64) {
      ADD_FAILURE() << "tree too deep";
      return 0;
    }
    NODE n;
    if (!get_node(r, n)) {
      ADD_FAILURE() << "bad node reference " << r.page << ":" << r.offset;
      return 0;
    }
    EXPECT_EQ(n.parent.page, parent.page);
    EXPECT_EQ(n.parent.offset, parent.offset);
    // Unsigned addition wraps, so a negative distance works: parent 2 and stored 0xFFFFFFFF (-1)
    // give key 1.
    U32 key = base + n.key;
    int hl = subtree(n.left, r, key, out, depth + 1);
    out.push_back({key, n.payload, r});
    int hr = subtree(n.right, r, key, out, depth + 1);
    EXPECT_EQ(n.balance, hr - hl) << "key " << key;
    EXPECT_GE(n.balance, -1);
    EXPECT_LE(n.balance, 1);
    return 1 + (hl > hr ? hl : hr);
  }
};

void expect_matches(Probe& t, const Model& model) {
  std::vector<Probe::Seen> got = t.walk();
  // A failed ASSERT leaves this function at once, which keeps got[i] below within bounds.
  ASSERT_EQ(got.size(), model.size());
  size_t i = 0;
  for (const auto& kv : model) {
    EXPECT_EQ(got[i].key, kv.first);
    EXPECT_EQ(got[i].payload, kv.second);
    ++i;
  }
}

std::vector<U32> keys_of(Probe& t) {
  std::vector<U32> keys;
  for (const auto& s : t.walk()) keys.push_back(s.key);
  return keys;
}

// The most node pages a walk from the root to a node crosses, and whether
// every node less than top steps below the root lies on a page holding no
// deeper node.
struct PATHS {
  int most_pages = 0;
  bool upper_apart = true;
};
PATHS paths_of(Probe& t, int top) {
  PATHS out;
  std::map<S32, int> deepest, shallowest;  // by page
  struct AT {
    Probe::REF r;
    int depth, pages;
  };
  std::vector<AT> todo{{t.root_ref(), 0, 1}};
  while (!todo.empty()) {
    AT a = todo.back();
    todo.pop_back();
    Probe::NODE n;
    if (!t.get_node(a.r, n)) {
      ADD_FAILURE() << "bad node";
      return out;
    }
    out.most_pages = std::max(out.most_pages, a.pages);
    auto d = deepest.emplace(a.r.page, a.depth).first;
    d->second = std::max(d->second, a.depth);
    auto s = shallowest.emplace(a.r.page, a.depth).first;
    s->second = std::min(s->second, a.depth);
    for (const Probe::REF& c : {n.left, n.right})
      if (c.page != 0) todo.push_back({c, a.depth + 1, a.pages + (c.page != a.r.page)});
  }
  for (const auto& s : shallowest)
    if (s.second < top && deepest[s.first] >= top) out.upper_apart = false;
  return out;
}

class AVLdTest : public ::testing::Test {
 protected:
  void SetUp() override { vzmess_print(FALSE); }
  void TearDown() override {
    vzmess_print(TRUE);
    vzos::reset_faults();
  }

  // A fresh tree file, opened for writing.
  void make(U16 page_size = 2048) {
    ASSERT_EQ(t.define("tree.avl", page_size), 1);
    ASSERT_EQ(t.open("tree.avl", 100), 1);
  }

  // Declared before t, so it is created first and destroyed last: the tree object goes while its
  // directory still exists.
  vztest::ScratchDir dir;
  Probe t;
};

TEST_F(AVLdTest, InsertingOneTwoThreeMakesTwoTheRootWithRelativeKeys) {
  make();
  // Ascending keys force a rotation: without one, 1 would stay the root with 2 and 3 in a chain on
  // its right.
  for (U32 k = 1; k <= 3; ++k) EXPECT_EQ(t.insert_pos(k, static_cast<S32>(k * 10)), 1);
  Probe::NODE root, left, right;
  ASSERT_EQ(t.get_node(t.root_ref(), root), 1);
  EXPECT_EQ(static_cast<S32>(root.key), 2);
  ASSERT_EQ(t.get_node(root.left, left), 1);
  ASSERT_EQ(t.get_node(root.right, right), 1);
  EXPECT_EQ(static_cast<S32>(left.key), -1);
  EXPECT_EQ(static_cast<S32>(right.key), 1);
  EXPECT_EQ(left.payload, 10);
  EXPECT_EQ(right.payload, 30);
  expect_matches(t, {{1, 10}, {2, 20}, {3, 30}});
}

TEST_F(AVLdTest, ChangesAfterAFlushReachTheFile) {
  // A flush writes the node page the tree remembers and clears its mark;
  // the next change of that page must mark it again, or it never reaches
  // the file.
  make(256);
  const U32 keys[] = {367, 73, 373, 287, 122, 139};
  for (int i = 0; i < 4; ++i) ASSERT_EQ(t.insert_pos(keys[i], keys[i]), 1);
  ASSERT_EQ(t.flush(), 1);
  for (int i = 4; i < 6; ++i) ASSERT_EQ(t.insert_pos(keys[i], keys[i]), 1);
  ASSERT_EQ(t.close(), 1);
  ASSERT_EQ(t.open("tree.avl", 0), 1);
  for (U32 k : keys) {
    U32 found = 0;
    S32 v = 0;
    ASSERT_EQ(t.find_pos(k, &found, &v), 1) << k;
    EXPECT_EQ(found, k);
    EXPECT_EQ(v, static_cast<S32>(k));
  }
  VZ_FINDINGS f;
  EXPECT_EQ(vz_check_file("tree.avl", f), VZ_CHECK_CLEAN) << (f.lines.empty() ? "" : f.lines[0]);
}

TEST_F(AVLdTest, InsertingAPresentKeyReturnsZeroAndChangesNothing) {
  make();
  for (U32 k : {50u, 20u, 80u}) t.insert_pos(k, 1);
  EXPECT_EQ(t.insert_pos(80, 2), 0);
  EXPECT_EQ(t.error_nr(), 0);
  expect_matches(t, {{20, 1}, {50, 1}, {80, 1}});
}

TEST_F(AVLdTest, ShiftKeysMovesOnlyKeysAboveThePosition) {
  make();
  for (U32 k : {1u, 100u, 200u}) t.insert_pos(k, static_cast<S32>(k));
  EXPECT_EQ(t.shift_keys(100, 50), 1);
  EXPECT_EQ(keys_of(t), (std::vector<U32>{1, 100, 250}));
  EXPECT_EQ(t.shift_keys(0, 10), 1);
  EXPECT_EQ(keys_of(t), (std::vector<U32>{11, 110, 260}));
  // The lowest legal shift here: 110 - 98 = 12 lands directly above position 11, and 260 becomes
  // 162.
  EXPECT_EQ(t.shift_keys(11, -98), 1);
  EXPECT_EQ(keys_of(t), (std::vector<U32>{11, 12, 162}));
}

TEST_F(AVLdTest, CloseGapMovesKeysDownAndGivesTheNodeInsideTheRangeKeyA) {
  make();
  for (U32 k : {1u, 100u, 200u}) t.insert_pos(k, static_cast<S32>(k));
  // The range is 50 to 149: 100 lies in it and becomes 50, 200 lies above it and drops by 100.
  EXPECT_EQ(t.close_gap(50, 100), 1);
  EXPECT_EQ(keys_of(t), (std::vector<U32>{1, 50, 100}));
  // No node inside the range: only the keys above it move.
  EXPECT_EQ(t.close_gap(60, 10), 1);
  EXPECT_EQ(keys_of(t), (std::vector<U32>{1, 50, 90}));
}

TEST_F(AVLdTest, MovesThatWouldBreakTheTreeAreRefusedAndChangeNothing) {
  make();
  for (U32 k : {10u, 20u, 30u, 40u, 0xFFFFFF00u}) t.insert_pos(k, 1);
  const std::vector<U32> before = keys_of(t);
  struct Case {
    const char* what;
    int (*call)(Probe&);
    int error;
  };
  // With position 15, -5 would put 20 on 15, and 0x100 would wrap the highest key to 0. The range
  // 15 to 34 holds both 20 and 30. The range 11 to 29 would turn 20 into 11 and 30 into 30 - 19 =
  // 11 as well.
  const Case cases[] = {
      {"shift down onto the position", [](Probe& p) { return p.shift_keys(15, -5); }, 9925},
      {"shift past the key space", [](Probe& p) { return p.shift_keys(15, 0x100); }, 9925},
      {"two nodes in the range", [](Probe& p) { return p.close_gap(15, 20); }, 9924},
      {"node would share the next key", [](Probe& p) { return p.close_gap(11, 19); }, 9924},
      {"range past the key space", [](Probe& p) { return p.close_gap(0xFFFFFFF0u, 0x20); }, 9924},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(t), 0) << c.what;
    EXPECT_EQ(t.error_nr(), c.error) << c.what;
    EXPECT_EQ(keys_of(t), before) << c.what;
  }
}

TEST_F(AVLdTest, RandomOperationsMatchAModelAndSurviveReopening) {
  make(256);  // small pages: many node pages
  std::mt19937 rng(2024);
  Model model;
  for (int step = 0; step < 1200; ++step) {
    unsigned op = rng() % 10;
    // Below three nodes it inserts whatever op says, so that the other branches have nodes to work
    // on; rng() % model.size() would divide by zero on an empty model.
    if (op < 6 || model.size() < 3) {
      U32 k = static_cast<U32>(rng() % 100000);
      S32 v = static_cast<S32>(rng());
      int expected = model.count(k) ? 0 : 1;
      ASSERT_EQ(t.insert_pos(k, v), expected);
      if (expected) model[k] = v;
    } else if (op < 8) {
      // Shift by a legal amount: not down onto x, not past the key space.
      U32 x = static_cast<U32>(rng() % 110000);
      auto above = model.upper_bound(x);
      // d runs from -1000 to 999. If it would bring the first key above x down to x or lower, it
      // is cut so that this key lands on x + 1: x = 100, key 150 and d = -80 give d = -49 and key
      // 101.
      S32 d = static_cast<S32>(rng() % 2000) - 1000;
      if (above != model.end() && d < 0 && static_cast<int64_t>(above->first) + d <= x)
        d = -static_cast<S32>(above->first - x - 1);
      ASSERT_EQ(t.shift_keys(x, d), 1);
      Model next;
      for (const auto& kv : model) next[kv.first > x ? kv.first + d : kv.first] = kv.second;
      model.swap(next);
    } else {
      // Close a range around one node, reaching at most up to its next key
      // - 2 (the next key must not move down onto the node's new key).
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      U32 k = it->first;
      // lo is the lowest start that keeps the node before k out of the range. With neighbours 10
      // and 30 around k = 20, lo is 11 and hi is 28; the widest range has b = 18, so 20 becomes 11
      // and 30 becomes 12.
      U32 lo = it == model.begin() ? 0 : std::prev(it)->first + 1;
      auto nx = std::next(it);
      // With the next key at k + 1 no legal range exists: hi would be k - 1, and hi - k + 1 below
      // would be 0, a modulo by zero.
      if (nx != model.end() && nx->first == k + 1) continue;
      U32 hi = nx == model.end() ? k + 1000 : nx->first - 2;
      U32 a = lo + static_cast<U32>(rng() % (k - lo + 1));
      U32 e = k + static_cast<U32>(rng() % (hi - k + 1));
      U32 b = e - a + 1;
      ASSERT_EQ(t.close_gap(a, b), 1) << a << " " << b;
      Model next;
      for (const auto& kv : model) {
        U32 key = kv.first;
        if (key > e) key -= b;
        else if (key >= a) key = a;
        next[key] = kv.second;
      }
      model.swap(next);
    }
    expect_matches(t, model);
    // A failed ASSERT in expect_matches ends only that helper, so the loop is stopped here, at the
    // first step that went wrong.
    if (HasFailure()) FAIL() << "after step " << step;
    // Closing and reopening every 200 steps makes the next comparisons rest on the file, so a
    // change that never reached it shows up as a mismatch.
    if (step % 200 == 199) {
      ASSERT_EQ(t.close(), 1);
      ASSERT_EQ(t.open("tree.avl", 10), 1);
    }
  }
  ASSERT_EQ(t.close(), 1);
  ASSERT_EQ(t.read_only(TRUE), 1);
  ASSERT_EQ(t.open("tree.avl", 10), 1);
  expect_matches(t, model);
}

// The model's answer to find_pos: the largest key not above pos.
const std::pair<const U32, S32>* floor_of(const Model& m, U32 pos) {
  // upper_bound finds the first key above pos, so the entry before it is the answer: with keys 10
  // and 20, 15 gives 10 and 5 gives nullptr. The pointer leads into the map and lasts until that
  // entry is erased.
  auto it = m.upper_bound(pos);
  return it == m.begin() ? nullptr : &*std::prev(it);
}

TEST_F(AVLdTest, RemovalLookupAndWalksMatchAModelAcrossReopening) {
  make(256);
  std::mt19937 rng(77);
  Model model;
  for (int step = 0; step < 2500; ++step) {
    unsigned op = rng() % 10;
    U32 k = static_cast<U32>(rng() % 3000);
    if (op < 5) {
      int expected = model.count(k) ? 0 : 1;
      ASSERT_EQ(t.insert_pos(k, static_cast<S32>(step)), expected);
      if (expected) model[k] = step;
    } else if (op < 8) {
      // Mostly keys that are present.
      if (!model.empty() && op < 7) {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        k = it->first;
      }
      int expected = static_cast<int>(model.erase(k));
      ASSERT_EQ(t.remove_pos(k), expected) << "key " << k;
      EXPECT_EQ(t.error_nr(), 0);
    } else {
      U32 key = 0;
      S32 v = 0;
      const auto* f = floor_of(model, k);
      ASSERT_EQ(t.find_pos(k, &key, &v), f ? 1 : 0) << k;
      // The same walk with the node after it.
      U32 next_key = 1, key2 = 0;
      S32 next_v = 1, v2 = 0;
      auto after = model.upper_bound(k);
      ASSERT_EQ(t.find_pos_next(k, &key2, &v2, &next_key, &next_v), f ? 1 : 0) << k;
      if (f) {
        EXPECT_EQ(key2, f->first);
        EXPECT_EQ(v2, f->second);
        EXPECT_EQ(next_key, after == model.end() ? 0u : after->first) << k;
        EXPECT_EQ(next_v, after == model.end() ? 0 : after->second) << k;
      }
      if (f) {
        EXPECT_EQ(key, f->first);
        EXPECT_EQ(v, f->second);
        // Walk two steps each way from there.
        auto it = model.find(key);
        auto nx = std::next(it);
        ASSERT_EQ(t.next_pos(&key, &v), nx != model.end() ? 1 : 0);
        if (nx != model.end()) {
          EXPECT_EQ(key, nx->first);
          EXPECT_EQ(v, nx->second);
          ASSERT_EQ(t.prev_pos(&key, &v), 1);
          EXPECT_EQ(key, it->first);
        }
        ASSERT_EQ(t.prev_pos(&key, &v), it != model.begin() ? 1 : 0);
        if (it != model.begin()) {
          EXPECT_EQ(key, std::prev(it)->first);
        }
      }
    }
    ASSERT_EQ(t.nodes(), model.size());
    if (step % 50 == 0) {
      expect_matches(t, model);
      if (HasFailure()) FAIL() << "after step " << step;
    }
    if (step % 400 == 399) {
      ASSERT_EQ(t.close(), 1);
      ASSERT_EQ(t.open("tree.avl", 0), 1);  // two slots: every node page is read again
    }
  }
  expect_matches(t, model);
  // A full walk each way.
  std::vector<U32> up, down;
  U32 key = 0;
  for (int r = t.first_pos(&key, nullptr); r; r = t.next_pos(&key, nullptr)) up.push_back(key);
  for (int r = t.last_pos(&key, nullptr); r; r = t.prev_pos(&key, nullptr)) down.push_back(key);
  std::vector<U32> want;
  for (const auto& kv : model) want.push_back(kv.first);
  EXPECT_EQ(up, want);
  std::reverse(down.begin(), down.end());
  EXPECT_EQ(down, want);
}

TEST_F(AVLdTest, RemovalWorksOnEveryShapeAndTheNextInsertTakesTheFreedSlot) {
  // Keys 40 20 60 10 30 50 70 5: 40 is the root, 10 has one child (5), 20
  // and 60 two, 5 30 50 70 are leaves; 60's successor 70 is its own right
  // child, 20's successor 30 sits lower down after 25 is added.
  const std::vector<U32> built = {40, 20, 60, 10, 30, 50, 70, 5, 25};
  // A node with two children keeps its slot and takes its successor's key
  // and payload: the successor's slot is the one freed.
  struct Case {
    const char* shape;
    U32 key;
    U32 freed_of;  // the key whose slot is freed
  };
  const Case cases[] = {{"leaf", 5, 5}, {"leaf with a sibling", 50, 50}, {"one child", 10, 10},
                        {"two children, successor is the right child", 60, 70},
                        {"two children, successor deeper", 20, 25}, {"root", 40, 50}};
  for (const Case& c : cases) {
    ASSERT_EQ(t.define("tree.avl", 2048), 1);
    ASSERT_EQ(t.open("tree.avl", 10), 1);
    Model model;
    for (U32 k : built) {
      ASSERT_EQ(t.insert_pos(k, static_cast<S32>(k)), 1);
      model[k] = static_cast<S32>(k);
    }
    Probe::REF freed = {0, 0};
    for (const auto& s : t.walk()) {
      if (s.key == c.freed_of) freed = s.at;
    }
    ASSERT_EQ(t.remove_pos(c.key), 1) << c.shape;
    model.erase(c.key);
    expect_matches(t, model);
    EXPECT_EQ(t.remove_pos(c.key), 0) << c.shape;
    ASSERT_EQ(t.insert_pos(1000, 1), 1);
    model[1000] = 1;
    std::map<U32, Probe::REF> at;
    for (const auto& s : t.walk()) at[s.key] = s.at;
    EXPECT_EQ(at[1000].page, freed.page) << c.shape;
    EXPECT_EQ(at[1000].offset, freed.offset) << c.shape;
    // The carving resumes behind the chain: the next node takes slot 10.
    ASSERT_EQ(t.insert_pos(1001, 1), 1);
    model[1001] = 1;
    for (const auto& s : t.walk()) {
      if (s.key == 1001) {
        EXPECT_EQ(s.at.offset, 9 * 27) << c.shape;
      }
    }
    expect_matches(t, model);
    ASSERT_EQ(t.close(), 1);
  }
}

TEST_F(AVLdTest, ALayoutKeepsEveryKeyPutsTheUpperTreeApartAndAWalkOnFewPages) {
  // 3,000 keys in random order: nodes in creation order, a walk crosses a
  // page at nearly every step. Laid out with the upper six levels apart,
  // pieces of up to 75 nodes below them: three or four pages a walk.
  make();
  std::mt19937 rng(26);
  Model model;
  while (model.size() < 3000) {
    U32 k = 1 + rng() % 1000000;
    if (model.count(k)) continue;
    ASSERT_EQ(t.insert_pos(k, static_cast<S32>(k)), 1);
    model[k] = static_cast<S32>(k);
  }
  const PATHS before = paths_of(t, 6);
  const U32 node_pages = t.page_count();
  t.set_deep_nodes(6, BUF_CLASS_KEEP, 0);
  ASSERT_EQ(t.lay_out(), 1);
  expect_matches(t, model);
  const PATHS after = paths_of(t, 6);
  EXPECT_LE(after.most_pages, 4) << "before: " << before.most_pages;
  EXPECT_GE(before.most_pages, 8);
  EXPECT_TRUE(after.upper_apart);
  // The old pages wait on the empty-page chain for the next pages taken.
  EXPECT_EQ(t.empty_page_count(), node_pages);

  // Edits after it, then a close: the slots the layout left free are put on
  // the free-slot chain; not one is lost. A file of node pages then holds
  // exactly pages x slots - nodes more nodes before it takes a page.
  for (int i = 0; i < 1000; ++i) {
    auto it = model.begin();
    std::advance(it, rng() % model.size());
    ASSERT_EQ(t.remove_pos(it->first), 1);
    model.erase(it);
  }
  for (int i = 0; i < 300; ++i) {
    U32 k = 1 + rng() % 1000000;
    if (model.count(k)) continue;
    ASSERT_EQ(t.insert_pos(k, 0), 1);
    model[k] = 0;
  }
  ASSERT_EQ(t.close(), 1);
  VZ_FINDINGS f;
  EXPECT_EQ(vz_check_file("tree.avl", f), VZ_CHECK_CLEAN) << (f.lines.empty() ? "" : f.lines[0]);
  ASSERT_EQ(t.open("tree.avl", 100), 1);
  expect_matches(t, model);
  const U32 in_use = t.page_count() - t.empty_page_count();
  const U32 free_slots = in_use * (t.usable_bytes() / 27) - static_cast<U32>(model.size());
  for (U32 k = 2000001, i = 0; i < free_slots; ++i, ++k) ASSERT_EQ(t.insert_pos(k, 0), 1);
  EXPECT_EQ(t.page_count() - t.empty_page_count(), in_use);
  ASSERT_EQ(t.insert_pos(3000000, 0), 1);
  EXPECT_EQ(t.page_count() - t.empty_page_count(), in_use + 1);
}

TEST_F(AVLdTest, ALayoutThatMeetsADamagedNodeChangesNoPageOfTheOldTree) {
  make();
  for (U32 k = 1; k <= 500; ++k) ASSERT_EQ(t.insert_pos(k * 7, 0), 1);
  // A leaf far down gets a child on a page past the file's end.
  Probe::REF r = t.root_ref();
  Probe::NODE n;
  ASSERT_EQ(t.get_node(r, n), 1);
  while (n.left.page != 0) {
    r = n.left;
    ASSERT_EQ(t.get_node(r, n), 1);
  }
  n.left = Probe::REF{static_cast<S32>(t.page_count() + 100), 0};
  ASSERT_EQ(t.put_node(r, n), 1);
  ASSERT_EQ(t.flush(), 1);
  const U32 pages = t.page_count();
  // The committed bytes (through the log while the writer is open).
  const std::vector<unsigned char> was = vztest::read_committed("tree.avl");
  const size_t header = was.size() - static_cast<size_t>(pages) * 2048;  // no tail
  const Probe::REF root = t.root_ref();
  EXPECT_EQ(t.lay_out(), 0);
  EXPECT_EQ(t.error_nr(), vzerr::kAvlBadTree);
  EXPECT_EQ(t.root_ref().page, root.page);
  EXPECT_EQ(t.root_ref().offset, root.offset);
  ASSERT_EQ(t.flush(), 1);
  const std::vector<unsigned char> now = vztest::read_committed("tree.avl");
  // The header changes (page count, empty-page chain), no old page does.
  ASSERT_GE(now.size(), was.size());
  EXPECT_TRUE(std::equal(was.begin() + static_cast<long>(header), was.end(), now.begin() + static_cast<long>(header)));
}

TEST_F(AVLdTest, RemovingEveryNodeLeavesAnEmptyTreeWhoseSlotsAreReused) {
  make(256);
  for (U32 k = 1; k <= 100; ++k) ASSERT_EQ(t.insert_pos(k * 3, 0), 1);
  const U32 pages = t.page_count();
  for (U32 k = 100; k >= 1; --k) ASSERT_EQ(t.remove_pos(k * 3), 1);
  EXPECT_EQ(t.root_ref().page, 0);
  EXPECT_EQ(t.nodes(), 0u);
  U32 key;
  EXPECT_EQ(t.first_pos(&key, nullptr), 0);
  EXPECT_EQ(t.find_pos(500, &key, nullptr), 0);
  for (U32 k = 1; k <= 100; ++k) ASSERT_EQ(t.insert_pos(k, 0), 1);
  EXPECT_EQ(t.page_count(), pages);  // no new page: the chain served them all
  EXPECT_EQ(t.nodes(), 100u);
}

TEST_F(AVLdTest, ThirtySevenNodesFillA1024BytePageAndTheNextStartsANewPage) {
  // 37 * 27 = 999 bytes fit in 1024, and the 25 left are too few for another slot, so node 38 goes
  // to offset 0 of page 2.
  make(1024);
  for (U32 k = 1; k <= 38; ++k) ASSERT_EQ(t.insert_pos(k, 0), 1);
  std::map<U32, Probe::REF> at;
  for (const auto& s : t.walk()) at[s.key] = s.at;
  for (U32 k = 1; k <= 37; ++k) {
    EXPECT_EQ(at[k].page, 1) << k;
    EXPECT_EQ(at[k].offset, (k - 1) * 27) << k;
  }
  EXPECT_EQ(at[38].page, 2);
  EXPECT_EQ(at[38].offset, 0);
}

TEST_F(AVLdTest, AFreedSlotIsTakenNextAndTheCarvingResumesBehindIt) {
  make();
  Probe::REF a, b;
  ASSERT_EQ(t.take_slot(a), 1);  // offset 0 of page 1, left unused
  ASSERT_EQ(t.take_slot(b), 1);  // offset 27
  ASSERT_EQ(t.free_slot(a), 1);
  ASSERT_EQ(t.close(), 1);
  std::vector<unsigned char> f = vztest::read_file("tree.avl");
  EXPECT_EQ(load_u32(&f[90]), 1u);                     // carving page: the freed slot's
  // One u32 carries two halves: the slot's offset in the low 16 bits and the bytes left there in
  // the high 16.
  EXPECT_EQ(load_u32(&f[94]), 0u | (27u << 16));      // its offset, 27 bytes left
  EXPECT_EQ(load_u16(&f[98]), 27);
  EXPECT_EQ(load_u16(&f[100]), 0);                     // a chain slot
  // The slot holds the carving position to resume.
  size_t slot = 2048;
  EXPECT_EQ(load_s32(&f[slot + 0]), 1);
  EXPECT_EQ(load_u16(&f[slot + 4]), 54);
  EXPECT_EQ(load_u16(&f[slot + 6]), 2048 - 54);
  // 1 says that the position stored here is uncarved space, so the chain ends with this slot.
  EXPECT_EQ(f[slot + 8], 1);

  ASSERT_EQ(t.open("tree.avl", 10), 1);
  // Slot 27 stays taken though no node uses it: 5 gets the freed slot 0, whose stored position
  // sends 6 on to 54.
  EXPECT_EQ(t.insert_pos(5, 50), 1);
  EXPECT_EQ(t.insert_pos(6, 60), 1);
  std::map<U32, Probe::REF> at;
  for (const auto& s : t.walk()) at[s.key] = s.at;
  EXPECT_EQ(at[5].offset, 0);
  EXPECT_EQ(at[6].offset, 54);
}

TEST_F(AVLdTest, HeaderFieldsAreWrittenAtCloseAndReadBackReadOnlyWithoutALockFile) {
  make();
  for (U32 k = 1; k <= 3; ++k) t.insert_pos(k, 0);
  ASSERT_EQ(t.close(), 1);
  std::vector<unsigned char> f = vztest::read_file("tree.avl");
  ASSERT_EQ(f.size(), 2048u + 2048u);
  EXPECT_EQ(load_u32(&f[4]), 0x43B8BBE2u);
  EXPECT_EQ(load_s16(&f[8]), 9);
  EXPECT_EQ(load_u32(&f[64]), 1u);                     // page count
  EXPECT_EQ(load_u32(&f[90]), 1u);                     // carving page
  EXPECT_EQ(load_u32(&f[94]), 81u | (1967u << 16));    // next slot, bytes left
  EXPECT_EQ(load_u16(&f[98]), 1967);
  EXPECT_EQ(load_u16(&f[100]), 1);
  EXPECT_EQ(load_u32(&f[102]), 1u);                    // root: key 2, second slot
  EXPECT_EQ(load_u32(&f[106]), 27u);

  ASSERT_EQ(t.read_only(TRUE), 1);
  ASSERT_EQ(t.open("tree.avl", 10), 1);
  EXPECT_FALSE(exists("tree.!!l"));
  expect_matches(t, {{1, 0}, {2, 0}, {3, 0}});
  ASSERT_EQ(t.close(), 1);
  EXPECT_EQ(vztest::read_file("tree.avl"), f);
}

TEST_F(AVLdTest, HeadersThatCannotBeRightAreRefusedWithoutALockFile) {
  make();
  for (U32 k = 1; k <= 3; ++k) t.insert_pos(k, 0);
  ASSERT_EQ(t.close(), 1);
  const std::vector<unsigned char> good = vztest::read_file("tree.avl");
  struct Case {
    const char* what;
    int offset;
    int width;
    U32 value;
    int error;
  };
  // Several values miss by little. 2025 = 75 * 27 is a true slot start, but 2025 + 27 = 2052
  // exceeds the page; 28 and 80 are no multiples of 27; carving at 81 with 1968 bytes left would
  // end at 2049; a page of 20 bytes cannot hold a node of 27. The file has one page, so root page
  // 2 is already past the end.
  const Case cases[] = {
      {"root page past the end", 102, 4, 2, 9923},
      {"root slot runs past the page", 106, 4, 2025, 9923},
      {"root offset between slots", 106, 4, 28, 9923},
      {"carving page past the end", 90, 4, 7, 9923},
      {"carving offset between slots", 94, 4, 80u | (1967u << 16), 9923},
      {"carving runs past the page", 98, 2, 1968, 9923},
      {"carving flag neither 0 nor 1", 100, 2, 2, 9923},
      {"page size too small for a node", 78, 2, 20, 9927},
      {"another class", 4, 4, 0x41EFBC16, 9920},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> f = good;
    vztest::put_field(f, c.offset, c.width, c.value);
    vztest::write_file("tree.avl", f);
    AVLd u;
    EXPECT_EQ(u.open("tree.avl", 10), 0) << c.what;
    EXPECT_EQ(u.error_nr(), c.error) << c.what;
    EXPECT_FALSE(exists("tree.!!l")) << c.what;
    EXPECT_EQ(vztest::read_file("tree.avl"), f) << c.what;
  }
}

TEST_F(AVLdTest, UnreadableTreeFieldsRefuseTheOpenWith9921) {
  make();
  ASSERT_EQ(t.close(), 1);
  // Let more and more reads succeed until the failure falls into the tree
  // fields.
  EXPECT_TRUE(vztest::read_failure_reports<AVLd>(9921, "tree.avl", 10));
}

TEST_F(AVLdTest, DamagedNodeLinksAreReportedNotFollowed) {
  make();
  for (U32 k = 1; k <= 3; ++k) t.insert_pos(k, 0);
  Probe::NODE root;
  ASSERT_EQ(t.get_node(t.root_ref(), root), 1);
  // A child past the end of the file.
  Probe::NODE bad = root;
  // 9 is above the root's key 2, so the insert has to go through this link.
  bad.right = Probe::REF{40, 0};
  ASSERT_EQ(t.put_node(t.root_ref(), bad), 1);
  EXPECT_EQ(t.insert_pos(9, 0), 0);
  EXPECT_EQ(t.error_nr(), 9923);
  EXPECT_EQ(t.shift_keys(1, 5), 0);
  EXPECT_EQ(t.error_nr(), 9923);
  // A cycle: the root as its own right child.
  bad.right = t.root_ref();
  ASSERT_EQ(t.put_node(t.root_ref(), bad), 1);
  // Each round of the cycle adds the root's stored 2 to the key, so a descent that merely followed
  // links would need 500 rounds to reach 1000.
  EXPECT_EQ(t.insert_pos(1000, 0), 0);
  EXPECT_EQ(t.error_nr(), 9923);
  EXPECT_EQ(t.close_gap(1001, 2), 0);
  EXPECT_EQ(t.error_nr(), 9923);
}

TEST_F(AVLdTest, RandomlyDamagedNodePagesNeverCrashOrHang) {
  make(256);
  for (U32 k = 1; k <= 300; ++k) t.insert_pos(k * 7, static_cast<S32>(k));
  ASSERT_EQ(t.close(), 1);
  const std::vector<unsigned char> good = vztest::read_file("tree.avl");
  // The header's 2048 bytes are left out here and in the choice of the damaged byte below, because
  // damage there could make open refuse the file and fail the ASSERT on it.
  const size_t pages = (good.size() - 2048) / 256;
  std::mt19937 rng(99);
  for (int round = 0; round < 150; ++round) {
    std::vector<unsigned char> f = good;
    for (int i = 0; i < 1 + round % 20; ++i) {
      size_t at = 2048 + rng() % (pages * 256);
      f[at] = static_cast<unsigned char>(rng());
    }
    vztest::write_file("tree.avl", f);
    AVLd u;
    ASSERT_EQ(u.open("tree.avl", 10), 1);
    for (int op = 0; op < 10; ++op) {
      U32 x = static_cast<U32>(rng() % 3000);
      int r = op % 3 == 0 ? u.insert_pos(x, 1) : op % 3 == 1 ? u.shift_keys(x, 3) : u.close_gap(x, 2);
      // The damage may or may not lie on the path of an operation, so both results pass; what
      // counts is that the call returns.
      EXPECT_TRUE(r == 0 || r == 1);
    }
    u.close();
  }
}

TEST_F(AVLdTest, ClosingAClosedTreeReturnsZero) {
  EXPECT_EQ(t.close(), 0);
  EXPECT_EQ(t.type_code(), 9);
}

TEST(AVLdDeathTest, AHeaderThatCannotBeWrittenEndsTheProgramWith9922) {
  EXPECT_EXIT(
      {
        vztest::ScratchDir dir;
        vzmess_set_hook(to_stderr);
        AVLd t;
        t.define("tree.avl", 2048);
        t.open("tree.avl", 10);
        t.insert_pos(5, 5);  // one node page: its write, then the header
        vzos::faults().writes_left = 1;
        t.close();
      },
      ::testing::ExitedWithCode(12), "9922 tree.avl");
}

TEST(AVLdDeathTest, ChangingAReadOnlyTreeEndsTheProgram) {
  // read_only comes before open, and insert_pos is expected to end the child process with code 12
  // instead of returning 0.
  EXPECT_EXIT(
      {
        vztest::ScratchDir dir;
        vzmess_set_hook(to_stderr);
        AVLd t;
        t.define("tree.avl", 2048);
        t.read_only(TRUE);
        t.open("tree.avl", 10);
        t.insert_pos(1, 1);
      },
      ::testing::ExitedWithCode(12), "9926 tree.avl");
}

}  // namespace
