/*
 * Checks a growable text class, a raw memory block and a set of free functions that edit, compare,
 * split, match and convert text and numbers. The class tests take one object through a chain of
 * calls, so an expectation rests on the state that the lines before it left. Many routines are
 * driven by tables of cases, and those that edit in place get a writable local copy of the input.
 * Results go into buffers of the caller, which must be large enough.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "vzqa.h"
#include "vzstr.h"

namespace {

// An absent text is a null pointer with capacity 0. It differs from an empty one: assigning ""
// allocates, assigning null goes back to absent.
TEST(vzSTR, AbsentUntilAssignedAndAbsentAgainAfterAssigningNull) {
  vzSTR s;
  EXPECT_EQ(static_cast<char*>(s), nullptr);
  EXPECT_EQ(s.capacity(), 0);
  s += "x";
  s += 'y';
  EXPECT_EQ(static_cast<char*>(s), nullptr) << "appending to an absent text does nothing";
  s = "";
  ASSERT_NE(static_cast<char*>(s), nullptr);
  EXPECT_STREQ(s, "");
  s = static_cast<const char*>(nullptr);
  EXPECT_EQ(static_cast<char*>(s), nullptr);
  EXPECT_EQ(s.capacity(), 0);
}

TEST(vzSTR, ReserveRoundsToEightAndReusesTheArray) {
  vzSTR s;
  s = "abc";
  EXPECT_EQ(s.capacity(), 8);
  char* first = s;
  s = "1234567";  // 8 bytes with the NUL: same array
  EXPECT_EQ(static_cast<char*>(s), first);
  EXPECT_STREQ(s, "1234567");
  s = "12345678";  // 9 bytes: a new array of 16
  EXPECT_EQ(s.capacity(), 16);
  s.reserve(100);
  // 100 is no multiple of 8, so the capacity becomes 104. The text has to be assigned again
  // afterwards, which is where reserve differs from grow.
  EXPECT_EQ(s.capacity(), 104);
  EXPECT_STREQ(s, "") << "reserve that needs a new array loses the text";
}

TEST(vzSTR, GrowKeepsTheTextAndAppendsBuildOnIt) {
  vzSTR s;
  s = "ab";
  s.grow(50);
  // grow takes the size as given: 50 stays 50, where reserve would round to 56.
  EXPECT_EQ(s.capacity(), 50);
  EXPECT_STREQ(s, "ab");
  s += "cd";
  s += 'e';
  EXPECT_STREQ(s, "abcde");
  s += static_cast<const char*>(nullptr);
  EXPECT_STREQ(s, "abcde");
  s[0] = 'A';
  EXPECT_EQ(s[0], 'A');
  EXPECT_EQ(s.length(), 5);
  s.release();
  EXPECT_EQ(static_cast<char*>(s), nullptr);
}

TEST(vzSTR, AssigningAndAppendingItsOwnTextIsSafe) {
  vzSTR s;
  s = "hello world";
  // The source lies inside the target's own array, so its characters must be moved or copied
  // before that array is overwritten or freed.
  s = static_cast<char*>(s) + 6;  // a tail of its own array
  EXPECT_STREQ(s, "world");
  for (int i = 0; i < 5; ++i) s += static_cast<char*>(s);  // grows while reading itself
  // Each pass doubles the length: 5, 10, 20, 40, 80, 160.
  EXPECT_EQ(s.length(), 5 * 32);
  EXPECT_EQ(std::string(s).substr(0, 10), "worldworld");
}

TEST(vzSTR, EqualNocaseCountsAbsentAsEmpty) {
  vzSTR a;
  // The result is 0 for equal texts, as with strcmp, so 0 means a match here in spite of the name.
  EXPECT_EQ(vzSTR::equal_nocase(a, ""), 0);
  a = "Data.DBF";
  EXPECT_EQ(vzSTR::equal_nocase(a, "data.dbf"), 0);
  EXPECT_NE(vzSTR::equal_nocase(a, "data.dbx"), 0);
}

TEST(vzSTRDeathTest, AllocationBeyondAnyArrayEndsWith3525) {
  // The statement runs in a child process because it ends the program with code 12. INT32_MAX
  // rounded up to a multiple of 8 is 2^31, one more than a signed 32-bit number holds.
  EXPECT_EXIT(
      {
        vzSTR s;
        s.reserve(INT32_MAX);
      },
      ::testing::ExitedWithCode(12), "");
}

TEST(TextRoutines, TrimStringTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  a b \t\n", "a b"}, {"\r\v\f x", "x"}, {"   ", ""}, {"", ""}, {"ab", "ab"},
  };
  for (const Case& c : cases) {
    char buf[32];
    std::strcpy(buf, c.in);
    // The result is the buffer itself, so leading white space goes by moving the text forward, not
    // by returning a later address.
    EXPECT_EQ(trim_string(buf), buf);
    EXPECT_STREQ(buf, c.out) << '"' << c.in << '"';
  }
  EXPECT_EQ(trim_string(nullptr), nullptr);
}

TEST(TextRoutines, InPlaceEditsTable) {
  struct Case {
    const char* name;
    char* (*edit)(char*);
    const char* in;
    const char* out;
  };
  // notabs puts one blank in place of each tab, so the length stays; remove_blanks takes out
  // spaces but leaves the tab. Reversing is tried with even, odd and zero lengths because a middle
  // character has no partner.
  const Case cases[] = {
      {"lower", pStrlwr, "AbC-Z9", "abc-z9"},
      {"notabs", notabs, "a\tb\t", "a b "},
      {"blanks", remove_blanks, " a b\tc ", "ab\tc"},
      {"reverse", reverse_text, "abcd", "dcba"},
      {"reverse odd", reverse_text, "abc", "cba"},
      {"reverse empty", reverse_text, "", ""},
  };
  for (const Case& c : cases) {
    char buf[32];
    std::strcpy(buf, c.in);
    c.edit(buf);
    EXPECT_STREQ(buf, c.out) << c.name;
  }
  char buf[] = "a-b_c-d";
  remove_chars(buf, "-_");
  EXPECT_STREQ(buf, "abcd");
}

TEST(TextRoutines, SplitAtFirstOccurrence) {
  char before[32], after[32];
  split_at("field: name s 20", ':', before, after);
  EXPECT_STREQ(before, "field");
  EXPECT_STREQ(after, " name s 20");
  split_at("a:b:c", ':', before, after);
  EXPECT_STREQ(before, "a");
  EXPECT_STREQ(after, "b:c");
  split_at("none", ':', before, after);
  EXPECT_STREQ(before, "none");
  EXPECT_STREQ(after, "");
}

TEST(TextRoutines, ReplaceFirst) {
  char buf[32] = "x..dat..y";
  EXPECT_EQ(replace_first(buf, "..", "."), buf + 1);
  EXPECT_STREQ(buf, "x.dat..y");
  EXPECT_NE(replace_first(buf, "dat", "longer"), nullptr);
  EXPECT_STREQ(buf, "x.longer..y");
  EXPECT_EQ(replace_first(buf, "zzz", "a"), nullptr);
  EXPECT_STREQ(buf, "x.longer..y");
}

TEST(TextRoutines, CompareFoldsOnlyAsciiLetters) {
  EXPECT_EQ(cmp_nocase("ABC", "abc"), 0);
  EXPECT_EQ(cmp_nocase("a", "B"), 'a' - 'b');
  // The longer text runs into the other's NUL, so the difference is 'b' - 0 = 98.
  EXPECT_EQ(cmp_nocase("ab", "a"), 'b');
  // '[' lies between 'Z' and 'a': folding puts letters above it.
  EXPECT_GT(cmp_nocase("Z", "["), 0);
  // Bytes above 127 compare as 0-255 values and are not folded.
  EXPECT_EQ(cmp_nocase("\xC4", "\xE4"), 0xC4 - 0xE4);
  EXPECT_EQ(cmp_nocase(nullptr, ""), 0);
  EXPECT_EQ(ncmp_nocase("abcX", "ABCy", 3), 0);
  EXPECT_NE(ncmp_nocase("abcX", "ABCy", 4), 0);
  EXPECT_EQ(ncmp_nocase("ab", "ab", 10), 0);
}

TEST(Numbers, IntToTextTable) {
  struct Case {
    S32 value;
    int radix;
    const char* want;
  };
  // A radix outside 2 to 36 falls back to decimal, as 1 and 37 show. INT32_MIN has no positive
  // counterpart in 32 bits, so simply negating it would overflow.
  const Case cases[] = {
      {0, 10, "0"},           {-5, 10, "-5"},         {1024551, 10, "1024551"},
      {255, 16, "ff"},        {-255, 16, "-ff"},      {5, 2, "101"},
      {35, 36, "z"},          {12, 1, "12"},          {12, 37, "12"},
      {INT32_MIN, 10, "-2147483648"},
      {INT32_MIN, 2, "-10000000000000000000000000000000"},
  };
  for (const Case& c : cases) {
    char buf[VZ_INT_TEXT_SIZE];
    EXPECT_STREQ(int_to_text(c.value, buf, c.radix), c.want) << c.value << " radix " << c.radix;
  }
}

TEST(Numbers, GroupDigitsTable) {
  struct Case {
    int64_t value;
    const char* want;
  };
  // Negative values get no dots, so -1234567 stays as it is. INT64_MAX needs 19 digits, 6 dots and
  // a NUL, 26 bytes.
  const Case cases[] = {
      {1000, "1.000"},       {0, "0"},         {-5, "-5"},
      {999, "999"},          {1234, "1.234"},  {1234567, "1.234.567"},
      {-1234567, "-1234567"}, {INT64_MAX, "9.223.372.036.854.775.807"},
  };
  for (const Case& c : cases) {
    char buf[VZ_GROUP_TEXT_SIZE];
    EXPECT_STREQ(group_digits(c.value, buf), c.want) << c.value;
  }
}

TEST(Numbers, IsPowerOfTwoSetsMaskAndShift) {
  struct Case {
    U32 value;
    int result;
    U32 mask;
    int shift;
  };
  // The mask is value - 1 even when the answer is FALSE, and wraps to all ones for 0. The shift
  // counts the trailing zero bits: 6 is binary 110, so the mask is 5 and the shift 1.
  const Case cases[] = {
      {4096, TRUE, 4095, 12},  {0, FALSE, 0xFFFFFFFFu, 0}, {1, TRUE, 0, 0},
      {6, FALSE, 5, 1},        {0x80000000u, TRUE, 0x7FFFFFFFu, 31},
  };
  for (const Case& c : cases) {
    U32 mask = 77;
    int shift = 77;
    EXPECT_EQ(is_power_of_two(c.value, mask, shift), c.result) << c.value;
    EXPECT_EQ(mask, c.mask) << c.value;
    EXPECT_EQ(shift, c.shift) << c.value;
  }
}

TEST(Wildcards, MatchTable) {
  struct Case {
    const char* name;
    const char* pattern;
    int want;
  };
  // The pattern must cover the whole name. In abcbd against a*bd the b at index 1 is followed by
  // c, so the star has to stretch to the b at index 3.
  const Case cases[] = {
      {"Data.DBF", "*.dbf", TRUE}, {"ab", "a?c", FALSE},   {"", "*", TRUE},
      {"", "", TRUE},              {"a", "", FALSE},       {"", "?", FALSE},
      {"abc", "a*", TRUE},         {"abc", "*c", TRUE},    {"abc", "a*b*c", TRUE},
      {"abc", "a**c", TRUE},       {"abcbd", "a*bd", TRUE}, {"abcbe", "a*bd", FALSE},
      {"x.dat", "*.*", TRUE},      {"readme", "*.*", FALSE}, {"a.b", "?.?", TRUE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(match_wildcards(c.name, c.pattern), c.want) << c.name << " ~ " << c.pattern;
}

TEST(Wildcards, ManyStarsAgainstALongNameStillAnswer) {
  // Trying every split would take exponential time here.
  std::string name(4000, 'a');
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*a";
  // The name holds no b, so every way of sharing out the a's fails; without the b the same pattern
  // matches.
  EXPECT_EQ(match_wildcards(name.c_str(), (pattern + "b").c_str()), FALSE);
  EXPECT_EQ(match_wildcards(name.c_str(), pattern.c_str()), TRUE);
}

TEST(QA, BlockIsUsableEvenForSizeZeroAndCanBeReleasedEarly) {
  QA zero(0);
  EXPECT_NE(static_cast<char*>(zero), nullptr);
  QA block(64);
  std::memset(block, 'x', 64);
  EXPECT_EQ(static_cast<char*>(block)[63], 'x');
  block.release();
  EXPECT_EQ(static_cast<char*>(block), nullptr);
  block.release();  // a second release is harmless, and so is the destructor
}

// UTF-8 in, code page 1252 out, padded with blanks to the width; anything
// the code page lacks or that is no UTF-8 becomes '?', and the result counts
// what changed or was dropped.
TEST(Cp1252Field, ConvertsPadsAndCountsWhatDidNotFit) {
  struct Case {
    const char* in;
    int width;
    const char* out;
    int changed;
  };
  // A valid character that the code page lacks gives one '?' and counts once, so the snowman's
  // three bytes become one. Invalid UTF-8 is counted by the byte, so the three bytes of the
  // surrogate give three.
  const Case cases[] = {
      {"plain", 7, "plain  ", 0},
      {"", 3, "   ", 0},
      {"\xC3\xA9t\xC3\xA9", 3, "\xE9t\xE9", 0},           // été: Latin-1 range
      {"\xE2\x82\xAC \xE2\x80\x9C\xC5\x93", 4, "\x80 \x93\x9C", 0},  // euro, quote, oe: 0x80-0x9F
      {"\xE2\x98\x83!", 2, "?!", 1},                          // a snowman: not in the code page
      {"\xC2\x81", 1, "?", 1},                                  // U+0081: byte 0x81 is unassigned
      {"\xE9t\xE9", 3, "?t?", 2},                               // Latin-1 bytes: no UTF-8
      {"\xC0\xAF", 2, "??", 2},                                 // an overlong slash
      {"\xED\xA0\x80", 3, "???", 3},                          // a surrogate
      {"\xE2\x82", 2, "??", 2},                                 // cut short by the end
      {"abcdef", 4, "abcd", 2},                                 // two characters dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    char out[16];
    std::memset(out, 'X', sizeof out);
    EXPECT_EQ(cp1252_field(c.in, out, c.width), c.changed);
    EXPECT_EQ(std::string(out, static_cast<size_t>(c.width)), c.out);
    EXPECT_EQ(out[c.width], 'X');  // nothing beyond the width
  }
  // Exactly as long as the field: a terminator would land outside the array.
  char blank[2];
  EXPECT_EQ(cp1252_field(nullptr, blank, 2), 0);
  EXPECT_EQ(std::string(blank, 2), "  ");
}

}  // namespace
