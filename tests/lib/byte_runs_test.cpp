// The byte runs of the data layer and the overlay store: random inserts,
// removals, overwrites and reads against a std::string, closing and
// reopening at random points with budgets so small that pages are evicted
// all the time, and the structure check clean after every reopen.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "committed.h"
#include "filebytes.h"
#include "testutil.h"
#include "vzdlay.h"
#include "vzendian.h"
#include "vzerr.h"
#include "vzcheck_kit.h"
#include "vzfindings.h"
#include "vzibase.h"
#include "vzmess.h"
#include "vzolay.h"
#include "vzos_faults.h"

namespace {

// Puts each finding on its own indented line, starting with a newline so the list sits below the
// text of the failed assertion. No findings give an empty string.
std::string findings_text(const VZ_FINDINGS& f) {
  std::string s;
  for (const std::string& l : f.lines) s += "\n  " + l;
  return s;
}

// What the typed tests need to know of each store.
template <class T>
struct Traits;
// The primary template has no definition, so a store without its own specialization fails to
// compile in the typed tests instead of running with wrong error numbers.
template <>
struct Traits<DLAY> {
  static void check(const char* name, VZ_FINDINGS& out) { vzcheck::check_file_as(name, vz_check_dlay, out); }
  // The error numbers of a refused change: damaged pages, a position
  // outside the run, a change of a read-only run.
  static constexpr int kDamaged = vzerr::kDlayBadPages, kPosition = vzerr::kDlayPosition,
                   kReadOnly = vzerr::kDlayReadOnly;
};
template <>
struct Traits<OLAY> {
  static void check(const char* name, VZ_FINDINGS& out) { vzcheck::check_file_as(name, vz_check_olay, out); }
  static constexpr int kDamaged = vzerr::kOlayBadPages, kPosition = vzerr::kOlayPosition,
                   kReadOnly = vzerr::kOlayReadOnly;
};

// Every test gets a fresh store object and scratch directory. The store works on the one relative
// name run.dat, which the helpers below share.
template <class T>
class ByteRunTest : public ::testing::Test {
 protected:
  // Pairs with TearDown, which sets TRUE again. GoogleTest runs TearDown even after a fatal
  // assertion in the test body, so the setting does not leak into later tests.
  void SetUp() override { vzmess_print(FALSE); }
  void TearDown() override { vzmess_print(TRUE); }

  // Defines the file and then opens it with a budget of kb. A failed ASSERT here returns only from
  // this helper, not from the test that called it, so a caller carries on until its own checks
  // stop it.
  void make(U16 page_size, int kb) {
    ASSERT_EQ(s.define("run.dat", page_size), 1);
    ASSERT_EQ(s.open("run.dat", kb), 1);
  }
  // Checks the file by its name, not through the open store, so callers close the store first to
  // have everything in the file.
  void expect_clean() {
    VZ_FINDINGS f;
    Traits<T>::check("run.dat", f);
    EXPECT_TRUE(f.clean()) << findings_text(f);
  }
  // Compares sizes first, so the read can ask for exactly the model's length. An empty model works
  // too: position 1 is then one past the end, and a read there gives 0 bytes.
  void expect_content(const std::string& model) {
    ASSERT_EQ(s.size(), model.size());
    std::string got(model.size(), '\0');
    ASSERT_EQ(s.read_bytes(1, &got[0], static_cast<U32>(got.size())), got.size());
    ASSERT_TRUE(got == model) << "contents differ";
  }

  // Members are destroyed in reverse order, so the store declared below goes before the directory
  // that holds its file. Keep this order.
  vztest::ScratchDir dir;
  T s;
};

using Stores = ::testing::Types<DLAY, OLAY>;
// Each TYPED_TEST below is built and run once per store. The fixture is a dependent base class
// there, which is why its members need this->.
TYPED_TEST_SUITE(ByteRunTest, Stores);

// Draws one number per letter from the caller's generator, so the length asked for also decides
// where the caller's random sequence goes on.
std::string random_bytes(std::mt19937& rng, U32 n) {
  std::string b(n, '\0');
  for (char& c : b) c = static_cast<char>('a' + rng() % 26);
  return b;
}

// Every change is made to the store and to a std::string side by side. Store positions start at 1
// and string offsets at 0, hence the pos - 1 in each model update.
TYPED_TEST(ByteRunTest, RandomChangesMatchAStringAcrossReopeningWithTheSmallestBudget) {
  struct Case {
    const char* what;
    U16 page_size;
    int kb;
    U32 max_piece;
    int steps;
  };
  const Case cases[] = {
      {"pages of 64 bytes, smallest budget", 64, 0, 200, 1200},
      {"pages of 256 bytes, smallest budget", 256, 0, 900, 900},
      {"pages of 2048 bytes", 2048, 8, 6000, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    this->make(c.page_size, c.kb);
    // Seeded with the page size: each case has its own sequence, and a failure at a given step
    // comes back on the next run.
    std::mt19937 rng(c.page_size);
    std::string model;
    // A data page has a 10-byte header, so 64-byte pages carry 54 data bytes.
    const U32 cap = c.page_size - 10;
    for (int step = 0; step < c.steps; ++step) {
      U32 size = static_cast<U32>(model.size());
      // Positions: anywhere, the ends, or near a multiple of the page
      // capacity, where page boundaries sit after appends.
      U32 pos;
      // With cap 54 and size 120, case 2 picks 0, 1 or 2 full pages and adds 0 to 2: positions 1
      // to 3, 55 to 57 or 109 to 111. The min keeps it at size + 1 or below, the last position an
      // insert accepts. With an empty run each branch gives 1.
      switch (rng() % 5) {
        case 0: pos = 1; break;
        case 1: pos = size + 1; break;
        case 2: pos = std::min<U32>(size + 1, 1 + (rng() % (size / cap + 1)) * cap + rng() % 3); break;
        default: pos = 1 + rng() % (size + 1);
      }
      // The piece is not cut to what lies behind pos, so removals, overwrites and reads also run
      // over the end.
      U32 n = 1 + rng() % c.max_piece;
      // Of ten draws, four insert, three remove, and one each overwrites, appends and reads, so
      // the run tends to grow while pages keep emptying.
      unsigned op = rng() % 10;
      if (op < 4) {
        std::string b = random_bytes(rng, n);
        ASSERT_EQ(this->s.insert_bytes(pos, b.data(), n), 1) << step;
        model.insert(pos - 1, b);
      } else if (op < 7) {
        // A range reaching past the end still has to return 1 and remove just what is there, the
        // same cut std::string::erase makes. At size + 1 nothing is removed.
        ASSERT_EQ(this->s.remove_bytes(pos, n), 1) << step;
        if (pos <= size) model.erase(pos - 1, n);
      } else if (op < 8) {
        std::string b = random_bytes(rng, n);
        ASSERT_EQ(this->s.write_bytes(pos, b.data(), n), 1) << step;
        // An overwrite may lengthen the run. With size 100, pos 91 and n 30, the model replaces
        // the last 10 bytes by 30 and ends at 120; at pos size + 1 it replaces 0 bytes, a plain
        // append.
        model.replace(pos - 1, std::min<size_t>(n, size - pos + 1), b);
      } else if (op < 9) {
        std::string b = random_bytes(rng, n % 300 + 1);
        ASSERT_EQ(this->s.append_bytes(b.data(), static_cast<U32>(b.size())), 1) << step;
        model += b;
      } else {
        std::string got(n, '\0');
        // The read returns the count it could deliver: with size 100, pos 91 and n 30 that is 10.
        // Just those bytes of got are compared, as the rest of the buffer is not part of the
        // result.
        U32 want = pos > size ? 0 : std::min(n, size - pos + 1);
        ASSERT_EQ(this->s.read_bytes(pos, &got[0], n), want) << step;
        ASSERT_TRUE(got.compare(0, want, model, pos - 1, want) == 0) << step;
      }
      ASSERT_EQ(this->s.size(), model.size()) << step;
      if (step % 97 == 0) this->expect_content(model);
      // About once in 60 steps the store is closed, its file checked while nobody has it open, and
      // then opened again. The content must match from the file alone.
      if (rng() % 60 == 0) {
        ASSERT_EQ(this->s.close(), 1);
        this->expect_clean();
        ASSERT_EQ(this->s.open("run.dat", c.kb), 1);
        this->expect_content(model);
      }
      // The fatal assertions in expect_content and expect_clean leave only those helpers. Without
      // this line the loop would run on after a mismatch and bury the first failing step.
      if (this->HasFailure()) FAIL() << "after step " << step;
    }
    // Everything removed: the close gives the emptied pages back, the file
    // keeps the one data page (and the tree's pages), and grows from there.
    const U32 full = this->s.page_count();
    // The page count was taken at full size just before, as the measure for the shrunken file
    // after the reopen.
    ASSERT_EQ(this->s.remove_bytes(1, static_cast<U32>(model.size())), 1);
    EXPECT_EQ(this->s.size(), 0u);
    ASSERT_EQ(this->s.close(), 1);
    this->expect_clean();
    ASSERT_EQ(this->s.open("run.dat", c.kb), 1);
    EXPECT_LT(this->s.page_count(), full / 2);
    EXPECT_EQ(this->s.empty_page_count(), 0u);
    // Three pages' worth of bytes, inserted into a run that has been emptied and reopened.
    std::string b = random_bytes(rng, cap * 3);
    ASSERT_EQ(this->s.insert_bytes(1, b.data(), static_cast<U32>(b.size())), 1);
    this->expect_content(b);
    ASSERT_EQ(this->s.close(), 1);
    this->expect_clean();
    // The mode is switched while the store is closed. The same store object serves the next case,
    // whose define and changes need it writable, so it is set back at the end of the loop.
    ASSERT_EQ(this->s.read_only(TRUE), 1);
    ASSERT_EQ(this->s.open("run.dat", c.kb), 1);
    this->expect_content(b);
    ASSERT_EQ(this->s.close(), 1);
    ASSERT_EQ(this->s.read_only(FALSE), 1);
  }
}

// With the five bytes of hello, position 6 is one past the end and still valid, while 0 and 7 are
// refused.
TYPED_TEST(ByteRunTest, PositionsOutsideTheRunAndChangesOfAReadOnlyRunAreRefused) {
  this->make(128, 4);
  ASSERT_EQ(this->s.append_bytes("hello", 5), 1);
  char b[8] = {};
  struct Case {
    const char* what;
    // A std::function rather than a plain function pointer, because the read case captures a
    // buffer. It captures a copy, and mutable lets the read write into that copy.
    std::function<int(TypeParam&)> op;
  };
  const Case cases[] = {
      {"insert at 0", [](TypeParam& s) { return s.insert_bytes(0, "x", 1); }},
      {"insert past the end + 1", [](TypeParam& s) { return s.insert_bytes(7, "x", 1); }},
      {"write past the end + 1", [](TypeParam& s) { return s.write_bytes(7, "x", 1); }},
      {"remove at 0", [](TypeParam& s) { return s.remove_bytes(0, 1); }},
      {"remove past the end + 1", [](TypeParam& s) { return s.remove_bytes(7, 1); }},
      {"read at 0", [b](TypeParam& s) mutable { return static_cast<int>(s.read_bytes(0, b, 1)); }},
  };
  for (const Case& c : cases) {
    // Clears the number left by the case before. All cases expect the same error, so a stale one
    // would hide an operation that returned 0 without setting it.
    this->s.set_error(0);
    EXPECT_EQ(c.op(this->s), 0) << c.what;
    EXPECT_EQ(this->s.error_nr(), Traits<TypeParam>::kPosition) << c.what;
  }
  // Reads touching the end are shortened, not refused: 0 bytes from position 6, and from position
  // 4 the two bytes "lo" although 3 were asked for.
  EXPECT_EQ(this->s.read_bytes(6, b, 3), 0u);
  EXPECT_EQ(this->s.read_bytes(4, b, 3), 2u);
  EXPECT_EQ(std::string(b, 2), "lo");
  EXPECT_EQ(this->s.remove_bytes(6, 3), 1);  // nothing behind the end
  ASSERT_EQ(this->s.close(), 1);
  // Taken before the read-only open, so the comparison at the end also covers what open and close
  // themselves might write.
  const std::vector<unsigned char> before = vztest::read_file("run.dat");
  ASSERT_EQ(this->s.read_only(TRUE), 1);
  ASSERT_EQ(this->s.open("run.dat", 4), 1);
  for (int i = 0; i < 3; ++i) {
    this->s.set_error(0);
    EXPECT_EQ(i == 0 ? this->s.insert_bytes(1, "x", 1) : i == 1 ? this->s.append_bytes("x", 1) : this->s.remove_bytes(1, 1), 0);
    EXPECT_EQ(this->s.error_nr(), Traits<TypeParam>::kReadOnly) << i;
  }
  EXPECT_EQ(this->s.size(), 5u);
  ASSERT_EQ(this->s.close(), 1);
  EXPECT_EQ(vztest::read_file("run.dat"), before);
}

// 256-byte pages hold 246 bytes, so the run starts as 200 full pages. Position 246 * 100 + 7 is
// the seventh byte of the 101st page, offset 246 * 100 + 6 in the model.
TYPED_TEST(ByteRunTest, InsertingInTheMiddleOfALongRunTouchesOnlyTheFewPagesAtThePoint) {
  this->make(256, 64);
  std::string model(246 * 200, 'a');
  ASSERT_EQ(this->s.append_bytes(model.data(), static_cast<U32>(model.size())), 1);
  ASSERT_EQ(this->s.close(), 1);
  const std::vector<unsigned char> before = vztest::read_file("run.dat");
  ASSERT_EQ(this->s.open("run.dat", 64), 1);
  ASSERT_EQ(this->s.insert_bytes(246 * 100 + 7, "XYZ", 3), 1);
  model.insert(246 * 100 + 6, "XYZ");
  this->expect_content(model);
  ASSERT_EQ(this->s.close(), 1);
  this->expect_clean();
  // Only a handful of data pages differ (plus the index).
  const std::vector<unsigned char> after = vztest::read_file("run.dat");
  // Counts the 256-byte blocks behind the 2048-byte file header that differ between the two
  // images. Blocks not wholly inside both images are left out. The limit of 12 leaves room for the
  // split page, its neighbours' links and the index, but not for a shift of the 100 pages behind
  // the insert.
  int changed = 0;
  for (U32 p = 0; p < 200; ++p) {
    size_t at = 2048 + static_cast<size_t>(p) * 256;
    if (at + 256 <= before.size() && at + 256 <= after.size() &&
        !std::equal(before.begin() + static_cast<long>(at), before.begin() + static_cast<long>(at + 256),
                    after.begin() + static_cast<long>(at)))
      ++changed;
  }
  EXPECT_LE(changed, 12);
}

// A small layer of three data pages (64-byte pages hold 54 bytes each).
template <class T>
std::vector<unsigned char> small_run(T& s) {
  // EXPECT and not ASSERT, because GoogleTest's fatal assertions can be used only in functions
  // returning void. The 150 bytes fill pages of 54, 54 and 42, and removing the first 54 leaves 96
  // in two pages.
  EXPECT_EQ(s.define("run.dat", 64), 1);
  EXPECT_EQ(s.open("run.dat", 0), 1);
  std::string b(150, 'q');
  EXPECT_EQ(s.append_bytes(b.data(), 150), 1);
  EXPECT_EQ(s.remove_bytes(1, 54), 1);  // one page onto the empty-page chain
  EXPECT_EQ(s.close(), 1);
  return vztest::read_file("run.dat");
}

// Offset of a data page's header field in the file.
size_t field_at(U32 page, int field) { return 2048 + static_cast<size_t>(page - 1) * 64 + field; }

// Each case changes one field of an intact file, so a report can come from that field alone.
TYPED_TEST(ByteRunTest, TheStructureCheckReportsDamagedPagesAndChains) {
  const std::vector<unsigned char> good = small_run(this->s);
  this->expect_clean();
  // Offset 110 holds the number of the first data page, 68 the head of the empty-page chain, 72
  // the length of that chain and 118 the number of data bytes. Pages are numbered from 1, and 0
  // means none.
  const U32 first = load_u32(&good[110]);
  const U32 empty = load_u32(&good[68]);
  ASSERT_NE(empty, 0u);
  struct Case {
    const char* what;
    size_t offset;
    int width;
    U32 value;
  };
  // A wrong value need not look impossible by itself: 53 fits in a page but breaks the total of 96
  // bytes, while 60 is more than the 54 a page can hold. The cycle case links the first page to
  // itself, which a check that just follows links would never leave.
  const Case cases[] = {
      {"byte count of the first data page", field_at(first, 8), 2, 53},
      {"byte count above a page", field_at(first, 8), 2, 60},
      {"previous link of the first data page", field_at(first, 4), 4, 3},
      {"next link into a cycle", field_at(first, 0), 4, first},
      {"next link out of the file", field_at(first, 0), 4, 999},
      {"empty-page chain into a data page", field_at(empty, 0), 4, first},
      {"empty-page count", 72, 4, 2},
      {"number of data bytes", 118, 4, 90},
      {"first data page", 110, 4, empty},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> f = good;
    vztest::put_field(f, c.offset, c.width, c.value);
    vztest::write_file("run.dat", f);
    VZ_FINDINGS out;
    Traits<TypeParam>::check("run.dat", out);
    EXPECT_FALSE(out.clean()) << c.what;
  }
  // A page that belongs to nothing.
  std::vector<unsigned char> f = good;
  // Offset 64 holds the number of pages. It is raised by one and a zeroed page is put in right
  // behind the last one, by insertion and not at the end of the file, since the overlay store
  // keeps its saved index behind the pages. Neither chain reaches the new page.
  vztest::put_field(f, 64, 4, load_u32(&good[64]) + 1);
  f.insert(f.begin() + static_cast<long>(2048 + load_u32(&good[64]) * 64), 64, 0);
  vztest::write_file("run.dat", f);
  VZ_FINDINGS out;
  Traits<TypeParam>::check("run.dat", out);
  EXPECT_FALSE(out.clean());
  // A file that is not there, or too short for its pages.
  VZ_FINDINGS none;
  Traits<TypeParam>::check("missing.dat", none);
  EXPECT_FALSE(none.clean());
}

// The data pages of a run in chain order, read from its file (64-byte pages).
std::vector<U32> chain_of(const std::vector<unsigned char>& f) {
  // Starts at the first-page field of the file header and follows the next link at offset 0 of
  // each page until it is 0. The limit of 1000 ends the walk on a cycle, but links are not checked
  // against the file length, so it is meant for intact files.
  std::vector<U32> pages;
  for (U32 p = load_u32(&f[110]); p != 0 && pages.size() < 1000; p = load_u32(&f[field_at(p, 0)]))
    pages.push_back(p);
  return pages;
}

// The changes have to look at all the pages they need before touching the first one; otherwise the
// early pages would already differ when the damage turns up.
TYPED_TEST(ByteRunTest, AChangeRefusedOnDamageLeavesEveryByteOfTheFileAsItWas) {
  // Six full pages of 54 bytes; each case damages a page the operation
  // reaches only after the first pages it would change.
  this->make(64, 0);
  // Page k of the chain, counted from 0, holds positions 54 * k + 1 to 54 * k + 54. Page 1 is 55
  // to 108 and page 5 is 271 to 324.
  std::string b(54 * 6, 'r');
  ASSERT_EQ(this->s.append_bytes(b.data(), static_cast<U32>(b.size())), 1);
  ASSERT_EQ(this->s.close(), 1);
  const std::vector<unsigned char> good = vztest::read_file("run.dat");
  const std::vector<U32> chain = chain_of(good);
  ASSERT_EQ(chain.size(), 6u);
  const std::string big(200, 'x');
  struct Case {
    const char* what;
    U32 page;  // index into the chain
    int field;
    int width;
    U32 value;
    // A plain function pointer is enough, because these lambdas capture nothing; the data comes in
    // as an argument.
    int (*op)(TypeParam& s, const std::string& data);
  };
  // The ranges are chosen to reach the damaged page. Inserting 40 bytes at 60 makes 94 in page 1
  // and forces a split. Removing 108 from 55 takes pages 1 and 2, and removing 162 takes 1 to 3,
  // with page 4 behind them. Writing 200 from 1 ends in page 3. Writing 100 at 304 covers the last
  // 21 bytes and appends 79.
  const Case cases[] = {
      {"a split insert whose page links on out of the file", 1, 0, 4, 999,
       [](TypeParam& s, const std::string& d) { return s.insert_bytes(60, d.data(), 40); }},
      {"an insert whose next page does not link back", 1, 4, 4, 0,
       [](TypeParam& s, const std::string& d) { return s.insert_bytes(60, d.data(), 2); }},
      {"a removal of whole pages whose second page links out of the file", 2, 0, 4, 999,
       [](TypeParam& s, const std::string&) { return s.remove_bytes(55, 54 * 2); }},
      {"a removal whose page behind the range has a wrong byte count", 4, 8, 2, 0,
       [](TypeParam& s, const std::string&) { return s.remove_bytes(55, 54 * 3); }},
      {"an overwrite whose fourth page holds more than a page", 3, 8, 2, 60,
       [](TypeParam& s, const std::string& d) { return s.write_bytes(1, d.data(), 200); }},
      {"an overwrite past the end whose last page links on", 5, 0, 4, 3,
       [](TypeParam& s, const std::string& d) { return s.write_bytes(54 * 6 - 20, d.data(), 100); }},
      {"an append whose last page links on", 5, 0, 4, 3,
       [](TypeParam& s, const std::string& d) { return s.append_bytes(d.data(), 100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> f = good;
    vztest::put_field(f, field_at(chain[c.page], c.field), c.width, c.value);
    vztest::write_file("run.dat", f);
    // The open has to succeed in spite of the damage, so that it is the operation itself that
    // meets it and refuses.
    ASSERT_EQ(this->s.open("run.dat", 0), 1);
    this->s.set_error(0);
    EXPECT_EQ(c.op(this->s, big), 0);
    EXPECT_EQ(this->s.error_nr(), Traits<TypeParam>::kDamaged);
    // A refusal must also leave the store's own size as it was, not just the file, which is
    // compared after the close has had its chance to write.
    EXPECT_EQ(this->s.size(), b.size());
    ASSERT_EQ(this->s.close(), 1);
    EXPECT_TRUE(vztest::read_file("run.dat") == f) << "the file changed";
  }
}

// The byte counts of a run's data pages in chain order (64-byte pages).
std::vector<U32> counts_of(const std::vector<unsigned char>& f) {
  // The byte count is the two-byte field at offset 8 of each page header, behind the two four-byte
  // links.
  std::vector<U32> counts;
  for (U32 p : chain_of(f)) counts.push_back(load_u16(&f[field_at(p, 8)]));
  return counts;
}

// Offsets 0 and 53 put the insert before the first and before the last byte of the page, and
// lengths from 1 to 200 need two to five pages.
TYPED_TEST(ByteRunTest, AnInsertIntoAFullPageSharesTheBytesEvenlyOverAsFewPagesAsHoldThem) {
  struct Case {
    U32 off;  // where in the full middle page (54 bytes)
    U32 len;
  };
  const Case cases[] = {{0, 1}, {27, 2}, {50, 2}, {53, 1}, {53, 53}, {10, 60}, {40, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE("insert of " + std::to_string(c.len) + " at " + std::to_string(c.off));
    this->make(64, 0);
    std::string model(54 * 3, 'p');
    ASSERT_EQ(this->s.append_bytes(model.data(), static_cast<U32>(model.size())), 1);
    const std::string data(c.len, 'N');
    // The middle page starts at position 55, offset 54 in the model. Position 55 is also where the
    // full first page ends, and the expected counts demand that this page is left alone.
    ASSERT_EQ(this->s.insert_bytes(55 + c.off, data.data(), c.len), 1);
    model.insert(54 + c.off, data);
    this->expect_content(model);
    ASSERT_EQ(this->s.close(), 1);
    this->expect_clean();
    // 54 + len bytes over ceil((54 + len) / 54) pages, shares apart by at
    // most one byte, between the untouched first and last page.
    const U32 total = 54 + c.len, count = (total + 53) / 54;
    // Inserting 200 bytes gives 254 over 5 pages: 254 / 5 is 50 with 4 left over, so the shares
    // are 51, 51, 51, 51, 50. One byte gives 55 over 2 pages, 28 and 27. The larger shares come
    // first.
    std::vector<U32> want(1, 54);
    for (U32 i = 0; i < count; ++i) want.push_back(total / count + (i < total % count ? 1 : 0));
    want.push_back(54);
    EXPECT_EQ(counts_of(vztest::read_file("run.dat")), want);
    std::remove("run.dat");
  }
}

// Half of a 54-byte page is 27. A full page that splits leaves shares of at least that size, and
// with no removals no page loses bytes otherwise.
TYPED_TEST(ByteRunTest, RandomInsertsLeaveNoPageLessThanHalfFull) {
  this->make(64, 0);
  std::mt19937 rng(7);
  std::string model;
  for (int i = 0; i < 3000; ++i) {
    std::string b = random_bytes(rng, 1 + rng() % 8);
    U32 at = static_cast<U32>(rng() % (model.size() + 1));
    ASSERT_EQ(this->s.insert_bytes(at + 1, b.data(), static_cast<U32>(b.size())), 1);
    model.insert(at, b);
  }
  this->expect_content(model);
  ASSERT_EQ(this->s.close(), 1);
  const std::vector<U32> counts = counts_of(vztest::read_file("run.dat"));
  ASSERT_GT(counts.size(), 100u);
  // The last page of the chain is left out, as an insert at the end of the run may have started it
  // with just a few bytes.
  for (size_t i = 0; i + 1 < counts.size(); ++i) ASSERT_GE(counts[i], 27u) << "page " << i << " of the chain";
}

// The empty-page chain works as a stack: a freed page becomes the new head and links to the head
// before it.
TYPED_TEST(ByteRunTest, AnEmptiedPageGoesOnTheEmptyPageChainAndIsTakenBeforeTheFileGrows) {
  const std::vector<unsigned char> f = small_run(this->s);  // 150 bytes, then 1..54 removed
  const U32 freed = load_u32(&f[68]);
  ASSERT_NE(freed, 0u);
  EXPECT_EQ(load_u32(&f[72]), 1u);                          // one empty page
  EXPECT_EQ(load_u32(&f[field_at(freed, 0)]), 0u);          // the chain ends there
  ASSERT_EQ(this->s.open("run.dat", 0), 1);
  // Counted while one page is already on the chain. The next removal frees a second, leaving 42
  // bytes in one page; inserting 108 makes 150, which fit in three pages, so both freed pages are
  // needed and no new one.
  const U32 pages = this->s.page_count();
  ASSERT_EQ(this->s.remove_bytes(1, 54), 1);                // a second page empties
  ASSERT_EQ(this->s.close(), 1);
  const std::vector<unsigned char> g = vztest::read_file("run.dat");
  const U32 head = load_u32(&g[68]);
  EXPECT_NE(head, freed);
  EXPECT_EQ(load_u32(&g[72]), 2u);
  EXPECT_EQ(load_u32(&g[field_at(head, 0)]), freed);        // the old head behind it
  this->expect_clean();
  ASSERT_EQ(this->s.open("run.dat", 0), 1);
  std::string b(54 * 2, 'z');
  ASSERT_EQ(this->s.insert_bytes(1, b.data(), static_cast<U32>(b.size())), 1);
  EXPECT_EQ(this->s.page_count(), pages);                   // both taken, none appended
  EXPECT_EQ(this->s.empty_page_count(), 0u);
  ASSERT_EQ(this->s.close(), 1);
  this->expect_clean();
}

TYPED_TEST(ByteRunTest, RandomlyDamagedPagesAreRefusedNeverFollowedIntoACrash) {
  this->make(64, 0);
  std::mt19937 rng(5);
  std::string b = random_bytes(rng, 3000);
  ASSERT_EQ(this->s.append_bytes(b.data(), 3000), 1);
  // Inserting into full pages splits them, so the chain order no longer follows the page numbers.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(this->s.insert_bytes(1 + rng() % 3000, "abc", 3), 1);
  ASSERT_EQ(this->s.close(), 1);
  const std::vector<unsigned char> good = vztest::read_file("run.dat");
  ASSERT_GT(load_u32(&good[64]), 50u);
  // Each round damages 1 to 12 random bytes of a fresh copy. The bytes before offset 2048 stay
  // intact, so the size and the chain heads are still right and the damage is met while following
  // pages.
  for (int round = 0; round < 120; ++round) {
    std::vector<unsigned char> f = good;
    // Pages and, for the overlay store, the saved index behind them.
    for (int i = 0; i < 1 + round % 12; ++i) f[2048 + rng() % (f.size() - 2048)] = static_cast<unsigned char>(rng());
    vztest::write_file("run.dat", f);
    // A new store per round, so nothing remembered from a refused round reaches the next. An open
    // that refuses the file is a valid outcome and ends the round.
    TypeParam u;
    if (!u.open("run.dat", 0)) continue;
    char buf[200];
    for (int op = 0; op < 12; ++op) {
      U32 pos = 1 + rng() % (u.size() + 1);
      U32 n = 1 + rng() % 150;
      int r = 1;
      switch (op % 4) {
        case 0: r = u.insert_bytes(pos, buf, n); break;
        case 1: r = u.remove_bytes(pos, n); break;
        case 2: r = u.write_bytes(pos, buf, n); break;
        // A read has no refusal to report through r, so it may fall short because of damage and
        // the round goes on. What must hold is that it never claims more than the n bytes asked
        // for; n is at most 150, within the 200 of buf.
        default: EXPECT_LE(u.read_bytes(pos, buf, n), n);
      }
      EXPECT_TRUE(r == 0 || r == 1);
      // After the first refusal the round ends with a close, which must not crash either.
      if (r == 0) break;  // refused: damaged
    }
    u.close();
  }
}

// The stores that keep their data in data pages, for the tests of how
// well their files are used: positions are bytes (DLAY, OLAY) or records
// (IBASE, 100 bytes each).
class PAGED_RUN {
 public:
  // Needed because paged_run hands out derived objects that are deleted through a pointer to this
  // base.
  virtual ~PAGED_RUN() = default;
  // The common base of the three stores, through which the tests flush, close, set the journal and
  // count empty pages without knowing which store it is.
  virtual PAGE& file() = 0;
  virtual bool create(const char* name, U16 page_size) = 0;
  virtual bool open(const char* name) = 0;
  virtual bool insert(U32 at, U32 len) = 0;
  virtual bool remove(U32 at, U32 len) = 0;
  virtual U32 size() = 0;          // bytes or records held
  virtual U32 unit() const = 0;    // bytes per position
  virtual std::string read_all() = 0;
  virtual void check(const char* name, VZ_FINDINGS& out) = 0;
};

template <class T>
class BYTE_RUN : public PAGED_RUN {
 public:
  PAGE& file() override { return s_; }
  bool create(const char* name, U16 page_size) override {
    return s_.define(name, page_size) && s_.open(name, 0);
  }
  bool open(const char* name) override { return s_.open(name, 0); }
  // The letters depend on the position and step by 7, which has no common factor with 26, so 26
  // bytes in a row are all different. Inserting at 1 starts with b, i, p. Moved or swapped bytes
  // therefore show in a comparison.
  bool insert(U32 at, U32 len) override {
    std::string b(len, '\0');
    for (U32 i = 0; i < len; ++i) b[i] = static_cast<char>('a' + (at + i * 7) % 26);
    return s_.insert_bytes(at, b.data(), len);
  }
  bool remove(U32 at, U32 len) override { return s_.remove_bytes(at, len); }
  U32 size() override { return s_.size(); }
  U32 unit() const override { return 1; }
  std::string read_all() override {
    std::string got(s_.size(), '\0');
    // Cut to what was really read, so a short read shows as a shorter string instead of being
    // padded with zero bytes.
    got.resize(s_.read_bytes(1, &got[0], static_cast<U32>(got.size())));
    return got;
  }
  void check(const char* name, VZ_FINDINGS& out) override { Traits<T>::check(name, out); }

 private:
  T s_;
};

class RECORD_RUN : public PAGED_RUN {
 public:
  PAGE& file() override { return b_; }
  bool create(const char* name, U16 page_size) override {
    return b_.define(name, 100, 0, page_size) && b_.open(name, 0);
  }
  bool open(const char* name) override { return b_.open(name, 0); }
  // Each record goes in at the same position and pushes the earlier ones back, so the last one
  // inserted ends up first. The text shifts by 3 letters from record to record, so neighbours
  // differ. A failure part way leaves the earlier records in place.
  bool insert(U32 at, U32 len) override {
    std::string rec(100, '\0');
    for (U32 i = 0; i < len; ++i) {
      for (U32 j = 0; j < 100; ++j) rec[j] = static_cast<char>('a' + (at + i * 3 + j) % 26);
      if (!b_.insert_rec(at, rec.data())) return false;
    }
    return true;
  }
  // Removes at the same position each time, because the next record moves down into it. Unlike the
  // byte stores, a range past the end returns false, so callers must stay within num_records.
  bool remove(U32 at, U32 len) override {
    for (U32 i = 0; i < len; ++i)
      if (!b_.remove_rec(at)) return false;
    return true;
  }
  U32 size() override { return b_.num_records(); }
  U32 unit() const override { return 100; }
  std::string read_all() override {
    std::string got(b_.num_records() * 100, '\0');
    for (U32 n = 1; n <= b_.num_records(); ++n) b_.read_rec(n, &got[(n - 1) * 100]);
    return got;
  }
  void check(const char* name, VZ_FINDINGS& out) override { vzcheck::check_file_as(name, vz_check_ibase, out); }

 private:
  IBASE b_;
};

// Any name other than DLAY and OLAY gives the record store.
std::unique_ptr<PAGED_RUN> paged_run(const std::string& store) {
  if (store == "DLAY") return std::unique_ptr<PAGED_RUN>(new BYTE_RUN<DLAY>);
  if (store == "OLAY") return std::unique_ptr<PAGED_RUN>(new BYTE_RUN<OLAY>);
  return std::unique_ptr<PAGED_RUN>(new RECORD_RUN);
}

long long file_size(const char* name) { return static_cast<long long>(vztest::read_file(name).size()); }
// The length of the file's last commit, through its log or journal while
// a writer has them.
long long committed_size(const char* name) { return static_cast<long long>(vztest::read_committed(name).size()); }

class DataPageFillTest : public ::testing::Test {
 protected:
  void SetUp() override { vzmess_print(FALSE); }
  void TearDown() override { vzmess_print(TRUE); }
  vztest::ScratchDir dir;
};

TEST_F(DataPageFillTest, RandomEditsLeaveTheFileAtLeast65PercentUsed) {
  // A start, then inserts and half as many removals at random positions,
  // the removals after the inserts or mixed among them; bytes: pieces of
  // 1 to 64, records: one at a time (the numbered-list edits).
  struct Case {
    const char* store;
    U32 start;  // positions appended first
    int inserts;
    bool mixed;
  };
  const Case cases[] = {
      {"DLAY", 256 * 1024, 8000, false}, {"DLAY", 256 * 1024, 8000, true},
      {"OLAY", 256 * 1024, 8000, false}, {"OLAY", 256 * 1024, 8000, true},
      {"IBASE", 0, 6000, false},         {"IBASE", 2000, 6000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.store) + (c.mixed ? ", mixed" : ", removals after the inserts"));
    std::unique_ptr<PAGED_RUN> r = paged_run(c.store);
    ASSERT_TRUE(r->create("fill.dat", 2048));
    std::mt19937 rng(c.inserts + (c.mixed ? 1 : 0));
    const bool records = r->unit() > 1;
    if (c.start > 0) {
      ASSERT_TRUE(r->insert(1, c.start));
    }
    // One flag per edit: for 8000 inserts 12000 entries, the last 4000 marked as removals.
    // Shuffling mixes the order but keeps both counts, so mixed and unmixed cases do the same
    // amount of work.
    std::vector<char> removal(static_cast<size_t>(c.inserts + c.inserts / 2), 0);
    std::fill(removal.begin() + c.inserts, removal.end(), 1);
    if (c.mixed) std::shuffle(removal.begin(), removal.end(), rng);
    for (char is_removal : removal) {
      // Read anew for every edit, since it bounds the random position: up to size + 1 for an
      // insert, up to size for a removal. With an empty run a removal is skipped, as there is no
      // position to draw.
      const U32 size = r->size();
      const U32 len = records ? 1 : 1 + rng() % 64;
      if (!is_removal) {
        ASSERT_TRUE(r->insert(1 + rng() % (size + 1), len));
      } else if (size > 0) {
        ASSERT_TRUE(r->remove(1 + rng() % size, len));
      }
    }
    // The payload is taken before the close, while the store can still tell its size, and the file
    // length after it, when all has been written. The ratio charges file header, page headers and
    // index against the store, not just half-empty pages.
    const double held = static_cast<double>(r->size()) * r->unit();
    ASSERT_EQ(r->file().close(), 1);
    VZ_FINDINGS f;
    r->check("fill.dat", f);
    EXPECT_TRUE(f.clean()) << findings_text(f);
    EXPECT_GE(held / static_cast<double>(file_size("fill.dat")), 0.65) << held << " of " << file_size("fill.dat");
    std::remove("fill.dat");
  }
}

TEST_F(DataPageFillTest, EmptiedPagesAreGivenBackAtAFlushOrCloseWhenManyAreLeft) {
  // 200 full data pages of 502 bytes (or 5 records) each; then a removal,
  // a flush or close, and a reopen: the file shrinks by the pages freed,
  // whether they lay at its end or anywhere before it, and keeps its
  // bytes; few freed pages stay on the empty-page chain.
  struct Case {
    const char* store;
    const char* what;
    U32 from, count;  // data pages removed (from 0)
    bool flush;       // flush (and change on) instead of closing
    bool shrinks;
  };
  const Case cases[] = {
      {"DLAY", "the last half", 100, 100, false, true},   {"DLAY", "the first half", 0, 100, true, true},
      {"OLAY", "the last half", 100, 100, true, true},    {"OLAY", "every other page", 0, 0, false, true},
      {"IBASE", "the first half", 0, 100, false, true},   {"IBASE", "the middle", 50, 100, true, true},
      {"DLAY", "ten pages", 40, 10, false, false},        {"IBASE", "ten pages", 40, 10, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.store) + ": " + c.what);
    std::unique_ptr<PAGED_RUN> r = paged_run(c.store);
    ASSERT_TRUE(r->create("shrink.dat", 512));
    // A 512-byte page holds 502 data bytes, enough for 5 records of 100 but not 6.
    const U32 per_page = r->unit() > 1 ? 5 : 502;  // positions on a full page
    ASSERT_TRUE(r->insert(1, per_page * 200));
    // Flushed so that the full file is committed and its length can serve as the starting point.
    ASSERT_EQ(r->file().flush(), 1);
    const long long full = committed_size("shrink.dat");
    if (c.count > 0) {
      ASSERT_TRUE(r->remove(1 + c.from * per_page, c.count * per_page));
    } else {
      // Every removal shifts the rest down by one page, so the p-th one hits the original page 2 *
      // p. After page 0 is gone, positions 503 to 1004 are the old page 2. A count of 0 in the
      // table selects this pattern.
      for (U32 p = 0; p < 100; ++p) ASSERT_TRUE(r->remove(1 + p * per_page, per_page));  // pages 0, 2, 4, ...
    }
    const std::string kept = r->read_all();
    // Taken before the flush or close, as these may give the pages back and set the count to 0.
    const U32 freed = r->file().empty_page_count();
    ASSERT_GE(freed, c.count ? c.count : 100);
    if (c.flush) {
      ASSERT_EQ(r->file().flush(), 1);
    } else {
      ASSERT_EQ(r->file().close(), 1);
    }
    // The shrunken file may be smaller still than the freed pages alone account for, so this is an
    // upper limit. With few freed pages the length must not change at all.
    const long long now = committed_size("shrink.dat");
    if (c.shrinks)
      EXPECT_LE(now, full - static_cast<long long>(freed) * 512) << "from " << full;
    else
      EXPECT_EQ(now, full);
    if (c.flush) {
      EXPECT_EQ(r->file().empty_page_count(), c.shrinks ? 0u : freed);
      // Adds one page's worth at the front and takes the same positions away again, so the content
      // still equals kept while the store has had to allocate after giving pages back.
      ASSERT_TRUE(r->insert(1, per_page));  // the flushed file goes on working
      ASSERT_TRUE(r->remove(1, per_page));
      ASSERT_EQ(r->file().close(), 1);
    }
    VZ_FINDINGS f;
    r->check("shrink.dat", f);
    EXPECT_TRUE(f.clean()) << findings_text(f);
    // A new store object, so the content and the count below can come only from the file.
    r = paged_run(c.store);
    ASSERT_TRUE(r->open("shrink.dat"));
    // Checked here just for the closed cases. The flushed ones were checked right after the flush
    // and have been changed since.
    if (!c.flush) {
      EXPECT_EQ(r->file().empty_page_count(), c.shrinks ? 0u : freed);
    }
    EXPECT_TRUE(r->read_all() == kept) << "contents differ";
    ASSERT_EQ(r->file().close(), 1);
    std::remove("shrink.dat");
  }
}

TEST_F(DataPageFillTest, APowerLossDuringAGiveBackLeavesTheFileAtOneOfItsCommits) {
  // With the journal on: a flush that gives 60 of 100 pages back, cut by
  // a power loss before one of its writes, new lengths or syncs (12 of
  // them, spread over the commit); every image recovers (a writable open
  // recovers the log or rolls the journal back) to exactly the file of the
  // commit before or of the give-back, and checks clean.
  for (const char* store : {"DLAY", "OLAY", "IBASE"}) {
    SCOPED_TRACE(store);
    std::vector<std::vector<vzos::CRASH_FILE>> images;
    std::string before, after;
    {
      std::unique_ptr<PAGED_RUN> r = paged_run(store);
      // Set before create, so the file is written under the journal from its first commit on.
      r->file().set_journal(TRUE);
      vzos::record_crash_images(7, [&](const std::vector<vzos::CRASH_FILE>& f) { images.push_back(f); });
      ASSERT_TRUE(r->create("cut.dat", 512));
      const U32 per_page = r->unit() > 1 ? 5 : 502;
      ASSERT_TRUE(r->insert(1, per_page * 100));
      ASSERT_EQ(r->file().flush(), 1);
      const std::vector<unsigned char> b = vztest::read_committed("cut.dat");
      before.assign(b.begin(), b.end());
      // Removes pages 15 to 74 of 0 to 99, from the middle, so pages that stay lie behind the
      // freed ones and have to be moved before the file can get shorter.
      ASSERT_TRUE(r->remove(1 + per_page * 15, per_page * 60));
      // Drops the images from creating and filling the file. Those could recover to states older
      // than before and would fail the comparison below.
      images.clear();  // from here on, the give-back's commit
      ASSERT_EQ(r->file().flush(), 1);
      vzos::stop_crash_images();
      ASSERT_EQ(r->file().empty_page_count(), 0u);
      const std::vector<unsigned char> a = vztest::read_committed("cut.dat");
      after.assign(a.begin(), a.end());
      ASSERT_LT(after.size(), before.size());
      // The store is closed and destroyed before images are laid over its files, so no writer
      // still holds them.
      ASSERT_EQ(r->file().close(), 1);
    }
    ASSERT_GT(images.size(), 10u);
    int rolled_back = 0;
    // The step is one more than a twelfth of the count, so at most 12 images are tried: of 100,
    // every ninth from 0 to 99.
    for (size_t i = 0; i < images.size(); i += 1 + images.size() / 12) {
      for (const vzos::CRASH_FILE& f : images[i]) {
        // Strips the directory, so the files land in the current scratch directory. For a name
        // without a slash, npos + 1 wraps to 0 and the whole name is kept.
        std::string base = f.name.substr(f.name.rfind('/') + 1);
        if (f.exists) {
          vztest::write_file(base.c_str(), std::vector<unsigned char>(f.content.begin(), f.content.end()));
        } else {
          // A file absent from the image must really be gone. A log or journal left by the image
          // before would otherwise take part in this recovery.
          std::remove(base.c_str());
        }
      }
      std::unique_ptr<PAGED_RUN> r = paged_run(store);
      ASSERT_TRUE(r->open("cut.dat")) << "image " << i;
      // Closing completes the recovery in the file itself, so its plain bytes can be compared with
      // the two commits.
      ASSERT_EQ(r->file().close(), 1);
      const std::vector<unsigned char> g = vztest::read_file("cut.dat");
      const std::string got(g.begin(), g.end());
      EXPECT_TRUE(got == before || got == after) << "image " << i << " recovered to neither commit";
      rolled_back += got == before;
      VZ_FINDINGS f;
      r->check("cut.dat", f);
      EXPECT_TRUE(f.clean()) << "image " << i << findings_text(f);
    }
    // Proves that some images were cut before the commit took effect. If all had recovered to the
    // new state, the way back would not have been tested.
    EXPECT_GT(rolled_back, 0);
    std::remove("cut.dat");
  }
}

}  // namespace
