// A writable open that only reads (record lookups, finds, searches, walks)
// leaves the file byte for byte as it was, its update stamp included,
// whatever the buffer budget: only pages marked changed are written back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "filebytes.h"
#include "iofaults.h"
#include "testutil.h"
#include "vzbase.h"
#include "vzbtree.h"
#include "vzmess.h"
#include "vzos.h"
#include "vztbase.h"

namespace {

using vztest::Bytes;

// Puts an update stamp far in the past into the file, so that a session
// that stamps shows even within the same hundredth of a second.
void age_stamp(const char* name) {
  Bytes b = vztest::read_file(name);
  vztest::put_u32(b, base_fmt::kUpdatedDate, 1024551);
  vztest::put_u32(b, base_fmt::kUpdatedTime, 4530050);
  vztest::write_file(name, b);
}

void make_records(const char* name) {
  TBASE t;
  ASSERT_TRUE(t.define(name, 37));
  ASSERT_TRUE(t.open(name, 32));
  char rec[37] = {};
  for (int i = 1; i <= 300; ++i) {
    std::snprintf(rec, sizeof rec, "record %d", i);
    ASSERT_EQ(t.append_rec(rec), i);
    if (i % 7 == 0) {
      ASSERT_TRUE(t.delet(i));
    }
  }
  ASSERT_EQ(t.close(), 1);
}

// Reads every record, its flag, and sets flags to the values they have.
void read_records(const char* name, int kB) {
  TBASE t;
  ASSERT_TRUE(t.open(name, kB));
  for (S32 n = t.numrec(); n >= 1; n -= 3) {
    ASSERT_NE(t.locate_rec(n), nullptr);
    if (t.is_delet(n)) {
      ASSERT_TRUE(t.delet(n));
    } else {
      ASSERT_TRUE(t.undelet(n));
    }
  }
  EXPECT_EQ(t.page_writes(), 0u);
  ASSERT_EQ(t.close(), 1);
}

// Keys with one to four values, so that the file holds rings of cells.
void make_tree(const char* name) {
  BTREEl t;
  t.multiple_keys(TRUE);
  ASSERT_EQ(t.define(name, 8, 8), 1);
  ASSERT_EQ(t.open(name, 40), 1);
  for (int64_t k = 0; k < 2000; ++k)
    for (int64_t v = 0; v <= k % 4; ++v) ASSERT_EQ(t.insert(&k, &v), 1);
  ASSERT_EQ(t.close(), 1);
}

// Finds, searches, and whole walks both ways.
void read_tree(const char* name, int kB) {
  BTREEl t;
  ASSERT_EQ(t.open(name, kB), 1);
  int64_t v = 0;
  for (int64_t k = -3; k < 2003; k += 7) {
    ASSERT_EQ(t.find(&k, &v), k >= 0 && k < 2000 ? 1 : 0);
    ASSERT_EQ(t.search_dat_ge(&k, &v), k < 2000 ? 1 : 0);
  }
  int steps = 0;
  if (t.min_dat(&v))
    while (t.skip_dat(1, &v) == 1) ++steps;
  EXPECT_EQ(steps, 4999);
  steps = 0;
  if (t.max_dat(&v))
    while (t.skip_dat(-1, &v) == -1) ++steps;
  EXPECT_EQ(steps, 4999);
  EXPECT_EQ(t.error_nr(), 0);
  EXPECT_EQ(t.page_writes(), 0u);
  ASSERT_EQ(t.close(), 1);
}

TEST(ReadSession, WritableOpenThatOnlyReadsLeavesEveryByte) {
  vztest::ScratchDir dir;
  vzmess_print(FALSE);
  struct Case {
    const char* store;
    const char* file;
    std::function<void(const char*)> make;
    std::function<void(const char*, int)> read;
  };
  const Case cases[] = {
      {"TBASE", "r.dat", make_records, read_records},
      {"BTREE", "t.idx", make_tree, read_tree},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(c.make(c.file));
    age_stamp(c.file);
    const Bytes before = vztest::read_file(c.file);
    // 0 kB gives two slots: a page leaves at almost every locate.
    for (int kB : {0, 8, 1000}) {
      SCOPED_TRACE(std::string(c.store) + " with " + std::to_string(kB) + " kB");
      long writes = vztest::writes_taken([&] { c.read(c.file, kB); });
      EXPECT_EQ(writes, 0) << "no page, no header";
      EXPECT_EQ(vztest::read_file(c.file), before);
      EXPECT_FALSE(BASE::lock_file_exist(c.file));
    }
  }
  vzmess_print(TRUE);
}

}  // namespace
