// Dates and times of day.
//
// vzDATE is one 32-bit word: output format (bits 0-3), month (4-7),
// LONG_YEAR (bit 8: set for formats 6 to 11), day (9-13), signed year
// (16-31). Its day number sem_jul = year * 512 + month * 32 + day orders
// dates and is what files and records store; 0 is the zero date, which
// stands for a missing date. Nothing checks a date that is set by number:
// fields are stored as given, within their bit widths.
//
// Output formats (the name is the order of the fields, the digit the width
// of the year; formats 0 to 5 show the year modulo 100):
//
//   0 Y2MD 01-01-07     6 Y4MD 2001-01-07   (files are stamped with 6)
//   1 Y2DM 01-07-01     7 Y4DM 2001-07-01
//   2 MDY2 01/07/01     8 MDY4 01/07/2001
//   3 MY2D 01/01/07     9 MY4D 01/2001/07
//   4 DMY2 07.01.01    10 DMY4 07.01.2001  (DEFAULT_DATE_FORMAT)
//   5 DY2M 07.01.01    11 DY4M 07.2001.01
//
// The zero date is shown as an empty text. Reading a text (assignment)
// expects the fields of the date's own format with its separator; a text
// that is not a valid calendar date gives the zero date. A two-digit year is
// read as the year within 50 years back and 49 ahead of the current year,
// so a date near today reads back as itself.
//
// TIME_OF_DAY holds hours, minutes, seconds and hundredths; files store it
// as the count of hundredths since midnight.
#ifndef VZDATE_H
#define VZDATE_H

#include "vztypes.h"

// The named output formats (generated classes write e.g. format(DMY4)).
enum vzDATE_FORMAT {
  Y2MD = 0, Y2DM = 1, MDY2 = 2, MY2D = 3, DMY2 = 4, DY2M = 5,
  Y4MD = 6, Y4DM = 7, MDY4 = 8, MY4D = 9, DMY4 = 10, DY4M = 11
};

// The format of every new vzDATE.
constexpr int DEFAULT_DATE_FORMAT = DMY4;

// Longest text that a vzDATE gives, with its NUL.
constexpr int VZDATE_TEXT_SIZE = 24;

class vzDATE {
 public:
  static constexpr U32 LONG_YEAR = 0x100;  // bit of the four-digit formats

  // Format DEFAULT_DATE_FORMAT, zero date.
  vzDATE();

  // Sets the format 0 to 11 (and LONG_YEAR for 6 to 11). Any other value:
  // message 1410, exit code 12.
  void format(int n);
  int format() const { return static_cast<int>(word_ & 0xFu); }
  // The number of a format name ("DMY4"), or -1 for an unknown name.
  static int format_number(const char* name);
  // The name of format n, or "" outside 0 to 11.
  static const char* format_name(int n);
  // TRUE when the year is shown with all its digits.
  int long_year() const { return (word_ & LONG_YEAR) ? TRUE : FALSE; }

  // The day number; setting it keeps the format.
  S32 sem_jul() const;
  void sem_jul(S32 n);
  // Sets the fields directly (stored within their bit widths).
  void set_date(int year, int month, int day);
  // The current local date; the format is kept.
  void today();

  int year() const;   // the full year (both getters, in every format)
  int year4() const;
  int month() const { return static_cast<int>((word_ >> 4) & 0xFu); }
  int day() const { return static_cast<int>((word_ >> 9) & 0x1Fu); }

  // Copies the English month name ("January") into buffer (at least 10
  // bytes) for months 1 to 12; returns the month (nothing copied otherwise).
  int month_name(char* buffer) const;
  // 1 (Monday) to 7 (Sunday). Year 0: message 1310, exit code 12.
  int weekday() const;
  // Copies "monday" ... "sunday" into buffer (at least 10 bytes).
  void weekday_name(char* buffer) const;

  // The date as text in its format, in one of eight static buffers used in
  // turn (so a few texts can be alive together).
  operator char*() const;
  // Reads a text in this date's format (see the top of this file); null,
  // empty or invalid gives the zero date. The format is kept.
  vzDATE& operator=(const char* text);
  // Reads a text as the assignment does, but tells a text that is no date
  // from an empty one: TRUE for a calendar date or an empty text (the zero
  // date), FALSE for any other text, which leaves the date as it was.
  int read_text(const char* text);

 private:
  U32 word_;  // format, month, LONG_YEAR, day and year, as laid out above
};

struct TIME_OF_DAY {
  S32 hour = 0;       // 0 to 23
  S32 minute = 0;     // 0 to 59
  S32 second = 0;     // 0 to 59
  S32 hundredth = 0;  // 0 to 99

  // All four fields 0.
  void clear();
  // The current local time; hundredths from the milliseconds.
  void now();
  // hours * 360000 + minutes * 6000 + seconds * 100 + hundredths.
  S32 hundredths() const;
  // Sets the fields from a count of hundredths since midnight.
  void hundredths(S32 n);
  // "%02d:%02d:%02d,%02d" in a static buffer that the next call overwrites.
  const char* text() const;
};

// Prints one stamp line of a storage class's detail block (vzinfo) to
// standard output: label, then "%s %02d %d, %s " with the month name, day,
// year and time text of a stamp as file headers keep it (day_number: a day
// number, read by a vzDATE of format Y4MD; hundredths: the time of day).
void print_stamp_line(const char* label, S32 day_number, S32 hundredths);

// Astronomical day number (Julian Day Number, Gregorian from 15 October
// 1582 on). Year 0 does not exist: message 1310, exit code 12.
S32 julian_day(int month, int day, int year);

#endif
