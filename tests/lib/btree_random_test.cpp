// Long random sequences of B-tree operations compared step by step with a
// std::map model; after every reopen the file's structure is checked byte
// by byte (btree_checker.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "btree_checker.h"
#include "testutil.h"
#include "vzbtree.h"
#include "vzmess.h"

namespace {

// Keys: short texts over a small alphabet, so that neighbours, repeats and
// case variants are frequent. The model keys are the folded texts.
std::string fold(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

struct Params {
  const char* name;
  int multi;
  int key_size;   // BTREEa key size: small degrees come from long keys
  int data_size;  // values are a 32-bit number padded with zeros
  int steps;
  int key_space;
  int kB;  // buffer budget; 0 gives two slots, so a page leaves at almost
           // every locate and a change that was not marked is lost
};

void PrintTo(const Params& p, std::ostream* os) { *os << p.name; }

class RandomBtree : public ::testing::TestWithParam<Params> {};

// A flat walk: (folded key, value) in walk order.
typedef std::vector<std::pair<std::string, std::string>> Walk;

Walk flatten(const std::vector<btcheck::Entry>& entries) {
  Walk w;
  for (const auto& e : entries)
    for (const auto& v : e.values) w.emplace_back(fold(std::string(e.key.c_str())), v);
  return w;
}

TEST_P(RandomBtree, MatchesModelAndStaysSound) {
  const Params pr = GetParam();
  vztest::ScratchDir dir;
  vzmess_print(FALSE);
  const int K = pr.key_size, D = pr.data_size;
  std::mt19937 rng(12345u + static_cast<unsigned>(pr.multi));
  auto rnd = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The folded key is the number pick in base 5 written with a..e; each
  // letter is upper case now and then.
  auto make_key = [&]() {
    int pick = rnd(pr.key_space);
    std::string s;
    do {
      char c = static_cast<char>('a' + pick % 5);
      s += rnd(10) < 3 ? static_cast<char>(c - 32) : c;
      pick /= 5;
    } while (pick > 0);
    return s;
  };
  auto make_value = [&](uint32_t v) {
    std::string s(static_cast<size_t>(D), '\0');
    std::memcpy(&s[0], &v, 4);
    return s;
  };
  auto cmp = [&](const unsigned char* a, const unsigned char* b) {
    std::string x = fold(std::string(reinterpret_cast<const char*>(a), strnlen(reinterpret_cast<const char*>(a), K)));
    std::string y = fold(std::string(reinterpret_cast<const char*>(b), strnlen(reinterpret_cast<const char*>(b), K)));
    return x.compare(y);
  };

  std::map<std::string, std::multiset<std::string>> model;  // folded key -> values
  size_t model_values = 0;
  {
    BTREEa t;
    t.multiple_keys(pr.multi);
    ASSERT_EQ(t.define("r.idx", K, D), 1);
  }
  BTREEa t;
  ASSERT_EQ(t.open("r.idx", pr.kB), 1);
  std::vector<char> kbuf(static_cast<size_t>(K) + 1), dbuf(static_cast<size_t>(D));
  Walk walk;  // the engine's forward walk, by collect()
  uint32_t next_value = 1;
  int max_levels = 0;

  // Walks the whole tree forwards, then backwards, which must agree.
  auto collect = [&]() {
    walk.clear();
    if (t.min_dat(dbuf.data())) {
      do {
        ASSERT_EQ(t.current_key(kbuf.data()), 1);
        walk.emplace_back(fold(kbuf.data()), std::string(dbuf.data(), dbuf.size()));
        ASSERT_LE(walk.size(), model_values);
      } while (t.skip_dat(1, dbuf.data()) == 1);
    }
    Walk back;
    if (t.max_dat(dbuf.data())) {
      do {
        ASSERT_EQ(t.current_key(kbuf.data()), 1);
        back.emplace_back(fold(kbuf.data()), std::string(dbuf.data(), dbuf.size()));
        ASSERT_LE(back.size(), model_values);
      } while (t.skip_dat(-1, dbuf.data()) == -1);
    }
    std::reverse(back.begin(), back.end());
    ASSERT_EQ(back, walk);
  };
  auto reopen_and_check = [&]() {
    ASSERT_EQ(t.close(), 1);
    btcheck::Result res = btcheck::check_file("r.idx", cmp);
    ASSERT_TRUE(res.problems.empty()) << res.problems[0];
    Walk file_walk = flatten(res.entries);
    // The file's content equals the model.
    ASSERT_EQ(res.entries.size(), model.size());
    size_t i = 0;
    for (const auto& m : model) {
      const btcheck::Entry& e = res.entries[i++];
      ASSERT_EQ(fold(std::string(e.key.c_str())), m.first);
      std::multiset<std::string> got(e.values.begin(), e.values.end());
      ASSERT_EQ(got, m.second) << "values of " << m.first;
    }
    ASSERT_EQ(t.open("r.idx", pr.kB), 1);
    // The engine walks values in the order the file keeps them.
    ASSERT_NO_FATAL_FAILURE(collect());
    ASSERT_EQ(walk, file_walk);
  };
  reopen_and_check();

  for (int step = 0; step < pr.steps; ++step) {
    int op = rnd(1000) / 10;
    if (step == pr.steps / 2) op = 96;  // one empty() in the middle
    if (op > 97) op = 0;
    std::string k = make_key();
    std::string fk = fold(k);
    if (op < 45) {  // insert
      uint32_t v = pr.multi ? next_value++ : static_cast<uint32_t>(rng());
      std::string val = make_value(v);
      ASSERT_EQ(t.insert(k.c_str(), val.data()), 1);
      if (!pr.multi) model_values -= model[fk].size(), model[fk].clear();
      model[fk].insert(val);
      ++model_values;
      // The position is on the value just stored.
      ASSERT_EQ(t.current_key(kbuf.data()), 1);
      ASSERT_EQ(fold(kbuf.data()), fk);
    } else if (op < 70) {  // delete a value: present or not, or the whole key
      auto it = model.find(fk);
      int how = rnd(4);
      if (how == 0) {
        ASSERT_EQ(t.delet(k.c_str(), nullptr), it != model.end() ? 1 : 0);
        if (it != model.end()) model_values -= it->second.size(), model.erase(it);
      } else if (it != model.end() && how != 1) {
        auto vit = it->second.begin();
        std::advance(vit, rnd(static_cast<int>(it->second.size())));
        std::string val = *vit;
        ASSERT_EQ(t.delet(k.c_str(), val.data()), 1);
        it->second.erase(vit);
        --model_values;
        if (it->second.empty()) model.erase(it);
      } else {
        std::string val = make_value(0xFFFFFFFFu);
        ASSERT_EQ(t.delet(k.c_str(), val.data()), 0);
      }
    } else if (op < 80) {  // find
      auto it = model.find(fk);
      int r = t.find(k.c_str(), dbuf.data());
      ASSERT_EQ(r, it != model.end() ? 1 : 0) << k;
      if (r) {
        ASSERT_TRUE(it->second.count(std::string(dbuf.data(), dbuf.size())));
      }
    } else if (op < 88) {  // search_dat_ge
      auto it = model.lower_bound(fk);
      int r = t.search_dat_ge(k.c_str(), dbuf.data());
      ASSERT_EQ(r, it != model.end() ? 1 : 0);
      if (r) {
        ASSERT_EQ(t.current_key(kbuf.data()), 1);
        ASSERT_EQ(fold(kbuf.data()), it->first);
        ASSERT_EQ(t.tBOF(), it == model.begin() ? TRUE : FALSE);
      }
    } else if (op < 91) {  // whole walks both ways against the model
      ASSERT_NO_FATAL_FAILURE(collect());
      ASSERT_EQ(walk.size(), model_values);
      size_t i = 0;
      for (const auto& m : model) {
        std::multiset<std::string> got;
        for (size_t j = 0; j < m.second.size(); ++j, ++i) {
          ASSERT_EQ(walk[i].first, m.first);
          got.insert(walk[i].second);
        }
        ASSERT_EQ(got, m.second) << "values of " << m.first;
      }
    } else if (op < 96) {  // skips of random length from either end
      ASSERT_NO_FATAL_FAILURE(collect());
      const Walk& w = walk;
      if (w.empty()) {
        ASSERT_EQ(t.min_dat(dbuf.data()), 0);
        ASSERT_EQ(t.max_dat(dbuf.data()), 0);
        ASSERT_EQ(t.skip_dat(1, dbuf.data()), 0);
        continue;
      }
      long pos;
      if (rnd(2)) {
        ASSERT_EQ(t.min_dat(dbuf.data()), 1);
        pos = 0;
      } else {
        ASSERT_EQ(t.max_dat(dbuf.data()), 1);
        pos = static_cast<long>(w.size()) - 1;
      }
      ASSERT_EQ(std::string(dbuf.data(), dbuf.size()), w[pos].second);
      for (int j = 0; j < 6; ++j) {
        int n = rnd(41) - 20;
        long target = std::min<long>(std::max<long>(pos + n, 0), static_cast<long>(w.size()) - 1);
        int moved = t.skip_dat(n, dbuf.data());
        ASSERT_EQ(moved, n == 0 ? 0 : target - pos) << "skip " << n << " from " << pos;
        pos = target;
        ASSERT_EQ(t.current_key(kbuf.data()), 1);
        ASSERT_EQ(fold(kbuf.data()), w[pos].first);
        if (moved != 0) {
          ASSERT_EQ(std::string(dbuf.data(), dbuf.size()), w[pos].second);
        }
        ASSERT_EQ(t.tBOF(), pos == 0 ? TRUE : FALSE);
        ASSERT_EQ(t.tEOF(), pos == static_cast<long>(w.size()) - 1 ? TRUE : FALSE);
      }
    } else if (op == 96 && (step == pr.steps / 2 || rnd(8) == 0)) {  // empty
      ASSERT_EQ(t.empty(), 1);
      model.clear();
      model_values = 0;
      ASSERT_NO_FATAL_FAILURE(reopen_and_check());
      ASSERT_EQ(t.numkeys(), 0);
    } else if (op == 97) {
      ASSERT_NO_FATAL_FAILURE(reopen_and_check());
    }
    ASSERT_EQ(t.numkeys(), static_cast<S32>(model.size()));
    ASSERT_EQ(t.error_nr(), 0);
    max_levels = std::max(max_levels, t.levels());
  }
  reopen_and_check();
  EXPECT_GT(max_levels, 2) << "the sequence should build a tree of several levels";
  ASSERT_EQ(t.close(), 1);
  vzmess_print(TRUE);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, RandomBtree,
    ::testing::Values(Params{"unique", 0, 40, 4, 5000, 500, 40},
                      Params{"multiple", 1, 40, 4, 5000, 300, 40},
                      Params{"multiple_small_cells", 1, 40, 200, 3000, 120, 40},
                      Params{"unique_two_slots", 0, 40, 4, 5000, 500, 0},
                      Params{"multiple_two_slots", 1, 40, 4, 5000, 300, 0},
                      Params{"multiple_small_cells_two_slots", 1, 40, 200, 3000, 120, 0}),
    [](const ::testing::TestParamInfo<Params>& i) { return std::string(i.param.name); });

}  // namespace
