// Byte-by-byte little-endian stream I/O through the platform layer.
#include "vzendian.h"

#include "vzos.h"

namespace {
// Reads n bytes one at a time, stopping at the first failure.
int read_bytes(FILE* f, unsigned char* b, int n) {
  for (int i = 0; i < n; ++i) {
    int c = vzos::fgetc(f);
    // The result stays an int until it is tested, so a data byte of 255 is not taken for EOF.
    if (c == EOF) return -1;
    b[i] = static_cast<unsigned char>(c);
  }
  return 0;
}
// Stops at the first byte that fails; the bytes before it have already been handed to the stream
// and are not taken back.
int write_bytes(FILE* f, const unsigned char* b, int n) {
  for (int i = 0; i < n; ++i)
    if (vzos::fputc(b[i], f) == EOF) return -1;
  return 0;
}
}  // namespace

int ReadU8(FILE* f, U8* v) { return read_bytes(f, v, 1); }
int ReadU16l(FILE* f, U16* v) {
  unsigned char b[2];
  // A short read returns before the assignment, so the caller's value keeps what it had.
  if (read_bytes(f, b, 2)) return -1;
  *v = load_u16(b);
  return 0;
}
int ReadS16l(FILE* f, S16* v) {
  unsigned char b[2];
  if (read_bytes(f, b, 2)) return -1;
  *v = load_s16(b);
  return 0;
}
int ReadU32l(FILE* f, U32* v) {
  unsigned char b[4];
  if (read_bytes(f, b, 4)) return -1;
  *v = load_u32(b);
  return 0;
}
int ReadS32l(FILE* f, S32* v) {
  unsigned char b[4];
  if (read_bytes(f, b, 4)) return -1;
  *v = load_s32(b);
  return 0;
}
int WriteU8(FILE* f, U8 v) { return write_bytes(f, &v, 1); }
int WriteU16l(FILE* f, U16 v) {
  unsigned char b[2];
  store_u16(b, v);
  return write_bytes(f, b, 2);
}
// The cast wraps modulo 65536: -2 becomes 0xFFFE and goes out as FE FF, which ReadS16l turns back
// into -2.
int WriteS16l(FILE* f, S16 v) { return WriteU16l(f, static_cast<U16>(v)); }
int WriteU32l(FILE* f, U32 v) {
  unsigned char b[4];
  store_u32(b, v);
  return write_bytes(f, b, 4);
}
int WriteS32l(FILE* f, S32 v) { return WriteU32l(f, static_cast<U32>(v)); }
