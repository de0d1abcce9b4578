#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testutil.h"
#include "vzbuffer.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzos_faults.h"

namespace {

// Pages count from 1, and page n starts at kHeader + (n - 1) * kPage: page 1 at byte 128, page 20
// at byte 1344.
constexpr U16 kPage = 64;
constexpr U16 kHeader = 128;

// A file kept in memory behind an unbuffered stream, recording where pages
// were written and how many reads reached it.
struct MemFile {
  std::vector<unsigned char> bytes;
  std::vector<U32> written;  // page numbers, in write order
  int reads = 0;
  int64_t pos = 0;

  // Returns 0 at or behind the end, which stdio takes as end of file, and a short count when fewer
  // than n bytes are left.
  static ssize_t read(void* c, char* buf, size_t n) {
    MemFile* m = static_cast<MemFile*>(c);
    ++m->reads;
    if (m->pos >= static_cast<int64_t>(m->bytes.size())) return 0;
    size_t k = std::min(n, m->bytes.size() - static_cast<size_t>(m->pos));
    std::memcpy(buf, m->bytes.data() + m->pos, k);
    m->pos += static_cast<int64_t>(k);
    return static_cast<ssize_t>(k);
  }
  static ssize_t write(void* c, const char* buf, size_t n) {
    MemFile* m = static_cast<MemFile*>(c);
    // A write behind the end first grows the file, and resize fills the gap with zeros. Writing
    // page 50 to a file of 20 pages makes it 128 + 50 * 64 = 3328 bytes long.
    if (m->bytes.size() < static_cast<size_t>(m->pos) + n) m->bytes.resize(static_cast<size_t>(m->pos) + n);
    std::memcpy(m->bytes.data() + m->pos, buf, n);
    // Turns the byte offset back into a page number: 128 gives page 1, 192 gives page 2. Writes
    // into the header are left out of the log.
    if (m->pos >= kHeader) m->written.push_back(static_cast<U32>((m->pos - kHeader) / kPage + 1));
    m->pos += static_cast<int64_t>(n);
    return static_cast<ssize_t>(n);
  }
  // The offset comes in through the pointer and stdio expects the resulting position back through
  // it. A target before byte 0 is refused and leaves the position unchanged.
  static int seek(void* c, off64_t* off, int whence) {
    MemFile* m = static_cast<MemFile*>(c);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : static_cast<int64_t>(m->bytes.size());
    if (base + *off < 0) return -1;
    m->pos = base + *off;
    *off = m->pos;
    return 0;
  }
  // The bytes outlive the stream, so a test can look at them after fclose or open the same MemFile
  // again.
  static int close(void*) { return 0; }

  // The stream keeps the address of this object as its cookie, so the MemFile must stay in place
  // until the stream is closed.
  FILE* open() {
    cookie_io_functions_t io = {&MemFile::read, &MemFile::write, &MemFile::seek, &MemFile::close};
    FILE* f = fopencookie(this, "r+", io);
    // Without this, stdio could read ahead or hold writes back, and the read count and write log
    // would no longer show what the page buffer asked for.
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
  }
  unsigned char page_byte(U32 n, size_t at = 0) const {
    return bytes[kHeader + (n - 1) * kPage + at];
  }
};

// A buffer over a file of `pages` pages, page n filled with the byte n.
class Buffer : public ::testing::Test {
 protected:
  // The header byte 0xEE differs from the fill of pages 1 to 20, so a page taken from the wrong
  // offset shows. In larger files the fill wraps: page 257 holds the byte 1.
  void make_file(int pages) {
    mem.bytes.assign(kHeader, 0xEE);
    for (int n = 1; n <= pages; ++n) mem.bytes.insert(mem.bytes.end(), kPage, static_cast<unsigned char>(n));
  }
  // Sizes must be set while the buffer is closed and slot counts while it is open; the other order
  // is fatal, as WrongStateIsFatal checks.
  void open(U16 max_slots, bool read_only = false) {
    f = mem.open();
    b.set_buffer_page_size(kPage);
    b.set_header_size(kHeader);
    b.set_buffer_name("data.db");
    b.set_buffer_read_only(read_only);
    b.open_buffer(f);
    b.set_buffer_slots(max_slots, 1);
  }
  void SetUp() override { make_file(20); }
  // Faults are reset first because close_buffer may still have marked pages to write. That write
  // needs the stream, so fclose comes last; the pointer is null when a test has closed the stream
  // itself.
  void TearDown() override {
    vzos::reset_faults();
    b.close_buffer();
    if (f) std::fclose(f);
  }
  // Lists the pages of one class, least recently used first. The vector is cut to the count
  // returned, so an empty class gives an empty list.
  std::vector<U32> pages_in(int cls) const {
    std::vector<U32> out(64);
    int n = b.class_pages(cls, out.data(), 64);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  typedef std::vector<U32> Pages;

  MemFile mem;
  FILE* f = nullptr;
  BUFFER b;
};

TEST_F(Buffer, PagesComeFromTheirPlaceInTheFile) {
  open(4);
  // First, inner and last page of the file, so an offset that is wrong by one page fails at one of
  // the ends.
  for (U32 n : {1u, 7u, 20u}) {
    const char* p = b.locate_page(n, BUF_CLASS_READ, 0);
    for (size_t i = 0; i < kPage; ++i) ASSERT_EQ(static_cast<unsigned char>(p[i]), n);
  }
  int reads = mem.reads;
  b.locate_page(7, BUF_CLASS_READ, 0);
  EXPECT_EQ(mem.reads, reads) << "a page in the buffer is not read again";
}

// Class 2 holds one slot here without any limit being set. Page 2 therefore pushes page 1 down to
// class 0, and page 3 pushes page 2 down behind it.
TEST_F(Buffer, FullClassDropsItsOldestToClassZeroAndTheNextMissEvictsIt) {
  open(3);
  for (U32 n : {1u, 2u, 3u}) b.locate_page(n, 2, 0);
  EXPECT_EQ(pages_in(2), Pages({3}));
  EXPECT_EQ(pages_in(0), Pages({1, 2}));
  // All three slots are taken, so page 1 is evicted first. Page 4 then enters class 2 and drops
  // page 3, which leaves 2 and 3 in class 0.
  b.locate_page(4, 2, 0);
  EXPECT_EQ(b.page_class(1), -1) << "page 1 was the least recently used slot of class 0";
  EXPECT_EQ(pages_in(0), Pages({2, 3}));
  EXPECT_EQ(pages_in(2), Pages({4}));
  EXPECT_EQ(b.slot_count(), 3);
}

// The high class gets the oldest page, so choosing a victim by age alone would evict page 1
// instead of page 2.
TEST_F(Buffer, VictimComesFromTheLowestNonEmptyClass) {
  struct Case {
    int low, high;
  };
  // Pairs on both sides of every byte of the occupancy mask.
  const Case cases[] = {{0, 1}, {1, 7}, {7, 8}, {3, 15}, {8, 16}, {15, 23}, {16, 24}, {23, 31}, {24, 31}, {0, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + " < " + std::to_string(c.high));
    open(3);
    // A limit of 5 keeps three pages in the high class without any being dropped to class 0. Where
    // the low class is 0 the call has no effect, since class 0 has no limit.
    b.set_class_limit(c.low, 5);
    b.set_class_limit(c.high, 5);
    b.locate_page(1, c.high, 0);
    b.locate_page(2, c.low, 0);
    b.locate_page(3, c.high, 0);
    b.locate_page(4, c.high, 0);  // evicts page 2
    EXPECT_EQ(b.page_class(2), -1);
    EXPECT_EQ(pages_in(c.high), Pages({1, 3, 4}));
    b.locate_page(5, c.high, 0);  // then the oldest of the high class
    EXPECT_EQ(pages_in(c.high), Pages({3, 4, 5}));
    b.close_buffer();
    std::fclose(f);
    // Null tells TearDown that this stream is closed already; the next round opens a new one.
    f = nullptr;
  }
}

TEST_F(Buffer, HitNeverLowersAClassAndRaisingIntoAFullClassDropsItsOldest) {
  open(10);
  b.locate_page(1, 4, 0);
  b.locate_page(2, 2, 0);
  b.locate_page(1, 2, 0);
  EXPECT_EQ(b.page_class(1), 4) << "a lower class leaves the slot where it is";
  for (U32 n : {5u, 6u, 7u}) b.locate_page(n, 0, 0);
  b.locate_page(5, 0, 0);
  EXPECT_EQ(pages_in(0), Pages({6, 7, 5})) << "a hit moves the slot to the end of its class";
  // Page 6 leaves class 0 for class 4, whose single place page 1 holds. Page 1 joins class 0 at
  // the end, not by its own age: {7, 5} becomes {7, 5, 1}.
  b.locate_page(6, 4, 0);
  EXPECT_EQ(pages_in(4), Pages({6}));
  EXPECT_EQ(pages_in(0), Pages({7, 5, 1})) << "class 4 was at its limit: page 1 dropped";
  EXPECT_EQ(pages_in(2), Pages({2}));
}

TEST_F(Buffer, RepeatedRequestsForOnePageTakeFlagsRaiseItsClassAndNoticeItsEviction) {
  open(2);
  b.locate_page(1, 2, 0);
  // A hit has to apply the flag too: page 1 was located unmarked just before, and the second
  // request alone marks it.
  b.locate_page(1, 2, BUF_CHANGED);
  EXPECT_EQ(b.page_changed(1), 1);
  b.locate_page(1, 4, 0);
  EXPECT_EQ(b.page_class(1), 4) << "a higher class raises the page just located";
  b.set_class_limit(3, 0);
  b.locate_page(2, 3, 0);
  b.locate_page(2, 3, 0);
  EXPECT_EQ(pages_in(0), Pages({2})) << "limit 0 sends it to class 0 every time";
  // Page 1 sits in class 4 and page 2 in class 0, so page 2 is the victim although it was used
  // last.
  b.locate_page(3, 2, 0);  // page 2 leaves; its slot now holds page 3
  int reads = mem.reads;
  // Page 2 was the page requested before page 3. Remembering its old slot without checking what it
  // holds now would return the bytes of page 3.
  const char* p = b.locate_page(2, 2, 0);
  EXPECT_GT(mem.reads, reads) << "page 2 is read again";
  EXPECT_EQ(static_cast<unsigned char>(p[0]), 2);
}

// Six slots: three pages stay in class 4, and the rest pass through class 0 because class 3 may
// hold none.
TEST_F(Buffer, ClassLimitsHoldAndLimitZeroSendsEverySlotToClassZero) {
  open(6);
  b.set_class_limit(4, 3);
  b.set_class_limit(3, 0);
  b.set_class_limit(0, 1);  // class 0 has no limit: ignored
  for (U32 n = 1; n <= 5; ++n) b.locate_page(n, 4, 0);
  EXPECT_EQ(pages_in(4), Pages({3, 4, 5}));
  EXPECT_EQ(pages_in(0), Pages({1, 2}));
  b.locate_new_page(6, 3, 0);
  EXPECT_EQ(pages_in(3), Pages({}));
  EXPECT_EQ(pages_in(0), Pages({1, 2, 6}));
  // The emptied class is no candidate for replacement.
  for (U32 n = 7; n <= 12; ++n) b.locate_page(n, 3, 0);
  EXPECT_EQ(pages_in(0), Pages({10, 11, 12}));
  EXPECT_EQ(pages_in(4), Pages({3, 4, 5}));
}

// With two slots and room for one page in class 2, a page drops to class 0 at the next miss and
// leaves at the one after that. Page 1 thus leaves when page 3 comes, page 4 when page 6 comes.
TEST_F(Buffer, OnlyMarkedVictimsAreWrittenBackAndNeverWhenReadOnly) {
  for (bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "writable");
    make_file(20);
    mem.written.clear();
    // The first round ends with three pages written, so the zero counts expected in the second
    // round also require that opening starts the write count and the modified state afresh.
    open(2, read_only);
    char* p = b.locate_page(1, 2, 0);
    p[5] = 'x';  // changed, but not marked: the change is dropped
    b.locate_page(2, 2, 0);
    b.locate_page(3, 2, 0);  // page 1 leaves unwritten
    EXPECT_TRUE(mem.written.empty());
    EXPECT_EQ(mem.page_byte(1, 5), 1);
    EXPECT_EQ(b.page_writes(), 0u);
    EXPECT_EQ(b.buffer_modified(), 0);
    char* q = b.locate_page(4, 2, 0);
    q[5] = 'y';
    // The mark is set through the address that locate_page returned, so it must come before a
    // later miss gives that slot to another page.
    b.mark_page_dirty(q);
    b.locate_page(5, 2, BUF_CHANGED);
    b.locate_page(6, 2, 0);  // page 4 leaves, marked
    b.locate_page(7, 2, 0);  // page 5 leaves, marked by its locate
    if (read_only) {
      EXPECT_TRUE(mem.written.empty());
      EXPECT_EQ(mem.page_byte(4, 5), 4);
      EXPECT_EQ(b.buffer_modified(), 0);
    } else {
      EXPECT_EQ(mem.written, Pages({4, 5}));
      EXPECT_EQ(mem.page_byte(4, 5), 'y');
      EXPECT_EQ(b.page_writes(), 2u);
      EXPECT_EQ(b.buffer_modified(), 1);
    }
    // Page 6 is the victim here and is unmarked, so the third write of the writable round comes
    // from close_buffer.
    b.locate_page(8, 2, BUF_CHANGED);
    b.close_buffer();
    EXPECT_EQ(mem.written.size(), read_only ? 0u : 3u) << "two victims, then the changed page";
    std::fclose(f);
    f = nullptr;
  }
}

TEST_F(Buffer, FlushWritesMarkedPagesInPageOrderAndClearsTheMarks) {
  open(10);
  b.set_class_limit(4, 5);
  char* p3 = b.locate_page(3, 4, 0);
  b.locate_page(2, 0, BUF_CHANGED);
  b.locate_page(1, 4, BUF_CHANGED);
  b.locate_page(5, 2, 0);
  b.locate_page(4, 0, 0);
  b.locate_page(6, 0, BUF_CHANGED);
  b.mark_page_dirty(p3);
  EXPECT_EQ(b.page_changed(3), 1);
  EXPECT_EQ(b.page_changed(4), 0);
  b.flush_buffer();
  EXPECT_EQ(mem.written, Pages({1, 2, 3, 6})) << "whatever their classes and ages";
  EXPECT_EQ(b.page_changed(3), 0);
  mem.written.clear();
  b.flush_buffer();
  EXPECT_TRUE(mem.written.empty()) << "a second flush has nothing to write";
  EXPECT_EQ(b.buffer_modified(), 1) << "pages were written since the buffer opened";
}

TEST_F(Buffer, ModifiedOnlyAfterAWriteOrAMark) {
  open(10);
  b.locate_page(1, 2, 0);
  EXPECT_EQ(b.buffer_modified(), 0);
  b.locate_page(2, 2, BUF_CHANGED);
  EXPECT_EQ(b.buffer_modified(), 1);
  // Page 2 loses its mark, and as nothing was written yet the buffer counts as unmodified again.
  // After a flush it would stay modified.
  b.unmark_pages_above(1);
  EXPECT_EQ(b.buffer_modified(), 0);
}

TEST_F(Buffer, UnmarkPagesAboveKeepsLowerMarks) {
  open(20);
  for (U32 n = 1; n <= 12; ++n) b.locate_page(n, 0, BUF_CHANGED);
  // Read as a signed number this page would be negative, hence below 10, and would keep its mark
  // and be flushed.
  b.locate_new_page(0x80000001u, 0, BUF_CHANGED);  // compared unsigned
  b.unmark_pages_above(10);
  b.flush_buffer();
  EXPECT_EQ(mem.written, Pages({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(Buffer, NewPageIsNotReadAndKeepsTheSlotsBytes) {
  open(1);
  char* p = b.locate_new_page(50, 3, BUF_CHANGED);  // far past the end
  for (size_t i = 0; i < kPage; ++i) ASSERT_EQ(p[i], 0) << "a fresh slot starts zeroed";
  std::memset(p, 'n', kPage);
  int reads = mem.reads;
  // The buffer does not clear a reused slot, so a caller has to fill a new page completely or the
  // old page's bytes end up in it.
  char* q = b.locate_new_page(51, 3, 0);  // reuses the slot, page 50 written
  EXPECT_EQ(mem.reads, reads);
  EXPECT_EQ(q, p);
  EXPECT_EQ(q[0], 'n');
  EXPECT_EQ(mem.written, Pages({50}));
  EXPECT_EQ(mem.page_byte(50, kPage - 1), 'n');
}

// The minimum is at least 1, and the maximum is raised to the minimum when it is smaller: {3, 5}
// gives 5 and 5.
TEST_F(Buffer, SlotCountsKeepTheirMinimumsAndAreNeverExceeded) {
  open(1);
  struct Case {
    U16 max, min, want_max, want_min;
  };
  const Case cases[] = {{1, 2, 2, 2}, {0, 0, 1, 1}, {48, 2, 48, 2}, {3, 5, 5, 5}};
  for (const Case& c : cases) {
    b.set_buffer_slots(c.max, c.min);
    EXPECT_EQ(b.max_slots(), c.want_max);
    EXPECT_EQ(b.min_slots(), c.want_min);
  }
  b.set_buffer_slots(3, 1);
  b.set_min_slots(5);
  EXPECT_EQ(b.min_slots(), 5);
  EXPECT_EQ(b.max_slots(), 5);
  // Lowering the minimum, here from 5 to 1, does not pull the maximum down with it.
  b.set_min_slots(0);
  EXPECT_EQ(b.min_slots(), 1);
  EXPECT_EQ(b.max_slots(), 5);
  for (U32 n = 1; n <= 20; ++n) b.locate_page(n, n % 3, 0);
  EXPECT_EQ(b.slot_count(), 5);
}

TEST_F(Buffer, CloseWritesChangesAndDropWritesNothing) {
  open(4);
  b.locate_page(1, 2, BUF_CHANGED)[0] = 'c';
  EXPECT_EQ(b.close_buffer(), 1);
  EXPECT_EQ(mem.page_byte(1), 'c');
  EXPECT_FALSE(b.buffer_is_open());
  // Closing a closed buffer succeeds and does nothing, which TearDown relies on after tests that
  // close for themselves.
  EXPECT_EQ(b.close_buffer(), 1);
  // close_buffer leaves the stream open, and the page and header size set earlier still hold. The
  // slot counts are set again after opening.
  b.open_buffer(f);  // again, on the same stream
  b.set_buffer_slots(4, 1);
  EXPECT_EQ(b.locate_page(1, 2, 0)[0], 'c');
  b.locate_page(2, 2, BUF_CHANGED)[0] = 'd';
  mem.written.clear();
  b.drop_buffer();
  EXPECT_TRUE(mem.written.empty());
  EXPECT_EQ(mem.page_byte(2), 2);
}

TEST_F(Buffer, RealFileRoundTrip) {
  vztest::ScratchDir dir;
  std::vector<unsigned char> bytes(kHeader, 0);
  for (int n = 1; n <= 3; ++n) bytes.insert(bytes.end(), kPage, static_cast<unsigned char>(n));
  vztest::write_file("real.db", bytes);
  FILE* real = vzos::fopen("real.db", "rb+");
  ASSERT_NE(real, nullptr);
  BUFFER rb;
  rb.set_buffer_page_size(kPage);
  rb.set_header_size(kHeader);
  rb.open_buffer(real);
  rb.set_buffer_slots(2, 2);
  EXPECT_EQ(rb.locate_page(3, 2, 0)[0], 3);
  std::memset(rb.locate_new_page(4, 3, BUF_CHANGED), 4, kPage);
  char* p2 = rb.locate_page(2, 2, 0);  // page 3 leaves unwritten
  p2[1] = 9;
  rb.mark_page_dirty(p2);
  rb.close_buffer();
  vzos::fclose(real);
  bytes[kHeader + kPage + 1] = 9;
  bytes.insert(bytes.end(), kPage, 4);
  EXPECT_EQ(vztest::read_file("real.db"), bytes);
}

// A real file of `pages` pages (page n filled with n) behind a buffer, for
// the transfers of runs: each transfer takes one read permit.
class RunBuffer : public ::testing::Test {
 protected:
  void open(int pages, U16 max_slots) {
    std::vector<unsigned char> bytes(kHeader, 0);
    for (int n = 1; n <= pages; ++n) bytes.insert(bytes.end(), kPage, static_cast<unsigned char>(n));
    vztest::write_file("run.db", bytes);
    f = vzos::fopen("run.db", "rb+");
    ASSERT_NE(f, nullptr);
    b.set_buffer_page_size(kPage);
    b.set_header_size(kHeader);
    b.set_buffer_name("run.db");
    b.open_buffer(f);
    b.set_buffer_slots(max_slots, 2);
  }
  void TearDown() override {
    vzos::reset_faults();
    b.close_buffer();
    if (f) vzos::fclose(f);
  }
  // Locates page n through the run call and checks its bytes; result: the
  // transfers it took.
  long run_page(U32 n, U32 last) {
    vzos::faults().reads_left = 1000;
    const char* p = b.locate_in_run(n, last, BUF_CLASS_READ, 0);
    long used = 1000 - vzos::faults().reads_left;
    vzos::reset_faults();
    for (size_t i = 0; i < kPage; ++i) EXPECT_EQ(static_cast<unsigned char>(p[i]), n) << "page " << n;
    return used;
  }
  std::vector<U32> pages_in_class(int cls) const {
    std::vector<U32> out(256);
    out.resize(static_cast<size_t>(b.class_pages(cls, out.data(), 256)));
    return out;
  }
  vztest::ScratchDir dir;
  FILE* f = nullptr;
  BUFFER b;
};

TEST_F(RunBuffer, AscendingPagesComeInFewTransfersWithinTheSlotsAndNotPastTheLast) {
  open(120, 64);  // read-ahead up to 8 pages
  long transfers = 0;
  for (U32 n = 1; n <= 100; ++n) transfers += run_page(n, 100);
  EXPECT_LT(transfers, 20) << "100 pages in a row";
  EXPECT_EQ(b.slot_count(), 64);
  EXPECT_EQ(b.page_class(101), -1) << "nothing read past the last page asked for";
  EXPECT_GE(b.page_class(99), 0);
}

TEST_F(RunBuffer, PagesOutOfOrderAreReadAloneAndAHeldPageEndsARun) {
  open(60, 64);
  for (U32 n : {5u, 9u, 2u, 30u}) EXPECT_EQ(run_page(n, 60), 1);
  for (U32 n : {1u, 3u, 4u, 6u, 7u, 10u, 31u}) EXPECT_EQ(b.page_class(n), -1) << "page " << n;
  run_page(3, 60);
  EXPECT_EQ(run_page(4, 60), 1);  // in a row: 4 with the pages behind it up to 5, held
  EXPECT_EQ(b.page_class(6), -1);
}

TEST_F(RunBuffer, ReadAheadTakesNoChangedSlotAndWritesNothing) {
  open(60, 16);  // read-ahead up to 2 pages
  for (U32 n = 40; n < 56; ++n) b.locate_page(n, 0, BUF_CHANGED);  // every slot changed
  U32 writes = b.page_writes();
  run_page(1, 60);
  run_page(2, 60);  // in a row, but the only slots to take are changed
  EXPECT_EQ(b.page_class(3), -1);
  EXPECT_EQ(b.page_writes(), writes + 2) << "only the two pages asked for pushed changed pages out";
  for (U32 n = 42; n < 56; ++n) EXPECT_EQ(b.page_changed(n), 1) << "page " << n;
}

TEST_F(RunBuffer, ARunReachingPastTheEndOfTheFileKeepsOnlyWholePages) {
  open(20, 64);
  run_page(17, 40);
  run_page(18, 40);  // asks for up to 22: the file ends behind 20
  EXPECT_GE(b.page_class(20), 0);
  EXPECT_EQ(b.page_class(21), -1);
  EXPECT_EQ(b.page_class(22), -1);
  for (U32 n = 1; n <= 20; ++n) run_page(n, 20);  // the slots given up serve again
  EXPECT_LE(b.slot_count(), 64);
}

// Pages listed in walk order that lie apart: read in one call, an eighth
// of the slots at most, none above the last page, only whole pages kept;
// the walk then finds each without a transfer.
TEST_F(RunBuffer, ListedPagesApartComeInOneCallWithinAnEighthOfTheSlots) {
  open(100, 64);  // at most 8 pages a call
  const U32 list[] = {50, 3, 150, 90, 91, 7, 60, 99, 120, 11, 12, 13};
  vzos::faults().reads_left = 1000;
  EXPECT_EQ(b.prefetch_pages(list, 12, 130), 7) << "120 does not exist, 150 is above the last";
  EXPECT_EQ(1000 - vzos::faults().reads_left, 1);
  vzos::reset_faults();
  for (U32 n : {150u, 120u, 11u, 12u, 13u}) EXPECT_EQ(b.page_class(n), -1) << "page " << n;
  for (U32 n : {50u, 3u, 90u, 91u, 7u, 60u, 99u}) {
    EXPECT_EQ(b.page_class(n), 0) << "page " << n;
    EXPECT_EQ(run_page(n, 100), 0) << "page " << n;
  }
  EXPECT_LE(b.slot_count(), 64);
}

// Only clean slots of class 0 go: a read-ahead never pushes out a page of a
// higher class (the index nodes of a tree) and never writes.
TEST_F(RunBuffer, ListedPagesTakeOnlyCleanSlotsOfClassZero) {
  open(100, 32);  // at most 4 pages a call
  b.set_class_limit(30, 24);
  for (U32 n = 60; n < 84; ++n) b.locate_page(n, 30, 0);
  const U32 list[] = {1, 2, 3, 4};
  EXPECT_EQ(b.prefetch_pages(list, 4, 100), 4) << "the 8 fresh slots";
  for (U32 n = 84; n < 88; ++n) b.locate_page(n, 0, n == 86 ? BUF_CHANGED : 0);
  // Class 0 from its least recently used: 1 2 3 4 84 85 86 (changed) 87.
  const U32 more[] = {10, 11, 12, 13, 14, 15, 16, 17};
  U32 writes = b.page_writes();
  EXPECT_EQ(b.prefetch_pages(more, 8, 100), 4) << "an eighth of the slots";
  EXPECT_EQ(b.prefetch_pages(more + 4, 4, 100), 2) << "84 and 85 go, the changed 86 stops it";
  EXPECT_EQ(b.page_writes(), writes);
  EXPECT_EQ(b.page_changed(86), 1);
  EXPECT_EQ(b.page_class(16), -1);
  EXPECT_EQ(pages_in_class(30).size(), 24u) << "no index page left";
  EXPECT_EQ(b.slot_count(), 32);
}

// Write-back in runs: each transfer takes one write permit.
long writes_of(const std::function<void()>& run) {
  vzos::faults().writes_left = 1000;
  run();
  long used = 1000 - vzos::faults().writes_left;
  vzos::reset_faults();
  return used;
}

TEST_F(RunBuffer, FlushWritesEachRunOfAdjacentChangedPagesInOneTransfer) {
  struct Case {
    const char* what;
    std::vector<U32> changed;
    long transfers;
  } cases[] = {
      {"40 pages in a row", {}, 1},
      {"two runs and a lone page", {3, 4, 5, 6, 9, 10, 11, 20}, 3},
      {"every other page", {1, 3, 5, 7, 9, 11, 13, 15}, 8},
  };
  for (U32 n = 1; n <= 40; ++n) cases[0].changed.push_back(n);
  for (const Case& c : cases) {
    open(60, 64);
    for (U32 n : c.changed) std::memset(b.locate_page(n, BUF_CLASS_READ, BUF_CHANGED), 0x80 + n, kPage);
    EXPECT_EQ(writes_of([&] { b.flush_buffer(); }), c.transfers) << c.what;
    EXPECT_EQ(b.page_writes(), c.changed.size()) << c.what;
    b.close_buffer();
    vzos::fclose(f);
    f = nullptr;
    std::vector<unsigned char> bytes = vztest::read_file("run.db");
    for (U32 n = 1; n <= 60; ++n) {
      bool changed = std::find(c.changed.begin(), c.changed.end(), n) != c.changed.end();
      EXPECT_EQ(bytes[kHeader + (n - 1) * kPage + 7], changed ? 0x80 + n : n) << c.what << ", page " << n;
    }
  }
}

TEST_F(RunBuffer, AnEvictedPageTakesItsIdleChangedNeighboursAlongButNoRecentOne) {
  open(200, 20);
  for (U32 n = 1; n <= 10; ++n) std::memset(b.locate_page(n, 0, BUF_CHANGED), 0x80 + n, kPage);
  for (U32 n = 100; n < 110; ++n) b.locate_page(n, 0, 0);  // the buffer is full
  for (U32 i = 0; i < 20; ++i) b.locate_page(100 + i % 2, 0, 0);  // a buffer's worth of locates
  char* p7 = b.locate_page(7, 0, 0);  // still being changed by its caller
  for (U32 i = 0; i < 3; ++i) b.locate_page(100 + i % 2, 0, 0);
  // Page 1 leaves: 2 to 6 go with it; 7 was located a moment ago, so it
  // and the pages behind it stay marked.
  EXPECT_EQ(writes_of([&] { b.locate_page(150, 0, 0); }), 1);
  EXPECT_EQ(b.page_writes(), 6u);
  for (U32 n = 2; n <= 6; ++n) EXPECT_EQ(b.page_changed(n), 0) << "page " << n;
  for (U32 n = 7; n <= 10; ++n) EXPECT_EQ(b.page_changed(n), 1) << "page " << n;
  p7[3] = 0x77;
  EXPECT_EQ(writes_of([&] { b.flush_buffer(); }), 1) << "7 to 10 in one transfer";
  b.close_buffer();
  vzos::fclose(f);
  f = nullptr;
  std::vector<unsigned char> bytes = vztest::read_file("run.db");
  for (U32 n = 1; n <= 10; ++n) EXPECT_EQ(bytes[kHeader + (n - 1) * kPage], 0x80 + n) << "page " << n;
  EXPECT_EQ(bytes[kHeader + 6 * kPage + 3], 0x77);
}

// Fatal conditions end the program with exit code 12 after showing their
// message (from the project's message file), which the child sends to
// standard error so that it can be matched.
#define EXPECT_FATAL(statement, message)        \
  EXPECT_EXIT(                                  \
      {                                         \
        std::fflush(stdout);                    \
        ::dup2(2, 1);                           \
        statement;                              \
      },                                        \
      ::testing::ExitedWithCode(12), message)

TEST_F(Buffer, FailedTransfersAreFatal) {
  open(1);
  b.locate_page(1, 2, BUF_CHANGED);  // a marked victim, written back
  struct Case {
    const char* what;
    long vzos::FAULTS::*counter;
    const char* message;
  };
  const Case cases[] = {
      {"seek before writing the victim", &vzos::FAULTS::seeks_left,
       "8730 File data.db: cannot seek to page 1 for writing"},
      {"write of the victim", &vzos::FAULTS::writes_left, "8740 File data.db: cannot write page 1"},
      // The message file cannot be read either: the number alone is shown.
      {"read", &vzos::FAULTS::reads_left, "ERROR 8745"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FATAL(
        {
          vzos::faults().*c.counter = 0;
          b.locate_page(2, 2, 0);
        },
        c.message);
  }
  b.set_buffer_read_only(1);  // no write-back: the read's own seek fails
  EXPECT_FATAL(
      {
        vzos::faults().seeks_left = 0;
        b.locate_page(2, 2, 0);
      },
      "8735 File data.db: cannot seek to page 2 for reading");
  // Past the end of the file.
  EXPECT_FATAL(b.locate_page(21, 2, 0), "8745 File data.db: cannot read page 21");
  EXPECT_FATAL(b.locate_page(0, 2, 0), "8750 File data.db: there is no page 0");
  EXPECT_FATAL(b.locate_new_page(0, 2, 0), "8750 File data.db: there is no page 0");
}

TEST_F(Buffer, FailedFlushIsFatal) {
  open(4);
  b.locate_page(3, 2, BUF_CHANGED);
  EXPECT_FATAL(
      {
        vzos::faults().writes_left = 0;
        b.flush_buffer();
      },
      "8740 File data.db: cannot write page 3");
  // Page 3 is still marked in the parent, because the failed flush above happened in a child.
  // Closing has to report a failed write-back just as flushing does.
  EXPECT_FATAL(
      {
        vzos::faults().seeks_left = 0;
        b.close_buffer();
      },
      "8730 File data.db: cannot seek to page 3 for writing");
}

TEST_F(Buffer, WrongStateIsFatal) {
  const char* closed = "8725 Page buffer is not open";
  EXPECT_FATAL(b.set_buffer_slots(4, 2), closed);
  EXPECT_FATAL(b.set_min_slots(2), closed);
  EXPECT_FATAL(b.set_class_limit(4, 2), closed);
  EXPECT_FATAL(b.locate_page(1, 2, 0), closed);
  open(4);
  EXPECT_FATAL(b.open_buffer(f), "8755 Page buffer is already open");
  EXPECT_FATAL(b.set_buffer_page_size(128), "8755 Page buffer is already open");
}

}  // namespace

namespace {
// Many more pages than slots, visited at random in random classes (now and
// then a stretch in a row, read ahead), each visit checking the page's bytes
// and sometimes changing them: a page map that lost or confused an entry
// shows as stale bytes or a lost change.
TEST_F(Buffer, RandomTrafficNeverLosesOrConfusesAPage) {
  const int kPages = 600;
  make_file(kPages);
  std::vector<unsigned char> model(kPages + 1);
  for (int n = 1; n <= kPages; ++n) model[n] = static_cast<unsigned char>(n);
  open(37);
  b.set_class_limit(4, 12);
  b.set_class_limit(30, 9);
  unsigned seed = 12345;
  auto next = [&seed](unsigned m) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % m;
  };
  U32 run_page = 0;
  int run_left = 0;
  for (int step = 0; step < 200000; ++step) {
    // Mostly a small hot set, sometimes anywhere: hits and misses both.
    // Now and then a stretch of pages in a row, read through the run call.
    bool in_run = run_left > 0;
    U32 n = in_run ? run_page++ : next(4) ? 1 + next(60) : 1 + next(kPages);
    if (in_run) --run_left;
    if (!in_run && next(50) == 0) {
      run_page = n + 1;
      run_left = static_cast<int>(next(30));
    }
    if (run_page > static_cast<U32>(kPages)) run_left = 0;
    int cls = static_cast<int>(next(4)) == 0 ? 30 : static_cast<int>(next(5));
    char* p = in_run ? b.locate_in_run(n, kPages, cls, 0) : b.locate_page(n, cls, 0);
    ASSERT_EQ(static_cast<unsigned char>(p[0]), model[n]) << "page " << n << " at step " << step;
    ASSERT_EQ(static_cast<unsigned char>(p[kPage - 1]), model[n]) << "page " << n << " at step " << step;
    ASSERT_NE(b.page_class(n), -1);
    if (next(3) == 0) {
      model[n] = static_cast<unsigned char>(next(256));
      std::memset(p, model[n], kPage);
      b.mark_page_dirty(p);
    }
  }
  EXPECT_EQ(b.slot_count(), 37);
  b.close_buffer();
  for (U32 n = 1; n <= static_cast<U32>(kPages); ++n) ASSERT_EQ(mem.page_byte(n), model[n]) << "page " << n;
}
}  // namespace
