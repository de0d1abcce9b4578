/*
 * Checks what BASE does for a file with a header: the header record and its stamps, error numbers,
 * lock files and the user data area. TestBase supplies the stream by hand, and the fixture gives
 * each test a scratch directory, collects messages in g_seen and resets the shared fault counters.
 * A typical test calls make_file, attaches an object, changes the record in memory and moves it
 * with write_header or read_header; the result is then compared as raw bytes or through a second
 * object. Order matters in the error checks, because error_nr clears the number it returns.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "testutil.h"
#include "vzbase.h"
#include "vzdate.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzos_faults.h"
#include "vzsystab.h"

namespace {

// Shared by the whole file. SetUp empties it, and tests that count messages clear it again after
// their own preparation.
std::vector<std::string> g_seen;
// A null text is stored as an empty string, since a std::string must not be built from a null
// pointer.
void collect(const char* text) { g_seen.push_back(text ? text : ""); }

// A BASE with a stream attached by hand, as the paged file does.
class TestBase : public BASE {
 public:
  // stamp_class takes the header's type code from this method, and the tests find it in the file
  // as 11.
  int type_code() const override { return VZ_TYPE_PAGE; }
  // Opens name with mode and marks the object open.
  bool attach(const char* name, const char* mode) {
    // Messages quote this name, which the tests for stream failures and pending errors look for.
    // It stays set even if opening fails.
    set_file_name(name);
    FILE* f = vzos::fopen(name, mode);
    if (!f) return false;
    set_stream(f);
    set_open(TRUE);
    return true;
  }
  void detach() {
    // Clearing the stream makes a second call harmless, which matters because the destructor calls
    // this again after a test has detached by hand.
    if (stream()) vzos::fclose(stream());
    set_stream(nullptr);
    set_open(FALSE);
  }
  ~TestBase() override { detach(); }
};

// Scratch directory, messages collected, faults reset.
class Base : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    vzmess_set_hook(collect);
  }
  void TearDown() override {
    // The counters belong to the process and not to an object, so a test that ended early at an
    // ASSERT would otherwise pass its faults on to the next one.
    vzos::reset_faults();
    vzmess_set_hook(nullptr);
  }
  // A new header-only file of 2048 bytes, as define leaves it.
  void make_file(const char* name) {
    // Mode "rb+" opens only an existing file, so the zeros are written first. They also give the
    // bytes that write_header does not touch a known value.
    vztest::write_file(name, std::vector<unsigned char>(base_fmt::kDefaultHeaderSize, 0));
    TestBase b;
    ASSERT_TRUE(b.attach(name, "rb+"));
    b.set_hdr_header_size(base_fmt::kDefaultHeaderSize);
    b.set_hdr_page_size(2048);
    // stamp_new sets version and compiler to 0 and the build texts to "UNKNOWN"; stamp_class then
    // fills them in. The other way round the library identity would be lost.
    b.stamp_new();
    b.stamp_class(VZ_ID_PAGE);
    ASSERT_TRUE(b.write_header());
  }
  // Also the working directory of the test: relative names resolve here, as the lock path expected
  // for "x.dat" shows.
  vztest::ScratchDir dir_;
};

U32 le32(const std::vector<unsigned char>& b, int at) {
  // Built from single bytes, so the result does not depend on the machine's byte order: 66 1C D0
  // 2A gives 0x2AD01C66. The casts come before the shifts because a byte of 0x80 or more shifted
  // by 24 would not fit a signed int.
  return static_cast<U32>(b[at]) | static_cast<U32>(b[at + 1]) << 8 |
         static_cast<U32>(b[at + 2]) << 16 | static_cast<U32>(b[at + 3]) << 24;
}
U16 le16(const std::vector<unsigned char>& b, int at) {
  return static_cast<U16>(b[at] | b[at + 1] << 8);
}

TEST_F(Base, NewFileHeaderReadsBackWithStampsAndLibraryIdentity) {
  make_file("new.db");
  std::vector<unsigned char> bytes = vztest::read_file("new.db");
  ASSERT_EQ(bytes.size(), 2048u);
  EXPECT_EQ(le32(bytes, base_fmt::kMagic), 0x2AD01C66u);
  EXPECT_EQ(bytes[0], 0x66) << "least significant byte first";
  EXPECT_EQ(le32(bytes, base_fmt::kClassId), VZ_ID_PAGE);
  EXPECT_EQ(le16(bytes, base_fmt::kTypeCode), 11);
  EXPECT_EQ(le32(bytes, base_fmt::kVersion), 20004u);
  EXPECT_EQ(le16(bytes, base_fmt::kCompiler), 6);

  TestBase b;
  ASSERT_TRUE(b.attach("new.db", "rb"));
  ASSERT_TRUE(b.read_header());
  // read_header also reads the field at offset 200, yet has to leave the stream here so that a
  // class can go on with its own fields.
  EXPECT_EQ(vzos::ftell(b.stream()), 90) << "class fields follow at offset 90";
  EXPECT_EQ(b.hdr_magic(), VZ_MAGIC);
  EXPECT_EQ(b.hdr_version(), 20004u);
  EXPECT_EQ(b.hdr_compiler(), 6);
  EXPECT_STREQ(b.hdr_build_date(), library_build_date());
  EXPECT_STREQ(b.hdr_build_time(), library_build_time());
  // stamp_new must use one reading of date and time for both pairs, or they could differ.
  EXPECT_EQ(b.hdr_created_date(), b.hdr_updated_date());
  EXPECT_EQ(b.hdr_created_time(), b.hdr_updated_time());
  EXPECT_EQ(b.sj_created(), b.hdr_created_date());
  EXPECT_EQ(b.sj_updated(), b.hdr_updated_date());
  EXPECT_EQ(b.hdr_tail_length(), 0);
  EXPECT_EQ(b.hdr_reserved200(), 0);
  EXPECT_EQ(b.hdr_header_size(), 2048);
  vzDATE today;
  today.today();
  EXPECT_LE(b.sj_created(), today.sem_jul());
  // Midnight may pass between the stamp and this check, so the day before is accepted too.
  EXPECT_GE(b.sj_created(), today.sem_jul() - 1);
  EXPECT_EQ(b.error_nr(), 0);
}

TEST_F(Base, EveryFieldRoundTripsAtItsOffset) {
  make_file("all.db");
  {
    // The inner scope closes the stream, which brings buffered output to the file before its bytes
    // are read below.
    TestBase b;
    ASSERT_TRUE(b.attach("all.db", "rb+"));
    // The numeric fields all get different values, so two swapped fields or an overlap cannot go
    // unnoticed.
    b.set_hdr_magic(0x01020304u);
    b.set_hdr_class_id(0xA1A2A3A4u);
    b.set_hdr_type_code(-2);
    b.set_hdr_version(0x0B0C0D0Eu);
    b.set_hdr_reserved14(0x1415);
    b.set_hdr_build_date("Jan  2 2003");
    b.set_hdr_build_time("01:02:03");
    b.set_hdr_compiler(0x4041);
    b.set_hdr_created_date(-42);
    b.set_hdr_created_time(46);
    b.set_hdr_updated_date(50);
    b.set_hdr_updated_time(54);
    b.set_hdr_tail_length(0x58585858);
    b.set_hdr_header_size(0x6262);
    b.set_hdr_page_count(0x64646464u);
    b.set_hdr_first_empty(0x68686868u);
    b.set_hdr_empty_pages(0x72727272u);
    b.set_hdr_reserved_bytes(0x7676);
    b.set_hdr_page_size(0x7878);
    b.set_hdr_records(0x80808080u);
    b.set_hdr_flag_bytes(0x8484);
    b.set_hdr_record_length(0x8686);
    b.set_hdr_records_per_page(0x8888);
    b.set_hdr_reserved200(-200);
    ASSERT_TRUE(b.write_header());
    EXPECT_EQ(vzos::ftell(b.stream()), 90);
  }
  std::vector<unsigned char> bytes = vztest::read_file("all.db");
  struct Field {
    int offset, width;
    U32 value;
  };
  // Signed values are listed by their bits, because le16 and le32 return unsigned numbers: -2 in
  // two bytes is 0xFFFE, -200 is 0xFF38, and -42 in four bytes is 0xFFFFFFD6.
  const Field fields[] = {
      {base_fmt::kMagic, 4, 0x01020304u},          {base_fmt::kClassId, 4, 0xA1A2A3A4u},
      {base_fmt::kTypeCode, 2, 0xFFFEu},          {base_fmt::kVersion, 4, 0x0B0C0D0Eu},
      {base_fmt::kReserved14, 2, 0x1415u},         {base_fmt::kCompiler, 2, 0x4041u},
      {base_fmt::kCreatedDate, 4, 0xFFFFFFD6u},   {base_fmt::kCreatedTime, 4, 46},
      {base_fmt::kUpdatedDate, 4, 50},            {base_fmt::kUpdatedTime, 4, 54},
      {base_fmt::kTailLength, 4, 0x58585858u},    {base_fmt::kHeaderSize, 2, 0x6262u},
      {base_fmt::kPageCount, 4, 0x64646464u},     {base_fmt::kFirstEmpty, 4, 0x68686868u},
      {base_fmt::kEmptyPages, 4, 0x72727272u},    {base_fmt::kReservedBytes, 2, 0x7676u},
      {base_fmt::kPageSize, 2, 0x7878u},          {base_fmt::kRecords, 4, 0x80808080u},
      {base_fmt::kFlagBytes, 2, 0x8484u},         {base_fmt::kRecordLength, 2, 0x8686u},
      {base_fmt::kRecordsPerPage, 2, 0x8888u},   {base_fmt::kReserved200, 2, 0xFF38u},
  };
  for (const Field& f : fields)
    EXPECT_EQ(f.width == 4 ? le32(bytes, f.offset) : le16(bytes, f.offset), f.value) << f.offset;
  // The string ends at the first zero byte, so this also shows that the text is terminated in the
  // file.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[16])), "Jan  2 2003");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[30])), "01:02:03");
  // These bytes lie between the common block and offset 200. write_header has to jump over them,
  // so they keep the zeros from make_file.
  for (int i = 90; i < 200; ++i) EXPECT_EQ(bytes[i], 0) << "untouched byte " << i;

  TestBase c;
  ASSERT_TRUE(c.attach("all.db", "rb"));
  ASSERT_TRUE(c.read_header());
  // The two-byte fields must come back with their sign; read as unsigned, -2 would be 65534.
  EXPECT_EQ(c.hdr_type_code(), -2);
  EXPECT_EQ(c.hdr_created_date(), -42);
  EXPECT_EQ(c.hdr_reserved200(), -200);
  EXPECT_EQ(c.hdr_records_per_page(), 0x8888);
  EXPECT_EQ(c.hdr_reserved14(), 0x1415);
  EXPECT_STREQ(c.hdr_build_time(), "01:02:03");
}

TEST_F(Base, ClassFieldsLiveBehindTheCommonBlockInTheRecord) {
  TestBase b;
  // The first four and the last two bytes of the class area are used, the places where a wrong
  // bound would spill into a neighbouring common field. No stream is needed, as the setters work
  // on the record in memory.
  b.set_hdr_u32(base_fmt::kCommonEnd, 0xDEADBEEFu);
  b.set_hdr_u16(base_fmt::kClassEnd - 2, 0x1234);
  EXPECT_EQ(b.hdr_u32(base_fmt::kCommonEnd), 0xDEADBEEFu);
  EXPECT_EQ(b.hdr_u16(base_fmt::kClassEnd - 2), 0x1234);
  EXPECT_EQ(b.hdr_records_per_page(), 0) << "the common block is not touched";
  EXPECT_EQ(b.hdr_reserved200(), 0);
}

TEST_F(Base, TextFieldsAreCutToTheirFieldAndKeptTerminated) {
  TestBase b;
  // The field has 14 bytes, which leaves 13 characters and the terminating zero; the time field
  // has 10 and keeps 9.
  b.set_hdr_build_date("a text far longer than fourteen");
  EXPECT_EQ(std::string(b.hdr_build_date()), std::string("a text far lo"));
  b.set_hdr_build_time("0123456789ABC");
  EXPECT_EQ(std::string(b.hdr_build_time()), "012345678");
  // Bytes from a file without a terminator stay inside their field too.
  std::vector<unsigned char> bytes(2048, 'X');
  vztest::write_file("texts.db", bytes);
  ASSERT_TRUE(b.attach("texts.db", "rb"));
  // Reading succeeds although the magic number is wrong: read_header does not judge the contents,
  // so a caller has to check the magic itself.
  ASSERT_TRUE(b.read_header());
  EXPECT_EQ(std::strlen(b.hdr_build_date()), 13u);
  EXPECT_EQ(std::strlen(b.hdr_build_time()), 9u);
}

TEST_F(Base, WriteHeaderOnReadOnlyObjectWritesNothing) {
  make_file("ro.db");
  std::vector<unsigned char> before = vztest::read_file("ro.db");
  TestBase b;
  // Must come before attach, since the setting cannot change while the object is open.
  ASSERT_TRUE(b.read_only(TRUE));
  ASSERT_TRUE(b.attach("ro.db", "rb"));
  ASSERT_TRUE(b.read_header());
  // Together with the stamp this makes the record differ from the file, so a write that did happen
  // would show. The TRUE from write_header below means only that nothing failed.
  b.set_hdr_magic(0);
  b.stamp_updated();
  EXPECT_TRUE(b.write_header());
  // Closing first brings any buffered output to the file, so the comparison would see it.
  b.detach();
  EXPECT_EQ(vztest::read_file("ro.db"), before);
}

TEST_F(Base, ShortFilesFailReadHeaderWith7030) {
  // The sizes stand for an empty file, one byte less than the common block, a full block with
  // nothing at offset 200, and only one of the two bytes there.
  for (size_t size : {0u, 89u, 150u, 201u}) {
    vztest::write_file("short.db", std::vector<unsigned char>(size, 0));
    TestBase b;
    ASSERT_TRUE(b.attach("short.db", "rb"));
    EXPECT_FALSE(b.read_header()) << size;
    EXPECT_EQ(b.error_nr(), 7030) << size;
  }
  vztest::write_file("just.db", std::vector<unsigned char>(202, 0));
  TestBase b;
  ASSERT_TRUE(b.attach("just.db", "rb"));
  EXPECT_TRUE(b.read_header()) << "202 bytes hold every common field";
}

TEST_F(Base, StreamFailuresAreReportedWithTheirNumbers) {
  make_file("io.db");
  struct Case {
    const char* what;
    bool write;
    // A pointer to member picks the counter that a case sets. The number left is how many calls
    // still succeed before one fails.
    long vzos::FAULTS::*counter;
    long left;
    int want;
  };
  // A failing first seek has its own number, 7020 or 7040. Anything after it, including the second
  // seek to offset 200, counts as a failed read or write: one seek left gives 7030 or 7050.
  const Case cases[] = {
      {"read seek", false, &vzos::FAULTS::seeks_left, 0, 7020},
      {"read field", false, &vzos::FAULTS::reads_left, 5, 7030},
      {"read offset 200", false, &vzos::FAULTS::seeks_left, 1, 7030},
      {"write seek", true, &vzos::FAULTS::seeks_left, 0, 7040},
      {"write field", true, &vzos::FAULTS::writes_left, 3, 7050},
      {"write offset 200", true, &vzos::FAULTS::seeks_left, 1, 7050},
  };
  for (const Case& c : cases) {
    TestBase b;
    ASSERT_TRUE(b.attach("io.db", "rb+"));
    g_seen.clear();
    // Set only after attach, so that the fault meets the header call and not the opening of the
    // file.
    vzos::faults().*(c.counter) = c.left;
    EXPECT_FALSE(c.write ? b.write_header() : b.read_header()) << c.what;
    vzos::reset_faults();
    EXPECT_EQ(b.error_nr(), c.want) << c.what;
    ASSERT_EQ(g_seen.size(), 1u) << c.what << ": reported at once";
    // With reads failing the message file cannot be read either: the
    // message is then "ERROR" and the number.
    EXPECT_NE(g_seen[0].find(std::to_string(c.want)), std::string::npos) << c.what;
    if (c.counter != &vzos::FAULTS::reads_left) {
      EXPECT_NE(g_seen[0].find("io.db"), std::string::npos) << c.what << ": " << g_seen[0];
    }
  }
  // An object without a stream gives the same numbers as a failed first seek.
  TestBase closed;
  EXPECT_FALSE(closed.read_header()) << "no stream";
  EXPECT_EQ(closed.error_nr(), 7020);
  EXPECT_FALSE(closed.write_header());
  EXPECT_EQ(closed.error_nr(), 7040);
}

TEST_F(Base, PageSizeLimitsAndOpenState) {
  TestBase b;
  EXPECT_EQ(b.page_size(), 2048);
  // 32768 is the largest size accepted, and one more is refused with the old value kept.
  b.set_page_size(32768);
  EXPECT_EQ(b.page_size(), 32768);
  g_seen.clear();
  b.set_page_size(32769);
  EXPECT_EQ(b.page_size(), 32768) << "kept";
  EXPECT_EQ(b.error_nr(), 0) << "message only, no error number";
  ASSERT_EQ(g_seen.size(), 1u);
  // Searching backwards from position 0 can match only there, so this tests how the message
  // begins.
  EXPECT_EQ(g_seen[0].rfind("9575 ", 0), 0u);
  EXPECT_NE(g_seen[0].find("32768"), std::string::npos);
  b.set_page_size(0);
  EXPECT_EQ(b.page_size(), 32768) << "a page size of 0 is refused too";
  b.set_page_size(1024);
  EXPECT_EQ(b.page_size(), 1024);

  make_file("open.db");
  ASSERT_TRUE(b.attach("open.db", "rb"));
  // The size would be valid for a closed object. Here the open state refuses it, and unlike the
  // range check this sets an error number.
  b.set_page_size(4096);
  EXPECT_EQ(b.page_size(), 1024);
  EXPECT_EQ(b.error_nr(), 9565);
}

TEST_F(Base, ReadOnlyCannotChangeWhileOpen) {
  TestBase b;
  EXPECT_FALSE(b.read_only());
  make_file("f.db");
  ASSERT_TRUE(b.attach("f.db", "rb"));
  g_seen.clear();
  EXPECT_FALSE(b.read_only(TRUE));
  EXPECT_FALSE(b.read_only());
  EXPECT_EQ(g_seen.size(), 1u) << "reported";
  EXPECT_EQ(b.error_nr(), 7060);
  // Only the open state blocks the change; the same object accepts it once detached.
  b.detach();
  EXPECT_TRUE(b.read_only(TRUE));
  EXPECT_TRUE(b.read_only());
}

TEST_F(Base, ErrorNumbersArePendingUntilRead) {
  TestBase b;
  make_file("e.db");
  ASSERT_TRUE(b.attach("e.db", "rb"));
  g_seen.clear();
  // set_error stores without showing, display_error shows without clearing, error_nr returns and
  // clears, and report_error stores and shows. So the message count goes to 1 and 2 with the two
  // displays, stays at 2 when nothing is pending, and reaches 3 with the report.
  b.set_error(7071);
  EXPECT_TRUE(g_seen.empty()) << "set_error shows nothing";
  EXPECT_EQ(b.display_error(), 7071);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].rfind("7071 e.db", 0), 0u) << g_seen[0];
  EXPECT_EQ(b.display_error(), 7071) << "still pending after display";
  EXPECT_EQ(b.error_nr(), 7071);
  EXPECT_EQ(b.error_nr(), 0) << "read once";
  EXPECT_EQ(b.display_error(), 0);
  EXPECT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(b.report_error(7030), 7030);
  EXPECT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(b.error_nr(), 7030);
}

TEST_F(Base, StampsSetTheirFieldsOnly) {
  TestBase b;
  // Class id and record count must survive stamp_new; tail length, compiler and the field at 200
  // must be reset by it. All start non-zero so that either outcome can be seen.
  b.set_hdr_class_id(0x11111111u);
  b.set_hdr_records(77);
  b.set_hdr_tail_length(99);
  b.set_hdr_compiler(5);
  b.set_hdr_reserved200(3);
  b.stamp_new();
  EXPECT_EQ(b.hdr_magic(), VZ_MAGIC);
  EXPECT_EQ(b.hdr_version(), 0u);
  EXPECT_EQ(b.hdr_compiler(), 0);
  EXPECT_EQ(b.hdr_tail_length(), 0);
  EXPECT_EQ(b.hdr_reserved200(), 0);
  EXPECT_STREQ(b.hdr_build_date(), "UNKNOWN");
  EXPECT_STREQ(b.hdr_build_time(), "UNKNOWN");
  EXPECT_EQ(b.hdr_class_id(), 0x11111111u) << "the class stamp's field";
  EXPECT_EQ(b.hdr_records(), 77u);
  vzDATE d;
  d.sem_jul(b.hdr_created_date());
  EXPECT_GE(d.year(), 2000);
  EXPECT_GE(d.month(), 1);
  EXPECT_LT(b.hdr_created_time(), 8640000);

  // An old date is put in so that stamp_updated has to replace it; without that, the equal dates
  // from stamp_new would pass unchanged.
  b.set_hdr_updated_date(1);
  b.set_hdr_updated_time(2);
  S32 created = b.hdr_created_date(), created_t = b.hdr_created_time();
  b.stamp_updated();
  EXPECT_GE(b.hdr_updated_date(), created);
  EXPECT_EQ(b.hdr_created_date(), created);
  EXPECT_EQ(b.hdr_created_time(), created_t);

  // The class id comes from the argument and the type code from the virtual method, so the two
  // need not belong together.
  b.stamp_class(VZ_ID_TBASE);
  EXPECT_EQ(b.hdr_class_id(), VZ_ID_TBASE);
  EXPECT_EQ(b.hdr_type_code(), VZ_TYPE_PAGE) << "from type_code()";
  EXPECT_EQ(b.hdr_version(), VZ_LIBRARY_VERSION);
  EXPECT_EQ(b.hdr_compiler(), VZ_COMPILER_CODE);
  EXPECT_STREQ(b.hdr_build_date(), library_build_date());

  b.clear_header();
  EXPECT_EQ(b.hdr_magic(), 0u);
  EXPECT_EQ(b.hdr_records(), 0u);
}

TEST_F(Base, LockFileNames) {
  struct Case {
    const char* data;
    const char* lock;
  };
  // The first two characters after the dot become "!!" and the rest stays: .DBF gives .!!F and
  // .html gives .!!ml. Without an extension ".!!" is added. As a result x, x.d and x.db in one
  // directory share a single lock file.
  const Case cases[] = {
      {"/a/DATA.DBF", "/a/DATA.!!F"}, {"/a/x", "/a/x.!!"},       {"/a/x.db", "/a/x.!!"},
      {"/a/x.d", "/a/x.!!"},          {"/a/x.dat", "/a/x.!!t"},  {"/a/x.html", "/a/x.!!ml"},
      {"c:\\db\\DATA.DBF", "c:/db/DATA.!!F"},
  };
  char buf[VZ_PATH_MAX + 1];
  for (const Case& c : cases) EXPECT_STREQ(BASE::lock_file_name(c.data, buf), c.lock) << c.data;
  // A relative name is completed with the working directory, so the lock can be found after a
  // change of directory.
  EXPECT_EQ(std::string(BASE::lock_file_name("x.dat", buf)), dir_.path() + "/x.!!t");
  EXPECT_STREQ(BASE::lock_file_name(nullptr, buf), "");
  // One character longer than VZ_PATH_MAX. Like a null name it gives an empty string and not a
  // shortened path, which could name another file.
  std::string too_long = "/" + std::string(VZ_PATH_MAX, 'n');
  EXPECT_STREQ(BASE::lock_file_name(too_long.c_str(), buf), "");
}

TEST_F(Base, LockFileKeepsASecondWriterOut) {
  TestBase first, second;
  // The caller supplies both error numbers: the first for a lock file that is already there, the
  // second for one that cannot be created.
  ASSERT_TRUE(first.create_lock_file("x.dat", 7070, 7071));
  EXPECT_TRUE(file_exist("x.!!t"));
  EXPECT_TRUE(BASE::lock_file_exist("x.dat"));
  EXPECT_FALSE(second.create_lock_file("x.dat", 7070, 7071));
  EXPECT_EQ(second.error_nr(), 7070);
  // Removing without holding a lock succeeds and does nothing, so cleanup code can call it in any
  // state.
  EXPECT_TRUE(second.remove_lock_file());
  EXPECT_TRUE(file_exist("x.!!t")) << "a lock that another object holds stays";
  EXPECT_TRUE(first.remove_lock_file());
  EXPECT_FALSE(file_exist("x.!!t"));
  EXPECT_TRUE(second.create_lock_file("x.dat", 7070, 7071));
  EXPECT_TRUE(second.remove_lock_file());

  // A failed attempt does not replace the lock that an object holds.
  ASSERT_TRUE(first.create_lock_file("a.dat", 7070, 7071));
  ASSERT_TRUE(second.create_lock_file("b.dat", 7070, 7071));
  // Had this attempt stored the new name, the removal below would delete the lock of second and
  // leave a.!!t behind.
  EXPECT_FALSE(first.create_lock_file("b.dat", 7070, 7071));
  EXPECT_TRUE(first.remove_lock_file());
  EXPECT_FALSE(file_exist("a.!!t"));
  EXPECT_TRUE(file_exist("b.!!t"));
  second.remove_lock_file();

  // Another process meets the lock file the same way.
  ASSERT_TRUE(first.create_lock_file("x.dat", 7070, 7071));
  pid_t pid = ::fork();
  // The exit status carries the result: 0 for a refusal with 7070, 1 if the lock was granted, 2
  // for another number. _exit skips destructors and exit handlers, so the child does not clean up
  // what the parent still uses.
  if (pid == 0) {
    TestBase other;
    int ok = other.create_lock_file("x.dat", 7070, 7071);
    ::_exit(ok ? 1 : other.error_nr() == 7070 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  first.remove_lock_file();
}

TEST_F(Base, LockFileCannotBeCreatedGivesTheOtherNumber) {
  TestBase b;
  EXPECT_FALSE(b.create_lock_file("no-such-dir/x.dat", 7080, 7081));
  EXPECT_EQ(b.error_nr(), 7081);
}

TEST_F(Base, ReadOnlyOrLockFilesOffCreateNothing) {
  TestBase ro, off;
  ASSERT_TRUE(ro.read_only(TRUE));
  // TRUE means that the caller may go on, not that a lock file exists.
  EXPECT_TRUE(ro.create_lock_file("x.dat", 7070, 7071));
  off.use_lock_file(FALSE);
  EXPECT_FALSE(off.use_lock_file());
  EXPECT_TRUE(off.create_lock_file("x.dat", 7070, 7071));
  EXPECT_FALSE(file_exist("x.!!t"));
  // Nor do they test or remove a lock file that is there.
  vztest::write_text("x.!!t", "");
  EXPECT_TRUE(ro.create_lock_file("x.dat", 7070, 7071));
  EXPECT_TRUE(ro.remove_lock_file());
  EXPECT_TRUE(file_exist("x.!!t"));
}

TEST_F(Base, RemoveLockFileFindsItFromAnotherWorkingDirectory) {
  ::mkdir("sub", 0755);
  ::mkdir("elsewhere", 0755);
  for (const char* name : {"x.dat", "sub/y.dat"}) {
    TestBase b;
    ASSERT_TRUE(b.create_lock_file(name, 7070, 7071)) << name;
    std::string lock = dir_.path() + "/" + (std::string(name) == "x.dat" ? "x.!!t" : "sub/y.!!t");
    EXPECT_TRUE(file_exist(lock.c_str())) << lock;
    ASSERT_EQ(::chdir("elsewhere"), 0);
    // For x.dat this places a file with the same lock name in the new working directory. A removal
    // by relative name would delete that one and leave the real lock.
    vztest::write_text(std::string(name) == "x.dat" ? "x.!!t" : "decoy", "");
    EXPECT_TRUE(b.remove_lock_file());
    std::string here;
    vzos::getcwd(here);
    EXPECT_EQ(here, dir_.path() + "/elsewhere") << "the working directory is left as found";
    EXPECT_FALSE(file_exist(lock.c_str())) << lock;
    // Goes back so that the next relative name resolves in the scratch directory again.
    ASSERT_EQ(::chdir(".."), 0);
  }
  EXPECT_TRUE(file_exist("elsewhere/x.!!t")) << "a same-named file elsewhere stays";
}

TEST_F(Base, StaticLockFileRemovalForLeftBehindLocks) {
  vztest::write_text("DATA.!!F", "");
  EXPECT_TRUE(BASE::lock_file_exist("DATA.DBF"));
  // The static form takes a name and needs no object that holds the lock, so it deletes whichever
  // lock file is there. The second call returns FALSE because nothing is left to remove.
  EXPECT_TRUE(BASE::remove_lock_file("DATA.DBF"));
  EXPECT_FALSE(BASE::lock_file_exist("DATA.DBF"));
  EXPECT_FALSE(BASE::remove_lock_file("DATA.DBF"));
}

TEST_F(Base, UserDataComesBackAfterReopenAndTouchesNoField) {
  make_file("u.db");
  std::vector<unsigned char> before = vztest::read_file("u.db");
  std::vector<unsigned char> data(BASE::max_data_in_header());
  // Values run from 0xA0 to 0xC4 and are never zero, so they stand out from the zeroed header; the
  // period of 37 makes a shifted copy visible.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(0xA0 + i % 37);
  {
    TestBase b;
    ASSERT_TRUE(b.attach("u.db", "rb+"));
    // The area is checked against the header size in the record, so the header has to be read
    // before data is stored. Reading also lets write_header put back the same field values.
    ASSERT_TRUE(b.read_header());
    EXPECT_TRUE(b.data_2_header(data.data(), static_cast<U32>(data.size())));
    // Written after the user data to show that a later header write leaves the area alone.
    ASSERT_TRUE(b.write_header());
  }
  std::vector<unsigned char> after = vztest::read_file("u.db");
  ASSERT_EQ(after.size(), 2048u) << "the area lies inside the header";
  for (int i = 0; i < 2048; ++i) {
    bool in_area = i >= base_fmt::kUserData && i < base_fmt::kUserData + base_fmt::kUserDataSize;
    if (!in_area) {
      EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
  TestBase c;
  ASSERT_TRUE(c.attach("u.db", "rb"));
  ASSERT_TRUE(c.read_header());
  std::vector<unsigned char> back(data.size());
  EXPECT_TRUE(c.header_2_data(back.data(), static_cast<U32>(back.size())));
  EXPECT_EQ(back, data);
  unsigned char few[3];
  // A shorter length is allowed and returns the beginning of the area.
  EXPECT_TRUE(c.header_2_data(few, 3));
  EXPECT_EQ(few[2], data[2]);
  static_assert(base_fmt::kUserData >= base_fmt::kReserved200 + 2, "behind every field");
  static_assert(base_fmt::kUserData + base_fmt::kUserDataSize <= base_fmt::kDefaultHeaderSize,
                "inside the header");
}

TEST_F(Base, UserDataRefusals) {
  make_file("r.db");
  unsigned char buf[1100] = {};
  TestBase closed;
  // Both directions refuse a closed object with 7083. Read-only, with 7084, blocks storing only,
  // while the length limit 7085 holds for both again.
  EXPECT_FALSE(closed.data_2_header(buf, 4));
  EXPECT_EQ(closed.error_nr(), 7083);
  EXPECT_FALSE(closed.header_2_data(buf, 4));
  EXPECT_EQ(closed.error_nr(), 7083);

  TestBase ro;
  ASSERT_TRUE(ro.read_only(TRUE));
  ASSERT_TRUE(ro.attach("r.db", "rb"));
  ASSERT_TRUE(ro.read_header());
  EXPECT_FALSE(ro.data_2_header(buf, 4));
  EXPECT_EQ(ro.error_nr(), 7084);
  EXPECT_TRUE(ro.header_2_data(buf, 4)) << "reading is fine read-only";

  TestBase b;
  ASSERT_TRUE(b.attach("r.db", "rb+"));
  ASSERT_TRUE(b.read_header());
  EXPECT_FALSE(b.data_2_header(buf, BASE::max_data_in_header() + 1u));
  EXPECT_EQ(b.error_nr(), 7085);
  EXPECT_FALSE(b.header_2_data(buf, BASE::max_data_in_header() + 1u));
  EXPECT_EQ(b.error_nr(), 7085);
  b.set_hdr_header_size(1024);  // a file whose header has no such area
  EXPECT_FALSE(b.data_2_header(buf, 4));
  EXPECT_EQ(b.error_nr(), 7085);
  // The size is put back because the area check would otherwise refuse the next calls with 7085
  // before any stream fault could occur.
  b.set_hdr_header_size(2048);

  g_seen.clear();
  vzos::faults().writes_left = 0;
  EXPECT_FALSE(b.data_2_header(buf, 16));
  vzos::reset_faults();
  EXPECT_EQ(b.error_nr(), 7086);
  EXPECT_EQ(g_seen.size(), 1u) << "reported";
  vzos::faults().reads_left = 0;
  EXPECT_FALSE(b.header_2_data(buf, 16));
  vzos::reset_faults();
  // A failed read has its own number, 7087, apart from 7086 for a failed write.
  EXPECT_EQ(b.error_nr(), 7087);
}

}  // namespace
