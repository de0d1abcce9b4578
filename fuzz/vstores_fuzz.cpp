// Writable rounds of the chunk and variable-length record stores on
// arbitrary bytes: the input's first byte picks VRAM, VBASE or the data
// file of a VBAXE, the next 16 bytes steer, the rest becomes the file; chunks or records are allocated, written, resized, freed, deleted
// and read, also under made-up handles and numbers, with a buffer so small
// that pages are evicted all the time; the file is closed, checked by its
// structure check and read again read-only. Damage must be refused with an
// error number: no crash, out-of-bounds access, hang or fatal exit; what
// was just written reads back; no lock file stays behind.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "vzbase.h"
#include "vzcheck_kit.h"
#include "vzfindings.h"
#include "vzvbase.h"
#include "vzvbaxe.h"
#include "vzvram.h"

namespace {

using vzfuzz::check;

constexpr size_t kSteer = 16;  // steering bytes behind the first

// The steering bytes, read from the end of the input.
struct STEER {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  uint8_t next() { return n == 0 ? 0 : p[at++ % n]; }
  U32 next32() {
    U32 v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | next();
    return v;
  }
};

// Bytes of length n that a read must give back.
std::vector<unsigned char> fill(size_t n, uint8_t seed) {
  std::vector<unsigned char> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + i * 13);
  return b;
}

void vram_round(STEER& s) {
  std::vector<U32> live;
  {
    VRAM v;
    if (!v.open("v.vr", 2)) {
      check(v.error_nr() != 0, "a refused open left no error number");
      return;
    }
    std::vector<unsigned char> buf(65536);
    for (int i = 0; i < 48; ++i) {
      uint8_t op = s.next();
      U32 pick = live.empty() ? s.next32() : live[s.next() % live.size()];
      if (op % 8 == 7) pick = s.next32();  // made up
      switch (op % 5) {
        case 0: {
          U16 n = static_cast<U16>(1 + (s.next() * 53u) % (v.max_chunk_size() + 1u));
          U32 h = v.alloc_chunk(n);
          if (h == 0) break;
          auto b = fill(n, op);
          check(v.write_chunk(h, b.data(), n) == 1, "a new chunk cannot be written");
          check(v.read_chunk(h, buf.data(), n) == n, "a new chunk reads another size");
          check(std::memcmp(buf.data(), b.data(), n) == 0, "a chunk reads other bytes");
          live.push_back(h);
          break;
        }
        case 1:
          v.free_chunk(pick);
          break;
        case 2: {
          U16 n = static_cast<U16>(1 + (s.next() * 97u) % (v.max_chunk_size() + 1u));
          U32 h = v.realloc_chunk(pick, n);
          if (h != 0) {
            check(v.chunk_size(h) == n, "a resized chunk has another size");
            live.push_back(h);
          }
          break;
        }
        default:
          v.read_chunk(pick, buf.data(), static_cast<U16>(buf.size() - 1));
          v.chunk_size(pick);
          break;
      }
    }
    v.close();
  }
  VZ_FINDINGS f;
  vzcheck::check_file_as("v.vr", vz_check_vram, f);
  VRAM again;
  again.read_only(TRUE);
  if (again.open("v.vr", 2)) {
    std::vector<unsigned char> buf(65536);
    for (U32 h : live) again.read_chunk(h, buf.data(), static_cast<U16>(buf.size() - 1));
    again.close();
  }
}

// A VBASE or a VBAXE: the same record operations.
template <class T>
void record_ops(T& v, U16 max, STEER& s) {
  std::vector<unsigned char> buf(65536);
  for (int i = 0; i < 48; ++i) {
    uint8_t op = s.next();
    U32 n = 1 + s.next() % (v.records() + 2);
    if (op % 8 == 7) n = s.next32();
    U16 len = static_cast<U16>((s.next() * 61u) % (max + 1u));
    auto b = fill(len, op);
    switch (op % 5) {
      case 0: {
        U32 r = v.append_rec(b.data(), len);
        if (r == 0) break;
        check(v.read_rec(r, buf.data(), len) == len, "an appended record reads another length");
        check(len == 0 || std::memcmp(buf.data(), b.data(), len) == 0, "a record reads other bytes");
        break;
      }
      case 1:
        if (v.write_rec(n, b.data(), len)) {
          check(v.read_rec(n, buf.data(), len) == len, "a written record reads another length");
          check(len == 0 || std::memcmp(buf.data(), b.data(), len) == 0, "a record reads other bytes");
        }
        break;
      case 2:
        v.delet(n);
        break;
      default:
        v.read_rec(n, buf.data(), static_cast<U16>(buf.size() - 1));
        v.is_delet(n);
        break;
    }
  }
}

void vbase_round(STEER& s) {
  {
    VBASE v;
    if (!v.open("b.vb", 2)) {
      check(v.error_nr() != 0, "a refused open left no error number");
      return;
    }
    record_ops(v, v.max_record_size(), s);
    v.close();
  }
  VZ_FINDINGS f;
  vzcheck::check_file_as("b.vb", vz_check_vbase, f);
  VBASE again;
  again.read_only(TRUE);
  if (again.open("b.vb", 2)) again.close();
}

void vbaxe_round(STEER& s) {
  {
    VBAXE x;
    if (!x.open("x.dat", 4)) {
      check(x.error_nr() != 0, "a refused open left no error number");
      return;
    }
    record_ops(x, x.data_file().max_chunk_size(), s);
    x.close();
  }
  VZ_FINDINGS f;
  vzcheck::check_file_as("x.vbi", vz_check_vbaxe, f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + kSteer) return 0;
  vzfuzz::InScratch in_scratch;
  vzfuzz::clear_dir();
  STEER s{data + 1, kSteer};
  const uint8_t* file = data + 1 + kSteer;
  size_t file_len = size - 1 - kSteer;
  switch (data[0] % 3) {
    case 0:
      check(vzfuzz::write_bytes("v.vr", file, file_len), "cannot write the file");
      vram_round(s);
      check(!BASE::lock_file_exist("v.vr"), "a closed file keeps its lock file");
      break;
    case 1:
      check(vzfuzz::write_bytes("b.vb", file, file_len), "cannot write the file");
      vbase_round(s);
      check(!BASE::lock_file_exist("b.vb"), "a closed file keeps its lock file");
      break;
    default: {
      // A fresh index file beside the input as the data file.
      {
        VBAXE x;
        x.define("x.dat", 100, 3);
      }
      check(vzfuzz::write_bytes("x.vbd", file, file_len), "cannot write the file");
      vbaxe_round(s);
      check(!BASE::lock_file_exist("x.vbi") && !BASE::lock_file_exist("x.vbd"),
            "a closed file keeps its lock file");
      break;
    }
  }
  vzfuzz::clear_dir();
  return 0;
}
