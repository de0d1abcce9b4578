// vzdir end to end in a scratch directory of crafted database files: the
// heading, one line per file, totals, the switches, exit codes, and that
// listing leaves every file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "../vzinfo/craft.h"
#include "testutil.h"
#include "vzdlay.h"
#include "vzibase.h"
#include "vzolay.h"
#include "vzpage.h"
#include "vzvbase.h"
#include "vzvbaxe.h"
#include "vzvram.h"

namespace {

using vzcraft::Bytes;

// An empty string comes back when getcwd fails, so the heading comparison fails instead of a null
// pointer being used.
std::string cwd() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? buf : "";
}

// Expected start of each listing, with the pattern as vzdir echoes it; "*.*" stands for a run
// without a pattern. The directory is read at call time, so call this while the test's scratch
// directory is current. Trailing blanks count, because the tests compare the output byte for byte.
std::string heading(const std::string& pattern = "*.*") {
  return "\nDirectory: " + cwd() + "/ " + "\nFiles:     " + pattern + " " + "\n" +
         "\nType     Entries       Size       Created       Updated   Name             "
         "\n-------------------------------------------------------------------------- ";
}

// Like the other building blocks, it starts with its own newline and ends without one, so an
// expected listing is a plain concatenation closed by "\n\n".
const char kRule[] = "\n-------------------------------------------------------------------------- ";

// The format must hold exactly one %s. Results beyond 511 characters are cut.
std::string fmt(const char* format, const std::string& a) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, a.c_str());
  return buf;
}

std::string line(const std::string& type, const std::string& entries, const std::string& size,
                 const std::string& created, const std::string& updated,
                 const std::string& name) {
  return "\n" + fmt("%-8s", type) + fmt("%8s", entries) + fmt(" %10s", size) +
         fmt("   %11s", created) + fmt("   %11s", updated) + "   " + name;
}

// The byte count comes in with its dots already set, the file count as a plain number padded to
// three places.
std::string totals(const std::string& bytes, int files) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "\nTotal:          %11s  bytes in %3d files.", bytes.c_str(),
                files);
  return buf;
}

// The two subtotals that appear only with -a, between the rule and the grand total. The last row,
// with its plus signs, draws the sum that totals() then completes.
std::string split_totals(const std::string& db_bytes, int db, const std::string& other_bytes,
                         int other) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "\nDatabase files: %11s  bytes in %3d files."
                "\nOther files:    %11s  bytes in %3d files."
                "\n                  --------- +         --- +",
                db_bytes.c_str(), db, other_bytes.c_str(), other);
  return buf;
}

// The last-write date of a file as the listing shows it.
std::string mtime_date(const std::string& name) {
  // Indexed by tm_mon, which runs from 0 to 11. The date is in local time, so the test and the
  // tool must run under the same time zone. A failed stat gives "?", which shows up as a mismatch
  // in the comparison.
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return "?";
  struct tm t;
  ::localtime_r(&st.st_mtime, &t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %02d %d", months[t.tm_mon], t.tm_mday, t.tm_year + 1900);
  return buf;
}

// Created and updated dates that the listing shows for the crafted headers. They come from the
// header, not the file system, so they stay fixed whenever the test runs.
const char kJan[] = "Jan 07 2001";
const char kFeb[] = "Feb 03 2002";

// Snapshot of every file of the scratch directory: bytes and times.
struct Snapshot {
  // The three vectors run in parallel: index i means the same file in each.
  std::vector<std::string> names;
  std::vector<Bytes> bytes;
  std::vector<long long> times;
};

// Works on the current directory. ls -A includes dot files and sorts the names, so two snapshots
// of an unchanged directory compare equal element by element. Each name ends in a newline, which
// makes end + 1 the start of the next one.
Snapshot snapshot() {
  Snapshot s;
  vztest::RunResult r = vztest::run("ls -A");
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    std::string n = r.out.substr(start, end - start);
    s.names.push_back(n);
    struct stat st;
    // Large files are compared by size and time only.
    if (::stat(n.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || st.st_size > (1 << 20))) {
      // One byte, the low byte of the size, keeps the vectors aligned without reading gigabytes.
      // For directories and files above 1 MiB it is mainly the time that reveals a change.
      s.bytes.push_back(Bytes{static_cast<unsigned char>(st.st_size & 0xFF)});
    } else {
      s.bytes.push_back(vztest::read_file(n));
    }
    s.times.push_back(vztest::mtime_ns(n));
    start = end + 1;
  }
  return s;
}

// Expectations rather than assertions, so one run reports all three kinds of difference. Contents
// are compared inside EXPECT_TRUE, which keeps whole files out of the failure message.
void expect_same(const Snapshot& a, const Snapshot& b) {
  EXPECT_EQ(a.names, b.names) << "files appeared or vanished";
  EXPECT_TRUE(a.bytes == b.bytes) << "a file changed";
  EXPECT_EQ(a.times, b.times) << "a file was touched";
}

// Runs the tool between two snapshots, so each test that goes through here also checks that
// listing changed nothing. Callers put patterns in single quotes so that the wildcards reach the
// tool unexpanded.
vztest::RunResult vzdir(const std::string& args) {
  Snapshot before = snapshot();
  vztest::RunResult r = vztest::run_tool("vzdir", args);
  expect_same(before, snapshot());
  return r;
}

TEST(Vzdir, EmptyDirectoryShowsHeadingAndZeroTotal) {
  vztest::ScratchDir dir;
  vztest::RunResult r = vzdir("");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, heading() + kRule + totals("0", 0) + "\n\n");
  // With -a the split totals appear even when both halves are zero.
  r = vzdir("-a");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, heading() + kRule + split_totals("0", 0, "0", 0) + totals("0", 0) + "\n\n");
}

TEST(Vzdir, HelpScreenEndsWithExitCode1) {
  vztest::ScratchDir dir;
  const std::string help_head =
      "\n  VZDIR version 1.6.1 for Linux."
      "\n  Lists the VZ-database files in the current directory. "
      "\n"
      "\n  Compiled: ";
  const std::string help_tail =
      "\n\n"
      "\n  SYNTAX: vzdir [filename] [-a] [-?]     "
      "\n    -a  List all files, not just the databases. "
      "\n    -?  Display this help screen.    "
      "\n\n";
  // Shape of the compile stamp, the one part of the screen that varies between builds. The day may
  // be padded with a blank, as in "Jan  7 2001, 09:05:00".
  const std::regex compiled("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}, [0-9]{2}:[0-9]{2}:[0-9]{2}");
  // The help switch wins alone, after a file name and after -a.
  for (const char* args : {"-?", "x -?", "-a -?"}) {
    SCOPED_TRACE(args);
    vztest::RunResult r = vzdir(args);
    EXPECT_EQ(r.exit_code, 1);
    // rfind with position 0 tests for a prefix. This and the next check are assertions because the
    // substr lengths below are unsigned and would wrap on a shorter output.
    ASSERT_EQ(r.out.rfind(help_head, 0), 0u) << r.out;
    ASSERT_GT(r.out.size(), help_head.size() + help_tail.size());
    EXPECT_TRUE(std::regex_match(
        r.out.substr(help_head.size(), r.out.size() - help_head.size() - help_tail.size()),
        compiled));
    EXPECT_EQ(r.out.substr(r.out.size() - help_tail.size()), help_tail);
  }
}

TEST(Vzdir, DatabaseFilesAreListedWithEntriesAndDates) {
  vztest::ScratchDir dir;
  vztest::write_file("big.dat", vzcraft::file_bytes(vzcraft::tbase(1234, 10)));
  vztest::write_file("empty.dat", vzcraft::file_bytes(vzcraft::tbase(0, 100)));
  vztest::write_text("notes.txt", "a plain text file\n");
  vztest::RunResult r = vzdir("");
  EXPECT_EQ(r.exit_code, 0);
  const std::string lines = line("TBASE", "1.234", "16.384", kJan, kFeb, "big.dat") +
                            line("TBASE", "0", "4.096", kJan, kFeb, "empty.dat");
  // 16,384 + 4,096 = 20,480 bytes. Without -a, notes.txt is neither listed nor counted.
  EXPECT_EQ(r.out, heading() + lines + kRule + totals("20.480", 2) + "\n\n");

  r = vzdir("-a");
  EXPECT_EQ(r.exit_code, 0);
  // The text file adds its 18 bytes, giving 20,498. Its row has no entries and no creation date,
  // and its update date is the file system's.
  EXPECT_EQ(r.out, heading() + lines +
                       line(" OS ", "", "18", " ", mtime_date("notes.txt"), "notes.txt") + kRule +
                       split_totals("20.480", 2, "18", 1) + totals("20.498", 3) + "\n\n");
}

TEST(Vzdir, TypesAreReadThroughTheirClasses) {
  vztest::ScratchDir dir;
  struct Case {
    int16_t type_code;
    const char* name;
  };
  // A fixed-length record file under the codes of the classes built on it.
  for (const Case& c : std::vector<Case>{{8, "RBASE"}, {19, "VBAXEi"}}) {
    SCOPED_TRACE(c.name);
    vzcraft::Header h = vzcraft::tbase(20, 10);
    // Only the type code changes, so the expected rows differ in the type name alone and the entry
    // count is still read as 20.
    h.type_code = c.type_code;
    vztest::write_file("t.dat", vzcraft::file_bytes(h));
    vztest::RunResult r = vzdir("");
    EXPECT_EQ(r.out, heading() + line(c.name, "20", "4.096", kJan, kFeb, "t.dat") + kRule +
                         totals("4.096", 1) + "\n\n");
  }
}

TEST(Vzdir, BtreesOfEveryKeyTypeShowTheirKeys) {
  vztest::ScratchDir dir;
  // Code 22 is displayed as "BTREE?", and its two keys are still counted.
  vztest::write_file("t.dat", vzcraft::btree_file(22, {"k1", "k2"}));
  vztest::RunResult r = vzdir("");
  EXPECT_EQ(r.out, heading() + line("BTREE?", "2", "3.072", kJan, kFeb, "t.dat") + kRule +
                       totals("3.072", 1) + "\n\n");
  for (int16_t code : {12, 13, 14, 15, 16, 17}) {
    // Indexed by code - 12, so the order here must follow the codes 12 to 17.
    const char* names[] = {"BTREEb", "BTREEi", "BTREEc", "BTREEl", "BTREEf", "BTREEd"};
    SCOPED_TRACE(code);
    vztest::write_file("t.dat", vzcraft::btree_file(code, {}));
    r = vzdir("");
    EXPECT_EQ(r.out, heading() + line(names[code - 12], "0", "2.048", kJan, kFeb, "t.dat") +
                         kRule + totals("2.048", 1) + "\n\n");
  }
}

// Size of a file as the listing shows it. The buffer of 32 is enough for a 64-bit number: 19
// digits, six separators, a sign and the terminator make 27.
std::string size_of(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return "?";
  char buf[32];
  group_digits(static_cast<int64_t>(st.st_size), buf);
  return buf;
}

// Files made by the library's own classes: every class is read through
// its reader, dates are today's.
TEST(Vzdir, StoresOfEveryClassAreListedWithTheirEntries) {
  vztest::ScratchDir dir;
  {
    // The stores live in an inner block so that their destructors have run before the tool reads
    // the files.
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
    // This one call yields two files, f.vbd and f.vbi, and no f.dat. That is why seven stores give
    // eight rows.
    ASSERT_TRUE(pair.define("f.dat", 500, 4));
    PAGE page;
    ASSERT_TRUE(page.define("g.pg", 1024));
  }
  const std::string today = mtime_date("a.vrm");
  vztest::RunResult r = vzdir("");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, heading() + line("VRAM", "0", size_of("a.vrm"), today, today, "a.vrm") +
                       line("VBASE", "0", size_of("b.vb"), today, today, "b.vb") +
                       line("OLAY", "0", size_of("c.ol"), today, today, "c.ol") +
                       line("DLAY", "0", size_of("d.dl"), today, today, "d.dl") +
                       line("IBASE", "0", size_of("e.ib"), today, today, "e.ib") +
                       line("VBAXEd", "0", size_of("f.vbd"), today, today, "f.vbd") +
                       line("VBAXEi", "0", size_of("f.vbi"), today, today, "f.vbi") +
                       line("PAGE", "0", size_of("g.pg"), today, today, "g.pg") + kRule +
                       totals("16.384", 8) + "\n\n");
}

TEST(Vzdir, DataLayersWithoutDataCounterShowEmptyEntries) {
  vztest::ScratchDir dir;
  {
    OLAY olay;
    ASSERT_TRUE(olay.define("c.ol"));
    DLAY dlay;
    ASSERT_TRUE(dlay.define("d.dl"));
  }
  // Next free position (offset 118) 0: the data size is -1.
  for (const char* name : {"c.ol", "d.dl"}) {
    Bytes b = vztest::read_file(name);
    // Only these four bytes change. The entries column then turns blank, where the untouched files
    // of the previous test show 0.
    vzcraft::put_u32(b, 118, 0);
    vztest::write_file(name, b);
  }
  const std::string today = mtime_date("c.ol");
  vztest::RunResult r = vzdir("");
  EXPECT_EQ(r.out, heading() + line("OLAY", "", size_of("c.ol"), today, today, "c.ol") +
                       line("DLAY", "", size_of("d.dl"), today, today, "d.dl") + kRule +
                       totals("4.096", 2) + "\n\n");
}

TEST(Vzdir, DatabaseTypesWithoutNameAreCountedButNotListed) {
  vztest::ScratchDir dir;
  vzcraft::Header h;
  h.type_code = 2;
  vztest::write_file("plain.bt", vzcraft::file_bytes(h));
  h.type_code = 4;
  vztest::write_file("pair.vb", vzcraft::file_bytes(h));
  // A negative code still counts as a database type; the next test shows that 0 does not.
  h.type_code = -7;
  vztest::write_file("neg.db", vzcraft::file_bytes(h));
  // Run with -a so that the split totals show where the unnamed types go: 3 x 2,048 = 6,144 bytes
  // under database files, none under the others.
  vztest::RunResult r = vzdir("-a");
  EXPECT_EQ(r.out, heading() + kRule + split_totals("6.144", 3, "0", 0) + totals("6.144", 3) +
                       "\n\n");
}

TEST(Vzdir, FilesWithoutMagicOrTypeAreOrdinary) {
  vztest::ScratchDir dir;
  vztest::write_file("zeros.bin", Bytes(100, 0));
  vzcraft::Header h;
  h.type_code = 0;
  vztest::write_file("typeless.db", vzcraft::file_bytes(h));
  vztest::write_file("short.db", Bytes{0x66, 0x1C, 0xD0, 0x2A, 0x7F, 0x5E, 0x75, 0xBB, 0x07});
  // The directory and the dot file below must stay out of both the rows and the totals, even with
  // -a.
  ASSERT_EQ(::mkdir("sub.dat", 0755), 0);
  vztest::write_text(".hidden.dat", "x");
  vztest::RunResult r = vzdir("-a");
  // 9 + 2,048 + 100 = 2,157 bytes, all under other files. The rows come in name order, not in the
  // order of creation.
  EXPECT_EQ(r.out, heading() + line(" OS ", "", "9", " ", mtime_date("short.db"), "short.db") +
                       line(" OS ", "", "2.048", " ", mtime_date("typeless.db"), "typeless.db") +
                       line(" OS ", "", "100", " ", mtime_date("zeros.bin"), "zeros.bin") + kRule +
                       split_totals("0", 0, "2.157", 3) + totals("2.157", 3) + "\n\n");
}

TEST(Vzdir, PatternAndSwitchesFollowTheirPositions) {
  vztest::ScratchDir dir;
  vztest::write_file("data.dbf", vzcraft::file_bytes(vzcraft::tbase(5, 10)));
  vztest::write_text("other.dbf", "not a database");
  vztest::write_file("x.dat", vzcraft::file_bytes(vzcraft::tbase(6, 10)));
  const std::string data = line("TBASE", "5", "4.096", kJan, kFeb, "data.dbf");
  const std::string other = line(" OS ", "", "14", " ", mtime_date("other.dbf"), "other.dbf");
  const std::string x = line("TBASE", "6", "4.096", kJan, kFeb, "x.dat");
  struct Case {
    const char* args;
    std::string expected;
  };
  // Patterns and the switch ignore case, while the heading repeats the pattern as typed. In "-a
  // '*.dbf'" neither argument takes effect: the heading shows "*.*", both databases appear, and
  // other.dbf and the split totals are missing. A pattern without a match still exits with 0.
  const std::vector<Case> cases = {
      {"'*.DBF'", heading("*.DBF") + data + kRule + totals("4.096", 1) + "\n\n"},
      {"'*.dbf' -a", heading("*.dbf") + data + other + kRule + split_totals("4.096", 1, "14", 1) +
                       totals("4.110", 2) + "\n\n"},
      {"'*.dbf' -A", heading("*.dbf") + data + other + kRule + split_totals("4.096", 1, "14", 1) +
                       totals("4.110", 2) + "\n\n"},
      {"-a '*.dbf'", heading() + data + x + kRule + totals("8.192", 2) + "\n\n"},
      {"'?.dat'", heading("?.dat") + x + kRule + totals("4.096", 1) + "\n\n"},
      {"nomatch", heading("nomatch") + kRule + totals("0", 0) + "\n\n"},
      {"'data.*'", heading("data.*") + data + kRule + totals("4.096", 1) + "\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    vztest::RunResult r = vzdir(c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.expected);
  }
}

TEST(Vzdir, NamesWithoutExtensionMatchPatternsEndingInDotStar) {
  vztest::ScratchDir dir;
  vztest::write_file("12345678", vzcraft::file_bytes(vzcraft::tbase(3, 10)));
  vztest::write_text("Makefile", "all:\n");
  const std::string db = line("TBASE", "3", "4.096", kJan, kFeb, "12345678");
  const std::string mk = line(" OS ", "", "5", " ", mtime_date("Makefile"), "Makefile");
  struct Case {
    const char* args;
    std::string expected;
  };
  // A final ".*" also accepts a name without a dot, but the part before it must cover the whole
  // name: "Makefile.*" finds Makefile, "Make.*" does not. "*." finds neither file.
  const std::vector<Case> cases = {
      {"", heading() + db + kRule + totals("4.096", 1) + "\n\n"},
      {"-a", heading() + db + mk + kRule + split_totals("4.096", 1, "5", 1) + totals("4.101", 2) +
                 "\n\n"},
      {"'Make.*' -a", heading("Make.*") + kRule + split_totals("0", 0, "0", 0) + totals("0", 0) +
                          "\n\n"},
      {"'Makefile.*' -a", heading("Makefile.*") + mk + kRule + split_totals("0", 0, "5", 1) +
                              totals("5", 1) + "\n\n"},
      {"'*.' -a", heading("*.") + kRule + split_totals("0", 0, "0", 0) + totals("0", 0) + "\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    vztest::RunResult r = vzdir(c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.expected);
  }
}

TEST(Vzdir, LongPatternIsCutTo99Characters) {
  vztest::ScratchDir dir;
  // The first 99 characters are 98 question marks and the star. They match the name of 120
  // letters, the star taking the last 22. Uncut, the pattern would demand 200 x's and match
  // nothing, so the listed row proves the cut.
  const std::string pattern = std::string(98, '?') + "*" + std::string(200, 'x');
  vztest::write_text(std::string(120, 'n'), "x");
  vztest::RunResult r = vzdir("'" + pattern + "' -a");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, heading(pattern.substr(0, 99)) +
                       line(" OS ", "", "1", " ", mtime_date(std::string(120, 'n')),
                            std::string(120, 'n')) +
                       kRule + split_totals("0", 0, "1", 1) + totals("1", 1) + "\n\n");
}

TEST(Vzdir, SizesAndTotalsBeyond2GiB) {
  vztest::ScratchDir dir;
  // Sparse: no disk space is used.
  FILE* f = std::fopen("huge.bin", "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // 3 x 2^30 bytes, which no longer fits a signed 32-bit number. The snapshots in vzdir() do not
  // read the file, since it is above their 1 MiB limit.
  ASSERT_EQ(::truncate("huge.bin", 3221225472LL), 0);
  vztest::RunResult r = vzdir("-a");
  EXPECT_EQ(r.out, heading() +
                       line(" OS ", "", "3.221.225.472", " ", mtime_date("huge.bin"), "huge.bin") +
                       kRule + split_totals("0", 0, "3.221.225.472", 1) +
                       totals("3.221.225.472", 1) + "\n\n");
}

// A size above 4 GB and a file the user may not read, listed with its real
// size (once -1, which also spoilt the total). Root may read every file, so
// as root the listing runs as the user nobody.
TEST(Vzdir, SizesBeyond4GBAndOfUnreadableFilesAreTheRealOnes) {
  vztest::ScratchDir dir;
  FILE* f = std::fopen("huge.bin", "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // Above 2^32 = 4,294,967,296; kept in 32 bits, the size would wrap to 705,032,704.
  ASSERT_EQ(::truncate("huge.bin", 5000000000LL), 0);
  vztest::write_text("secret.txt", "0123456789");
  // Mode 0 denies opening the file, but its size can still be had through stat, which needs search
  // permission on the directory only.
  ASSERT_EQ(::chmod("secret.txt", 0), 0);
  std::string as_user;
  // Without setpriv the listing runs as root; the expected output is the same either way.
  if (::geteuid() == 0 && vztest::run("command -v setpriv >/dev/null").exit_code == 0) {
    // The other user must be able to enter and read the scratch directory.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  // Started directly instead of through vzdir(), because the user switch has to stand before the
  // program. The snapshot comparison is therefore not part of this test.
  vztest::RunResult r = vztest::run(as_user + "'" + VZ_BIN_DIR + "/vzdir' -a");
  EXPECT_EQ(r.out, heading() +
                       line(" OS ", "", "5.000.000.000", " ", mtime_date("huge.bin"), "huge.bin") +
                       line(" OS ", "", "10", " ", mtime_date("secret.txt"), "secret.txt") +
                       kRule + split_totals("0", 0, "5.000.000.010", 2) +
                       totals("5.000.000.010", 2) + "\n\n");
}

TEST(Vzdir, ListingLeavesFilesAndLocksAlone) {
  vztest::ScratchDir dir;
  vztest::write_file("a.dat", vzcraft::file_bytes(vzcraft::tbase(7, 10)));
  // Another process has a.dat open for writing.
  vztest::write_text("a.!!t", "held");
  vztest::RunResult r = vzdir("-a");  // vzdir() checks that nothing changed
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, heading() + line(" OS ", "", "4", " ", mtime_date("a.!!t"), "a.!!t") +
                       line("TBASE", "7", "4.096", kJan, kFeb, "a.dat") + kRule +
                       split_totals("4.096", 1, "4", 1) + totals("4.100", 2) + "\n\n");
}

TEST(Vzdir, FileRefusedByItsClassStillGetsItsLine) {
  vztest::ScratchDir dir;
  vzcraft::Header h = vzcraft::tbase(3, 10);
  h.class_id = vzcraft::kIdVram;  // a TBASE type code over another class's identity
  vztest::write_file("odd.dat", vzcraft::file_bytes(h));
  vztest::RunResult r = vzdir("");
  EXPECT_EQ(r.exit_code, 0);
  // The output is checked in pieces: heading, message 9350 directly after it, the row, and the
  // tail. The wording after the number is left open.
  ASSERT_EQ(r.out.rfind(heading(), 0), 0u);
  const std::string rest = r.out.substr(heading().size());
  EXPECT_EQ(rest.rfind("\r9350 ", 0), 0u) << rest;
  EXPECT_NE(rest.find("odd.dat"), std::string::npos);
  const std::string tail = kRule + totals("4.096", 1) + "\n\n";
  // Guards the unsigned subtraction in the next check.
  ASSERT_GT(rest.size(), tail.size());
  EXPECT_EQ(rest.substr(rest.size() - tail.size()), tail);
  // The type name padded to its eight columns at the start of a row: the refused file keeps its
  // type, and the tail above has counted it as a database of 4,096 bytes.
  EXPECT_NE(rest.find("\nTBASE   "), std::string::npos);
}

}  // namespace
