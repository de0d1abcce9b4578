// VBASE records: append, read, rewrite, delete against a model, space
// reuse, refused input, read-only opens and damaged index entries.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "records_model.h"
#include "testutil.h"
#include "vzendian.h"
#include "vzcheck_kit.h"
#include "vzfindings.h"
#include "vzmess.h"
#include "vzvbase.h"

namespace {

using Bytes = std::vector<unsigned char>;

// GoogleTest builds a new fixture object for each test, so dir_ outlives the VBASE objects local
// to the test body and goes away after them.
class VbaseRecordsTest : public ::testing::Test {
 protected:
  vztest::ScratchDir dir_;
};

// Joins the finding lines into one string, each ended by a newline. An empty result means the
// check found nothing, so tests compare it with "", and a failing comparison prints the findings
// themselves.
std::string findings(const char* name) {
  VZ_FINDINGS f;
  vzcheck::check_file_as(name, vz_check_vbase, f);
  std::string all;
  for (const std::string& l : f.lines) all += l + "\n";
  return all;
}

// The VBASE used for defining is local and gone on return, so callers open the file with an object
// of their own. A failed ASSERT leaves just this function, not the calling test; the caller's own
// assertion on open has to stop the test.
void make(const char* name, U16 page_size, U16 max_record, S16 relocate = 1) {
  VBASE v;
  v.set_page_size(page_size);
  v.set_relocate(relocate);
  ASSERT_EQ(1, v.define(name, max_record));
}

TEST_F(VbaseRecordsTest, RandomOperationsMatchAModelAcrossReopensAndTinyBudgets) {
  struct Case {
    const char* what;
    U16 page_size;
    U16 max_record;
    S16 relocate;
    long held;  // freed blocks held in memory at most; -1: as open sets it
  };
  // The page figures follow from the sizes: 3000 bytes over 512-byte pages touch up to 6 pages
  // (5.86 rounded up), and 512 bytes hold 128 four-byte index entries. The last two cases vary how
  // many freed blocks wait in memory.
  const Case cases[] = {
      {"4092-byte records on 2048-byte pages", 2048, 4092, 1, -1},
      {"records of up to 6 pages, index pages every 128 records", 512, 3000, 1, -1},
      {"relocate when shrunk off", 512, 3000, 0, -1},
      {"short records", 1024, 100, 1, -1},
      {"every freed block into its chain at once", 512, 3000, 1, 0},
      {"a few freed blocks held", 2048, 4092, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make("r.vbs", c.page_size, c.max_record, c.relocate);
    VBASE v;
    ASSERT_EQ(1, v.open("r.vbs", 0));
    if (c.held >= 0) v.set_held_blocks(static_cast<U32>(c.held));
    // kB -1: close; -2: open read-only; else open with kB.
    auto reopen = [&](int kB) {
      // A failed ASSERT in here returns from the lambda alone, which is why it returns nothing.
      if (kB == -1) {
        ASSERT_EQ(1, v.close());
        return;
      }
      // Set on every reopen, not just for -2, so that a writable reopen after a read-only one
      // clears the flag again.
      ASSERT_EQ(1, v.read_only(kB == -2));
      ASSERT_EQ(1, v.open("r.vbs", kB < 0 ? 0 : kB));
      // Opening puts the limit back to its own value, so the case's limit has to be applied after
      // each open.
      if (c.held >= 0) v.set_held_blocks(static_cast<U32>(c.held));
    };
    vztest::run_records_model(v, c.max_record, 2000, 99, reopen, [] { return findings("r.vbs"); });
    // The next case defines r.vbs anew, so this object must let go of the file first.
    v.close();
  }
}

// Counts the bytes on disk, so callers close the file first; the map tail behind the pages is then
// included.
long long file_bytes(const char* name) { return static_cast<long long>(vztest::read_file(name).size()); }

TEST_F(VbaseRecordsTest, FreedSpaceIsFoundAgain) {
  const int kRecords = 4000;
  make("s.vbs", 2048, 4092);
  std::mt19937 rng(5);
  std::vector<U16> lengths(kRecords);
  // Lengths run from 10 to 1000 (10 + 990), which is why data holds 1000 bytes. The fixed seed
  // makes them the same on each run.
  for (auto& n : lengths) n = static_cast<U16>(10 + rng() % 991);
  Bytes data(1000, 0x33);
  VBASE v;
  ASSERT_EQ(1, v.open("s.vbs", 0));
  for (U16 n : lengths) v.append_rec(data.data(), n);
  ASSERT_EQ(1, v.close());
  long long first = file_bytes("s.vbs");

  ASSERT_EQ(1, v.open("s.vbs", 0));
  for (U32 n = 1; n <= kRecords; ++n) ASSERT_EQ(1, v.delet(n));
  // Deleted numbers are not handed out again, so these records become 4001 to 8000 and need more
  // index pages: 8000 entries at 512 per page take 16, where 4000 took 8. The tenth allowed below
  // leaves room for that growth, while the data must go into the freed space.
  for (U16 n : lengths) v.append_rec(data.data(), n);
  ASSERT_EQ(1, v.close());
  EXPECT_LE(file_bytes("s.vbs"), first * 11 / 10);
  EXPECT_EQ("", findings("s.vbs"));

  // Every live record rewritten with a new random length, in random order.
  ASSERT_EQ(1, v.open("s.vbs", 0));
  // Just the second batch is live. Numbers 1 to 4000 are deleted, and writing to one of them would
  // bring it back.
  std::vector<U32> order;
  for (U32 n = kRecords + 1; n <= 2 * kRecords; ++n) order.push_back(n);
  std::shuffle(order.begin(), order.end(), rng);
  long long live = 0;
  for (U32 n : order) {
    U16 len = static_cast<U16>(10 + rng() % 991);
    ASSERT_EQ(1, v.write_rec(n, data.data(), len));
    // Sums the payload bytes, the least the heap has to hold once all rewrites are done.
    live += len;
  }
  // Adds up what is not heap: the 2048-byte header, the index pages plus one chains page, and 8
  // bytes for each map pair, of which there is one more than index pages. With 16 index pages that
  // is 2048 + 34816 + 136 = 37000. It is computed before the close, while the object still has the
  // file open.
  long long fixed = 2048 + (v.index_pages() + 1) * 2048 + (v.index_pages() + 1) * 8;
  ASSERT_EQ(1, v.close());
  EXPECT_LE(file_bytes("s.vbs"), (live + fixed) * 13 / 10);
  EXPECT_EQ("", findings("s.vbs"));
}

TEST_F(VbaseRecordsTest, RewritesAndDeletesWriteNoIndexPageUntilTheFlush) {
  VBASE v;
  // The shared run drives VBASE through these callbacks; they capture v by reference, so v has to
  // be declared before h and stay alive through the run.
  vztest::INDEX_HOLDING h;
  h.make = [] { make("d.vbs", 2048, 1000); };
  h.open = [&](int kB, long held) {
    ASSERT_EQ(1, v.open("d.vbs", kB));
    // A negative value keeps the limit that open has set.
    if (held >= 0) v.set_held_blocks(static_cast<U32>(held));
  };
  h.held = [&] { return v.held_entries(); };
  // Has to agree with the page size given in make: 2048 bytes / 4 bytes per entry = 512.
  h.per_page = 512;
  h.check = [] { return findings("d.vbs"); };
  vztest::run_index_holding(v, h);
}

TEST_F(VbaseRecordsTest, EdgeLengthsNumbersAndDeletion) {
  make("e.vbs", 512, 3000);
  Bytes big(3000);
  // As 7 is odd, any 256 neighbouring bytes all differ, so a shifted copy shows up; big[1] is 7.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);
  VBASE v;
  // Closed.
  EXPECT_EQ(0u, v.append_rec(big.data(), 1));
  EXPECT_EQ(9770, v.error_nr());
  EXPECT_EQ(-1, v.rec_length(1));
  EXPECT_EQ(9770, v.error_nr());

  ASSERT_EQ(1, v.open("e.vbs", 0));
  EXPECT_EQ(1u, v.append_rec(nullptr, 0));  // an empty record is a record
  EXPECT_EQ(2u, v.append_rec(big.data(), 3000));  // longer than a page
  EXPECT_EQ(0u, v.append_rec(big.data(), 3001));
  EXPECT_EQ(9720, v.error_nr());
  EXPECT_EQ(0, v.write_rec(1, big.data(), 3001));
  EXPECT_EQ(9720, v.error_nr());
  // The refused rewrite must leave record 1 as it was: still empty and still live.
  EXPECT_EQ(0, v.rec_length(1));
  EXPECT_EQ(0, v.is_delet(1));

  struct Bad {
    U32 n;
    int error;
  };
  // The bad numbers are zero, one past the last record, and the largest U32. Writing to number 3
  // must not act as an append, which the record count of 2 after the loop confirms.
  for (Bad b : {Bad{0, 9723}, Bad{3, 9723}, Bad{0xFFFFFFFFu, 9723}}) {
    SCOPED_TRACE(b.n);
    Bytes buf(10);
    EXPECT_EQ(-1, v.rec_length(b.n));
    EXPECT_EQ(b.error, v.error_nr());
    EXPECT_EQ(-1, v.read_rec(b.n, buf.data(), 10));
    EXPECT_EQ(b.error, v.error_nr());
    EXPECT_EQ(0, v.write_rec(b.n, buf.data(), 10));
    EXPECT_EQ(b.error, v.error_nr());
    EXPECT_EQ(0, v.delet(b.n));
    EXPECT_EQ(b.error, v.error_nr());
    // Zero is also the answer for a live record, so only error_nr tells a bad number from one that
    // is not deleted.
    EXPECT_EQ(0, v.is_delet(b.n));
    EXPECT_EQ(b.error, v.error_nr());
  }
  EXPECT_EQ(2u, v.records());

  // Deleted: the number stays, reading is refused, a write brings it back.
  ASSERT_EQ(1, v.delet(2));
  EXPECT_EQ(1, v.is_delet(2));
  EXPECT_EQ(2u, v.records());
  EXPECT_EQ(-1, v.rec_length(2));
  EXPECT_EQ(9724, v.error_nr());
  EXPECT_EQ(0, v.delet(2));
  EXPECT_EQ(9724, v.error_nr());
  ASSERT_EQ(1, v.write_rec(2, big.data(), 5));
  EXPECT_EQ(0, v.is_delet(2));
  EXPECT_EQ(5, v.rec_length(2));
  // The cap cuts what is copied, not the length reported.
  Bytes small(3, 0xEE);
  EXPECT_EQ(5, v.read_rec(2, small.data(), 2));
  EXPECT_EQ(big[1], small[1]);
  EXPECT_EQ(0xEE, small[2]);
  ASSERT_EQ(1, v.close());
  EXPECT_EQ("", findings("e.vbs"));
}

TEST_F(VbaseRecordsTest, RewritesIntoEverySizeClass) {
  // 100-byte records on 1024-byte pages: 104 chains of one size each, so
  // rewriting through every length uses every list, splits and joins.
  for (S16 relocate : {1, 0}) {
    SCOPED_TRACE(relocate);
    make("c.vbs", 1024, 100, relocate);
    VBASE v;
    ASSERT_EQ(1, v.open("c.vbs", 0));
    ASSERT_EQ(104, v.chain_count());
    ASSERT_EQ(0, v.chain_shift());
    Bytes data(100);
    for (U32 n = 1; n <= 20; ++n) ASSERT_EQ(n, v.append_rec(data.data(), static_cast<U16>(n * 5)));
    // Record numbers start at 1, so slot 0 stays unused.
    std::vector<U16> length(21);
    for (U32 n = 1; n <= 20; ++n) length[n] = static_cast<U16>(n * 5);
    for (int round = 0; round < 3; ++round) {
      for (U16 len = 0; len <= 100; ++len) {
        // 7 and 20 share no factor, so any 20 successive lengths reach all 20 records: length 0
        // goes to record 1, length 1 to record 8. Adding round moves each length to another record
        // in the next round.
        U32 n = 1 + (len * 7u + round) % 20;
        // The first byte equals the length, so the final check can rebuild the expected contents
        // from length[n] alone.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(len + i);
        ASSERT_EQ(1, v.write_rec(n, data.data(), len)) << len;
        length[n] = len;
        if (len % 9 == 0) {
          U32 gone = 1 + (len * 3u) % 20;
          // A second delete would be refused with 9724. A deleted record comes back when a later
          // length is written to it; length 9, for example, picks record 1 + 27 % 20 = 8.
          if (!v.is_delet(gone)) {
            ASSERT_EQ(1, v.delet(gone));
          }
        }
      }
    }
    Bytes got(100);
    for (U32 n = 1; n <= 20; ++n) {
      if (v.is_delet(n)) continue;
      ASSERT_EQ(length[n], v.read_rec(n, got.data(), 100)) << n;
      for (U16 i = 0; i < length[n]; ++i) ASSERT_EQ(static_cast<unsigned char>(length[n] + i), got[i]);
    }
    ASSERT_EQ(1, v.close());
    EXPECT_EQ("", findings("c.vbs"));
  }
}

TEST_F(VbaseRecordsTest, RelocateWhenShrunkGivesTheRoomBackOnlyWhenSet) {
  // A record rewritten shorter, then a record appended: with relocate on,
  // the room the short record no longer needs is free for it; with
  // relocate off the short record keeps its whole block.
  for (S16 relocate : {1, 0}) {
    SCOPED_TRACE(relocate);
    make("m.vbs", 2048, 4092, relocate);
    Bytes data(2000, 0x11);
    VBASE v;
    ASSERT_EQ(1, v.open("m.vbs", 0));
    ASSERT_EQ(1u, v.append_rec(data.data(), 2000));
    // Page one has at most 48 bytes left beside the 2000, so this record cannot share it, and its
    // own page keeps at most 148.
    ASSERT_EQ(2u, v.append_rec(data.data(), 1900));  // fills the next page
    ASSERT_EQ(1, v.write_rec(1, data.data(), 10));
    ASSERT_EQ(10, v.rec_length(1));
    ASSERT_EQ(1, v.close());
    EXPECT_EQ("", findings("m.vbs"));
    ASSERT_EQ(1, v.open("m.vbs", 0));
    // Record 3 fits the freed room only when record 1 gave it back.
    U32 pages = v.page_count();
    ASSERT_EQ(3u, v.append_rec(data.data(), 1500));
    EXPECT_EQ(relocate ? pages : pages + 1, v.page_count());
    ASSERT_EQ(1, v.close());
    EXPECT_EQ("", findings("m.vbs"));
  }
}

TEST_F(VbaseRecordsTest, ReadOnlyOpenRefusesEveryChangeAndWritesNothing) {
  make("o.vbs", 2048, 4092);
  {
    VBASE v;
    ASSERT_EQ(1, v.open("o.vbs", 20));
    v.append_rec("abc", 3);
    v.append_rec("de", 2);
    v.delet(2);
    ASSERT_EQ(1, v.close());
  }
  Bytes before = vztest::read_file("o.vbs");
  VBASE v;
  ASSERT_EQ(1, v.read_only(TRUE));
  ASSERT_EQ(1, v.open("o.vbs", 20));
  EXPECT_EQ(0u, v.append_rec("x", 1));
  EXPECT_EQ(9722, v.error_nr());
  EXPECT_EQ(0, v.write_rec(1, "x", 1));
  EXPECT_EQ(9722, v.error_nr());
  // Record 2 is deleted, so this write would bring it back; the read-only refusal applies to that
  // as well.
  EXPECT_EQ(0, v.write_rec(2, "x", 1));
  EXPECT_EQ(9722, v.error_nr());
  EXPECT_EQ(0, v.delet(1));
  EXPECT_EQ(9722, v.error_nr());
  // Three bytes are copied into four zeroed ones, so the last stays zero and ends the string.
  char buf[4] = {};
  EXPECT_EQ(3, v.read_rec(1, buf, 4));
  EXPECT_STREQ("abc", buf);
  EXPECT_EQ(1, v.is_delet(2));
  ASSERT_EQ(1, v.close());
  EXPECT_EQ(before, vztest::read_file("o.vbs"));
  EXPECT_FALSE(file_exist("o.!!s"));
}

TEST_F(VbaseRecordsTest, DamagedIndexEntriesAreRefusedAndFound) {
  // 512-byte pages: page 1 chains, heap from page 2; record 1 at heap
  // position 0 (handle 8), record 2 behind it; the index page follows.
  struct Case {
    const char* what;
    U32 entry;        // what record 2's index entry is made to say
    bool detectable;  // by the operations; the check finds every case
  };
  const Case cases[] = {
      {"into the middle of record 1", 8 + 16, true},
      {"at record 1 (shared space)", 8, false},
      {"empty (its block belongs to no record)", 0, false},
      {"beyond the heap", 0x00FFFFF8u, true},
      {"not a block position", 13, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make("d.vbs", 512, 3000);
    U32 index_page;
    {
      VBASE v;
      ASSERT_EQ(1, v.open("d.vbs", 0));
      Bytes data(300, 0x42);
      v.append_rec(data.data(), 300);
      v.append_rec(data.data(), 200);
      v.append_rec(data.data(), 100);
      ASSERT_EQ(1, v.close());
    }
    // The index page map in the tail: (ordinal, page) pairs.
    Bytes t = vztest::read_file("d.vbs");
    index_page = 0;
    // The tail starts behind the 2048-byte header and the pages, whose count is read at offset 64.
    // Each pair takes 8 bytes; ordinal 1 is the first index page, which holds the entries of
    // records 1 to 128.
    for (size_t at = 2048 + load_u32(&t[64]) * 512; at + 8 <= t.size(); at += 8)
      if (load_u32(&t[at]) == 1) index_page = load_u32(&t[at + 4]);
    ASSERT_NE(0u, index_page);
    // Makes sure the file has no findings before the damage, so those found afterwards come from
    // the changed entry.
    ASSERT_EQ("", findings("d.vbs"));
    Bytes b = vztest::read_file("d.vbs");
    // Page p starts at 2048 + (p - 1) * 512, as pages count from 1. The extra 4 bytes step over
    // record 1's entry to reach that of record 2.
    store_u32(&b[2048 + (index_page - 1) * 512 + 4], c.entry);
    vztest::write_file("d.vbs", b);
    EXPECT_NE("", findings("d.vbs"));

    // With entry 8 or 0 the operations have nothing to refuse with 9725: 8 is a valid block and 0
    // an empty entry. Just the whole-file check covers these two.
    if (!c.detectable) continue;
    VBASE v;
    ASSERT_EQ(1, v.open("d.vbs", 0));
    ::testing::internal::CaptureStdout();
    Bytes buf(400);
    EXPECT_EQ(-1, v.read_rec(2, buf.data(), 400));
    EXPECT_EQ(9725, v.error_nr());
    EXPECT_EQ(0, v.write_rec(2, buf.data(), 400));
    EXPECT_EQ(9725, v.error_nr());
    EXPECT_EQ(0, v.delet(2));
    EXPECT_EQ(9725, v.error_nr());
    ::testing::internal::GetCapturedStdout();
    // The other records are untouched.
    EXPECT_EQ(300, v.read_rec(1, buf.data(), 400));
    EXPECT_EQ(Bytes(300, 0x42), Bytes(buf.begin(), buf.begin() + 300));
    EXPECT_EQ(100, v.rec_length(3));
    v.close();
  }
}

}  // namespace
