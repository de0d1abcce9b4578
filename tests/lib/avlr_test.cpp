// The in-memory AVL tree with relative keys.
#include "vzavlr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "shown.h"
#include "testutil.h"
#include "vzendian.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzos_faults.h"

namespace {

using vztest::to_stderr;

// A node with its absolute key. The tree stores only relative keys, so check_subtree has to add
// them up on the way down to get this one.
struct Entry {
  U32 key;
  S32 data;
};

// Walks the subtree of n whose parent has key base; checks parent links,
// balance factors (equal to the true height difference, within -1..1) and
// collects the keys in order. Returns the subtree's height.
int check_subtree(const AVLr::RNODE* n, const AVLr::RNODE* parent, U32 base, std::vector<Entry>& out) {
  if (!n) return 0;
  EXPECT_EQ(n->parent, parent);
  // The addition wraps modulo 2^32, which lets a relative key act as a negative step: base 2 with
  // rel_key 0xFFFFFFFF gives key 1.
  U32 key = base + n->rel_key;
  int hl = check_subtree(n->left, n, key, out);
  out.push_back({key, n->data});
  int hr = check_subtree(n->right, n, key, out);
  // Positive means the right side is higher. The height comes from the recursion and not from the
  // balance fields, so a wrong balance below cannot hide one further up.
  EXPECT_EQ(n->balance, hr - hl) << "key " << key;
  EXPECT_GE(n->balance, -1);
  EXPECT_LE(n->balance, 1);
  return 1 + (hl > hr ? hl : hr);
}

std::vector<Entry> entries_of(const AVLr& t) {
  std::vector<Entry> out;
  // The root has no parent and is measured from base 0, so its rel_key is its absolute key.
  check_subtree(t.root(), nullptr, 0, out);
  return out;
}

void expect_matches(const AVLr& t, const std::map<U32, S32>& model) {
  std::vector<Entry> got = entries_of(t);
  // The loop below indexes got once for each model entry, so a size mismatch has to end the
  // function first.
  ASSERT_EQ(got.size(), model.size());
  ASSERT_EQ(t.node_count(), model.size());
  size_t i = 0;
  for (const auto& kv : model) {
    EXPECT_EQ(got[i].key, kv.first);
    EXPECT_EQ(got[i].data, kv.second);
    ++i;
  }
  // The tree's own walk along the parent links gives the same entries.
  U32 key = 0;
  i = 0;
  // first_node sets key and next_node moves it along with n. The bound check stops a walk that
  // yields too many nodes, even one that runs in a circle, and the count after the loop catches
  // one that ends early.
  for (const AVLr::RNODE* n = t.first_node(key); n; n = AVLr::next_node(n, key), ++i) {
    ASSERT_LT(i, got.size());
    EXPECT_EQ(key, got[i].key);
    EXPECT_EQ(n->data, got[i].data);
  }
  EXPECT_EQ(i, got.size());
}

std::vector<unsigned char> saved_bytes(AVLr& t, U32* result) {
  FILE* f = std::tmpfile();
  *result = t.save_tree(f);
  // The length is taken from the stream position, so this relies on save_tree leaving the stream
  // at the end of its output. The rewind that follows is also what C requires between writing and
  // reading the same stream.
  std::vector<unsigned char> bytes(static_cast<size_t>(std::ftell(f)));
  std::rewind(f);
  size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
  bytes.resize(n);
  std::fclose(f);
  return bytes;
}

// Ascending keys make a chain that leans right. The third insertion gives node 1 a balance of 2,
// and a rotation lifts 2 to the root; the children then hold 1 - 2 = -1 and 3 - 2 = 1.
TEST(AVLr, InsertingOneTwoThreeRotatesTwoToTheRootWithRelativeKeys) {
  AVLr t;
  EXPECT_EQ(t.insert_pos(1, 10), 1);
  EXPECT_EQ(t.insert_pos(2, 20), 1);
  EXPECT_EQ(t.insert_pos(3, 30), 1);
  const AVLr::RNODE* r = t.root();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->rel_key, 2u);
  ASSERT_NE(r->left, nullptr);
  ASSERT_NE(r->right, nullptr);
  EXPECT_EQ(static_cast<S32>(r->left->rel_key), -1);
  EXPECT_EQ(static_cast<S32>(r->right->rel_key), 1);
  EXPECT_EQ(r->balance, 0);

  U32 written = 0;
  std::vector<unsigned char> bytes = saved_bytes(t, &written);
  EXPECT_EQ(written, 24u);
  ASSERT_EQ(bytes.size(), 24u);
  // An entry takes eight bytes, the absolute key and then the data, and entries come in key order:
  // key 2 is at byte 8 and its data 20 at byte 12.
  for (U32 i = 0; i < 3; ++i) {
    EXPECT_EQ(load_u32(&bytes[i * 8]), i + 1);
    EXPECT_EQ(load_s32(&bytes[i * 8 + 4]), static_cast<S32>((i + 1) * 10));
  }
}

TEST(AVLr, InsertingAPresentKeyReturnsZeroAndChangesNothing) {
  AVLr t;
  for (U32 k : {50u, 20u, 80u, 10u}) t.insert_pos(k, static_cast<S32>(k));
  const AVLr::RNODE* root = t.root();
  // Kept to show that a refused insertion leaves no changed balance on the path it searched; key
  // 20 lies below this root.
  signed char balance = root->balance;
  EXPECT_EQ(t.insert_pos(20, 999), 0);
  EXPECT_EQ(t.root(), root);
  EXPECT_EQ(root->balance, balance);
  std::map<U32, S32> model{{10, 10}, {20, 20}, {50, 50}, {80, 80}};
  expect_matches(t, model);
}

TEST(AVLr, KeysCompareUnsignedAcrossTheSignBoundary) {
  AVLr t;
  // Keys that lie 2^31 or more apart give relative keys whose sign is not
  // the side of the child.
  const U32 keys[] = {0x80000000u, 0x7FFFFFFFu, 1u, 0xFFFFFFFFu, 0u, 0x80000001u, 5u};
  std::map<U32, S32> model;
  for (U32 k : keys) {
    // The data differs from the key, so a mix-up of the two would show. As an example of the
    // signs, 0xFFFFFFFF below a parent 1 has relative key 0xFFFFFFFE, which reads as -2 although
    // it is a right child.
    EXPECT_EQ(t.insert_pos(k, static_cast<S32>(k ^ 0x5A5A5A5Au)), 1);
    model[k] = static_cast<S32>(k ^ 0x5A5A5A5Au);
    expect_matches(t, model);
  }
}

TEST(AVLr, RandomInsertionsKeepOrderBalanceParentsAndKeys) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 4; ++round) {
    AVLr t;
    std::map<U32, S32> model;
    // Narrow ranges force duplicates; the full range exercises wrapping
    // relative keys.
    U32 span = round == 0 ? 64u : round == 1 ? 5000u : 0xFFFFFFFFu;
    for (int i = 0; i < 600; ++i) {
      // Round 3 does not use span. Its odd multiplier gives 600 distinct keys modulo 2^32, while
      // round 0 draws 600 times from 64 values and so must repeat at least 536 times.
      U32 key = round == 3 ? static_cast<U32>(i) * 0x01000193u : static_cast<U32>(rng() % span);
      S32 data = static_cast<S32>(rng());
      int expected = model.count(key) ? 0 : 1;
      ASSERT_EQ(t.insert_pos(key, data), expected);
      if (expected) model[key] = data;
      expect_matches(t, model);
      // A failed ASSERT inside expect_matches leaves only that helper, so the test has to look for
      // failures itself.
      if (HasFailure()) return;
    }
  }
}

TEST(AVLr, RemovalLookupAndShiftsMatchAModel) {
  AVLr t;
  std::map<U32, S32> model;
  std::mt19937 rng(31);
  for (int step = 0; step < 4000; ++step) {
    // Of ten values, 0 to 3 insert, 4 to 6 remove, 7 shifts and 8 to 9 look up.
    unsigned op = rng() % 10;
    U32 k = static_cast<U32>(rng() % 5000);
    if (op < 4) {
      int expected = model.count(k) ? 0 : 1;
      ASSERT_EQ(t.insert_pos(k, step), expected);
      if (expected) model[k] = step;
    } else if (op < 7) {
      // Values 4 and 5 remove a key that is present; 6 keeps the random k, which may be absent and
      // must then give 0.
      if (!model.empty() && op < 6) {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        k = it->first;
      }
      ASSERT_EQ(t.remove_pos(k), static_cast<int>(model.erase(k))) << k;
    } else if (op < 8) {
      // A legal shift: no key above x moves onto x or below.
      auto above = model.upper_bound(k);
      S32 d = static_cast<S32>(rng() % 200) - 100;
      // The sum is taken in 64 bits so that it can fall below zero without wrapping. With k = 100,
      // next key 130 and d = -50, the key would land on 80; d becomes -29 and the key lands on
      // 101.
      if (above != model.end() && static_cast<int64_t>(above->first) + d <= k)
        d = -static_cast<S32>(above->first - k - 1);
      t.shift_keys(k, d);
      std::map<U32, S32> next;
      for (const auto& kv : model) next[kv.first > k ? kv.first + d : kv.first] = kv.second;
      model.swap(next);
    } else {
      // The entry before the first key above k has the greatest key not above k, which is what
      // find_pos must deliver. If nothing precedes it, the lookup must return 0.
      auto it = model.upper_bound(k);
      U32 key = 0;
      S32 data = 0;
      ASSERT_EQ(t.find_pos(k, &key, &data), it != model.begin() ? 1 : 0);
      if (it != model.begin()) {
        EXPECT_EQ(key, std::prev(it)->first);
        EXPECT_EQ(data, std::prev(it)->second);
      }
      // The same walk with the entry after it.
      U32 next_key = 1;
      S32 next_data = 1;
      // When no entry follows, key 0 and data 0 are expected. Both variables start at 1, so values
      // left unwritten would fail.
      ASSERT_EQ(t.find_pos_next(k, &key, &data, &next_key, &next_data), it != model.begin() ? 1 : 0);
      if (it != model.begin()) {
        EXPECT_EQ(next_key, it == model.end() ? 0u : it->first);
        EXPECT_EQ(next_data, it == model.end() ? 0 : it->second);
      }
    }
    if (step % 40 == 0) expect_matches(t, model);
    if (::testing::Test::HasFailure()) FAIL() << "after step " << step;
  }
  expect_matches(t, model);
}

TEST(AVLr, RemovalWorksOnEveryShape) {
  // This order needs no rotation: 40 is the root over 20 and 60, then come 10, 30, 50 and 70, with
  // 5 below 10 and 25 below 30.
  const std::vector<U32> built = {40, 20, 60, 10, 30, 50, 70, 5, 25};
  for (U32 gone : {5u, 50u, 10u, 60u, 20u, 40u}) {  // leaves, one child, two children, root
    AVLr t;
    std::map<U32, S32> model;
    for (U32 k : built) {
      t.insert_pos(k, static_cast<S32>(k));
      model[k] = static_cast<S32>(k);
    }
    ASSERT_EQ(t.remove_pos(gone), 1) << gone;
    model.erase(gone);
    expect_matches(t, model);
    EXPECT_EQ(t.remove_pos(gone), 0) << gone;
  }
}

TEST(AVLr, SavedTreeLoadsBackAndAPartialEntryIsIgnored) {
  AVLr t;
  std::map<U32, S32> model;
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    U32 k = static_cast<U32>(rng());
    S32 d = static_cast<S32>(rng());
    // The model takes a pair only if the tree did, so a repeated random key keeps its first data
    // in both.
    if (t.insert_pos(k, d)) model[k] = d;
  }
  U32 written = 0;
  std::vector<unsigned char> bytes = saved_bytes(t, &written);
  ASSERT_EQ(written, model.size() * 8);

  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fwrite("\1\2\3", 1, 3, f);  // a trailing partial entry
  std::rewind(f);
  AVLr u;
  // The length is in bytes and the result in entries: 200 entries would be 1600 bytes, and the 3
  // extra bytes add nothing.
  EXPECT_EQ(u.load_tree(f, static_cast<U32>(bytes.size() + 3)), model.size());
  expect_matches(u, model);
  // A stream that ends early: the entries read so far.
  std::rewind(f);
  AVLr w;
  // The length now promises 16 bytes more than the stream holds, so loading has to stop at the end
  // of the stream and not at the count.
  EXPECT_EQ(w.load_tree(f, static_cast<U32>(bytes.size() + 3 + 16)), model.size());
  std::fclose(f);
}

TEST(AVLr, ClearTreeEmptiesItForReuse) {
  AVLr t;
  for (U32 k = 1; k <= 100; ++k) t.insert_pos(k, 1);
  t.clear_tree();
  EXPECT_EQ(t.root(), nullptr);
  EXPECT_EQ(t.node_count(), 0u);
  U32 written = 1;
  EXPECT_TRUE(saved_bytes(t, &written).empty());
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(t.insert_pos(7, 70), 1);
  expect_matches(t, {{7, 70}});
}

TEST(AVLr, TypeCodeIsTen) {
  AVLr t;
  EXPECT_EQ(t.type_code(), 10);
}

TEST(AVLrDeathTest, AFailedSaveEndsTheProgramWithMessage9930) {
  // The statement runs in a child process, so the hook, the tree name and the fault counter set
  // there do not reach later tests. With no writes left the save fails at its first write.
  EXPECT_EXIT(
      {
        vztest::ScratchDir dir;
        vzmess_set_hook(to_stderr);
        AVLr t;
        t.set_tree_name("index.ol");
        t.insert_pos(1, 1);
        FILE* f = std::fopen("out.bin", "wb");
        vzos::faults().writes_left = 0;
        t.save_tree(f);
      },
      ::testing::ExitedWithCode(12), "9930 index.ol");
}

}  // namespace
