// B-tree key types: each orders its keys and names its type code. Keys are
// the caller's bytes in the machine's representation, read with memcpy
// (keys in pages and in callers' buffers need not be aligned).
#include <cstring>

#include "vzbtree.h"
#include "vzsystab.h"

namespace {
template <class T>
T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
int order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);  // unordered (NaN) counts as equal
}

// A signed little-endian integer of 1 to 8 bytes.
long long load_signed(const void* p, int width) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  unsigned long long v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[i];
  int shift = 64 - 8 * width;
  return shift > 0 ? static_cast<long long>(v << shift) >> shift : static_cast<long long>(v);
}
}  // namespace

void BTREE::copy_key(void* dst, const void* src) {
  std::memcpy(dst, src, static_cast<size_t>(key_size()));
}

int BTREEb::type_code() const { return VZ_TYPE_BTREEB; }
int BTREEb::compare_key(const void* a, const void* b) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (int i = 0, k = key_size(); i < k; ++i)
    if (x[i] != y[i]) return x[i] - y[i];
  return 0;
}

int BTREEi::type_code() const { return VZ_TYPE_BTREEI; }
int BTREEi::compare_key(const void* a, const void* b) {
  return order(load<S32>(a), load<S32>(b));
}

int BTREEc::type_code() const { return VZ_TYPE_BTREEC; }
int BTREEc::compare_key(const void* a, const void* b) {
  return load<signed char>(a) - load<signed char>(b);
}

int BTREEl::type_code() const { return VZ_TYPE_BTREEL; }
int BTREEl::compare_key(const void* a, const void* b) {
  int k = key_size();
  if (k == 8 || k > 8) return order(load<int64_t>(a), load<int64_t>(b));
  if (k == 4) return order(load<int32_t>(a), load<int32_t>(b));
  return order(load_signed(a, k), load_signed(b, k));
}

int BTREEf::type_code() const { return VZ_TYPE_BTREEF; }
int BTREEf::compare_key(const void* a, const void* b) {
  return order(load<float>(a), load<float>(b));
}

int BTREEd::type_code() const { return VZ_TYPE_BTREED; }
int BTREEd::compare_key(const void* a, const void* b) {
  return order(load<double>(a), load<double>(b));
}

int BTREEa::type_code() const { return VZ_TYPE_BTREEA; }

// At most K-1 characters of src, NUL-padded; byte K-1 is always NUL.
void BTREEa::copy_key(void* dst, const void* src) {
  char* d = static_cast<char*>(dst);
  const char* s = static_cast<const char*>(src);
  int k = key_size();
  int i = 0;
  for (; i < k - 1 && s[i] != '\0'; ++i) d[i] = s[i];
  for (; i < k; ++i) d[i] = '\0';
}

// Bytes as unsigned values, A-Z counted as a-z, over at most K-1 places.
int BTREEa::compare_key(const void* a, const void* b) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (int i = 0, n = key_size() - 1; i < n; ++i) {
    int cx = x[i], cy = y[i];
    if (cx == cy) {  // the common case needs no folding
      if (cx == 0) return 0;
      continue;
    }
    if (cx >= 'A' && cx <= 'Z') cx += 32;
    if (cy >= 'A' && cy <= 'Z') cy += 32;
    if (cx != cy) return cx - cy;  // (equal after folding: letters, not the NUL)
  }
  return 0;
}
