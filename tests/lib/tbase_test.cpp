/*
 * Tests a file of fixed-length records, numbered from 1 and kept in pages behind a 2048-byte
 * header. A record's slot is its own bytes plus a flag byte that is nonzero when it is deleted.
 * define creates the file and open must follow before records can be appended, read or changed
 * through the page buffer; flush or close puts the changes into the file. Many tests then read the
 * raw bytes and compare header fields and slot offsets with the object's answers. Others cover
 * locking between processes, read-only use, packing and headers that open must refuse.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filebytes.h"
#include "shown.h"
#include "committed.h"
#include "testutil.h"
#include "vzendian.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzos_faults.h"
#include "vzsystab.h"
#include "vztbase.h"

namespace {

using vztest::Bytes;
using vztest::g_shown;
using vztest::put_u16;
using vztest::put_u32;
using vztest::shown;
using vztest::to_stderr;
using vztest::u16_at;
using vztest::u32_at;

// A record of `len` bytes that says which record it was written as.
std::string record_for(int n, size_t len) {
  std::string r(len, '\0');
  // The number stands at the start, ended by a NUL; 12 bytes have room for up to seven digits.
  std::snprintf(&r[0], len, "rec %d", n);
  // The letters depend on both the record number and the offset, so a record from a neighbouring
  // slot or one shifted by a byte does not compare equal. Record 1 has 'n' at byte 12, as 1 + 12 =
  // 13 letters after 'a'.
  for (size_t i = 12; i < len; ++i) r[i] = static_cast<char>('a' + (n + i) % 26);
  return r;
}

class Tbase : public vztest::CollectingTest {
 protected:
  // A closed file of n records of length len, record i being record_for(i).
  void make_file(const char* name, U32 len, int n) {
    TBASE t;
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(t.define(name, len));
    ASSERT_TRUE(t.open(name, 32));
    for (int i = 1; i <= n; ++i) ASSERT_EQ(t.append_rec(record_for(i, len).data()), i);
    t.close();
  }

  vztest::ScratchDir dir;
};

TEST_F(Tbase, DefineChoosesThePageSizeOfTheWorkedExamples) {
  // A slot is the length plus one flag byte. For length 10 that is 11, and 2048 / 11 = 186 slots.
  // For 700 a 2048-byte page would hold two slots of 701 and waste 646 bytes, close to a third;
  // 4096 holds five and wastes 591, about 14 percent. A length of 10000 gets a page of exactly one
  // slot.
  struct Case {
    U32 length;
    U16 page_size;
    U16 per_page;
  } cases[] = {
      {10, 2048, 186},   {100, 2048, 20},   {700, 4096, 5},       {1500, 2048, 1},
      {5000, 16384, 3},  {10000, 10001, 1}, {32764, 32768, 1},
      {0, 2048, 2048},   // the flag byte alone
      {2047, 2048, 1},   // a slot of exactly one page
      {2048, 8192, 3},   // one byte more: 4096 wastes 49 percent, 8192 24
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    TBASE t;
    ASSERT_EQ(t.define("w.dat", c.length), 1);
    EXPECT_FALSE(vzos::exists("w.!!t"));
    Bytes b = vztest::read_file("w.dat");
    ASSERT_EQ(b.size(), 2048u);
    EXPECT_EQ(u32_at(b, base_fmt::kClassId), 0xBB755E7Fu);
    EXPECT_EQ(u16_at(b, base_fmt::kTypeCode), 7);
    EXPECT_EQ(u16_at(b, base_fmt::kPageSize), c.page_size);
    EXPECT_EQ(u16_at(b, base_fmt::kRecordsPerPage), c.per_page);
    EXPECT_EQ(u16_at(b, base_fmt::kRecordLength), c.length);
    EXPECT_EQ(u16_at(b, base_fmt::kFlagBytes), 1);
    EXPECT_EQ(u32_at(b, base_fmt::kRecords), 0u);
    EXPECT_EQ(u32_at(b, base_fmt::kPageCount), 0u);
    // auto_page_size takes the slot size, not the record length, hence the + 1.
    EXPECT_EQ(TBASE::auto_page_size(c.length + 1, 0), c.page_size);
  }
}

TEST_F(Tbase, DefineRaisesAGivenPageSizeUntilOneRecordFits) {
  TBASE t;
  // 512 bytes take five slots of 101. The size of 50 below holds none, so define raises it to
  // exactly one slot, 101.
  t.set_page_size(512);
  ASSERT_TRUE(t.define("g.dat", 100));
  Bytes b = vztest::read_file("g.dat");
  EXPECT_EQ(u16_at(b, base_fmt::kPageSize), 512);
  EXPECT_EQ(u16_at(b, base_fmt::kRecordsPerPage), 5);
  t.set_page_size(50);
  ASSERT_TRUE(t.define("h.dat", 100));
  b = vztest::read_file("h.dat");
  EXPECT_EQ(u16_at(b, base_fmt::kPageSize), 101);
  EXPECT_EQ(u16_at(b, base_fmt::kRecordsPerPage), 1);
}

TEST_F(Tbase, ALongestRecordIsAcceptedAndOneByteMoreEndsTheProgram) {
  TBASE t;
  EXPECT_EQ(t.define("big.dat", 32764), 1);
  // The child process needs the to_stderr hook because the pattern is matched against its stderr.
  EXPECT_EXIT(
      {
        vzmess_set_hook(to_stderr);
        TBASE u;
        u.define("big2.dat", 32765);
      },
      ::testing::ExitedWithCode(12), "9310");
}

TEST_F(Tbase, AppendAddsAPageWhenTheLastOneIsFull) {
  TBASE t;
  ASSERT_TRUE(t.define("a.dat", 10));
  ASSERT_TRUE(t.open("a.dat", 32));
  EXPECT_EQ(t.page_count(), 0u);
  EXPECT_EQ(t.append_rec(), 1);
  EXPECT_EQ(t.page_count(), 1u);
  // A page holds 2048 / 11 = 186 records, so this loop fills page 1 without adding another.
  for (int i = 2; i <= 186; ++i) ASSERT_EQ(t.append_rec(), i);
  EXPECT_EQ(t.page_count(), 1u);
  EXPECT_EQ(t.append_rec("0123456789"), 187);
  EXPECT_EQ(t.page_count(), 2u);
  EXPECT_EQ(t.numrec(), 187);
  t.close();
  Bytes b = vztest::read_file("a.dat");
  // Pages are written whole: page 2 takes 2048 bytes from offset 4096 on, though it holds one
  // record.
  ASSERT_EQ(b.size(), 2048u + 2 * 2048);
  EXPECT_EQ(u32_at(b, base_fmt::kRecords), 187u);
  EXPECT_EQ(u32_at(b, base_fmt::kPageCount), 2u);
  // Record 187 is slot 0 of page 2, its flag byte right behind it.
  EXPECT_EQ(std::memcmp(&b[4096], "0123456789", 10), 0);
  EXPECT_EQ(b[4096 + 10], 0);
  // Record 186 is the last slot of page 1: blank and present.
  for (size_t i = 2048 + 185 * 11; i < 2048 + 186 * 11; ++i) EXPECT_EQ(b[i], 0);
}

TEST_F(Tbase, RecordsComeBackAfterReopeningAndTheFileHasItsExactLength) {
  make_file("r.dat", 100, 1000);
  Bytes b = vztest::read_file("r.dat");
  ASSERT_EQ(b.size(), 2048u + 50 * 2048);  // 20 records per page
  EXPECT_EQ(u32_at(b, base_fmt::kRecords), 1000u);
  // Record 21 starts page 2.
  EXPECT_EQ(std::memcmp(&b[4096], record_for(21, 100).data(), 100), 0);
  TBASE t;
  t.read_only(TRUE);
  ASSERT_TRUE(t.open("r.dat", 0));  // two slots only
  EXPECT_EQ(t.numrec(), 1000);
  EXPECT_EQ(t.lengthrec(), 100);
  EXPECT_EQ(t.records_per_page(), 20);
  // Going back in steps of 7 through pages of 20 records, with two slots, keeps replacing the
  // buffered pages, so the records have to come from the file.
  for (int i = 1000; i >= 1; i -= 7) {
    char* p = t.locate_rec(i);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(std::string(p, 100), record_for(i, 100)) << i;
    EXPECT_EQ(t.is_delet(i), 0);
  }
  t.close();
}

TEST_F(Tbase, RecordsReadInNumberOrderComeInRunsOfPages) {
  make_file("runs.db", 300, 1200);
  TBASE t;
  t.read_only(1);
  ASSERT_TRUE(t.open("runs.db", 512));  // runs of up to 15 pages
  vzos::faults().reads_left = 100000;  // one permit per transfer
  for (int i = 1; i <= 1200; ++i) {
    const char* p = t.locate_rec(i);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(std::string(p, 300), record_for(i, 300)) << "record " << i;
  }
  long transfers = 100000 - vzos::faults().reads_left;
  vzos::reset_faults();
  // Six slots of 301 bytes fit a 2048-byte page, so 1200 records fill 200 pages. Fewer than 100
  // transfers means more than two pages per transfer on average.
  EXPECT_LT(transfers, static_cast<long>(t.page_count()) / 2);
  for (int i : {1100, 7, 650}) EXPECT_EQ(std::string(t.locate_rec(i), 300), record_for(i, 300));
}

TEST_F(Tbase, WriteRecAndTheDeletedFlag) {
  make_file("d.dat", 16, 30);
  TBASE t;
  ASSERT_TRUE(t.open("d.dat", 32));
  EXPECT_TRUE(t.write_rec(3, "sixteen bytes ok"));
  EXPECT_EQ(std::string(t.locate_rec(3), 16), "sixteen bytes ok");
  EXPECT_TRUE(t.delet(5));
  EXPECT_NE(t.is_delet(5), 0);
  EXPECT_EQ(t.is_delet(4), 0);
  EXPECT_TRUE(t.delet(6));
  EXPECT_TRUE(t.undelet(6));
  EXPECT_EQ(t.is_delet(6), 0);
  t.close();
  Bytes b = vztest::read_file("d.dat");
  // Slots are 17 bytes: record 3 starts at 2048 + 34 = 2082, and the flag of record 5 is byte 16
  // of its slot, at 2048 + 68 + 16 = 2132.
  EXPECT_EQ(std::memcmp(&b[2048 + 2 * 17], "sixteen bytes ok", 16), 0);
  EXPECT_NE(b[2048 + 4 * 17 + 16], 0);  // flag of record 5
  EXPECT_EQ(b[2048 + 5 * 17 + 16], 0);  // flag of record 6
  // Every nonzero flag byte means deleted.
  b[2048 + 6 * 17 + 16] = 1;
  b[2048 + 7 * 17 + 16] = 0xFF;
  // The object is closed here; an open one could still answer from its buffer.
  vztest::write_file("d.dat", b);
  ASSERT_TRUE(t.open("d.dat", 32));
  EXPECT_NE(t.is_delet(7), 0);
  EXPECT_NE(t.is_delet(8), 0);
  t.close();
}

TEST_F(Tbase, SettingAFlagToItsValueDoesNotMarkThePage) {
  make_file("m.dat", 16, 10);
  Bytes before = vztest::read_file("m.dat");
  TBASE t;
  ASSERT_TRUE(t.open("m.dat", 32));
  // Record 2 is not deleted, so its flag keeps its value, the page stays unmarked and close has
  // nothing to write.
  EXPECT_TRUE(t.undelet(2));
  EXPECT_FALSE(t.page_changed(1));
  EXPECT_FALSE(t.buffer_modified());
  t.close();
  EXPECT_EQ(vztest::read_file("m.dat"), before);  // update stamp too

  ASSERT_TRUE(t.open("m.dat", 32));
  EXPECT_TRUE(t.delet(2));
  EXPECT_TRUE(t.page_changed(1));
  t.flush();
  // flush clears the mark, so the next delet shows whether setting a flag that is already set
  // marks the page again.
  EXPECT_FALSE(t.page_changed(1));
  EXPECT_TRUE(t.delet(2));
  EXPECT_FALSE(t.page_changed(1));
  t.close();
}

TEST_F(Tbase, AnEmptyFileKeepsOnePageUnlessOneRecordFillsAPage) {
  struct Case {
    U32 length;
    size_t file_size;
    // With several records to a page, an empty file is closed with one page; with 1500-byte
    // records, one to a page, the header alone remains.
    U32 pages;
  } cases[] = {{100, 2048 + 2048, 1}, {1500, 2048, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    TBASE t;
    ASSERT_TRUE(t.define("e.dat", c.length));
    ASSERT_TRUE(t.open("e.dat", 32));
    EXPECT_EQ(t.close(), 1);
    EXPECT_EQ(t.close(), 0);
    Bytes b = vztest::read_file("e.dat");
    EXPECT_EQ(b.size(), c.file_size);
    EXPECT_EQ(u32_at(b, base_fmt::kPageCount), c.pages);
    ASSERT_TRUE(t.open("e.dat", 32));
    EXPECT_EQ(t.numrec(), 0);
    t.close();
  }
}

TEST_F(Tbase, RecordNumbersOutsideTheFileAreRefused) {
  make_file("o.dat", 8, 5);
  TBASE t;
  EXPECT_EQ(t.locate_rec(1), nullptr);  // closed
  EXPECT_EQ(t.error_nr(), 9360);
  EXPECT_EQ(t.append_rec(), 0);
  EXPECT_EQ(t.error_nr(), 9390);
  ASSERT_TRUE(t.open("o.dat", 32));
  for (S32 n : {0, -1, 6, 0x7FFFFFFF}) {
    SCOPED_TRACE(n);
    // Cleared in each round, so that a message found below was caused by this number.
    g_shown.clear();
    EXPECT_EQ(t.locate_rec(n), nullptr);
    EXPECT_EQ(t.error_nr(), 9360);
    EXPECT_TRUE(shown(9360));
    EXPECT_FALSE(t.write_rec(n, "12345678"));
    EXPECT_FALSE(t.mark_rec(n));
    // is_delet answers 0 for a refused number as well as for a present record, so 0 alone does not
    // prove that the record exists.
    EXPECT_EQ(t.is_delet(n), 0);
    EXPECT_FALSE(t.delet(n));
    EXPECT_FALSE(t.undelet(n));
    EXPECT_EQ(t.error_nr(), 9360);
  }
  EXPECT_NE(t.locate_rec(5), nullptr);
  // A call that succeeds sets the error number back to 0.
  EXPECT_EQ(t.error_nr(), 0);
  t.close();
}

TEST_F(Tbase, ReadOnlyRefusesChangesAndWritesNothing) {
  make_file("ro.dat", 20, 50);
  Bytes before = vztest::read_file("ro.dat");
  long long mtime = vztest::mtime_ns("ro.dat");
  TBASE t;
  t.read_only(TRUE);
  ASSERT_TRUE(t.open("ro.dat", 32));
  EXPECT_FALSE(vzos::exists("ro.!!t"));
  EXPECT_FALSE(t.write_rec(1, "xxxxxxxxxxxxxxxxxxxx"));
  EXPECT_EQ(t.error_nr(), 9370);
  EXPECT_FALSE(t.delet(2));
  EXPECT_EQ(t.error_nr(), 9370);
  t.locate_rec(3)[0] = 'x';  // in memory only
  // mark_rec is what makes a change through the pointer count. It is refused here, so the x stays
  // in the buffer and close does not write it.
  EXPECT_FALSE(t.mark_rec(3));
  EXPECT_EQ(t.error_nr(), 9370);
  EXPECT_EQ(t.pack(), 0);
  EXPECT_EQ(t.error_nr(), 9370);
  EXPECT_EQ(std::string(t.locate_rec(1), 20), record_for(1, 20));
  t.close();
  EXPECT_EQ(vztest::read_file("ro.dat"), before);
  EXPECT_EQ(vztest::mtime_ns("ro.dat"), mtime);
  // Appending to a read-only file ends the program, while the other changes return failure with
  // 9370.
  EXPECT_EXIT(
      {
        vzmess_set_hook(to_stderr);
        TBASE u;
        u.read_only(TRUE);
        u.open("ro.dat", 32);
        u.append_rec();
      },
      ::testing::ExitedWithCode(12), "8050");
}

TEST_F(Tbase, ReadOnlyOpenWhileAnotherProcessWritesLeavesTheFileAlone) {
  make_file("l.dat", 40, 100);
  Bytes before = vztest::read_file("l.dat");
  long long mtime = vztest::mtime_ns("l.dat");
  // Two pipes set the order without sleeping: the child reports that it has opened the file, then
  // waits until the parent has finished its checks.
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    vzmess_set_hook(nullptr);
    TBASE writer;
    char c = writer.open("l.dat", 32) ? 'y' : 'n';
    // _exit leaves without running destructors or exit handlers, so the child does not tear down
    // its copy of the parent's test.
    if (write(to_parent[1], &c, 1) != 1) _exit(2);
    if (read(to_child[0], &c, 1) != 1) _exit(2);
    writer.close();  // nothing changed: the bytes stay
    _exit(0);
  }
  char c = 0;
  // Blocks until the writer has answered, so the checks below meet a file that is already locked.
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  ASSERT_TRUE(vzos::exists("l.!!t"));

  TBASE second;
  EXPECT_EQ(second.open("l.dat", 32), 0);
  EXPECT_EQ(second.error_nr(), 7070);
  TBASE reader;
  reader.read_only(TRUE);
  ASSERT_EQ(reader.open("l.dat", 32), 1);
  EXPECT_EQ(reader.numrec(), 100);
  EXPECT_EQ(std::string(reader.locate_rec(77), 40), record_for(77, 40));
  reader.close();
  // The reader's close must not take away the writer's lock.
  EXPECT_TRUE(vzos::exists("l.!!t"));
  EXPECT_EQ(vztest::read_file("l.dat"), before);
  EXPECT_EQ(vztest::mtime_ns("l.dat"), mtime);

  // Must come before waitpid: the child waits for this byte, and the parent would wait for the
  // child forever.
  ASSERT_EQ(write(to_child[1], &c, 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(vzos::exists("l.!!t"));
}

TEST_F(Tbase, PackKeepsTheOrderAndShrinksTheFile) {
  make_file("p.dat", 100, 1000);  // 20 per page, 50 pages
  TBASE t;
  ASSERT_TRUE(t.open("p.dat", 0));  // two slots: pages come and go
  std::vector<int> kept;
  for (int i = 1; i <= 1000; ++i) {
    // Drops every third record, all of pages 6 and 7 (101 to 140) and the tail from 951. That
    // leaves 607 of 1000, so pack returns 393.
    bool drop = i % 3 == 0 || i > 950 || (i >= 101 && i <= 140);
    if (drop) ASSERT_TRUE(t.delet(i));
    else kept.push_back(i);
  }
  EXPECT_EQ(t.pack(), 1000 - static_cast<S32>(kept.size()));
  ASSERT_EQ(t.numrec(), static_cast<S32>(kept.size()));
  // The kept records close up in their old order: 1, 2, 4, 5 become 1, 2, 3, 4.
  for (size_t k = 0; k < kept.size(); ++k) {
    S32 n = static_cast<S32>(k + 1);
    ASSERT_EQ(std::string(t.locate_rec(n), 100), record_for(kept[k], 100)) << n;
    ASSERT_EQ(t.is_delet(n), 0);
  }
  // Rounds up: 606 / 20 + 1 = 31 pages for 607 records.
  U32 pages = (static_cast<U32>(kept.size()) - 1) / 20 + 1;
  EXPECT_EQ(t.page_count(), pages);
  // A flush commits the shorter file; the close after it changes nothing.
  ASSERT_EQ(t.flush(), 1);
  Bytes b = vztest::read_committed("p.dat");
  ASSERT_EQ(b.size(), 2048u + pages * 2048);
  t.close();
  EXPECT_EQ(vztest::read_file("p.dat"), b);
  EXPECT_EQ(u32_at(b, base_fmt::kRecords), kept.size());
  // The slots behind the last record are cleared.
  size_t end = 2048 + kept.size() / 20 * 2048 + kept.size() % 20 * 101;
  // 607 records are 30 full pages and 7 slots of 101 bytes, so the cleared part starts at 2048 +
  // 61440 + 707 = 64195.
  for (size_t i = end; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << "offset " << i;
  // A blank record appended after the pack is zero.
  ASSERT_TRUE(t.open("p.dat", 32));
  // The new record 608 takes a slot that held another record before the pack, and none of the old
  // bytes may show up in it.
  S32 n = t.append_rec();
  EXPECT_EQ(std::string(t.locate_rec(n), 100), std::string(100, '\0'));
  t.close();
}

TEST_F(Tbase, PackEdgeCases) {
  // Nothing deleted: nothing changes.
  make_file("n.dat", 30, 70);
  Bytes before = vztest::read_file("n.dat");
  TBASE t;
  ASSERT_TRUE(t.open("n.dat", 32));
  EXPECT_EQ(t.pack(), 0);
  EXPECT_FALSE(t.buffer_modified());
  t.close();
  EXPECT_EQ(vztest::read_file("n.dat"), before);

  // Everything deleted, several per page: one zero page stays.
  ASSERT_TRUE(t.open("n.dat", 32));
  for (int i = 1; i <= 70; ++i) t.delet(i);
  EXPECT_EQ(t.pack(), 70);
  EXPECT_EQ(t.numrec(), 0);
  t.close();
  Bytes b = vztest::read_file("n.dat");
  // 70 records in slots of 31 bytes, 66 to a page, took two pages; the header and one page are
  // left.
  ASSERT_EQ(b.size(), 2048u + 2048);
  for (size_t i = 2048; i < b.size(); ++i) ASSERT_EQ(b[i], 0);

  // One record per page: pages go with their records.
  make_file("one.dat", 1500, 6);
  ASSERT_TRUE(t.open("one.dat", 0));
  t.delet(1);
  t.delet(4);
  t.delet(6);
  EXPECT_EQ(t.pack(), 3);
  // Records 2, 3 and 5 remain and become 1, 2 and 3.
  EXPECT_EQ(std::string(t.locate_rec(1), 1500), record_for(2, 1500));
  EXPECT_EQ(std::string(t.locate_rec(3), 1500), record_for(5, 1500));
  t.close();
  EXPECT_EQ(vztest::read_file("one.dat").size(), 2048u + 3 * 2048);
  ASSERT_TRUE(t.open("one.dat", 0));
  for (int i = 1; i <= 3; ++i) t.delet(i);
  t.pack();
  t.close();
  // No page is kept when a page holds a single record, so the file shrinks to its header.
  EXPECT_EQ(vztest::read_file("one.dat").size(), 2048u);
}

// Appends, writes, deletions and packs against a model, with a buffer of
// two slots and reopening along the way.
TEST_F(Tbase, RandomOperationsMatchAModel) {
  const U32 len = 37;  // 53 records per 2048-byte page
  TBASE t;
  ASSERT_TRUE(t.define("x.dat", len));
  ASSERT_TRUE(t.open("x.dat", 0));
  // data and deleted run in parallel, with record n at index n - 1 in both.
  std::vector<std::string> data;
  std::vector<bool> deleted;
  std::mt19937 rng(12345);
  int serial = 0;
  for (int step = 0; step < 4000; ++step) {
    // Shares in percent: 45 append, 7 write_rec, 8 change through the pointer, 20 delete, 5
    // undelete, 12 read, 1 pack, 2 reopen. While the model is empty, each step appends.
    int op = static_cast<int>(rng() % 100);
    S32 n = data.empty() ? 0 : static_cast<S32>(rng() % data.size()) + 1;
    if (op < 45 || data.empty()) {
      // serial keeps counting through packs and reopenings, so each record written has its own
      // text and a mix-up shows.
      std::string r = record_for(++serial, len);
      ASSERT_EQ(t.append_rec(r.data()), static_cast<S32>(data.size()) + 1);
      data.push_back(r);
      deleted.push_back(false);
    } else if (op < 60) {
      // Half of the changes go through the record pointer and a mark;
      // with two slots a page leaves at once, so a missing mark shows.
      std::string r = record_for(++serial, len);
      if (op < 52) {
        ASSERT_TRUE(t.write_rec(n, r.data()));
      } else {
        // The mark follows directly, while the page is still in the buffer; a call for another
        // record in between could replace it.
        std::memcpy(t.locate_rec(n), r.data(), len);
        ASSERT_TRUE(t.mark_rec(n));
      }
      data[n - 1] = r;
    } else if (op < 80) {
      ASSERT_TRUE(t.delet(n));
      deleted[n - 1] = true;
    } else if (op < 85) {
      ASSERT_TRUE(t.undelet(n));
      deleted[n - 1] = false;
    } else if (op < 97) {
      ASSERT_EQ(std::string(t.locate_rec(n), len), data[n - 1]);
      ASSERT_EQ(t.is_delet(n) != 0, deleted[n - 1]);
    } else if (op < 98) {
      S32 removed = t.pack();
      std::vector<std::string> d;
      for (size_t i = 0; i < data.size(); ++i)
        if (!deleted[i]) d.push_back(data[i]);
      ASSERT_EQ(removed, static_cast<S32>(data.size() - d.size()));
      data = d;
      deleted.assign(data.size(), false);
    } else {
      t.close();
      ASSERT_TRUE(t.open("x.dat", step % 2 ? 0 : 64));
    }
    ASSERT_EQ(t.numrec(), static_cast<S32>(data.size()));
  }
  t.close();
  Bytes b = vztest::read_file("x.dat");
  // With no records left one page stays, since a page holds more than one record.
  U32 pages = data.empty() ? 1 : (static_cast<U32>(data.size()) - 1) / 53 + 1;
  EXPECT_EQ(b.size(), 2048u + pages * 2048);
  ASSERT_TRUE(t.open("x.dat", 32));
  for (size_t i = 0; i < data.size(); ++i) {
    ASSERT_EQ(std::string(t.locate_rec(static_cast<S32>(i + 1)), len), data[i]);
    ASSERT_EQ(t.is_delet(static_cast<S32>(i + 1)) != 0, deleted[i]);
  }
  t.close();
}

TEST_F(Tbase, FlushPutsTheRecordCountInTheHeader) {
  TBASE t;
  ASSERT_TRUE(t.define("fl.dat", 50));
  ASSERT_TRUE(t.open("fl.dat", 32));
  for (int i = 1; i <= 45; ++i) t.append_rec(record_for(i, 50).data());
  ASSERT_EQ(t.flush(), 1);
  // The file is still open here, so these values come from flush and not from close. At 51 bytes a
  // slot and 40 records a page, record 41 starts page 2 at offset 4096.
  Bytes b = vztest::read_committed("fl.dat");
  EXPECT_EQ(u32_at(b, base_fmt::kRecords), 45u);
  EXPECT_EQ(u32_at(b, base_fmt::kPageCount), 2u);  // 40 per page
  EXPECT_EQ(std::memcmp(&b[4096], record_for(41, 50).data(), 50), 0);
  t.close();
}

TEST_F(Tbase, ReopeningReloadsTheRecordFieldsOfTheOtherFile) {
  make_file("one.dat", 10, 200);
  make_file("two.dat", 700, 3);
  TBASE t;
  ASSERT_TRUE(t.open("one.dat", 32));
  EXPECT_EQ(t.numrec(), 200);
  t.close();
  // close sets the record fields to 0, so the first file's values cannot be mistaken for those of
  // the second.
  EXPECT_EQ(t.numrec(), 0);
  EXPECT_EQ(t.lengthrec(), 0);
  ASSERT_TRUE(t.open("two.dat", 32));
  EXPECT_EQ(t.numrec(), 3);
  EXPECT_EQ(t.lengthrec(), 700);
  EXPECT_EQ(t.records_per_page(), 5);
  EXPECT_EQ(t.page_size(), 4096);
  EXPECT_EQ(t.flag_bytes(), 1);
  EXPECT_EQ(std::string(t.locate_rec(3), 700), record_for(3, 700));
  t.close();
}

TEST_F(Tbase, OpenOrDefineOnAnOpenObjectEndsTheProgram) {
  make_file("s.dat", 10, 1);
  EXPECT_EXIT(
      {
        vzmess_set_hook(to_stderr);
        TBASE t;
        t.open("s.dat", 32);
        t.open("s.dat", 32);
      },
      ::testing::ExitedWithCode(12), "9340");
  // The child before this one ended with the file open and left its lock file on disk. That has to
  // go first, so that open succeeds and define meets an open object.
  EXPECT_EXIT(
      {
        vzmess_set_hook(to_stderr);
        TBASE t;
        TBASE::remove_lock_file("s.dat");  // left by the first program
        t.open("s.dat", 32);
        t.define("s2.dat", 10);
      },
      ::testing::ExitedWithCode(12), "9341");
}

TEST_F(Tbase, AFileOfAnotherClassIsRefusedWith9350) {
  PAGE p;
  ASSERT_TRUE(p.define("pg.dat", 2048));
  TBASE t;
  EXPECT_EQ(t.open("pg.dat", 32), 0);
  EXPECT_EQ(t.error_nr(), 9350);
  EXPECT_TRUE(shown(9350));
  EXPECT_FALSE(vzos::exists("pg.!!t"));
}

// Record fields that no define writes: refused before any record is
// reached, for writing and for reading alike, and nothing changes.
TEST_F(Tbase, DamagedRecordHeadersAreRefusedWithoutWritingAnything) {
  // Each case changes one header field, width bytes wide, in an otherwise sound file.
  struct Case {
    const char* what;
    size_t offset;
    int width;
    U32 value;
    int error;
  } cases[] = {
      {"records per page 0", base_fmt::kRecordsPerPage, 2, 0, 9320},
      {"flag bytes 0", base_fmt::kFlagBytes, 2, 0, 9320},
      {"more slots than the page holds", base_fmt::kRecordsPerPage, 2, 21, 9320},
      {"record longer than the page", base_fmt::kRecordLength, 2, 4000, 9320},
      {"record length at the top", base_fmt::kRecordLength, 2, 0xFFFF, 9320},
      {"many flag bytes", base_fmt::kFlagBytes, 2, 0xFFFF, 9320},
      {"more records than the pages hold", base_fmt::kRecords, 4, 61, 9330},
      {"negative record count", base_fmt::kRecords, 4, 0x80000000u, 9330},
      {"page size too small for a record", base_fmt::kPageSize, 2, 100, 9320},
  };
  // 20 slots of 101 bytes use 2020 of 2048, and a 21st would need 2121. Three pages hold 60
  // records, so a count of 61 is refused while 55 is not.
  make_file("good.dat", 100, 55);  // 3 pages of 20
  Bytes good = vztest::read_file("good.dat");
  for (const Case& c : cases) {
    for (int ro = 0; ro <= 1; ++ro) {
      SCOPED_TRACE(std::string(c.what) + (ro ? " read-only" : " for writing"));
      // Starts from the intact bytes each time, so that the damage of one case does not carry over
      // to the next.
      Bytes b = good;
      vztest::put_field(b, c.offset, c.width, c.value);
      vztest::write_file("bad.dat", b);
      long long mtime = vztest::mtime_ns("bad.dat");
      g_shown.clear();
      TBASE t;
      t.read_only(ro);
      EXPECT_EQ(t.open("bad.dat", 32), 0);
      EXPECT_EQ(t.error_nr(), c.error);
      EXPECT_TRUE(shown(c.error));
      EXPECT_FALSE(t.is_open());
      EXPECT_EQ(t.numrec(), 0);
      EXPECT_EQ(t.locate_rec(1), nullptr);
      EXPECT_FALSE(vzos::exists("bad.!!t"));
      EXPECT_EQ(vztest::read_file("bad.dat"), b);
      EXPECT_EQ(vztest::mtime_ns("bad.dat"), mtime);
    }
  }
}

TEST_F(Tbase, ASlotLayoutThatWrapsIn32BitsIsRefused) {
  make_file("wrap.dat", 100, 5);
  Bytes b = vztest::read_file("wrap.dat");
  // 65284 slots of 65535 + 254 bytes: 2^32 + 1780 bytes, 1780 if counted
  // in 32 bits, which would fit the 2048-byte page.
  put_u16(b, base_fmt::kRecordsPerPage, 65284);
  put_u16(b, base_fmt::kRecordLength, 65535);
  put_u16(b, base_fmt::kFlagBytes, 254);
  vztest::write_file("wrap.dat", b);
  TBASE t;
  t.read_only(TRUE);
  EXPECT_EQ(t.open("wrap.dat", 32), 0);
  EXPECT_EQ(t.error_nr(), 9320);
  EXPECT_EQ(vztest::read_file("wrap.dat"), b);
}

TEST_F(Tbase, PrintInfoShowsTheHeaderDetailsToTheByte) {
  make_file("i.dat", 100, 45);
  Bytes b = vztest::read_file("i.dat");
  // Dates are packed as year * 512 + month * 32 + day, times as hundredths of a second since
  // midnight: 4530050 is 45300.50 seconds, or 12 hours, 35 minutes and 0.50 seconds. The last
  // moment of a day is 8639999.
  put_u32(b, base_fmt::kCreatedDate, 2001 * 512 + 1 * 32 + 7);
  put_u32(b, base_fmt::kCreatedTime, 4530050);
  put_u32(b, base_fmt::kUpdatedDate, 2026 * 512 + 12 * 32 + 15);
  put_u32(b, base_fmt::kUpdatedTime, 8639999);
  vztest::write_file("i.dat", b);
  TBASE t;
  t.read_only(TRUE);
  ASSERT_TRUE(t.open("i.dat", 32));
  testing::internal::CaptureStdout();
  t.print_info();
  // Pushes out what stdio still buffers before the captured text is fetched.
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  t.close();
  EXPECT_EQ(out,
            "\n   TBASE created at......:  January 07 2001, 12:35:00,50 "
            "\n   TBASE last updated at.:  December 15 2026, 23:59:59,99 "
            "\n   Number of records.....:  45       "
            "\n   Record size...........:  100 bytes  "
            "\n   Number of pages.......:  3       "
            "\n   Page size.............:  2048 bytes  "
            "\n   Records per page......:  20        ");
  EXPECT_EQ(vztest::read_file("i.dat"), b);
}

TEST_F(Tbase, PrintInfoAfterAFailedOpenPrintsWhatTheObjectHolds) {
  TBASE t;
  t.read_only(TRUE);
  EXPECT_EQ(t.open("missing.dat", 32), 0);
  testing::internal::CaptureStdout();
  t.print_info();
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  // With no file loaded the counts and stamps are 0, while the page size is 2048. Month 0 prints
  // as an empty name, which is why three blanks stand before the 00.
  EXPECT_EQ(out,
            "\n   TBASE created at......:   00 0, 00:00:00,00 "
            "\n   TBASE last updated at.:   00 0, 00:00:00,00 "
            "\n   Number of records.....:  0       "
            "\n   Record size...........:  0 bytes  "
            "\n   Number of pages.......:  0       "
            "\n   Page size.............:  2048 bytes  "
            "\n   Records per page......:  0        ");
}

}  // namespace
