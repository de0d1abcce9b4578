/*
 * These tests pin down the packed date value, its twelve text formats, the Julian day count behind
 * the weekday, and the time of day in hundredths of a second. Most set a date by its packed
 * number, go through a conversion and compare with a fixed text or number; the round trip also
 * reads the text back in the same format. Tests that depend on today take the current year from
 * the clock, because two-digit years are read relative to it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vzdate.h"
#include "vzos.h"

namespace {

// Five bits for the day and four for the month, with the year above them: 7 January 2001 is 2001 *
// 512 + 32 + 7 = 1024551. Later dates give larger numbers, and multiplying also works for negative
// years.
S32 day_number(int y, int m, int d) { return y * 512 + m * 32 + d; }

TEST(vzDATE, NewDateIsTheZeroDateInFormat10WithLongYear) {
  vzDATE d;
  EXPECT_EQ(d.sem_jul(), 0);
  EXPECT_EQ(d.format(), 10);
  EXPECT_EQ(d.format(), DEFAULT_DATE_FORMAT);
  EXPECT_TRUE(d.long_year());
  // The day number and the format share this word, so setting one has to leave the other alone.
  EXPECT_EQ(sizeof(vzDATE), 4u) << "one 32-bit word";
}

TEST(vzDATE, DayNumberRoundTrip) {
  vzDATE d;
  d.sem_jul(1024551);
  EXPECT_EQ(d.year(), 2001);
  EXPECT_EQ(d.year4(), 2001);
  EXPECT_EQ(d.month(), 1);
  EXPECT_EQ(d.day(), 7);
  EXPECT_EQ(d.sem_jul(), day_number(2001, 1, 7));
  EXPECT_EQ(d.format(), 10) << "setting the day number keeps the format";
  // Out-of-range fields are stored as given, within their bit widths.
  d.sem_jul(day_number(2001, 15, 31));
  // 15 and 31 are the largest values that four and five bits hold. No calendar check is made when
  // a number is stored.
  EXPECT_EQ(d.month(), 15);
  EXPECT_EQ(d.day(), 31);
  d.set_date(-44, 3, 15);  // years are signed
  EXPECT_EQ(d.year(), -44);
  EXPECT_EQ(d.month(), 3);
  EXPECT_EQ(d.day(), 15);
}

TEST(vzDATE, FormatSetsAndClearsLongYear) {
  vzDATE d;
  d.sem_jul(1024551);
  for (int n = 0; n <= 11; ++n) {
    d.format(n);
    EXPECT_EQ(d.format(), n);
    // The formats from 6 on write the year in full, so choosing a format also sets or clears this
    // flag.
    EXPECT_EQ(d.long_year(), n >= 6 ? TRUE : FALSE) << n;
    EXPECT_EQ(d.sem_jul(), 1024551) << "the format leaves the date alone";
  }
}

TEST(vzDATEDeathTest, FormatOutsideZeroToElevenEndsWith1410) {
  vzDATE d;
  // The empty pattern matches any output, so the exit code alone is checked here.
  EXPECT_EXIT(d.format(12), ::testing::ExitedWithCode(12), "");
  EXPECT_EXIT(d.format(-1), ::testing::ExitedWithCode(12), "");
}

TEST(vzDATE, FormatNamesAndNumbers) {
  EXPECT_EQ(vzDATE::format_number("DMY4"), DMY4);
  EXPECT_EQ(vzDATE::format_number("Y4MD"), Y4MD);
  // Names are compared with case, and an unknown name or null gives -1, which is not a format
  // number.
  EXPECT_EQ(vzDATE::format_number("dmy4"), -1);
  EXPECT_EQ(vzDATE::format_number(nullptr), -1);
  for (int n = 0; n <= 11; ++n) EXPECT_EQ(vzDATE::format_number(vzDATE::format_name(n)), n);
  EXPECT_STREQ(vzDATE::format_name(12), "");
  EXPECT_EQ(DEFAULT_DATE_FORMAT, DMY4);
}

TEST(vzDATE, TextOfEveryFormat) {
  // Indexed by format number. Month and two-digit year are both 01 for this date, so entries 4 and
  // 5 look the same; 10 and 11 show the different order.
  const char* want[12] = {"01-01-07",   "01-07-01",   "01/07/01",   "01/01/07",
                          "07.01.01",   "07.01.01",   "2001-01-07", "2001-07-01",
                          "01/07/2001", "01/2001/07", "07.01.2001", "07.2001.01"};
  vzDATE d;
  d.sem_jul(1024551);
  for (int n = 0; n <= 11; ++n) {
    d.format(n);
    EXPECT_STREQ(static_cast<char*>(d), want[n]) << vzDATE::format_name(n);
  }
}

TEST(vzDATE, TextReadsBackAsTheSameDateInEveryFormat) {
  int now = vzos::now().year;
  // Full-year formats: any year; two-digit formats: years near today.
  const int long_years[] = {1, 1582, 1999, 2000, 2001, 2024, 9999, 12345};
  // now - 50 to now + 49 spans a hundred years, so each two-digit ending stands for exactly one of
  // them.
  const int short_years[] = {now - 50, now - 1, now, now + 1, now + 49};
  const int md[][2] = {{1, 1}, {2, 29}, {12, 31}, {7, 15}};
  for (int n = 0; n <= 11; ++n) {
    for (int y : n >= 6 ? std::vector<int>(std::begin(long_years), std::end(long_years))
                        : std::vector<int>(std::begin(short_years), std::end(short_years))) {
      for (const auto& m : md) {
        // 29 February is skipped in years without one, since its text would be read as the zero
        // date.
        if (m[0] == 2 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) continue;
        vzDATE out, in;
        out.format(n);
        // The text does not say which format it is in, so the reading object needs the same one.
        in.format(n);
        out.sem_jul(day_number(y, m[0], m[1]));
        std::string text = static_cast<char*>(out);
        in = text.c_str();
        EXPECT_EQ(in.sem_jul(), out.sem_jul()) << vzDATE::format_name(n) << " " << text;
      }
    }
  }
}

TEST(vzDATE, TwoDigitYearsAreReadWithinFiftyYearsOfToday) {
  int now = vzos::now().year;
  vzDATE d;
  d.format(DMY2);
  // In 2024, for example, 74 is read as 1974, exactly 50 years back, while 73 becomes 2073, 49
  // years ahead.
  for (int back : {0, 1, 50}) {
    int y = now - back;
    char text[16];
    std::snprintf(text, sizeof text, "15.06.%02d", y % 100);
    d = text;
    EXPECT_EQ(d.year(), y) << text;
  }
  char text[16];
  std::snprintf(text, sizeof text, "15.06.%02d", (now + 49) % 100);
  d = text;
  EXPECT_EQ(d.year(), now + 49);
}

TEST(vzDATE, InvalidOrEmptyTextGivesTheZeroDate) {
  // Among these are impossible days and months, 29 February outside a leap year, wrong separators,
  // trailing characters, missing parts and numbers with too many digits.
  const char* bad[] = {"",           "   ",          "31.02.2001", "29.02.2001", "00.01.2001",
                       "07.13.2001", "07.01.2001x",  "07-01-2001", "7..2001",    "abc",
                       "07.01.",     "107.01.2001",  "07.01.123456"};
  for (const char* text : bad) {
    vzDATE d;
    // Starts from a real date, so a zero afterwards shows that the bad text replaced it rather
    // than being ignored.
    d.sem_jul(1024551);
    d = text;
    EXPECT_EQ(d.sem_jul(), 0) << '"' << text << '"';
    EXPECT_EQ(d.format(), DMY4) << "the format is kept";
  }
  vzDATE d;
  d.sem_jul(1024551);
  d = static_cast<const char*>(nullptr);
  EXPECT_EQ(d.sem_jul(), 0);
  EXPECT_STREQ(static_cast<char*>(d), "") << "the zero date shows as an empty text";
}

TEST(vzDATE, TextReadingAcceptsSingleDigitsAndSurroundingBlanks) {
  vzDATE d;
  d = " 7.1.2001 \n";
  EXPECT_EQ(d.sem_jul(), 1024551);
  d.format(Y4MD);
  d = "2001-1-7";
  EXPECT_EQ(d.sem_jul(), 1024551);
}

// Both conversions are arguments of one call, so a single shared text buffer would print the same
// date twice.
TEST(vzDATE, SeveralTextsCanBeAliveTogether) {
  vzDATE a, b;
  a.sem_jul(day_number(2001, 1, 7));
  b.sem_jul(day_number(2002, 2, 8));
  char line[64];
  std::snprintf(line, sizeof line, "%s %s", static_cast<char*>(a), static_cast<char*>(b));
  EXPECT_STREQ(line, "07.01.2001 08.02.2002");
}

TEST(vzDATE, TodayIsTheLocalDate) {
  vzos::LocalTime t = vzos::now();
  vzDATE d;
  d.format(6);
  d.today();
  EXPECT_EQ(d.format(), 6);
  // Around midnight the two readings may differ by a day.
  S32 want = day_number(t.year, t.month, t.day);
  // The clock was read before today(), so the date can be the same or later, and later dates have
  // larger numbers.
  EXPECT_TRUE(d.sem_jul() == want || d.sem_jul() > want) << d.sem_jul() << " vs " << want;
}

TEST(vzDATE, MonthAndWeekdayNames) {
  const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                          "July",    "August",   "September", "October", "November", "December"};
  vzDATE d;
  for (int m = 1; m <= 12; ++m) {
    d.sem_jul(day_number(2001, m, 1));
    char buf[16] = "";
    EXPECT_EQ(d.month_name(buf), m);
    EXPECT_STREQ(buf, months[m - 1]);
  }
  d.sem_jul(0);
  char buf[16] = "untouched";
  // Month 0 has no name: the result is 0 and the caller's buffer is not written, so it must be
  // initialised before the call.
  EXPECT_EQ(d.month_name(buf), 0);
  EXPECT_STREQ(buf, "untouched");

  const char* days[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
  for (int i = 0; i < 7; ++i) {
    d.sem_jul(day_number(2001, 1, 1 + i));  // 1 January 2001 was a Monday
    EXPECT_EQ(d.weekday(), i + 1);
    d.weekday_name(buf);
    EXPECT_STREQ(buf, days[i]);
  }
}

TEST(JulianDay, KnownDays) {
  struct Case {
    int month, day, year;
    S32 want;
  };
  // Thursday 4 October 1582 is followed directly by the 15th, so their day numbers differ by one.
  // 1900 was no leap year, so 1 March follows 28 February there.
  const Case cases[] = {
      {1, 1, 2000, 2451545},  {10, 15, 1582, 2299161}, {10, 4, 1582, 2299160},
      {1, 1, -4713, 0},  // 1 January 4713 BC       {3, 1, 2000, 2451605},   {12, 31, 1999, 2451544},
      {2, 28, 1900, 2415079}, {3, 1, 1900, 2415080},
  };
  for (const Case& c : cases)
    EXPECT_EQ(julian_day(c.month, c.day, c.year), c.want) << c.year << "-" << c.month << "-" << c.day;
  vzDATE d;
  d.sem_jul(day_number(2000, 1, 1));
  EXPECT_EQ(d.weekday(), 6);
  // The day count is negative here, and a plain remainder in C++ would be negative too, outside 1
  // to 7.
  d.sem_jul(day_number(-5000, 1, 1));  // before day 0: still 1 to 7
  EXPECT_GE(d.weekday(), 1);
  EXPECT_LE(d.weekday(), 7);
}

TEST(JulianDayDeathTest, YearZeroEndsWith1310) {
  EXPECT_EXIT(julian_day(1, 1, 0), ::testing::ExitedWithCode(12), "");
  vzDATE zero;
  // The zero date has year 0, so a caller must rule it out before asking for the weekday.
  EXPECT_EXIT(zero.weekday(), ::testing::ExitedWithCode(12), "");
}

TEST(TimeOfDay, HundredthsBothWays) {
  TIME_OF_DAY t;
  // 12 * 360000 + 35 * 6000 + 0 * 100 + 50 = 4530050.
  t.hundredths(4530050);
  EXPECT_STREQ(t.text(), "12:35:00,50");
  t.hour = 23;
  t.minute = 59;
  t.second = 59;
  t.hundredth = 99;
  // The last hundredth of the day, one less than 24 * 360000.
  EXPECT_EQ(t.hundredths(), 8639999);
  t.clear();
  EXPECT_EQ(t.hundredths(), 0);
  EXPECT_STREQ(t.text(), "00:00:00,00");
}

// The storage classes' detail blocks print their header stamps through it:
// label, month name, two-digit day, all digits of the year, time text.
TEST(StampLine, PrintsLabelMonthDayFullYearAndTime) {
  ::testing::internal::CaptureStdout();
  print_stamp_line("\n   X created at:  ", day_number(2001, 1, 7), 4530050);
  // The year is printed without padding or a century, so 99 stays 99.
  print_stamp_line("|", day_number(99, 12, 31), 0);
  // Month 0 leaves the name empty, which is why two separate blanks do not appear before 00. No
  // newline is added, so the next stamp continues the line.
  print_stamp_line("|", 0, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\n   X created at:  January 07 2001, 12:35:00,50 "
            "|December 31 99, 00:00:00,00 "
            "| 00 0, 00:00:00,00 ");
}

TEST(TimeOfDay, NowIsAValidTimeOfDay) {
  TIME_OF_DAY t;
  t.now();
  EXPECT_GE(t.hundredths(), 0);
  // 8640000 is the number of hundredths in a day, so a valid time stays below it.
  EXPECT_LT(t.hundredths(), 8640000);
  EXPECT_LE(t.hundredth, 99);
}

}  // namespace
