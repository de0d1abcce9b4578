// vzSTR and the text and number routines.
#include "vzstr.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vzerr.h"
#include "vzmess.h"

namespace {


// The set is fixed and independent of the locale, so a byte above 127 never counts as white space.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

unsigned char fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

unsigned char upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

}  // namespace

// ---- vzSTR ------------------------------------------------------------------

vzSTR::~vzSTR() { std::free(text_); }

void vzSTR::release() {
  std::free(text_);
  text_ = nullptr;
  capacity_ = 0;
}

void vzSTR::reserve(S32 n) {
  if (n <= capacity_) return;
  // This bound keeps n + 7 below from overflowing S32.
  if (n > INT32_MAX - 8) vz_exit_fatal(vzerr::kTextReserve);
  std::free(text_);
  text_ = nullptr;
  capacity_ = 0;
  // Rounds up to a multiple of 8: n = 8 gives 15 / 8 * 8 = 8, n = 9 gives 16.
  S32 size = (n + 7) / 8 * 8;
  text_ = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
  if (!text_) vz_exit_fatal(vzerr::kTextReserve);
  text_[0] = '\0';
  capacity_ = size;
}

void vzSTR::grow(S32 n) {
  if (n <= capacity_) return;
  // Unlike reserve this does not round up, so once the array is full each further single-character
  // append reallocates.
  S32 need = pMax(n, length() + 1);
  // realloc of a null pointer allocates bytes with no defined content, so a text that was absent
  // needs its terminator before length() may scan it.
  bool was_absent = text_ == nullptr;
  char* p = static_cast<char*>(std::realloc(text_, static_cast<size_t>(need)));
  if (!p) vz_exit_fatal(vzerr::kTextGrow);
  text_ = p;
  capacity_ = need;
  if (was_absent) text_[0] = '\0';
}

vzSTR& vzSTR::operator=(const char* text) {
  if (!text) {
    release();
    return *this;
  }
  size_t len = std::strlen(text);
  // The bound leaves room for the NUL: the longest accepted text asks reserve for INT32_MAX - 8
  // bytes, just within its own limit, and the cast to S32 cannot overflow.
  if (len >= static_cast<size_t>(INT32_MAX - 8)) vz_exit_fatal(vzerr::kTextReserve);
  // A text inside our own array always fits the array, so reserve keeps it
  // and memmove copies it safely.
  reserve(static_cast<S32>(len + 1));
  std::memmove(text_, text, len + 1);
  return *this;
}

vzSTR& vzSTR::operator+=(const char* text) {
  if (!text_ || !text) return *this;
  size_t have = std::strlen(text_);
  size_t add = std::strlen(text);
  if (have + add >= static_cast<size_t>(INT32_MAX - 8)) vz_exit_fatal(vzerr::kTextGrow);
  // The text may lie in our own array, which grow can move: take it by
  // its offset then.
  std::uintptr_t t = reinterpret_cast<std::uintptr_t>(text);
  std::uintptr_t b = reinterpret_cast<std::uintptr_t>(text_);
  // Compared as integers because ordering pointers into unrelated arrays has no defined result in
  // C++.
  bool inside = t >= b && t < b + static_cast<std::uintptr_t>(capacity_);
  size_t offset = inside ? static_cast<size_t>(t - b) : 0;
  grow(static_cast<S32>(have + add + 1));
  // With "abc" and a text pointing at its own "bc", have is 3, add 2 and offset 1, giving "abcbc".
  // The first copied byte overwrites the old NUL, so both lengths are measured beforehand and the
  // terminator is written last.
  if (inside)
    std::memmove(text_ + have, text_ + offset, add);
  else
    std::memcpy(text_ + have, text, add);
  text_[have + add] = '\0';
  return *this;
}

vzSTR& vzSTR::operator+=(char c) {
  if (!text_) return *this;
  S32 have = length();
  grow(have + 2);
  text_[have] = c;
  text_[have + 1] = '\0';
  return *this;
}

int vzSTR::equal_nocase(const char* a, const char* b) { return cmp_nocase(a, b); }

// ---- text routines ----------------------------------------------------------

char* trim_string(char* text) {
  if (!text) return nullptr;
  char* start = text;
  while (is_space(*start)) ++start;
  size_t len = std::strlen(start);
  while (len > 0 && is_space(start[len - 1])) --len;
  // A text of white space only leaves len 0 and becomes "".
  std::memmove(text, start, len);
  text[len] = '\0';
  return text;
}

char* pStrlwr(char* text) {
  if (!text) return nullptr;
  for (char* p = text; *p; ++p) *p = static_cast<char>(fold(static_cast<unsigned char>(*p)));
  return text;
}

char* notabs(char* text) {
  if (!text) return nullptr;
  for (char* p = text; *p; ++p)
    if (*p == '\t') *p = ' ';
  return text;
}

char* remove_chars(char* text, const char* set) {
  if (!text || !set) return text;
  char* out = text;
  // The write position never overtakes the read position, so filtering in place loses nothing.
  for (const char* p = text; *p; ++p)
    if (!std::strchr(set, *p)) *out++ = *p;
  *out = '\0';
  return text;
}

char* remove_blanks(char* text) { return remove_chars(text, " "); }

void split_at(const char* text, char ch, char* before, char* after) {
  if (!text) text = "";
  // strchr would find the terminator for a ch of 0, and the tail would then start behind the text;
  // 0 therefore counts as not found.
  const char* at = ch ? std::strchr(text, ch) : nullptr;
  size_t head = at ? static_cast<size_t>(at - text) : std::strlen(text);
  // memmove: the caller may split a text into its own buffer.
  if (after) {
    const char* tail = at ? at + 1 : "";
    std::memmove(after, tail, std::strlen(tail) + 1);
  }
  if (before) {
    std::memmove(before, text, head);
    before[head] = '\0';
  }
}

char* replace_first(char* text, const char* old_text, const char* new_text) {
  // strstr finds an empty text at the start of any string, so an empty old_text is refused here.
  if (!text || !old_text || !*old_text) return nullptr;
  if (!new_text) new_text = "";
  char* at = std::strstr(text, old_text);
  if (!at) return nullptr;
  size_t old_len = std::strlen(old_text);
  size_t new_len = std::strlen(new_text);
  // The tail moves with its NUL before the new text is written, since a longer new text would
  // overwrite it. Replacing "-" by "==" in "a-b" shifts "b" from 2 to 3, then fills 1 and 2.
  std::memmove(at + new_len, at + old_len, std::strlen(at + old_len) + 1);
  std::memcpy(at, new_text, new_len);
  return at;
}

char* reverse_text(char* text) {
  if (!text) return nullptr;
  size_t len = std::strlen(text);
  for (size_t i = 0; i < len / 2; ++i) {
    char c = text[i];
    text[i] = text[len - 1 - i];
    text[len - 1 - i] = c;
  }
  return text;
}

int ncmp_nocase(const char* a, const char* b, int n) {
  if (!a) a = "";
  if (!b) b = "";
  for (int i = 0; i < n; ++i) {
    unsigned char ca = fold(static_cast<unsigned char>(a[i]));
    unsigned char cb = fold(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
    // Both texts end here, so reading on would pass their terminators. If only one ends, the line
    // above has returned already: "ab" against "abc" gives 0 - 99.
    if (ca == 0) return 0;
  }
  return 0;
}

int cmp_nocase(const char* a, const char* b) { return ncmp_nocase(a, b, INT_MAX); }

// ---- numbers ----------------------------------------------------------------

char* int_to_text(S32 value, char* buffer, int radix) {
  if (radix < 2 || radix > 36) radix = 10;
  // The magnitude in unsigned arithmetic, so INT32_MIN needs no special case.
  U32 mag = value < 0 ? 0u - static_cast<U32>(value) : static_cast<U32>(value);
  char digits[VZ_INT_TEXT_SIZE];
  int n = 0;
  // Digits come out lowest first and are copied back in reverse; -255 in radix 16 collects f, f
  // and yields "-ff". The body runs once even for 0, which gives "0".
  do {
    U32 d = mag % static_cast<U32>(radix);
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
    mag /= static_cast<U32>(radix);
  } while (mag);
  char* out = buffer;
  if (value < 0) *out++ = '-';
  while (n) *out++ = digits[--n];
  *out = '\0';
  return buffer;
}

char* group_digits(int64_t value, char* buffer) {
  if (value <= 0) {
    std::snprintf(buffer, VZ_GROUP_TEXT_SIZE, "%lld", static_cast<long long>(value));
    return buffer;
  }
  char plain[VZ_GROUP_TEXT_SIZE];
  int len = std::snprintf(plain, sizeof plain, "%lld", static_cast<long long>(value));
  char* out = buffer;
  for (int i = 0; i < len; ++i) {
    // A point goes in wherever a multiple of three digits remains: 1234567 gets one before index 1
    // (6 left) and index 4 (3 left). The test i > 0 keeps 123 from starting with a point.
    if (i > 0 && (len - i) % 3 == 0) *out++ = '.';
    *out++ = plain[i];
  }
  *out = '\0';
  return buffer;
}

int is_power_of_two(U32 value, U32& mask, int& shift) {
  mask = value - 1;  // 0xFFFFFFFF for 0
  shift = 0;
  // With no bit set the loop below would never find its end.
  if (value == 0) return FALSE;
  while (((value >> shift) & 1u) == 0) ++shift;
  // value & (value - 1) clears the lowest set bit, so 0 means it was the only one. For 12 this is
  // 12 & 11 = 8: FALSE, with mask 11 and shift 2 still set.
  return (value & (value - 1)) == 0 ? TRUE : FALSE;
}

int match_wildcards(const char* name, const char* pattern) {
  if (!name) name = "";
  if (!pattern) pattern = "";
  // Greedy walk that remembers the last "*": on a mismatch the star takes
  // one more character. Same answers as trying every split, in O(n*m).
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      // A later star replaces the remembered one; the earlier star never has to be retried,
      // because the later one can absorb whatever follows.
      star = pattern++;
      resume = name;
    } else if (*pattern && (*pattern == '?' ||
                            upper(static_cast<unsigned char>(*pattern)) ==
                                upper(static_cast<unsigned char>(*name)))) {
      ++pattern;
      ++name;
    } else if (star) {
      // For "abab" and "*ab" the pattern runs out at index 2; the star then takes one character,
      // fails at "b", takes another, and "ab" matches at the end.
      pattern = star + 1;
      name = ++resume;
    } else {
      return FALSE;
    }
  }
  while (*pattern == '*') ++pattern;
  // Pattern characters left over other than stars still need a character of the name, so "a" does
  // not match "a?".
  return *pattern == '\0' ? TRUE : FALSE;
}

// ---- dBASE text fields ------------------------------------------------------

namespace {
// Code page 1252 bytes 0x80 to 0x9F and the characters they stand for (0:
// the byte is unassigned); 0xA0 to 0xFF are the characters of those codes.
constexpr U16 kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The code page 1252 byte of character c, or 0 when it has none.
unsigned char cp1252_byte(U32 c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] != 0 && kCp1252High[i] == c) return static_cast<unsigned char>(0x80 + i);
  return 0;
}

// Decodes the UTF-8 character at p (a NUL-terminated text) into *c; its
// length in bytes, or 0 for a byte that starts no well-formed sequence.
int utf8_char(const unsigned char* p, U32* c) {
  if (p[0] < 0x80) {
    *c = p[0];
    return 1;
  }
  int len = p[0] < 0xC2 ? 0 : p[0] < 0xE0 ? 2 : p[0] < 0xF0 ? 3 : p[0] < 0xF5 ? 4 : 0;
  if (len == 0) return 0;
  U32 v = p[0] & (0x7Fu >> len);
  for (int i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;  // also stops at the NUL
    v = (v << 6) | (p[i] & 0x3Fu);
  }
  // Overlong forms, surrogates and values beyond Unicode are no characters.
  static const U32 kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kLeast[len] || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return 0;
  *c = v;
  return len;
}
}  // namespace

int cp1252_field(const char* text, char* out, int width) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  int changed = 0, n = 0;
  while (*p) {
    U32 c = 0;
    int len = utf8_char(p, &c);
    unsigned char b = len ? cp1252_byte(c) : 0;
    p += len ? len : 1;
    if (n == width) {
      ++changed;
      continue;
    }
    if (b == 0) {
      b = '?';
      ++changed;
    }
    out[n++] = static_cast<char>(b);
  }
  if (n < width) std::memset(out + n, ' ', static_cast<size_t>(width - n));
  return changed;
}
