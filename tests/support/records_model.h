// A variable-length record store (VBASE, VBAXE) driven by random operations
// against an in-memory model: append, rewrite longer and shorter, delete,
// read, flush, and close and reopen at random points with budgets so small
// that most locates evict. After every reopen the store's structure check must
// be clean and every record must read back as the model has it.
#ifndef VZ_RECORDS_MODEL_H
#define VZ_RECORDS_MODEL_H

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "vztypes.h"

namespace vztest {

struct MODEL_REC {
  std::vector<unsigned char> bytes;
  bool deleted = false;
};

// Every record of the model reads back through the store.
template <class STORE>
void expect_records(STORE& v, const std::vector<MODEL_REC>& model, const std::string& where) {
  ASSERT_EQ(model.size(), v.records()) << where;
  std::vector<unsigned char> buf(65536);
  for (U32 n = 1; n <= model.size(); ++n) {
    const MODEL_REC& r = model[n - 1];
    ASSERT_EQ(r.deleted ? 1 : 0, v.is_delet(n)) << where << " record " << n;
    if (r.deleted) {
      ASSERT_EQ(-1, v.read_rec(n, buf.data(), 10)) << where;
      ASSERT_EQ(9724, v.error_nr());
      continue;
    }
    ASSERT_EQ(static_cast<int>(r.bytes.size()), v.rec_length(n)) << where << " record " << n;
    ASSERT_EQ(static_cast<int>(r.bytes.size()), v.read_rec(n, buf.data(), 65535)) << where;
    ASSERT_EQ(r.bytes, std::vector<unsigned char>(buf.begin(), buf.begin() + r.bytes.size()))
        << where << " record " << n;
  }
}

// Runs steps random operations on v (open on entry, open on return) with
// records of 0 to max_record bytes; reopen(kB) closes and opens again and
// check() gives the findings of the closed files ("" when clean).
template <class STORE>
void run_records_model(STORE& v, U16 max_record, int steps, unsigned seed,
                       const std::function<void(int)>& reopen,
                       const std::function<std::string()>& check) {
  std::mt19937 rng(seed);
  std::vector<MODEL_REC> model;
  auto pattern = [&](size_t n) {
    std::vector<unsigned char> b(n);
    for (auto& c : b) c = static_cast<unsigned char>(rng());
    return b;
  };
  auto len = [&]() {
    unsigned k = rng() % 10;
    return static_cast<U16>(k == 0 ? 0 : k == 1 ? max_record : rng() % (max_record / 4 + 1));
  };
  for (int step = 0; step < steps; ++step) {
    std::string where = "step " + std::to_string(step);
    unsigned op = rng() % 100;
    U32 n = model.empty() ? 0 : 1 + static_cast<U32>(rng() % model.size());
    if (op < 40 || n == 0) {
      auto data = pattern(len());
      U32 got = v.append_rec(data.data(), static_cast<U16>(data.size()));
      ASSERT_EQ(model.size() + 1, got) << where << " error " << v.error_nr();
      model.push_back({data, false});
    } else if (op < 70) {
      auto data = pattern(len());
      ASSERT_EQ(1, v.write_rec(n, data.data(), static_cast<U16>(data.size())))
          << where << " error " << v.error_nr();
      model[n - 1] = {data, false};
    } else if (op < 85) {
      if (model[n - 1].deleted) {
        ASSERT_EQ(0, v.delet(n)) << where;
        ASSERT_EQ(9724, v.error_nr());
      } else {
        ASSERT_EQ(1, v.delet(n)) << where << " error " << v.error_nr();
        model[n - 1].deleted = true;
      }
    } else if (op < 95) {
      const MODEL_REC& r = model[n - 1];
      std::vector<unsigned char> got(r.bytes.size() + 1);
      int expect = r.deleted ? -1 : static_cast<int>(r.bytes.size());
      ASSERT_EQ(expect, v.read_rec(n, got.data(), static_cast<U16>(got.size()))) << where;
      if (!r.deleted) {
        ASSERT_EQ(r.bytes, std::vector<unsigned char>(got.begin(), got.begin() + r.bytes.size()))
            << where;
      }
    } else if (op < 97) {
      // A flush links the freed blocks held in memory: the files are whole
      // while they stay open.
      ASSERT_EQ(1, v.flush()) << where;
      ASSERT_EQ("", check()) << where << " after a flush";
    } else {
      ASSERT_NO_FATAL_FAILURE(reopen(-1));
      ASSERT_EQ("", check()) << where;
      ASSERT_NO_FATAL_FAILURE(reopen(step % 2 ? 0 : 1 + static_cast<int>(rng() % 40)));
      ASSERT_NO_FATAL_FAILURE(expect_records(v, model, where));
    }
  }
  ASSERT_NO_FATAL_FAILURE(reopen(-1));
  ASSERT_EQ("", check()) << "at the end";
  ASSERT_NO_FATAL_FAILURE(reopen(-2));
  ASSERT_NO_FATAL_FAILURE(expect_records(v, model, "read-only at the end"));
}

// What run_index_holding needs of a store besides its record calls.
struct INDEX_HOLDING {
  std::function<void()> make;                 // defines the empty store
  std::function<void(int kB, long held)> open;  // held < 0: as open sets it
  std::function<size_t()> held;               // index entries held in memory
  std::function<U32()> index_writes;          // index pages written since open (empty: not told)
  U32 per_page;                               // records an index page holds
  std::function<std::string()> check;         // findings of the closed store
};

// A rewrite that moves its record and a delete, on every index page of a
// store of 20-byte records, change their index entries in memory: no index
// page is written until the flush, where with nothing held each change
// writes its page as it leaves a tiny buffer. What they did reads back
// before and after the close, and after a flush nothing is held.
template <class STORE>
void run_index_holding(STORE& v, const INDEX_HOLDING& h) {
  const U32 records = 16 * h.per_page;
  std::vector<unsigned char> data(300, 0x5D);
  for (long held : {0L, 100000L}) {
    SCOPED_TRACE(held);
    h.make();
    h.open(0, -1);
    for (U32 n = 1; n <= records; ++n) ASSERT_EQ(n, v.append_rec(data.data(), 20));
    ASSERT_EQ(1, v.close());
    h.open(2, held);  // a few slots: every page below leaves the buffer
    U32 before = h.index_writes ? h.index_writes() : 0;
    for (U32 n = 1; n < records; n += h.per_page) {
      ASSERT_EQ(1, v.write_rec(n, data.data(), 300));
      ASSERT_EQ(1, v.delet(n + 1));
    }
    EXPECT_EQ(held == 0 ? 0u : 32u, h.held());
    if (h.index_writes) {
      U32 written = h.index_writes() - before;
      if (held == 0)
        EXPECT_GE(written, 8u);
      else
        EXPECT_EQ(0u, written);
    }
    auto expect = [&]() {
      for (U32 n = 1; n <= records; ++n) {
        bool changed = (n - 1) % h.per_page == 0, gone = n >= 2 && (n - 2) % h.per_page == 0;
        ASSERT_EQ(gone ? 1 : 0, v.is_delet(n)) << n;
        if (!gone) {
          ASSERT_EQ(changed ? 300 : 20, v.rec_length(n)) << n;
        }
      }
    };
    ASSERT_NO_FATAL_FAILURE(expect());
    ASSERT_EQ(1, v.flush());
    EXPECT_EQ(0u, h.held());
    ASSERT_NO_FATAL_FAILURE(expect());
    ASSERT_EQ(1, v.close());
    EXPECT_EQ("", h.check());
    h.open(2, -1);
    ASSERT_NO_FATAL_FAILURE(expect());
    ASSERT_EQ(1, v.close());
  }
}

}  // namespace vztest

#endif
