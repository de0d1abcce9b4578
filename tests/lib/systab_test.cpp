/*
 * Pins down the lookup functions that turn type codes, class identifiers, compiler codes and
 * version numbers into text or other codes. The expected values are written out literally, so a
 * change to a name, its padding or a code shows up here. The functions are called directly with no
 * setup, and the tests share no state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "vzsystab.h"

namespace {

TEST(SystemTables, InspectorNamesHave21EntriesOfEightCharacters) {
  // The index is the type code. Short names are padded with blanks to eight characters, so both
  // the text and its length are checked.
  const char* want[21] = {"UNKNOWN ", "VRAM    ", "BTREE   ", "VBASE   ", "VBAXE   ", "OLAY    ",
                          "DLAY    ", "TBASE   ", "RBASE   ", "AVLd    ", "AVLr    ", "PAGE    ",
                          "BTREEb  ", "BTREEi  ", "BTREEc  ", "BTREEl  ", "BTREEf  ", "BTREEd  ",
                          "BTREEa  ", "TBASE   ", "IBASE   "};
  for (int code = 0; code <= 20; ++code) {
    EXPECT_STREQ(type_name_inspector(code), want[code]) << code;
    EXPECT_EQ(std::strlen(type_name_inspector(code)), 8u) << code;
  }
  // Codes above 20 fall back to the last name, while negative ones share the name of code 0.
  for (int code : {21, 22, 100, 32767}) EXPECT_STREQ(type_name_inspector(code), "IBASE   ") << code;
  EXPECT_STREQ(type_name_inspector(-1), "UNKNOWN ");
}

TEST(SystemTables, ListerNamesOnlyForListedTypes) {
  struct Case {
    int code;
    const char* name;
  };
  const Case cases[] = {
      {1, "VRAM"},    {3, "VBASE"},   {5, "OLAY"},    {6, "DLAY"},    {7, "TBASE"},
      {8, "RBASE"},   {11, "PAGE"},   {12, "BTREEb"}, {13, "BTREEi"}, {14, "BTREEc"},
      {15, "BTREEl"}, {16, "BTREEf"}, {17, "BTREEd"}, {18, "BTREEa"}, {19, "VBAXEi"},
      {20, "VBAXEd"}, {21, "IBASE"},  {22, "BTREE?"},
  };
  for (const Case& c : cases) EXPECT_STREQ(type_name_lister(c.code), c.name) << c.code;
  // Gaps and codes past 22 give a null pointer, so a caller has to test the result before printing
  // it.
  for (int code : {0, 2, 4, 9, 10, 23, -1, 1000}) EXPECT_EQ(type_name_lister(code), nullptr) << code;
}

TEST(SystemTables, ClassIdentifiersMapToTheInspectorsType) {
  struct Case {
    U32 id;
    int type;
  };
  // Unknown identifiers give 0, and so does the PAGE identifier 3463081195, so 0 does not prove
  // that an identifier is unknown.
  const Case cases[] = {
      {2643221195u, 1}, {3356291195u, 2}, {1636250195u, 3}, {1403280294u, 4},
      {1140070594u, 5}, {1106230294u, 6}, {3145031295u, 7}, {1750120395u, 21},
      {3463081195u, 0}, {1136180194u, 0}, {0u, 0},          {0x12345678u, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(class_id_type(c.id), c.type) << c.id;
  EXPECT_EQ(VZ_ID_PAGE, 3463081195u);
  EXPECT_EQ(VZ_MAGIC, 718281830u);
}

TEST(SystemTables, CompilerNames) {
  EXPECT_STREQ(compiler_name(6), "Borland C++ 2.0 for OS/2");
  EXPECT_STREQ(compiler_name(4), "Microsoft C++ 9.0 (32 bits)");
  EXPECT_STREQ(compiler_name(1), "Borland C++ 3.1 ");
  EXPECT_STREQ(compiler_name(8), "Borland C++ 4.51 ");
  for (int code : {0, 9, -1}) EXPECT_STREQ(compiler_name(code), "Unknown ") << code;
  EXPECT_EQ(VZ_COMPILER_CODE, 6);
}

TEST(SystemTables, VersionText) {
  char buf[VZ_VERSION_TEXT_SIZE];
  EXPECT_STREQ(version_text(VZ_LIBRARY_VERSION, buf), "2.0.3");
  EXPECT_STREQ(version_text(10203, buf), "1.2.2");
  // The last part is the character before '0' plus the two lowest digits: 20004 gives '3', and 0
  // gives '/', the character just below '0'.
  EXPECT_STREQ(version_text(0, buf), "0.0./");
  int major, minor, letter;
  version_parts(20004, major, minor, letter);
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(letter, '3');
  version_text(0xFFFFFFFFu, buf);  // the largest value still fits
  EXPECT_LT(std::strlen(buf), static_cast<size_t>(VZ_VERSION_TEXT_SIZE));
}

TEST(SystemTables, BuildStampTextsFitTheirHeaderFields) {
  std::string date = library_build_date(), time = library_build_time();
  EXPECT_TRUE(std::regex_match(date, std::regex("[A-Z][a-z]{2} [ 123][0-9] [0-9]{4}"))) << date;
  EXPECT_TRUE(std::regex_match(time, std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]"))) << time;
}

}  // namespace
