// vzDATE, TIME_OF_DAY and julian_day.
#include "vzdate.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vzerr.h"
#include "vzmess.h"
#include "vzos.h"

namespace {


// Bit fields of the date word.
const U32 kFormatMask = 0x000Fu;
const int kMonthShift = 4;
const U32 kMonthMask = 0x00F0u;
// Bit 8, between the month and the day, is LONG_YEAR, so the day starts at bit 9.
const int kDayShift = 9;
const U32 kDayMask = 0x3E00u;
const int kYearShift = 16;

// Layout of the six field orders; formats n and n + 6 share one.
struct Layout {
  const char* order;  // 'Y', 'M', 'D' in the order shown
  char sep;           // separator between the fields
};
// The row is the format number modulo 6: DMY4 is 10, 10 % 6 = 4, which gives "DMY" with dots. The
// rows must stay in the order of kFormatNames.
const Layout kLayouts[6] = {
    {"YMD", '-'}, {"YDM", '-'}, {"MDY", '/'}, {"MYD", '/'}, {"DMY", '.'}, {"DYM", '.'},
};
const char* const kFormatNames[12] = {"Y2MD", "Y2DM", "MDY2", "MY2D", "DMY2", "DY2M",
                                      "Y4MD", "Y4DM", "MDY4", "MY4D", "DMY4", "DY4M"};

const char* const kMonths[12] = {"January", "February", "March",     "April",
                                 "May",     "June",     "July",      "August",
                                 "September", "October", "November", "December"};
const char* const kWeekdays[7] = {"monday", "tuesday",  "wednesday", "thursday",
                                  "friday", "saturday", "sunday"};

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m indexes the table unchecked, so a caller must first make sure that it is 1 to 12.
int days_in_month(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Reads 1 to max_digits digits (with a leading '-' when allowed) at *p.
bool read_number(const char*& p, int max_digits, bool sign_ok, int& out) {
  bool neg = false;
  if (sign_ok && *p == '-') {
    neg = true;
    ++p;
  }
  int n = 0, v = 0;
  while (*p >= '0' && *p <= '9') {
    // The digit limit also keeps v far from overflowing; a longer run of digits fails instead of
    // being cut.
    if (++n > max_digits) return false;
    v = v * 10 + (*p++ - '0');
  }
  if (n == 0) return false;
  out = neg ? -v : v;
  return true;
}

// The year within [now - 50, now + 49] that ends in the two digits yy.
int widen_year(int yy) {
  // The window is exactly 100 years wide, so one correction by a century is enough. With the
  // current year 2001, 99 first becomes 2099, lies above 2050 and ends as 1999; 50 stays 2050 and
  // 51 becomes 1951.
  int current = vzos::now().year;
  int century = current - ((current % 100) + 100) % 100;
  int y = century + yy;
  if (y > current + 49) y -= 100;
  if (y < current - 50) y += 100;
  return y;
}

}  // namespace

// ---- vzDATE -------------------------------------------------------------------

vzDATE::vzDATE() : word_(0) {
  format(DEFAULT_DATE_FORMAT);
  sem_jul(0);
}

void vzDATE::format(int n) {
  if (n < 0 || n > 11) vz_exit_fatal(vzerr::kDateFormat);
  // LONG_YEAR is cleared together with the old format, so that changing from a format of 6 to 11
  // to a lower one leaves no stale bit. The date fields are not touched.
  word_ = (word_ & ~(kFormatMask | LONG_YEAR)) | static_cast<U32>(n);
  if (n >= 6) word_ |= LONG_YEAR;
}

int vzDATE::format_number(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(name, kFormatNames[i]) == 0) return i;
  return -1;
}

const char* vzDATE::format_name(int n) { return n >= 0 && n < 12 ? kFormatNames[n] : ""; }

// The cast to int16_t brings back the sign of the year, which the unsigned shift loses.
int vzDATE::year() const { return static_cast<int>(static_cast<int16_t>(word_ >> kYearShift)); }
int vzDATE::year4() const { return year(); }

// Month and day together give at most 15 * 32 + 31 = 511, so they never reach into the year's
// multiple of 512. 7 January 2001 gives 2001 * 512 + 32 + 7 = 1024551.
S32 vzDATE::sem_jul() const { return year() * 512 + month() * 32 + day(); }

void vzDATE::set_date(int year, int month, int day) {
  // Format and LONG_YEAR survive; the masks keep a month or day that is too large from spilling
  // into its neighbours.
  word_ = (word_ & (kFormatMask | LONG_YEAR)) |
          ((static_cast<U32>(month) << kMonthShift) & kMonthMask) |
          ((static_cast<U32>(day) << kDayShift) & kDayMask) |
          (static_cast<U32>(static_cast<uint16_t>(year)) << kYearShift);
}

// Undoes the packing: 1024551 / 512 = 2001, (1024551 / 32) % 16 = 1 and 1024551 % 32 = 7.
void vzDATE::sem_jul(S32 n) { set_date(n / 512, (n / 32) % 16, n % 32); }

void vzDATE::today() {
  vzos::LocalTime t = vzos::now();
  set_date(t.year, t.month, t.day);
}

int vzDATE::month_name(char* buffer) const {
  int m = month();
  if (m >= 1 && m <= 12 && buffer) std::strcpy(buffer, kMonths[m - 1]);
  return m;
}

int vzDATE::weekday() const {
  S32 j = julian_day(month(), day(), year());
  // A day number divisible by 7 is a Monday: 1 January 2001 is 2451911, remainder 0, result 1.
  return (j % 7 + 7) % 7 + 1;  // also right before the first Julian day
}

void vzDATE::weekday_name(char* buffer) const {
  if (buffer) std::strcpy(buffer, kWeekdays[weekday() - 1]);
}

vzDATE::operator char*() const {
  static char ring[8][VZDATE_TEXT_SIZE];
  static int next = 0;
  char* out = ring[next];
  // The slot is used up even by a zero date, so an empty text also counts among the eight that can
  // be alive together.
  next = (next + 1) % 8;
  out[0] = '\0';
  if (sem_jul() == 0) return out;
  const Layout& lay = kLayouts[format() % 6];
  char* p = out;
  for (int i = 0; i < 3; ++i) {
    char field[12];
    switch (lay.order[i]) {
      case 'Y':
        if (long_year())
          std::snprintf(field, sizeof field, "%04d", year());
        else
          std::snprintf(field, sizeof field, "%02d", (year() % 100 + 100) % 100);
        break;
      case 'M': std::snprintf(field, sizeof field, "%02d", month()); break;
      default: std::snprintf(field, sizeof field, "%02d", day()); break;
    }
    if (i > 0) *p++ = lay.sep;
    size_t n = std::strlen(field);
    std::memcpy(p, field, n);
    p += n;
  }
  *p = '\0';
  return out;
}

namespace {
// The text without its leading blanks, or null for an absent or empty one.
const char* date_digits(const char* text) {
  if (!text) return nullptr;
  while (*text == ' ' || *text == '\t') ++text;
  return *text && *text != '\r' && *text != '\n' ? text : nullptr;
}
}  // namespace

int vzDATE::read_text(const char* text) {
  vzDATE read = *this;
  read = text;
  // A calendar date never has day number 0, because month * 32 + day lies between 33 and 415 and
  // cannot cancel a multiple of 512. Zero with a text present therefore means that the text was
  // refused, and only the copy was changed.
  if (read.sem_jul() == 0 && date_digits(text)) return FALSE;
  *this = read;
  return TRUE;
}

vzDATE& vzDATE::operator=(const char* text) {
  // Zeroing first lets every early return below leave the zero date.
  sem_jul(0);
  const char* p = date_digits(text);
  if (!p) return *this;  // empty: the zero date
  const Layout& lay = kLayouts[format() % 6];
  bool long_y = long_year() != 0;
  int y = 0, m = 0, d = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && *p++ != lay.sep) return *this;
    char which = lay.order[i];
    // A long year may have five digits and a sign, a short one two digits and none. Leading zeros
    // are optional: DMY4 reads "7.1.2001" like "07.01.2001".
    bool ok = which == 'Y' ? read_number(p, long_y ? 5 : 2, long_y, y)
                           : read_number(p, 2, false, which == 'M' ? m : d);
    if (!ok) return *this;
  }
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  if (*p) return *this;
  if (!long_y) y = widen_year(y);
  // The month is tested before days_in_month uses it as an index. The year test is needed because
  // five digits can exceed the 16 bits that store it.
  if (y < INT16_MIN || y > INT16_MAX || m < 1 || m > 12 || d < 1 || d > days_in_month(y, m))
    return *this;
  set_date(y, m, d);
  return *this;
}

// ---- TIME_OF_DAY --------------------------------------------------------------

void TIME_OF_DAY::clear() { hour = minute = second = hundredth = 0; }

void TIME_OF_DAY::now() {
  vzos::LocalTime t = vzos::now();
  hour = t.hour;
  minute = t.minute;
  second = t.second;
  hundredth = t.millisecond / 10;
}

S32 TIME_OF_DAY::hundredths() const {
  // 64-bit sum: fields set by hand cannot overflow the arithmetic.
  int64_t n = static_cast<int64_t>(hour) * 360000 + static_cast<int64_t>(minute) * 6000 +
              static_cast<int64_t>(second) * 100 + hundredth;
  return static_cast<S32>(n);
}

// Only the hours are not reduced: 4529678 gives 78 hundredths, 56 seconds, 34 minutes and 12
// hours, while 8640000 gives hour 24.
void TIME_OF_DAY::hundredths(S32 n) {
  hundredth = n % 100;
  second = (n / 100) % 60;
  minute = (n / 6000) % 60;
  hour = n / 360000;
}

const char* TIME_OF_DAY::text() const {
  static char buffer[48];  // four 11-character numbers and their separators
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d,%02d", static_cast<int>(hour),
                static_cast<int>(minute), static_cast<int>(second), static_cast<int>(hundredth));
  return buffer;
}

// ---- stamp lines --------------------------------------------------------------

void print_stamp_line(const char* label, S32 day_number, S32 hundredths) {
  vzDATE date;
  date.format(Y4MD);
  date.sem_jul(day_number);
  // Starts empty because month_name copies nothing for a month outside 1 to 12, as in a zero
  // stamp.
  char month[16] = "";
  date.month_name(month);
  TIME_OF_DAY time;
  time.hundredths(hundredths);
  int year = date.long_year() ? date.year() : date.year() % 100;
  std::printf("%s%s %02d %d, %s ", label, month, date.day(), year, time.text());
}

// ---- julian_day ---------------------------------------------------------------

S32 julian_day(int month, int day, int year) {
  if (year == 0) vz_exit_fatal(vzerr::kDateYearZero);
  // 64-bit and floating point throughout, so no input overflows.
  int64_t y = year < 0 ? static_cast<int64_t>(year) + 1 : year;
  int64_t jy, jm;
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year.
  if (month > 2) {
    jy = y;
    jm = static_cast<int64_t>(month) + 1;
  } else {
    jy = y - 1;
    jm = static_cast<int64_t>(month) + 13;
  }
  // The factor 30.6001 instead of 30.6 keeps a product that should be whole, such as 5 * 30.6 =
  // 153, from being rounded to just below it and losing a day in floor.
  int64_t j = static_cast<int64_t>(std::floor(365.25 * static_cast<double>(jy))) +
              static_cast<int64_t>(std::floor(30.6001 * static_cast<double>(jm))) + day + 1720995;
  // The limit is 15 October 1582 counted in 31-day months: 15 + 31 * (10 + 12 * 1582) = 588829.
  // From there on the century years that are no leap years are taken out. For 1 January 2001, jy
  // is 2000 and ja 20, so 2451924 + 2 - 20 + 5 = 2451911.
  if (day + 31 * (static_cast<int64_t>(month) + 12 * y) >= 588829) {
    int64_t ja = static_cast<int64_t>(0.01 * static_cast<double>(jy));
    j += 2 - ja + static_cast<int64_t>(0.25 * static_cast<double>(ja));
  }
  return static_cast<S32>(j);
}
