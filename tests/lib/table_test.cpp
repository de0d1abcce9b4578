/*
 * Drives an ordered table from signed 32-bit keys to unsigned 32-bit values and compares it with a
 * std::map that the tests update alongside. The table is a tree of linked levels: the leaves hold
 * the entries, and an index node covers a run of count nodes on the level below. check_table walks
 * the levels through the node pointers and returns the first broken rule as text, so an empty
 * string means success. The fixture hands each test an opened table. Further tests close and
 * reopen it, write through a found cell, and save and load it as eight-byte pairs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"
#include "vzendian.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzos_faults.h"
#include "vztable.h"

namespace {

// std::map iterates in ascending signed key order, the order in which the leaves must come.
typedef std::map<S32, U32> Model;

// Walks the whole structure and returns the first broken rule, or "" when
// the table is sound and holds exactly the entries of the model. Also
// reports the longest group seen.
std::string check_table(const TABLE& t, const Model& model, S32* longest_group = nullptr) {
  std::ostringstream why;
  // Set before the early returns, so the caller gets 0 for an empty table.
  if (longest_group) *longest_group = 0;
  if (t.table_entries() != static_cast<S32>(model.size()))
    return "entry count " + std::to_string(t.table_entries()) + " != " +
           std::to_string(model.size());
  if (!t.table_top()) {
    if (!model.empty()) return "no top node but entries";
    if (t.table_levels() != 0 || t.table_top_count() != 0) return "empty table keeps levels";
    return "";
  }
  const S32 levels = t.table_levels();
  if (levels < 1) return "levels < 1 with a top node";

  // Level 0 is the top level; level `levels` the leaves.
  std::vector<std::vector<const TABLE::TNODE*>> level(levels + 1);
  const TABLE::TNODE* first = t.table_top();
  for (S32 d = 0; d <= levels; ++d) {
    if (!first) return "level " + std::to_string(d) + " has no first node";
    if (first->prev) return "first node of level " + std::to_string(d) + " has a predecessor";
    for (const TABLE::TNODE* n = first; n; n = n->next) {
      if (n->next && n->next->prev != n) return "broken back link on level " + std::to_string(d);
      level[d].push_back(n);
      // An index node has at least one child, so no level of a sound table has more nodes than
      // there are entries. With 100 entries the walk gives up at node 209 instead of following a
      // cycle forever.
      if (level[d].size() > model.size() * 2 + 8) return "level too long (cycle?)";
    }
    // Leaves have no level below them, so down is followed from index nodes only.
    if (d < levels) first = first->down;
  }
  if (static_cast<S32>(level[0].size()) != t.table_top_count())
    return "top-level count " + std::to_string(t.table_top_count()) + " != " +
           std::to_string(level[0].size());
  for (const TABLE::TNODE* n : level[0])
    if (n->parent) return "top-level node with a parent";

  // Leaves: ascending, unique, equal to the model.
  const std::vector<const TABLE::TNODE*>& leaves = level[levels];
  if (leaves.size() != model.size()) return "leaf count differs from the model";
  auto it = model.begin();
  for (size_t i = 0; i < leaves.size(); ++i, ++it) {
    if (i > 0 && !(leaves[i - 1]->key < leaves[i]->key)) return "leaves not ascending";
    if (leaves[i]->key != it->first || leaves[i]->value != it->second) {
      why << "leaf " << i << " holds " << leaves[i]->key << "=" << leaves[i]->value
          << ", model " << it->first << "=" << it->second;
      return why.str();
    }
  }

  // Index levels: groups, parent counts, parent keys.
  for (S32 d = 0; d < levels; ++d) {
    const std::vector<const TABLE::TNODE*>& below = level[d + 1];
    // pos is not reset between parents, so the children of neighbouring nodes must follow each
    // other without a gap or an overlap. Counts 3 and 4 use up positions 0 to 2 and 3 to 6, and
    // the level below must then end at 7.
    size_t pos = 0;
    for (size_t i = 0; i < level[d].size(); ++i) {
      const TABLE::TNODE* n = level[d][i];
      if (n->count < 1) return "index node with count < 1 on level " + std::to_string(d);
      if (longest_group && n->count > *longest_group) *longest_group = n->count;
      if (pos >= below.size() || n->down != below[pos])
        return "first child is not the next node below, level " + std::to_string(d);
      for (S32 c = 0; c < n->count; ++c, ++pos) {
        if (pos >= below.size()) return "count exceeds the level below";
        if (below[pos]->parent != n) return "child with a wrong parent on level " + std::to_string(d + 1);
      }
      if (i + 1 < level[d].size() && !(n->key < level[d][i + 1]->key))
        return "index keys not ascending on level " + std::to_string(d);
      // An index key is a lower bound for its subtree and need not be a present key: once the
      // smallest entry is removed, the old key may stay. The loop goes down the first children to
      // the smallest leaf to check this.
      const TABLE::TNODE* leaf = n;
      for (S32 e = d; e < levels; ++e) leaf = leaf->down;
      if (n->key > leaf->key) {
        why << "index key " << n->key << " above its first leaf " << leaf->key;
        return why.str();
      }
    }
    if (pos != below.size()) return "nodes without a parent on level " + std::to_string(d + 1);
  }
  return "";
}

class Table : public ::testing::Test {
 protected:
  void SetUp() override {
    t.set_table_name("test");
    t.open_table();
  }
  TABLE t;
  Model model;
};

TEST_F(Table, RandomOperationsMatchMapAndKeepInvariants) {
  struct Pattern {
    const char* name;
    S32 lo, hi;  // key range
    int insert_pct, remove_pct;
    int steps;
  };
  // What the two percentages leave over are lookups: 45 and 35 leave 20. The second pattern draws
  // from the full range, where comparing keys by subtraction would overflow.
  const Pattern patterns[] = {
      {"small range, mixed", 0, 300, 45, 35, 12000},
      {"wide range with extremes", INT32_MIN, INT32_MAX, 55, 25, 6000},
      {"negative and positive", -2000, 2000, 50, 40, 12000},
      {"grow then shrink", 0, 5000, 70, 20, 6000},
  };
  std::mt19937 rng(20240613);
  for (const Pattern& pat : patterns) {
    SCOPED_TRACE(pat.name);
    std::uniform_int_distribution<S32> keys(pat.lo, pat.hi);
    std::uniform_int_distribution<int> pct(0, 99);
    std::uniform_int_distribution<U32> values;
    for (int step = 0; step < pat.steps; ++step) {
      // Draw keys near present ones too, so that removals and finds hit.
      S32 key = keys(rng);
      if (!model.empty() && pct(rng) < 50) {
        // Takes the next present key at or above the draw and wraps to the smallest: with keys 3
        // and 10, a draw of 7 gives 10 and one of 11 gives 3.
        auto it = model.lower_bound(key);
        if (it == model.end()) it = model.begin();
        key = it->first;
      }
      int op = pct(rng);
      if (op < pat.insert_pct) {
        U32 v = values(rng);
        U32* cell = nullptr;
        // The result is 1 for a new key and also for a present one whose value is replaced.
        ASSERT_EQ(t.insert_key(key, v, &cell), 1);
        ASSERT_NE(cell, nullptr);
        ASSERT_EQ(*cell, v);
        model[key] = v;
      } else if (op < pat.insert_pct + pat.remove_pct) {
        // The erase inside the assertion also keeps the model in step, so this line does more than
        // check.
        ASSERT_EQ(t.remove_key(key), model.erase(key) ? 1 : 0) << "key " << key;
      } else {
        U32 v = 0;
        auto it = model.find(key);
        ASSERT_EQ(t.find_key(key, &v), it != model.end() ? 1 : 0) << "key " << key;
        if (it != model.end()) {
          ASSERT_EQ(v, it->second);
        }
      }
      // A full walk after each step is slow but ties a broken rule to the operation that caused
      // it.
      std::string why = check_table(t, model);
      ASSERT_EQ(why, "") << "after step " << step << " (op " << op << ", key " << key << ")";
    }
    // Drain in random order: thin groups merge and levels go away.
    std::vector<S32> left;
    // The keys are copied first because the loop below erases from the model. The next pattern
    // then starts with an empty table and an empty model.
    for (const auto& kv : model) left.push_back(kv.first);
    std::shuffle(left.begin(), left.end(), rng);
    for (S32 key : left) {
      ASSERT_EQ(t.remove_key(key), 1);
      model.erase(key);
      ASSERT_EQ(check_table(t, model), "") << "draining, removed " << key;
    }
    EXPECT_EQ(t.table_top(), nullptr);
    EXPECT_EQ(t.table_levels(), 0);
  }
}

TEST_F(Table, AscendingFillGrowsLevelsAndKeepsGroupsShort) {
  for (S32 k = 1; k <= 1000; ++k) {
    t.insert_key(k, static_cast<U32>(k * 3));
    model[k] = static_cast<U32>(k * 3);
  }
  U32 v = 0;
  EXPECT_EQ(t.find_key(1000, &v), 1);
  EXPECT_EQ(v, 3000u);
  S32 longest = 0;
  ASSERT_EQ(check_table(t, model, &longest), "");
  // Every insertion walked the rightmost groups and split them at the
  // eighth node, so no group grew beyond nine nodes.
  EXPECT_LE(longest, 9);
  // With at most nine nodes in a group and at the top, two index levels reach 9 * 9 * 9 = 729
  // leaves, too few for 1000.
  EXPECT_GE(t.table_levels(), 3);
  EXPECT_LE(t.table_top_count(), 9);
}

TEST_F(Table, RemovingEveryKeyLeavesAnEmptyTableThatAcceptsKeys) {
  std::vector<S32> keys;
  for (S32 k = 1; k <= 1000; ++k) {
    t.insert_key(k, 1);
    keys.push_back(k);
  }
  t.find_key(1000);
  std::mt19937 rng(7);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (S32 k : keys) ASSERT_EQ(t.remove_key(k), 1);
  EXPECT_EQ(t.table_top(), nullptr);
  EXPECT_EQ(t.table_entries(), 0);
  EXPECT_EQ(t.table_levels(), 0);
  EXPECT_EQ(t.remove_key(5), 0);
  EXPECT_EQ(t.find_key(5), 0);
  t.insert_key(42, 4242);
  model[42] = 4242;
  EXPECT_EQ(check_table(t, model), "");
  // Even a single entry has an index node above its leaf.
  EXPECT_EQ(t.table_levels(), 1);
}

TEST_F(Table, SmallestKeyBecomesFirstLeafAndLowersOnlyTheLevelsItStoppedAt) {
  for (S32 k = 100; k < 1100; ++k) {
    t.insert_key(k, static_cast<U32>(k));
    model[k] = static_cast<U32>(k);
  }
  t.find_key(1099);
  // Removing the smallest keys empties the first groups of the lower levels
  // while the first index keys above stay where they were.
  for (S32 k = 100; k < 300; ++k) {
    t.remove_key(k);
    model.erase(k);
  }
  ASSERT_EQ(check_table(t, model), "");
  const S32 levels = t.table_levels();
  ASSERT_GE(levels, 2);
  std::vector<S32> before;
  // Collects the leftmost index key of each level, top first; the leaf below them is not included.
  for (const TABLE::TNODE* n = t.table_top(); before.size() < static_cast<size_t>(levels); n = n->down)
    before.push_back(n->key);

  // 250 lies in the removed range and 50 below every key inserted so far, so each is the smallest
  // key when it goes in. Leftmost keys of 100, 300, 300, for example, must become 100, 250, 250
  // after the first and 50, 50, 50 after the second.
  for (S32 key : {250, 50}) {
    SCOPED_TRACE(key);
    t.insert_key(key, 7);
    model[key] = 7;
    ASSERT_EQ(check_table(t, model), "");
    const TABLE::TNODE* n = t.table_top();
    bool lowered = false;
    for (S32 d = 0; d < levels; ++d, n = n->down) {
      if (n->key == key && before[d] != key) lowered = true;
      if (lowered) {
        EXPECT_EQ(n->key, key) << "level " << d + 1 << " below a lowered level";
      } else {
        EXPECT_EQ(n->key, before[d]) << "level " << d + 1 << " changed";
        EXPECT_LE(n->key, key);
      }
      before[d] = n->key;
    }
    EXPECT_EQ(n->key, key) << "the new key is the first leaf";
    EXPECT_EQ(n->prev, nullptr);
  }
}

TEST_F(Table, FoundCellChangesTheStoredValue) {
  t.insert_key(5, 50);
  t.insert_key(-5, 60);
  U32* cell = nullptr;
  // The cell points at the value inside the table, so writing through it needs no second insert.
  // The pointer for a copy of the value may be null.
  ASSERT_EQ(t.find_key(5, nullptr, &cell), 1);
  *cell = 99;
  U32 v = 0;
  t.find_key(-5, &v);
  EXPECT_EQ(v, 60u);
  t.find_key(5, &v);
  EXPECT_EQ(v, 99u);
  EXPECT_EQ(t.insert_key(5, 100), 1);
  EXPECT_EQ(t.table_entries(), 2) << "inserting a present key replaces its value";
  t.find_key(5, &v);
  EXPECT_EQ(v, 100u);
}

TEST_F(Table, RemovedCachedKeyIsNotFoundAgain) {
  t.insert_key(1, 10);
  t.insert_key(2, 20);
  // The lookup just before the removal must leave nothing behind that could still answer for key
  // 2.
  EXPECT_EQ(t.find_key(2), 1);
  EXPECT_EQ(t.remove_key(2), 1);
  EXPECT_EQ(t.find_key(2), 0);
  EXPECT_EQ(t.remove_key(2), 0);
}

TEST_F(Table, CloseDropsEntriesAndTableOpensAgain) {
  for (S32 k = 0; k < 500; ++k) t.insert_key(k, 1);
  EXPECT_EQ(t.close_table(), 1);
  EXPECT_EQ(t.close_table(), 0);
  EXPECT_EQ(t.table_entries(), 0);
  EXPECT_EQ(t.table_top(), nullptr);
  t.open_table();
  EXPECT_EQ(t.find_key(3), 0);
  t.insert_key(3, 33);
  model[3] = 33;
  EXPECT_EQ(check_table(t, model), "");
}

TEST_F(Table, OpeningAnOpenTableIsFatal) {
  // SetUp has opened the table already, so this is the second open. The hook sends the message to
  // stderr, which is where EXPECT_EXIT looks for it.
  EXPECT_EXIT(
      {
        vzmess_set_hook([](const char* text) { std::fputs(text, stderr); });
        t.open_table();
      },
      ::testing::ExitedWithCode(12), "8305 Table test is already open");
}

TEST_F(Table, SaveWritesAscendingLittleEndianPairsAndLoadRebuildsThem) {
  vztest::ScratchDir dir;
  FILE* f = std::fopen("empty.tab", "wb");
  EXPECT_EQ(t.save_table(f), 0) << "an empty table writes nothing";
  std::fclose(f);
  EXPECT_TRUE(vztest::read_file("empty.tab").empty());

  t.insert_key(300, 0xA1B2C3D4u);
  t.insert_key(-2, 7);
  t.insert_key(1, 0);
  f = std::fopen("three.tab", "wb");
  EXPECT_EQ(t.save_table(f), 24);
  std::fclose(f);
  const std::vector<unsigned char> want = {
      0xFE, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x00, 0x00,   // -2 -> 7
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,   // 1 -> 0
      0x2C, 0x01, 0x00, 0x00, 0xD4, 0xC3, 0xB2, 0xA1};  // 300 -> A1B2C3D4
  EXPECT_EQ(vztest::read_file("three.tab"), want);

  // A larger random table round-trips.
  std::mt19937 rng(11);
  // Random keys may repeat, so the checks below use the table's own entry count, not 3000.
  for (int i = 0; i < 3000; ++i) {
    S32 k = static_cast<S32>(rng());
    U32 v = static_cast<U32>(rng());
    t.insert_key(k, v);
  }
  for (S32 k : {300, -2, 1}) t.remove_key(k);
  for (int i = 0; i < 3000; ++i) {
    S32 k = static_cast<S32>(rng());
    U32 v = 0;
    if (t.find_key(k, &v)) model[k] = v;
  }
  f = std::fopen("big.tab", "wb");
  S32 bytes = t.save_table(f);
  std::fclose(f);
  EXPECT_EQ(bytes, t.table_entries() * 8);

  TABLE back;
  back.open_table();
  f = std::fopen("big.tab", "rb");
  EXPECT_EQ(back.load_table(f, t.table_entries()), t.table_entries());
  std::fclose(f);
  // Reads the file again without the table, so the loaded table is compared with the bytes on
  // disk. The first failing read, at the end of the stream, stops the loop.
  Model all;
  f = std::fopen("big.tab", "rb");
  S32 k;
  U32 v;
  while (ReadS32l(f, &k) == 0 && ReadU32l(f, &v) == 0) all[k] = v;
  std::fclose(f);
  EXPECT_EQ(all.size(), static_cast<size_t>(t.table_entries()));
  EXPECT_EQ(check_table(back, all), "");
}

TEST_F(Table, LoadStopsAtTheEndOfAShortStream) {
  vztest::ScratchDir dir;
  // Two whole pairs, then half of a third.
  vztest::write_file("short.tab", {1, 0, 0, 0, 10, 0, 0, 0, 2, 0, 0, 0, 20, 0, 0, 0, 3, 0});
  FILE* f = std::fopen("short.tab", "rb");
  // The stream has 18 bytes. The last two are too few even for a key, so loading ends at 2
  // although 1000000 pairs were asked for.
  EXPECT_EQ(t.load_table(f, 1000000), 2);
  std::fclose(f);
  model = {{1, 10}, {2, 20}};
  EXPECT_EQ(check_table(t, model), "");
  f = std::fopen("short.tab", "rb");
  EXPECT_EQ(t.load_table(f, -1), 0);
  EXPECT_EQ(t.load_table(f, 0), 0);
  std::fclose(f);
}

TEST_F(Table, SaveReportsTheBytesWrittenBeforeAWriteFailure) {
  vztest::ScratchDir dir;
  for (S32 k = 0; k < 10; ++k) t.insert_key(k, 1);
  FILE* f = std::fopen("fail.tab", "wb");
  vzos::faults().writes_left = 8 * 3 + 2;  // one byte at a time: three pairs and a bit
  S32 bytes = t.save_table(f);
  // The fault counters belong to vzos and not to this test, so they are reset before the file is
  // closed and other tests run.
  vzos::reset_faults();
  std::fclose(f);
  // A pair cut off after two bytes is not counted: 26 bytes written report 24.
  EXPECT_EQ(bytes, 24);
}

}  // namespace
