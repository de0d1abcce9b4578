// Little-endian integers: the stream primitives that every header field goes
// through, and load/store helpers for the bytes of pages held in memory.
// Stream primitives return 0 on success and -1 when the stream ends or fails
// before all bytes are handled (a failed read leaves the value unusable).
#ifndef VZENDIAN_H
#define VZENDIAN_H

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vztypes.h"

int ReadU8(FILE* f, U8* v);
int ReadS16l(FILE* f, S16* v);
int ReadU16l(FILE* f, U16* v);
int ReadS32l(FILE* f, S32* v);
int ReadU32l(FILE* f, U32* v);
int WriteU8(FILE* f, U8 v);
int WriteS16l(FILE* f, S16 v);
int WriteU16l(FILE* f, U16 v);
int WriteS32l(FILE* f, S32 v);
int WriteU32l(FILE* f, U32 v);

// Page bytes in memory (no alignment required).
inline U16 load_u16(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return static_cast<U16>(b[0] | (b[1] << 8));
}
inline U32 load_u32(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return static_cast<U32>(b[0]) | (static_cast<U32>(b[1]) << 8) |
         (static_cast<U32>(b[2]) << 16) | (static_cast<U32>(b[3]) << 24);
}
inline S16 load_s16(const void* p) { return static_cast<S16>(load_u16(p)); }
inline S32 load_s32(const void* p) { return static_cast<S32>(load_u32(p)); }
inline void store_u16(void* p, U16 v) {
  unsigned char* b = static_cast<unsigned char*>(p);
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
}
inline void store_u32(void* p, U32 v) {
  unsigned char* b = static_cast<unsigned char*>(p);
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
  b[2] = static_cast<unsigned char>(v >> 16);
  b[3] = static_cast<unsigned char>(v >> 24);
}
inline void store_s16(void* p, S16 v) { store_u16(p, static_cast<U16>(v)); }
inline void store_s32(void* p, S32 v) { store_u32(p, static_cast<U32>(v)); }
inline uint64_t load_u64(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return static_cast<uint64_t>(load_u32(b)) | static_cast<uint64_t>(load_u32(b + 4)) << 32;
}
inline void store_u64(void* p, uint64_t v) {
  unsigned char* b = static_cast<unsigned char*>(p);
  store_u32(b, static_cast<U32>(v));
  store_u32(b + 4, static_cast<U32>(v >> 32));
}

// The checksum of the journal and the log: 64-bit FNV-1a of n bytes
// continued from h; fnv_seed(salt) starts it from a file's salt. Readers
// of a log hash all of it at every open, so the loop is compiled optimized
// in unoptimized (test) builds too.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("O2")))
#endif
inline uint64_t fnv64(uint64_t h, const void* p, size_t n) {
  const unsigned char* c = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    h ^= c[i];
    h *= 1099511628211ull;
  }
  return h;
}
inline uint64_t fnv_seed(U32 salt) {
  unsigned char s[4];
  store_u32(s, salt);
  return fnv64(14695981039346656037ull, s, 4);
}

#endif
