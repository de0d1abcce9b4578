// Byte escapes of the dump text.
#include "vzdump_text.h"

namespace dump_text {

namespace {
// Turns raw bytes into quoted printable ASCII and back; the writer escapes exactly the bytes the
// reader refuses to take bare, so a written string reads back unchanged.
const char kHex[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

// The caller provides room at o for up to 4 * n + 2 bytes, since an escaped byte takes four; no
// terminating zero is added.
char* write_quoted(char* o, const unsigned char* bytes, size_t n) {
  *o++ = '"';
  for (size_t i = 0; i < n; ++i) {
    const unsigned char b = bytes[i];
    if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\') {
      *o++ = static_cast<char>(b);
    } else {
      o[0] = '\\';
      o[1] = kHex[b >> 4];
      o[2] = kHex[b & 15];
      o += 3;
    }
  }
  *o++ = '"';
  return o;
}

// Appends to out without clearing it; *at moves past the closing quote on success only, while a
// failure can leave decoded bytes in out.
bool read_quoted(const char* text, size_t end, size_t* at, std::string& out, const char** why) {
  size_t i = *at;
  if (i >= end || text[i] != '"') {
    *why = "a quoted byte string is missing";
    return false;
  }
  ++i;
  while (i < end) {
    // A run of bytes that stand for themselves goes over at once.
    size_t j = i;
    while (j < end && text[j] != '"' && text[j] != '\\' &&
           static_cast<unsigned char>(text[j]) >= 0x20 && static_cast<unsigned char>(text[j]) < 0x7f)
      ++j;
    out.append(text + i, j - i);
    i = j;
    if (i == end) break;
    const char c = text[i];
    if (c == '"') {
      *at = i + 1;
      return true;
    }
    if (c != '\\') {
      *why = "a byte that must be escaped stands in a quoted string";
      return false;
    }
    // An escape cut short by end yields -1, so nothing beyond end is read.
    const int hi = i + 1 < end ? hex_value(text[i + 1]) : -1;
    const int lo = i + 2 < end ? hex_value(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      *why = "a bad escape (a backslash takes two lowercase hex digits)";
      return false;
    }
    // For \e9 this is 14 * 16 + 9 = 233.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 3;
  }
  *why = "a quoted byte string has no closing quote";
  return false;
}

}  // namespace dump_text
