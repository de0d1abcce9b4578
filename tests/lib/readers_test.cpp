// The reader registry: every type the lister names and every type a class
// identifier stands for has its reader, and a reading through it gives the
// entries and dates of the file without changing a byte or leaving a lock
// file.
#include <gtest/gtest.h>

#include <string>

#include "testutil.h"
#include "vzbase.h"
#include "vzbtree.h"
#include "vzreaders.h"
#include "vzsystab.h"
#include "vztbase.h"

namespace {

TEST(ReaderRegistry, EveryListedTypeCanBeReadAndEveryInspectedTypeDescribed) {
  for (int code = -1; code <= 23; ++code) {
    SCOPED_TRACE(code);
    const VZ_READER* r = vz_reader(code);
    if (r) {
      EXPECT_EQ(r->type_code, code);
    }
    if (type_name_lister(code)) {
      ASSERT_NE(r, nullptr);
      EXPECT_NE(r->read, nullptr);
      EXPECT_GT(r->budget_kb, 0);
    }
  }
  for (U32 id : {VZ_ID_VRAM, VZ_ID_BTREE, VZ_ID_VBASE, VZ_ID_VBAXE, VZ_ID_OLAY, VZ_ID_DLAY,
                 VZ_ID_TBASE, VZ_ID_IBASE}) {
    SCOPED_TRACE(id);
    const VZ_READER* r = vz_reader(class_id_type(id));
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->print_details, nullptr);
  }
  EXPECT_EQ(vz_reader(VZ_TYPE_UNKNOWN), nullptr);
}

TEST(ReaderRegistry, ReadingGivesEntriesAndDatesAndChangesNothing) {
  vztest::ScratchDir dir;
  {
    TBASE t;
    ASSERT_TRUE(t.define("r.dat", 8));
    ASSERT_TRUE(t.open("r.dat", 32));
    const char rec[8] = "record";
    for (int i = 0; i < 3; ++i) t.append_rec(rec);
    BTREEl b;
    ASSERT_TRUE(b.define("k.idx", sizeof(long), sizeof(long)));
    ASSERT_TRUE(b.open("k.idx", 32));
    for (long k = 1; k <= 5; ++k) b.insert(&k, &k);
  }
  const struct {
    const char* name;
    int code;
    S32 entries;
  } cases[] = {{"r.dat", VZ_TYPE_TBASE, 3}, {"k.idx", VZ_TYPE_BTREEL, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(vz_probe_type_code(c.name), c.code);
    const std::string before = vztest::read_text(c.name);
    const VZ_READING v = vz_reader(c.code)->read(c.name);
    EXPECT_TRUE(v.opened);
    EXPECT_EQ(v.entries, c.entries);
    EXPECT_GT(v.created, 0);
    EXPECT_GE(v.updated, v.created);
    EXPECT_EQ(vztest::read_text(c.name), before);
    char lock[VZ_PATH_MAX + 8];
    EXPECT_FALSE(BASE::lock_file_exist(c.name)) << BASE::lock_file_name(c.name, lock);
  }
  EXPECT_EQ(vz_probe_type_code("no-such-file"), 0);
}

}  // namespace
