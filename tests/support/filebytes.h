// File bytes in the storage classes' tests: a file's bytes as one vector,
// and little-endian fields read from it or patched into it at their offsets.
#ifndef VZ_FILEBYTES_H
#define VZ_FILEBYTES_H

#include <cstddef>
#include <vector>

#include "vzendian.h"
#include "vztypes.h"

namespace vztest {

using Bytes = std::vector<unsigned char>;

inline U32 u32_at(const Bytes& b, size_t off) { return load_u32(b.data() + off); }
inline U16 u16_at(const Bytes& b, size_t off) { return load_u16(b.data() + off); }
inline void put_u32(Bytes& b, size_t off, U32 v) { store_u32(b.data() + off, v); }
inline void put_u16(Bytes& b, size_t off, U16 v) { store_u16(b.data() + off, v); }
// Patches a header field of width 2 (v cut to 16 bits) or 4.
inline void put_field(Bytes& b, size_t off, int width, U32 v) {
  if (width == 2)
    put_u16(b, off, static_cast<U16>(v));
  else
    put_u32(b, off, v);
}

}  // namespace vztest

#endif
