// vzinfo end to end on database files crafted byte by byte: the help screen,
// the common header block, the detail blocks by type, exit codes, and that
// nothing on disk changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "craft.h"
#include "testutil.h"
#include "vzdlay.h"
#include "vzibase.h"
#include "vzolay.h"
#include "vztbase.h"
#include "vzvbase.h"
#include "vzvbaxe.h"
#include "vzvram.h"

namespace {

using vzcraft::Bytes;

// Trailing spaces are part of the expected text, since the tests compare the whole output. The
// caller passes type_name with its own padding, such as "TBASE   ". The defaults match what
// vzcraft::Header fills in: version 20004 shows as 2.0.3, its last part one lower than stored, and
// compiler code 6 shows as Borland C++ 2.0 for OS/2. A test that changes one of those header
// fields must pass the matching text here.
std::string common_block(const std::string& type_name, const std::string& version = "2.0.3",
                         const std::string& built = "Jan  7 2001, 12:34:56",
                         const std::string& compiler = "Borland C++ 2.0 for OS/2") {
  return "\n   Type..................:  " + type_name + "        " +
         "\n   Version...............:  " + version + "  " +
         "\n   Class compiled at.....:  " + built + "    " +
         "\n   With..................:  " + compiler + "        " +
         "\n     "
         "\n NOTE: The above information refers to the version of the  "
         "\n       class used during the CREATION of the database file.       ";
}

// The block brings its own leading newline, so the six spaces before it stand alone on the line
// after the file name.
std::string head(const std::string& file, const std::string& block) {
  return "\n \n  Information about database: " + file + "\n      " + block + "\n";
}

// Must agree with kCreatedDay and kCreatedTime in craft.h. A day is year * 512 + month * 32 + day,
// and a time counts hundredths of a second: 4530050 is 12 * 360000 + 35 * 6000 + 50, shown as
// 12:35:00,50.
const std::string kDates =
    " created at......:  January 07 2001, 12:35:00,50 ";
// The stored time 8639999 is one hundredth short of 24 * 360000, the last moment of a day, so
// rounding up would show here.
const std::string kUpdates =
    " last updated at.:  February 03 2002, 23:59:59,99 ";

// The figures are passed in, not derived, so a test must work them out as vzcraft::tbase does. A
// record of 10 bytes takes 11 with its flag byte, 2048 / 11 gives 186 per page, and 1234 records
// need 1233 / 186 + 1 = 7 pages.
std::string tbase_detail(unsigned records, unsigned record_size, unsigned pages,
                         unsigned page_size, unsigned per_page) {
  return "\n   TBASE" + kDates + "\n   TBASE" + kUpdates +
         "\n   Number of records.....:  " + std::to_string(records) + "       " +
         "\n   Record size...........:  " + std::to_string(record_size) + " bytes  " +
         "\n   Number of pages.......:  " + std::to_string(pages) + "       " +
         "\n   Page size.............:  " + std::to_string(page_size) + " bytes  " +
         "\n   Records per page......:  " + std::to_string(per_page) + "        ";
}

// This is the whole output for a refused file: no header block and no details come before it.
std::string not_a_database(const std::string& file) {
  return "\n" + file + " is not a VZ Database file, or old version.  \n\n";
}

// Runs vzinfo on name and checks that the file is byte for byte and in its
// modification time what it was, and that no lock file appeared.
vztest::RunResult run_untouched(const std::string& name, const std::string& lock) {
  // The modification time is kept besides the bytes, because a program that wrote the same bytes
  // back would pass a comparison of contents alone.
  Bytes before = vztest::read_file(name);
  long long mtime = vztest::mtime_ns(name);
  // A negative time stands for a file that is not there. A lock that stood before the run says
  // nothing about vzinfo, so the check after the run is skipped for it, and the caller has to
  // check that lock itself.
  bool had_lock = !lock.empty() && vztest::mtime_ns(lock) >= 0;
  vztest::RunResult r = vztest::run_tool("vzinfo", name);
  EXPECT_EQ(vztest::read_file(name), before) << name << " changed";
  EXPECT_EQ(vztest::mtime_ns(name), mtime) << name << " touched";
  if (!lock.empty() && !had_lock) {
    EXPECT_LT(vztest::mtime_ns(lock), 0) << "lock file made";
  }
  return r;
}

// What print_info of class C prints for the file, opened read-only here in
// the test process: the detail block that vzinfo must show.
template <class C>
std::string details_of(const std::string& name) {
  // Text still buffered in stdout has to leave before descriptor 1 is switched, otherwise it would
  // land in details.out and be taken for part of the detail block.
  std::fflush(stdout);
  const int saved = ::dup(1);
  // The file takes the place of descriptor 1 itself, so output is caught whether it comes through
  // stdio or straight through the descriptor.
  const int fd = ::open("details.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, 1);
  ::close(fd);
  {
    // The object has a block of its own, so its destructor has run, and anything it prints is
    // caught too, before stdout is put back.
    C db;
    // Set before open, so that it already holds when the file is opened.
    db.read_only(TRUE);
    db.open(name.c_str(), 20);
    db.print_info();
    db.close();
  }
  // Without this second flush, text left in the stdio buffer would come out after descriptor 1 is
  // restored and be missing from the returned string.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::string out = vztest::read_text("details.out");
  std::remove("details.out");
  return out;
}

TEST(Vzinfo, WrongArgumentsShowTheHelpScreen) {
  vztest::ScratchDir dir;
  const std::string help_head =
      "\n  VZINFO version 1.5.1  for Linux."
      "\n  Displays detailed information about a VZ-database."
      "\n"
      "\n  Compiled: ";
  const std::string help_tail =
      "\n\n"
      "\n  SYNTAX: vzinfo <filename> [-?]     "
      "\n    filename: Name of the database.  "
      "\n    -?  Display this help screen.    "
      "\n\n";
  // The compile stamp differs from build to build, so only its form is checked. The day may begin
  // with a space, as __DATE__ writes days below 10.
  const std::regex compiled("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}, [0-9]{2}:[0-9]{2}:[0-9]{2}");
  // No argument, the switch alone, two names, and a name with the switch must all end in the help
  // text. No t.dat is made here, and no complaint about it is expected.
  for (const char* args : {"", "-?", "a b", "t.dat -?"}) {
    SCOPED_TRACE(args);
    vztest::RunResult r = vztest::run_tool("vzinfo", args);
    EXPECT_EQ(r.exit_code, 1);
    // With position 0, rfind can match only at the very start, so this is a starts-with test. It
    // and the size test below must stop the test on failure, because the length computed for
    // middle would wrap round on shorter output.
    ASSERT_EQ(r.out.rfind(help_head, 0), 0u) << r.out;
    ASSERT_GT(r.out.size(), help_head.size() + help_tail.size());
    const std::string middle =
        r.out.substr(help_head.size(), r.out.size() - help_head.size() - help_tail.size());
    EXPECT_TRUE(std::regex_match(middle, compiled)) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - help_tail.size()), help_tail);
  }
}

TEST(Vzinfo, TbaseFileShowsHeaderAndTbaseDetails) {
  vztest::ScratchDir dir;
  vztest::write_file("t.dat", vzcraft::file_bytes(vzcraft::tbase(1234, 10)));
  vztest::RunResult r = run_untouched("t.dat", "t.!!t");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, head("t.dat", common_block("TBASE   ")) +
                       tbase_detail(1234, 10, 7, 2048, 186) + "\n\n");
}

TEST(Vzinfo, FileIsReadWhileAnotherProcessHoldsItsLock) {
  vztest::ScratchDir dir;
  // Records of 100 bytes take 101 with the flag byte, so 2048 / 101 gives 20 per page and the
  // three records fit on one page.
  vztest::write_file("t.dat", vzcraft::file_bytes(vzcraft::tbase(3, 100)));
  vztest::write_text("t.!!t", "held");
  long long lock_time = vztest::mtime_ns("t.!!t");
  vztest::RunResult r = run_untouched("t.dat", "t.!!t");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, head("t.dat", common_block("TBASE   ")) + tbase_detail(3, 100, 1, 2048, 20) +
                       "\n\n");
  // The lock was there before the run, so run_untouched did not check it. Its text and time show
  // that vzinfo neither took it over nor removed it.
  EXPECT_EQ(vztest::read_text("t.!!t"), "held");
  EXPECT_EQ(vztest::mtime_ns("t.!!t"), lock_time);
}

TEST(Vzinfo, TypeNameComesFromTheTypeCode) {
  vztest::ScratchDir dir;
  struct Case {
    int16_t type_code;
    std::string shown;
  };
  // The class identifier stays that of a fixed-length record file, so the
  // detail block is always the TBASE one.
  const std::vector<Case> cases = {
      {7, "TBASE   "},   {8, "RBASE   "},  {19, "TBASE   "}, {11, "PAGE    "},
      {20, "IBASE   "},  {21, "IBASE   "}, {22, "IBASE   "}, {32767, "IBASE   "},
      {0, "TBASE Customized "}, {-3, "TBASE Customized "},
  };
  // The table tries the edges: 20 up to 32767, the largest int16_t, show as IBASE, while 0 and a
  // negative code show as customized.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type_code);
    vzcraft::Header h = vzcraft::tbase(2, 10);
    h.type_code = c.type_code;
    vztest::write_file("t.dat", vzcraft::file_bytes(h));
    vztest::RunResult r = run_untouched("t.dat", "t.!!t");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, head("t.dat", common_block(c.shown)) + tbase_detail(2, 10, 1, 2048, 186) +
                         "\n\n");
  }
}

TEST(Vzinfo, HeaderFieldsAreShownAsStored) {
  vztest::ScratchDir dir;
  struct Case {
    const char* rule;
    uint32_t version;
    int16_t compiler;
    std::string date, time;
    std::string version_shown, built_shown, compiler_shown;
  };
  // Version 10203 splits into 1, 02 and 03 and shows as 1.2.2, the last part one lower. The date
  // field has 14 bytes at offset 16 and the time field 10 bytes at offset 30. The last row fills
  // both without a NUL, so a reader relying on the terminator would run from the date into the
  // time; the expected text stops after 13 and 9 characters.
  const std::vector<Case> cases = {
      {"version 10203 is 1.2.2", 10203, 1, "Mar 10 1996", "08:00:00", "1.2.2",
       "Mar 10 1996, 08:00:00", "Borland C++ 3.1 "},
      {"compiler codes out of the table are unknown", 20004, 9, "Jan  7 2001", "12:34:56",
       "2.0.3", "Jan  7 2001, 12:34:56", "Unknown "},
      {"negative compiler code", 20004, -1, "Jan  7 2001", "12:34:56", "2.0.3",
       "Jan  7 2001, 12:34:56", "Unknown "},
      {"compiler 4", 20004, 4, "UNKNOWN", "UNKNOWN", "2.0.3", "UNKNOWN, UNKNOWN",
       "Microsoft C++ 9.0 (32 bits)"},
      {"texts without their NUL end before the field's last byte", 20004, 8,
       std::string(14, 'D'), std::string(10, 'T'), "2.0.3",
       std::string(13, 'D') + ", " + std::string(9, 'T'), "Borland C++ 4.51 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    vzcraft::Header h = vzcraft::tbase(2, 10);
    h.version = c.version;
    h.compiler = c.compiler;
    h.build_date = c.date;
    h.build_time = c.time;
    vztest::write_file("t.dat", vzcraft::file_bytes(h));
    vztest::RunResult r = run_untouched("t.dat", "t.!!t");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, head("t.dat", common_block("TBASE   ", c.version_shown, c.built_shown,
                                                 c.compiler_shown)) +
                         tbase_detail(2, 10, 1, 2048, 186) + "\n\n");
  }
}

TEST(Vzinfo, BtreeOfAnyKeyTypeShowsBtreeDetails) {
  vztest::ScratchDir dir;
  // Three keys lie in one leaf under one root, hence two blocks and two levels. A block is the
  // 511-byte record, and its deleted flag brings it to the 512 bytes of the page, the figure shown
  // as node size.
  const std::string detail =
      "\n   BTREE" + kDates + "\n   BTREE" + kUpdates +
      "\n   Multiple keys allowed.:  NO    "
      "\n   Number of keys........:  3  "
      "\n   Number of blocks......:  2  "
      "\n   Block size............:  511 bytes "
      "\n   Key size..............:  10 bytes "
      "\n   Data size.............:  4 bytes "
      "\n   Data degree...........:  35    "
      "\n   Index degree..........:  35    "
      "\n   Number of levels......:  2    "
      "\n   Node size.............:  512 bytes ";
  struct Case {
    int16_t type_code;
    std::string shown;
  };
  // Only the type name follows the type code. The class identifier is kIdBtree in each of these
  // files, so one detail text serves all four.
  for (const Case& c : std::vector<Case>{{15, "BTREEl  "}, {17, "BTREEd  "}, {18, "BTREEa  "},
                                         {2, "BTREE   "}}) {
    SCOPED_TRACE(c.type_code);
    vztest::write_file("i.idx", vzcraft::btree_file(c.type_code, {"a", "b", "c"}));
    vztest::RunResult r = run_untouched("i.idx", "i.!!x");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, head("i.idx", common_block(c.shown)) + detail + "\n\n");
  }
}

// Files made by the library's own classes: each is shown with the detail
// block of the class that its identifier stands for.
TEST(Vzinfo, StoresShowTheirOwnDetailBlocks) {
  vztest::ScratchDir dir;
  {
    // The objects are destroyed at the end of this block, before details_of or vzinfo opens the
    // files they made.
    VRAM vram;
    ASSERT_TRUE(vram.define("a.vrm", 512, 4));
    VBASE vbase;
    ASSERT_TRUE(vbase.define("b.vb", 1000));
    OLAY olay;
    ASSERT_TRUE(olay.define("c.ol"));
    DLAY dlay;
    ASSERT_TRUE(dlay.define("d.dl"));
    IBASE ibase;
    ASSERT_TRUE(ibase.define("e.ib", 20, 1));
    VBAXE pair;
    ASSERT_TRUE(pair.define("f.dat", 500, 4));
  }
  struct Case {
    std::string file, lock, type, block_start, details;
  };
  // Building this table runs details_of, so the reference texts are taken before vzinfo sees the
  // files. A lock name puts exclamation marks for the first two letters of the extension and keeps
  // a third: a.vrm gives a.!!m, while b.vb gives b.!!.
  const std::vector<Case> cases = {
      {"a.vrm", "a.!!m", "VRAM    ", "\n   VRAM", details_of<VRAM>("a.vrm")},
      {"b.vb", "b.!!", "VBASE   ", "\n   VBASE", details_of<VBASE>("b.vb")},
      {"c.ol", "c.!!", "OLAY    ", "\n   OLAY", details_of<OLAY>("c.ol")},
      {"d.dl", "d.!!", "DLAY    ", "\n   DLAY", details_of<DLAY>("d.dl")},
      {"e.ib", "e.!!", "IBASE   ", "\n   IBASE", details_of<IBASE>("e.ib")},
      // The two files of a pair carry the identities of their classes and
      // are shown as such; type codes 19 and 20 have these inspector names.
      {"f.vbi", "f.!!i", "TBASE   ", "\n   TBASE", details_of<TBASE>("f.vbi")},
      {"f.vbd", "f.!!d", "IBASE   ", "\n   VRAM", details_of<VRAM>("f.vbd")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The reference is checked first. If the class had failed to open its file, vzinfo might print
    // the same message and the comparison below would pass without a detail block.
    EXPECT_EQ(c.details.rfind(c.block_start, 0), 0u) << c.details;
    // Each file's own library stamp, as the header shows it.
    vzcraft::Bytes b = vztest::read_file(c.file);
    // The stamp is read from the file because it depends on the library's build. Both texts are
    // taken up to their NUL, and 42 bytes cover the two fields and the compiler code behind them.
    ASSERT_GE(b.size(), 42u);
    const std::string built = std::string(reinterpret_cast<const char*>(&b[16])) + ", " +
                              std::string(reinterpret_cast<const char*>(&b[30]));
    vztest::RunResult r = run_untouched(c.file, c.lock);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, head(c.file, common_block(c.type, "2.0.3", built)) + c.details + "\n\n");
  }
}

TEST(Vzinfo, FileNamedAsVbaxeShowsThePair) {
  vztest::ScratchDir dir;
  {
    VBAXE pair;
    ASSERT_TRUE(pair.define("orders.dat", 500, 4));
  }
  // The pair made above is orders.vbi and orders.vbd. orders.dat is written here as a bare header
  // of 2048 bytes with no pages, and its class identifier is what leads vzinfo to the pair.
  vzcraft::Header h;
  h.class_id = vzcraft::kIdVbaxe;
  h.type_code = 4;
  vztest::write_file("orders.dat", vzcraft::file_bytes(h));
  const std::string details = details_of<VBAXE>("orders.dat");
  EXPECT_EQ(details.rfind("\n   VBAXE", 0), 0u) << details;
  // Taken after details_of, so that only the vzinfo run lies between these values and the checks.
  // run_untouched watches orders.dat and its lock alone, so the two other files and their locks
  // are checked separately.
  Bytes vbi = vztest::read_file("orders.vbi");
  Bytes vbd = vztest::read_file("orders.vbd");
  long long vbi_time = vztest::mtime_ns("orders.vbi");
  long long vbd_time = vztest::mtime_ns("orders.vbd");
  vztest::RunResult r = run_untouched("orders.dat", "orders.!!t");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, head("orders.dat", common_block("VBAXE   ")) + details + "\n\n");
  EXPECT_EQ(vztest::read_file("orders.vbi"), vbi);
  EXPECT_EQ(vztest::read_file("orders.vbd"), vbd);
  EXPECT_EQ(vztest::mtime_ns("orders.vbi"), vbi_time);
  EXPECT_EQ(vztest::mtime_ns("orders.vbd"), vbd_time);
  EXPECT_LT(vztest::mtime_ns("orders.!!i"), 0);
  EXPECT_LT(vztest::mtime_ns("orders.!!d"), 0);

  // Without its pair the detail class refuses the file: its message is
  // shown, and the run does not count as shown.
  std::remove("orders.vbd");
  r = run_untouched("orders.dat", "orders.!!t");
  EXPECT_EQ(r.exit_code, 1);
  // The header block needs only orders.dat and is therefore still complete. After it just the
  // message number is looked for, and the wording is left open.
  EXPECT_EQ(r.out.rfind(head("orders.dat", common_block("VBAXE   ")), 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\r9571 "), std::string::npos) << r.out;
}

TEST(Vzinfo, FilesThatAreNoDatabasesEndWithExitCode2) {
  vztest::ScratchDir dir;
  struct Case {
    const char* rule;
    Bytes bytes;
  };
  // Differs from a working record file only in its class identifier, so the refusal must come from
  // that.
  vzcraft::Header unknown = vzcraft::tbase(2, 10);
  unknown.class_id = 0x12345678u;
  // A default Header has class identifier kIdPage and type code 11. The same type code is accepted
  // in TypeNameComesFromTheTypeCode under kIdTbase, so it is the identifier that decides here.
  vzcraft::Header page;
  vzcraft::Header avld = page;
  avld.class_id = vzcraft::kIdAvld;
  avld.type_code = 9;
  const std::vector<Case> cases = {
      {"151 bytes are too short", Bytes(151, 0)},
      {"151 bytes with a good header start", [] {
         // The common fields end at offset 90, inside the 151 bytes kept, so the length alone is
         // the reason for refusal.
         Bytes b = vzcraft::header_bytes(vzcraft::tbase(0, 10));
         b.resize(151);
         return b;
       }()},
      {"empty file", Bytes()},
      {"unknown class identifier", vzcraft::file_bytes(unknown)},
      {"plain paged file", vzcraft::file_bytes(page)},
      {"disk AVL tree", vzcraft::file_bytes(avld)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    vztest::write_file("x.dat", c.bytes);
    vztest::RunResult r = run_untouched("x.dat", "x.!!t");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, not_a_database("x.dat"));
  }
}

TEST(Vzinfo, MissingFileCannotBeOpened) {
  vztest::ScratchDir dir;
  // Run directly, since run_untouched needs a file to compare. The lock is checked below because a
  // failed open must not leave one behind.
  vztest::RunResult r = vztest::run_tool("vzinfo", "nothere.dat");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "\n Cannot open file nothere.dat \n");
  EXPECT_LT(vztest::mtime_ns("nothere.!!t"), 0);
}

TEST(Vzinfo, DirectoryCannotBeOpened) {
  vztest::ScratchDir dir;
  ASSERT_EQ(vztest::run("mkdir sub.dat").exit_code, 0);
  vztest::RunResult r = vztest::run_tool("vzinfo", "sub.dat");
  EXPECT_EQ(r.exit_code, 1);
  // The library may have shown why before.
  const std::string tail = "\n Cannot open file sub.dat \n";
  // On output shorter than tail the subtraction below would wrap round and substr would throw.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// Damaged headers: an error and a nonzero exit code, never a crash, and the
// file stays as it was.
TEST(Vzinfo, DamagedHeadersAreRefusedWithoutCrash) {
  vztest::ScratchDir dir;
  struct Case {
    const char* rule;
    bool btree;       // patch a B-tree file, else a fixed-length record file
    size_t offset;    // header field to overwrite
    int width;        // 2 or 4 bytes
    uint32_t value;
  };
  // Offsets are those used in header_bytes and, from 90 on, in btree_file. Each value contradicts
  // a file that is otherwise intact: the record file has 7 pages of 186 records, room for 1302, so
  // 0x7FFFFFFF cannot be there, and the B-tree has 2 nodes, so root 77 points past them.
  const std::vector<Case> cases = {
      {"page size 0", false, 78, 2, 0},
      {"page size above 32768", false, 78, 2, 40000},
      {"header size 0", false, 62, 2, 0},
      {"header size inside the header fields", false, 62, 2, 100},
      {"page count beyond the file", false, 64, 4, 0xFFFFFFF0u},
      {"first empty page beyond the file", false, 68, 4, 99999},
      {"records beyond the pages", false, 80, 4, 0x7FFFFFFFu},
      {"record longer than a page", false, 86, 2, 5000},
      {"records per page 0", false, 88, 2, 0},
      {"B-tree key size 0", true, 92, 2, 0},
      {"B-tree key larger than a node", true, 92, 2, 600},
      {"B-tree index degree 0", true, 98, 2, 0},
      {"B-tree data degree 0", true, 100, 2, 0},
      {"B-tree root beyond the nodes", true, 106, 4, 77},
      {"B-tree levels beyond the path", true, 110, 2, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // The file is built whole and patched afterwards. With the value set in Header instead,
    // file_bytes would size the file to match it and the contradiction would be lost.
    Bytes b = c.btree ? vzcraft::btree_file(18, {"a", "b", "c"})
                      : vzcraft::file_bytes(vzcraft::tbase(1234, 10));
    // The width must be that of the field: four bytes written to the page size at 78 would also
    // overwrite half of the record count at 80.
    if (c.width == 2) {
      vzcraft::put_u16(b, c.offset, c.value);
    } else {
      vzcraft::put_u32(b, c.offset, c.value);
    }
    vztest::write_file("bad.dat", b);
    vztest::RunResult r = run_untouched("bad.dat", "bad.!!t");
    // Either refusal code will do, as it depends on the damage. Exit code 0 would mean that the
    // damaged file was shown as a good one.
    EXPECT_TRUE(r.exit_code == 1 || r.exit_code == 2) << "exit " << r.exit_code << r.out;
  }
}

}  // namespace
