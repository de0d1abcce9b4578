/*
 * Drives PAGE, a file of a header region followed by fixed-size pages, through define, open,
 * append, locate, flush, close and drop, then checks the result in the raw bytes on disk. Most
 * tests follow one path: make_file builds a closed file, the test reads it as Bytes, sets header
 * fields or page bytes by offset, writes it back and opens it with a PAGE. With the 2048-byte
 * header that define writes, page n starts at 2048 + (n - 1) * page size. Refused calls are
 * checked for their return value, their error number and what they leave behind, above all the
 * ".!!" lock file. Fault counters and the list of shown messages are shared state, so tests reset
 * them between steps.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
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
#include "vzpage.h"
#include "vzsystab.h"

namespace {

using vztest::Bytes;
using vztest::g_shown;
using vztest::put_u16;
using vztest::put_u32;
using vztest::shown;
using vztest::to_stderr;
using vztest::u16_at;
using vztest::u32_at;

// Each test works in a fresh directory with the project's message file and
// collects the messages shown.
class Page : public vztest::CollectingTest {
 protected:
  // A closed file of `pages` pages of page size ps, page n filled with the
  // byte n.
  void make_file(const char* name, U32 ps, U32 pages) {
    PAGE p;
    ASSERT_TRUE(p.define(name, ps));
    ASSERT_TRUE(p.open(name, 32));
    for (U32 n = 1; n <= pages; ++n) {
      ASSERT_EQ(p.append_page(), n);
      // BUF_CHANGED is given at the locate, before the fill, so that the close writes the page
      // out. A locate with 0 here would leave the fill in memory only.
      char* page = p.locate_page(n, BUF_CLASS_CHANGE, BUF_CHANGED);
      std::memset(page, static_cast<int>(n), ps);
    }
    p.close();
  }

  vztest::ScratchDir dir;
};

TEST_F(Page, DefineWritesAHeaderOnlyFileWithTheCommonFields) {
  PAGE p;
  ASSERT_EQ(p.define("a.pg", 512), 1);
  // define leaves the object closed, so an open has to follow before pages can be used. Its own
  // lock is gone by then too.
  EXPECT_FALSE(p.is_open());
  EXPECT_FALSE(vzos::exists("a.!!"));
  Bytes b = vztest::read_file("a.pg");
  ASSERT_EQ(b.size(), 2048u);
  EXPECT_EQ(u32_at(b, base_fmt::kMagic), 0x2AD01C66u);
  EXPECT_EQ(u32_at(b, base_fmt::kClassId), 0xCE6A6CEBu);
  EXPECT_EQ(u16_at(b, base_fmt::kTypeCode), 11);
  EXPECT_EQ(u32_at(b, base_fmt::kVersion), 20004u);
  EXPECT_EQ(u16_at(b, base_fmt::kCompiler), 6);
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[base_fmt::kBuildDate]), library_build_date());
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[base_fmt::kBuildTime]), library_build_time());
  // A new file carries one moment in both stamps. Later tests rely on an update moving only the
  // second.
  EXPECT_EQ(u32_at(b, base_fmt::kCreatedDate), u32_at(b, base_fmt::kUpdatedDate));
  EXPECT_EQ(u32_at(b, base_fmt::kCreatedTime), u32_at(b, base_fmt::kUpdatedTime));
  EXPECT_NE(u32_at(b, base_fmt::kCreatedDate), 0u);
  EXPECT_EQ(u32_at(b, base_fmt::kTailLength), 0u);
  EXPECT_EQ(u16_at(b, base_fmt::kHeaderSize), 2048);
  EXPECT_EQ(u32_at(b, base_fmt::kPageCount), 0u);
  EXPECT_EQ(u32_at(b, base_fmt::kFirstEmpty), 0u);
  EXPECT_EQ(u32_at(b, base_fmt::kEmptyPages), 0u);
  EXPECT_EQ(u16_at(b, base_fmt::kReservedBytes), 0);
  EXPECT_EQ(u16_at(b, base_fmt::kPageSize), 512);
  // Everything no field uses is zero: the record fields, the class room,
  // offset 200 and the rest of the header region.
  for (size_t i = base_fmt::kRecords; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << "offset " << i;

  ASSERT_EQ(p.open("a.pg", 32), 1);
  EXPECT_EQ(p.page_count(), 0u);
  EXPECT_EQ(p.page_size(), 512);
  EXPECT_EQ(p.first_empty_page(), 0u);
  EXPECT_EQ(p.empty_page_count(), 0u);
  p.close();
}

TEST_F(Page, BudgetInKilobytesBecomesSlotsOfPageSizePlusFifty) {
  struct Case {
    int kB;
    U32 page_size;
    U16 slots;
  } cases[] = {
      {100, 2048, 48},     // 102400 / 2098
      {0, 2048, 2},        // never fewer than two
      {-7, 2048, 2},       // negative counts as 0
      {1, 2048, 2},        // 1024 / 2098 = 0
      {32, 512, 58},       // 32768 / 562
      {32, 32768, 2},      // 32768 / 32818 = 0
      {32767, 1, 65535},   // more than the buffer can count
      {100000, 2048, 15993},  // taken as 32767 kB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kB);
    PAGE p;
    // Each case defines s.pg again over the file of the case before, so define has to accept an
    // existing file that nobody has locked.
    ASSERT_TRUE(p.define("s.pg", c.page_size));
    ASSERT_TRUE(p.open("s.pg", c.kB));
    // The slot count is kB * 1024 / (page size + 50), held between 2 and 65535. For 32767 kB and
    // one-byte pages that is 33553408 / 51 = 657909, so the upper limit applies. For 100000 kB the
    // budget is cut first: 33553408 / 2098 = 15993.
    EXPECT_EQ(p.max_slots(), c.slots);
    EXPECT_EQ(p.min_slots(), 2);
    p.close();
  }
}

TEST_F(Page, AppendedPagesAreZeroAndCloseSetsTheExactLength) {
  PAGE p;
  ASSERT_TRUE(p.define("z.pg", 1024));
  // A budget of 0 kB gives the minimum of two slots, so three pages cannot all stay in memory and
  // the third append needs a slot used before.
  ASSERT_TRUE(p.open("z.pg", 0));
  EXPECT_TRUE(vzos::exists("z.!!"));
  // Dirty the slots first so that a reused slot shows if it is not cleared.
  EXPECT_EQ(p.append_page(), 1u);
  std::memset(p.locate_page(1, BUF_CLASS_CHANGE, BUF_CHANGED), 0x77, 1024);
  EXPECT_EQ(p.append_page(), 2u);
  EXPECT_EQ(p.append_page(), 3u);
  EXPECT_EQ(p.page_count(), 3u);
  p.close();
  EXPECT_FALSE(vzos::exists("z.!!"));
  Bytes b = vztest::read_file("z.pg");
  ASSERT_EQ(b.size(), 2048u + 3 * 1024);
  EXPECT_EQ(u32_at(b, base_fmt::kPageCount), 3u);
  // Page 1 lost or kept its slot along the way; either way its bytes must have reached the file
  // before the slot served another page.
  for (size_t i = 2048; i < 2048 + 1024; ++i) ASSERT_EQ(b[i], 0x77);
  for (size_t i = 2048 + 1024; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << "offset " << i;
}

TEST_F(Page, CloseStampsTheUpdateOnlyWhenSomethingChanged) {
  make_file("u.pg", 256, 2);
  Bytes b = vztest::read_file("u.pg");
  // An old stamp is planted so that a fresh one is sure to differ, even when the whole test runs
  // within one tick of the clock.
  put_u32(b, base_fmt::kUpdatedDate, 1024551);  // 7 January 2001
  put_u32(b, base_fmt::kUpdatedTime, 4530050);
  vztest::write_file("u.pg", b);

  PAGE p;
  ASSERT_TRUE(p.open("u.pg", 32));
  p.locate_page(2, BUF_CLASS_READ, 0);
  p.close();
  // Locating a page without marking it changed must not count as a change, so the planted stamp
  // survives as well.
  EXPECT_EQ(vztest::read_file("u.pg"), b);

  ASSERT_TRUE(p.open("u.pg", 32));
  char* page = p.locate_page(1, BUF_CLASS_READ, 0);
  page[0] = 9;
  // The page was located with flag 0, so this call is what makes the edit count. It takes the
  // page's address in the buffer, not its number.
  p.mark_page_dirty(page);
  p.close();
  Bytes after = vztest::read_file("u.pg");
  EXPECT_NE(u32_at(after, base_fmt::kUpdatedDate), 1024551u);
  EXPECT_EQ(u32_at(after, base_fmt::kCreatedDate), u32_at(b, base_fmt::kCreatedDate));
  EXPECT_EQ(after[2048], 9);
}

TEST_F(Page, FlushWritesPagesAndHeaderWhileTheFileStaysOpen) {
  PAGE p;
  ASSERT_TRUE(p.define("f.pg", 128));
  ASSERT_TRUE(p.open("f.pg", 32));
  p.append_page();
  std::memset(p.locate_page(1, BUF_CLASS_CHANGE, BUF_CHANGED), 0x5A, 128);
  p.append_page();
  ASSERT_EQ(p.flush(), 1);
  EXPECT_TRUE(p.is_open());
  Bytes b = vztest::read_committed("f.pg");
  EXPECT_EQ(u32_at(b, base_fmt::kPageCount), 2u);
  // This is only a lower bound, because the file is still open. The exact length is a matter for
  // close.
  ASSERT_GE(b.size(), 2048u + 2 * 128);
  EXPECT_EQ(b[2048], 0x5A);
  EXPECT_EQ(b[2048 + 128], 0);
  p.close();
  EXPECT_EQ(p.flush(), 0);
}

TEST_F(Page, ReadOnlyOpenChangesNoByteNorTimeAndMakesNoLockFile) {
  make_file("r.pg", 512, 3);
  Bytes before = vztest::read_file("r.pg");
  long long mtime = vztest::mtime_ns("r.pg");
  {
    PAGE p;
    // The mode has to be set before the open; on an open object the call is refused with 7060.
    ASSERT_TRUE(p.read_only(TRUE));
    ASSERT_TRUE(p.open("r.pg", 32));
    EXPECT_FALSE(vzos::exists("r.!!"));
    char* page = p.locate_page(2, BUF_CLASS_READ, 0);
    EXPECT_EQ(page[0], 2);
    page[0] = 7;  // changed in memory only
    p.mark_page_dirty(page);
    for (U32 n = 1; n <= 3; ++n) p.locate_page(n, BUF_CLASS_READ, 0);
    // The flush reports success although a page is marked changed: in read-only mode the mark is
    // accepted and nothing is written.
    EXPECT_EQ(p.flush(), 1);
    p.close();
  }
  EXPECT_EQ(vztest::read_file("r.pg"), before);
  // The time is compared besides the bytes because a write of identical bytes would pass the
  // comparison above.
  EXPECT_EQ(vztest::mtime_ns("r.pg"), mtime);
  EXPECT_FALSE(vzos::exists("r.!!"));
}

TEST_F(Page, ReadOnlyOpenWorksWhileAnotherProcessHoldsTheLock) {
  make_file("l.pg", 512, 2);
  Bytes before = vztest::read_file("l.pg");
  long long mtime = vztest::mtime_ns("l.pg");
  // Two pipes order the processes: over to_parent the child tells whether its open worked, over
  // to_child the parent tells it to let go. Without them the parent could look before the lock
  // exists or after it is gone.
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    PAGE writer;
    char c = writer.open("l.pg", 32) ? 'y' : 'n';
    if (write(to_parent[1], &c, 1) != 1) _exit(2);
    if (read(to_child[0], &c, 1) != 1) _exit(2);
    writer.drop_file();  // leaves the file as it was, removes the lock
    // _exit ends the child here, without returning into the test and without flushing the stdio
    // buffers copied by the fork.
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has tried its open, so the lock file checked next is there for certain.
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  ASSERT_TRUE(vzos::exists("l.!!"));

  PAGE writer;
  EXPECT_EQ(writer.open("l.pg", 32), 0);
  EXPECT_EQ(writer.error_nr(), 7070);
  EXPECT_TRUE(vzos::exists("l.!!"));  // the other process's lock stays

  PAGE reader;
  reader.read_only(TRUE);
  ASSERT_EQ(reader.open("l.pg", 32), 1);
  EXPECT_EQ(reader.locate_page(2, BUF_CLASS_READ, 0)[0], 2);
  reader.close();
  EXPECT_TRUE(vzos::exists("l.!!"));

  // Any byte releases the child; its value is not looked at.
  ASSERT_EQ(write(to_child[1], &c, 1), 1);
  int status = 0;
  // The child removes its lock before it exits, so the checks on the lock and the file wait for
  // its end.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(vzos::exists("l.!!"));
  EXPECT_EQ(vztest::read_file("l.pg"), before);
  EXPECT_EQ(vztest::mtime_ns("l.pg"), mtime);
}

TEST_F(Page, AppendOnAReadOnlyFileEndsTheProgramWith8050) {
  make_file("ro.pg", 512, 1);
  // The block runs in a child process, which must exit with code 12 and have "8050" in its stderr.
  // The hook is set inside the block so that the message goes to that stderr instead of the test's
  // collected list.
  EXPECT_EXIT(
      {
        vzmess_set_hook(to_stderr);
        PAGE p;
        p.read_only(TRUE);
        p.open("ro.pg", 32);
        p.append_page();
      },
      ::testing::ExitedWithCode(12), "8050");
}

TEST_F(Page, AnotherClassIdIsRefusedWith8010AndLeavesNoLockFile) {
  make_file("c.pg", 512, 1);
  Bytes b = vztest::read_file("c.pg");
  // The identifier is a known one, but of another class, and the rest of the header stays valid.
  // The refusal therefore rests on this field alone.
  put_u32(b, base_fmt::kClassId, VZ_ID_TBASE);
  vztest::write_file("c.pg", b);
  PAGE p;
  EXPECT_EQ(p.open("c.pg", 32), 0);
  EXPECT_EQ(p.error_nr(), 8010);
  EXPECT_TRUE(shown(8010));
  EXPECT_FALSE(p.is_open());
  EXPECT_FALSE(vzos::exists("c.!!"));
  EXPECT_EQ(vztest::read_file("c.pg"), b);
  // The object can be opened again, on another file.
  make_file("d.pg", 512, 1);
  EXPECT_EQ(p.open("d.pg", 32), 1);
  p.close();
}

TEST_F(Page, TakeEmptyPageFollowsTheChain) {
  make_file("e.pg", 64, 10);
  Bytes b = vztest::read_file("e.pg");
  // An empty page holds the number of the next empty one in its first four bytes. Page 5 starts at
  // 2048 + 4 * 64 = 2304 and page 9 at 2560. Both links must be written by hand, since make_file
  // filled the pages with their own number and page 5 would otherwise read as 0x05050505.
  put_u32(b, base_fmt::kFirstEmpty, 5);
  put_u32(b, base_fmt::kEmptyPages, 2);
  put_u32(b, 2048 + 4 * 64, 9);  // page 5 -> 9
  put_u32(b, 2048 + 8 * 64, 0);  // page 9 ends the chain
  vztest::write_file("e.pg", b);

  PAGE p;
  ASSERT_TRUE(p.open("e.pg", 32));
  EXPECT_EQ(p.take_empty_page(), 5u);
  EXPECT_EQ(p.first_empty_page(), 9u);
  EXPECT_EQ(p.empty_page_count(), 1u);
  EXPECT_FALSE(p.page_changed(5));  // left for the caller to overwrite
  EXPECT_EQ(p.take_empty_page(), 9u);
  EXPECT_EQ(p.first_empty_page(), 0u);
  EXPECT_EQ(p.empty_page_count(), 0u);
  // 0 means that no empty page is left. It cannot be mistaken for a page, as pages count from 1.
  EXPECT_EQ(p.take_empty_page(), 0u);
  p.close();
  Bytes after = vztest::read_file("e.pg");
  EXPECT_EQ(u32_at(after, base_fmt::kFirstEmpty), 0u);
  EXPECT_EQ(u32_at(after, base_fmt::kEmptyPages), 0u);
  // Pages taken from the chain are reused in place, so the file stays at ten pages.
  EXPECT_EQ(after.size(), 2048u + 10 * 64);
}

TEST_F(Page, AChainLinkPastTheLastPageEndsTheChain) {
  make_file("k.pg", 64, 4);
  Bytes b = vztest::read_file("k.pg");
  put_u32(b, base_fmt::kFirstEmpty, 2);
  put_u32(b, base_fmt::kEmptyPages, 2);
  // The header passes the checks at open, since page 2 and a count of 2 both fit in four pages.
  // The bad link lies in page 2 itself and is met only when that page is taken.
  put_u32(b, 2048 + 64, 99);
  vztest::write_file("k.pg", b);
  PAGE p;
  ASSERT_TRUE(p.open("k.pg", 32));
  // Page 2 is still handed out, because only its link is bad. The error number is set and the
  // chain is cut, so the next take gives 0 although the header had counted two empty pages.
  EXPECT_EQ(p.take_empty_page(), 2u);
  EXPECT_EQ(p.error_nr(), 8030);
  EXPECT_EQ(p.first_empty_page(), 0u);
  EXPECT_EQ(p.take_empty_page(), 0u);
  p.close();
}

TEST_F(Page, TheTailIsKeptInTheClosingLength) {
  make_file("t.pg", 256, 2);
  Bytes b = vztest::read_file("t.pg");
  put_u32(b, base_fmt::kTailLength, 100);
  for (int i = 0; i < 100; ++i) b.push_back(static_cast<unsigned char>(i + 1));
  b.resize(b.size() + 50, 0xEE);  // junk behind the tail goes
  vztest::write_file("t.pg", b);
  PAGE p;
  ASSERT_TRUE(p.open("t.pg", 32));
  // BUF_CHANGED makes the close do its writing although no byte is altered; an unchanged file
  // would be left as it is, junk included.
  p.locate_page(1, BUF_CLASS_READ, BUF_CHANGED);
  p.close();
  Bytes after = vztest::read_file("t.pg");
  // 2048 + 512 + 100 = 2660 bytes. The tail holds 1 to 100, so a last byte of 100 shows that it
  // was neither cut nor followed by the 0xEE bytes.
  ASSERT_EQ(after.size(), 2048u + 2 * 256 + 100);
  EXPECT_EQ(after[2048 + 2 * 256], 1);
  EXPECT_EQ(after.back(), 100);
}

TEST_F(Page, OpeningAnOpenObjectFailsWith9585AndKeepsTheFileOpen) {
  make_file("o.pg", 512, 1);
  make_file("o2.pg", 512, 1);
  PAGE p;
  ASSERT_TRUE(p.open("o.pg", 32));
  EXPECT_EQ(p.open("o2.pg", 32), 0);
  EXPECT_EQ(p.error_nr(), 9585);
  // This error is only recorded in the object, not shown as a message, unlike the header errors
  // 8010, 8020 and 8030.
  EXPECT_FALSE(shown(9585));
  EXPECT_TRUE(p.is_open());
  EXPECT_STREQ(p.file_name(), "o.pg");
  EXPECT_EQ(p.locate_page(1, BUF_CLASS_READ, 0)[0], 1);
  EXPECT_FALSE(vzos::exists("o2.!!"));
  EXPECT_EQ(p.define("o2.pg", 512), 0);
  EXPECT_EQ(p.error_nr(), 9585);
  p.close();
  // The refused define must not have truncated its target: the one page is still there.
  EXPECT_EQ(vztest::read_file("o2.pg").size(), 2048u + 512);
}

TEST_F(Page, OpenAndDefineFailuresGiveTheirNumbers) {
  make_file("x.pg", 512, 1);
  PAGE p;
  EXPECT_EQ(p.open("none.pg", 32), 0);
  EXPECT_EQ(p.error_nr(), 9571);
  EXPECT_FALSE(vzos::exists("none.!!"));

  vzos::faults().opens_left = 1;  // the lock file, then the file itself fails
  EXPECT_EQ(p.open("x.pg", 32), 0);
  // The fault counters are global and outlast the call, so they are reset before anything else
  // opens a file.
  vzos::reset_faults();
  EXPECT_EQ(p.error_nr(), 9570);
  EXPECT_FALSE(vzos::exists("x.!!"));

  // A lock file made by hand is enough to block both calls; its mere existence counts. open
  // answers 7070 and define 7080.
  vztest::write_text("x.!!", "");
  EXPECT_EQ(p.open("x.pg", 32), 0);
  EXPECT_EQ(p.error_nr(), 7070);
  Bytes before = vztest::read_file("x.pg");
  EXPECT_EQ(p.define("x.pg", 512), 0);
  EXPECT_EQ(p.error_nr(), 7080);
  EXPECT_EQ(vztest::read_file("x.pg"), before);  // not truncated
  EXPECT_TRUE(vzos::exists("x.!!"));              // somebody else's lock stays
  EXPECT_TRUE(g_shown.empty());

  // A missing directory is reported as such, not as a lock-file failure.
  EXPECT_EQ(p.define("nodir/y.pg", 512), 0);
  EXPECT_EQ(p.error_nr(), 9573);
  // Without a lock file the data file is the first thing to be created in the missing directory,
  // and the same number must come out on this path.
  p.use_lock_file(FALSE);
  EXPECT_EQ(p.define("nodir/y.pg", 512), 0);
  EXPECT_EQ(p.error_nr(), 9573);
  p.use_lock_file(TRUE);

  p.read_only(TRUE);
  EXPECT_EQ(p.define("new.pg", 512), 0);
  EXPECT_EQ(p.error_nr(), 7082);
  EXPECT_FALSE(vzos::exists("new.pg"));
}

TEST_F(Page, ADefineThatCannotWriteTheHeaderLeavesNoFile) {
  PAGE p;
  // Only writes are limited, so define gets as far as the header and then has to take back both
  // the data file and the lock.
  vzos::faults().writes_left = 3;
  EXPECT_EQ(p.define("w.pg", 512), 0);
  vzos::reset_faults();
  EXPECT_EQ(p.error_nr(), 9560);
  EXPECT_FALSE(vzos::exists("w.pg"));
  EXPECT_FALSE(vzos::exists("w.!!"));
}

TEST_F(Page, ReadOnlyCannotChangeWhileOpen) {
  make_file("ro2.pg", 512, 1);
  PAGE p;
  ASSERT_TRUE(p.open("ro2.pg", 32));
  EXPECT_EQ(p.read_only(TRUE), 0);
  EXPECT_EQ(p.error_nr(), 7060);
  EXPECT_FALSE(p.read_only());
  // The mode is kept for the object and for its buffer. A refused change must leave both alone,
  // and an accepted one must reach both.
  EXPECT_FALSE(p.buffer_read_only());
  p.close();
  EXPECT_EQ(p.read_only(TRUE), 1);
  EXPECT_TRUE(p.buffer_read_only());
}

TEST_F(Page, DropFileWritesNothingAndFreesTheLock) {
  make_file("dr.pg", 512, 2);
  Bytes before = vztest::read_file("dr.pg");
  PAGE p;
  ASSERT_TRUE(p.open("dr.pg", 32));
  // The append and the fill below stay in memory: 32 kB gives 58 slots of this page size, so no
  // page is pushed out to the file before the drop.
  p.append_page();
  std::memset(p.locate_page(1, BUF_CLASS_CHANGE, BUF_CHANGED), 0x11, 512);
  p.drop_file();
  EXPECT_FALSE(p.is_open());
  EXPECT_FALSE(vzos::exists("dr.!!"));
  EXPECT_EQ(vztest::read_file("dr.pg"), before);
  EXPECT_EQ(p.open("dr.pg", 32), 1);
  EXPECT_EQ(p.page_count(), 2u);
  p.close();
}

TEST_F(Page, DestroyingAnOpenObjectClosesIt) {
  {
    PAGE p;
    ASSERT_TRUE(p.define("ds.pg", 100));
    ASSERT_TRUE(p.open("ds.pg", 32));
    p.append_page();
    p.append_page();
  }
  EXPECT_FALSE(vzos::exists("ds.!!"));
  Bytes b = vztest::read_file("ds.pg");
  EXPECT_EQ(b.size(), 2048u + 200);
  EXPECT_EQ(u32_at(b, base_fmt::kPageCount), 2u);
}

// Headers that no define writes: the open refuses them before touching a
// page, for writing and for reading alike, and changes nothing.
TEST_F(Page, DamagedHeadersAreRefusedWithoutWritingAnything) {
  // Each case damages one field. The two large values catch 32-bit sums that wrap: 0xFFFFFFFF
  // pages of 128 bytes plus 2048 would come to 1920, and a tail of 0xFFFFFF00 would act as -256,
  // both seeming to fit in the file.
  struct Case {
    const char* what;
    size_t offset;
    int width;
    U32 value;
    int error;
  } cases[] = {
      {"page size 0", base_fmt::kPageSize, 2, 0, 8020},
      {"page size above the largest", base_fmt::kPageSize, 2, 40000, 8020},
      {"reserved bytes fill the page", base_fmt::kReservedBytes, 2, 128, 8020},
      {"header size below its own fields", base_fmt::kHeaderSize, 2, 201, 8020},
      {"header size 0", base_fmt::kHeaderSize, 2, 0, 8020},
      {"more pages than the file holds", base_fmt::kPageCount, 4, 5, 8030},
      {"page count near the top", base_fmt::kPageCount, 4, 0xFFFFFFFFu, 8030},
      {"first empty page past the last", base_fmt::kFirstEmpty, 4, 5, 8030},
      {"more empty pages than pages", base_fmt::kEmptyPages, 4, 5, 8030},
      {"tail past the end", base_fmt::kTailLength, 4, 1, 8030},
      {"negative tail", base_fmt::kTailLength, 4, 0xFFFFFF00u, 8030},
  };
  // The table's edge values follow from this file. 128 reserved bytes leave nothing of a page, 5
  // is one more than its pages, and it ends at 2048 + 4 * 128 = 2560, so even a tail of one byte
  // lies past the end.
  make_file("good.pg", 128, 4);
  Bytes good = vztest::read_file("good.pg");
  for (const Case& c : cases) {
    for (int ro = 0; ro <= 1; ++ro) {
      SCOPED_TRACE(std::string(c.what) + (ro ? " read-only" : " for writing"));
      Bytes b = good;
      vztest::put_field(b, c.offset, c.width, c.value);
      vztest::write_file("bad.pg", b);
      long long mtime = vztest::mtime_ns("bad.pg");
      // The list is cleared so that shown() speaks for this case and mode, not for an earlier one
      // with the same number.
      g_shown.clear();
      PAGE p;
      p.read_only(ro);
      EXPECT_EQ(p.open("bad.pg", 32), 0);
      EXPECT_EQ(p.error_nr(), c.error);
      EXPECT_TRUE(shown(c.error));
      EXPECT_FALSE(p.is_open());
      EXPECT_FALSE(vzos::exists("bad.!!"));
      EXPECT_EQ(vztest::read_file("bad.pg"), b);
      EXPECT_EQ(vztest::mtime_ns("bad.pg"), mtime);
    }
  }
}

TEST_F(Page, HeaderShorterThanItsFieldsFailsTheRead) {
  make_file("h.pg", 128, 0);
  Bytes b = vztest::read_file("h.pg");
  // 150 bytes end inside the header's fields, so the read itself fails with 7030 before any value
  // can be judged.
  b.resize(150);
  vztest::write_file("h.pg", b);
  PAGE p;
  EXPECT_EQ(p.open("h.pg", 32), 0);
  EXPECT_EQ(p.error_nr(), 7030);
  EXPECT_FALSE(vzos::exists("h.!!"));
  EXPECT_EQ(vztest::read_file("h.pg"), b);
}

TEST_F(Page, SmallestPagesAndAHeaderOfAnotherSizeWork) {
  // A one-byte page size has no room for an empty-page link but is valid.
  make_file("one.pg", 1, 3);
  Bytes b = vztest::read_file("one.pg");
  ASSERT_EQ(b.size(), 2048u + 3);
  EXPECT_EQ(b[2048 + 2], 3);
  // A header of 300 bytes (written by hand) puts page 1 at offset 300.
  Bytes h(b.begin(), b.begin() + 300);
  put_u16(h, base_fmt::kHeaderSize, 300);
  h.push_back(0xAB);
  h.push_back(0xCD);
  // The copied header still counts three pages, but only two bytes follow it now. Left at 3, the
  // count would exceed what the file holds and the open would be refused.
  put_u32(h, base_fmt::kPageCount, 2);
  vztest::write_file("small.pg", h);
  PAGE p;
  ASSERT_TRUE(p.open("small.pg", 32));
  // Page 2 is the byte at 300 + 1. The cast is needed because plain char may be signed, and 0xCD
  // would then compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(p.locate_page(2, BUF_CLASS_READ, 0)[0]), 0xCD);
  EXPECT_EQ(p.append_page(), 3u);
  p.close();
  // The close works out the length from the header's own size, 300 + 3 * 1, not from the usual
  // 2048.
  EXPECT_EQ(vztest::read_file("small.pg").size(), 303u);
}

}  // namespace
