// The raw transfers in their former shape (0 / -1, or a count), for the
// log (vzwal.cpp) until it calls vzos::read_at / write_at / set_length with
// vzos::kRaw itself; nothing else may use them. Remove this header with its last user.
#ifndef VZOS_RAW_H
#define VZOS_RAW_H

#include <cstdint>
#include <cstdio>

#include "vzos.h"

namespace vzos {

inline int raw_read_at(FILE* f, int64_t offset, void* p, size_t n) {
  return read_at(f, offset, p, n, kRaw) == VZ_RESULT::kOk ? 0 : -1;
}
inline int raw_write_at(FILE* f, int64_t offset, const void* p, size_t n) {
  return write_at(f, offset, p, n, kRaw) == VZ_RESULT::kOk ? 0 : -1;
}
inline int raw_set_length(FILE* f, int64_t size) {
  return set_length(f, size, kRaw) == VZ_RESULT::kOk ? 0 : -1;
}
// Up to n bytes: the number read, fewer only at the end; -1 on a failure.
inline int64_t raw_read_some(FILE* f, int64_t offset, void* p, size_t n) {
  size_t got = 0;
  const VZ_RESULT r = read_at(f, offset, p, n, kRaw, &got);
  return r == VZ_RESULT::kOk || r == VZ_RESULT::kEndOfFile ? static_cast<int64_t>(got) : -1;
}

}  // namespace vzos

#endif
