// vzSTR, the owned and growable NUL-terminated text of the library, and the
// small text and number routines that the rest of the library, the programs
// and generated classes share.
//
// A vzSTR owns its array; it is absent (null) until something is assigned.
// Routines that work "in place" change the caller's array and never write
// beyond its terminating NUL unless the comment says the caller gives room.
#ifndef VZSTR_H
#define VZSTR_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// Generated database classes call the C library's memory, string,
// conversion and file functions unqualified through the library headers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vztypes.h"

// Longest file-name pattern that the programs keep (vzdir): longer patterns
// are cut to this many characters by whoever stores them.
constexpr int VZ_PATTERN_MAX = 99;

// Room that int_to_text needs: sign, 32 binary digits, NUL.
constexpr int VZ_INT_TEXT_SIZE = 34;
// Room that group_digits needs for any 64-bit value with its points.
constexpr int VZ_GROUP_TEXT_SIZE = 32;

class vzSTR {
 public:
  vzSTR() = default;
  virtual ~vzSTR();
  // Owns memory: not copyable.
  vzSTR(const vzSTR&) = delete;
  vzSTR& operator=(const vzSTR&) = delete;

  // Copies a present text (after reserve(strlen + 1)); an absent text frees
  // the array and leaves the vzSTR absent. The text may point into this
  // vzSTR's own array. Fatal 3525 when memory runs out.
  vzSTR& operator=(const char* text);
  // Appends; nothing happens when this vzSTR or the text is absent.
  // Fatal 3520 when memory runs out.
  vzSTR& operator+=(const char* text);
  // Appends one character; nothing happens when this vzSTR is absent.
  vzSTR& operator+=(char c);
  // The character at i (no range check; the text must be present).
  char& operator[](int i) { return text_[i]; }
  // The text, or null when absent.
  operator char*() const { return text_; }
  // Length of the text, 0 when absent.
  S32 length() const { return text_ ? static_cast<S32>(std::strlen(text_)) : 0; }
  // Bytes allocated (0 when absent).
  S32 capacity() const { return capacity_; }

  // cmp_nocase of a and b, an absent text counting as empty: 0 means equal.
  static int equal_nocase(const char* a, const char* b);
  // Makes room for n bytes, rounded up to a multiple of 8; the text is lost
  // when a new array is needed. Fatal 3525 when memory runs out.
  void reserve(S32 n);
  // Makes room for n bytes keeping the text (at least length + 1).
  // Fatal 3520 when memory runs out.
  void grow(S32 n);
  // Frees the array: absent, capacity 0.
  void release();

 private:
  char* text_ = nullptr;  // NUL-terminated text, or null when absent
  S32 capacity_ = 0;      // bytes allocated for text_ (0 when absent)
};

// Removes leading and trailing white space in place (the kept text moves to
// the start); an absent text gives absent.
char* trim_string(char* text);
// Lower-cases every character in place.
char* pStrlwr(char* text);
// Replaces every tab by a blank.
char* notabs(char* text);
// Removes every blank (not tabs).
char* remove_blanks(char* text);
// Removes every character that occurs in set.
char* remove_chars(char* text, const char* set);
// before := the part of text ahead of the first ch, after := the part behind
// it; without ch: before := text, after := "". Each buffer must hold the
// text. Absent buffers are skipped.
void split_at(const char* text, char ch, char* before, char* after);
// Replaces the first occurrence of old_text by new_text in place (the caller
// gives the room); returns the replaced place or null when not found.
char* replace_first(char* text, const char* old_text, const char* new_text);
// Reverses in place.
char* reverse_text(char* text);
// Compares byte by byte with only A-Z folded to a-z: the difference of the
// first differing folded bytes (as 0-255), 0 when equal. Absent = "".
int cmp_nocase(const char* a, const char* b);
// The same over at most n characters.
int ncmp_nocase(const char* a, const char* b, int n);
// "-" for negative values, then the digits of the magnitude in radix 2 to 36
// (other radixes count as 10), digits above 9 in lower case. The buffer
// holds at least VZ_INT_TEXT_SIZE bytes. Returns the buffer.
char* int_to_text(S32 value, char* buffer, int radix);
// Decimal text with a point between every group of three digits (1.234.567)
// for values above 0, the plain text otherwise. The buffer holds at least
// VZ_GROUP_TEXT_SIZE bytes. Returns the buffer.
char* group_digits(int64_t value, char* buffer);
// mask := value - 1, shift := trailing zero bits of value (for 0: mask
// 0xFFFFFFFF, i.e. -1, and shift 0). TRUE if value is a power of two.
int is_power_of_two(U32 value, U32& mask, int& shift);
// "*" matches any run (also empty), "?" any one character, other characters
// match when equal in upper case. Linear-time backtracking, so no pattern
// can make it hang. Absent texts count as empty.
int match_wildcards(const char* name, const char* pattern);

// A text field of a dBASE table: text (UTF-8) in code page 1252, the
// Windows code page of Western Europe, padded with blanks to exactly width
// bytes into out (which holds width bytes; no NUL is added). A character
// that code page 1252 lacks, and a byte that starts no UTF-8 sequence,
// becomes '?'; characters beyond width are dropped. Result: the number of
// characters changed or dropped, 0 when the text fits whole. Absent = "".
int cp1252_field(const char* text, char* out, int width);

#endif
