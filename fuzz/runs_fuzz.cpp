// Operation sequences on the byte runs of the data layer (DLAY) and the
// overlay store (OLAY), and on the records of the indexed record base
// (IBASE), checked against a std::string: inserts, removals, overwrites,
// appends and reads at positions the input picks (often the ends), closing
// and reopening with the smallest budgets, and the structure check clean
// after every reopen. A damage operation then changes bytes of the closed
// file: from there on the operations only have to refuse or succeed, never
// crash, hang or overrun, and a read-only open must leave the file as it is.
//
// Input: a store byte, a page-size byte, a record-size byte, then
// operations, each an opcode byte and its arguments.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "vzcheck_kit.h"
#include "vzdlay.h"
#include "vzfindings.h"
#include "vzibase.h"
#include "vzolay.h"

namespace {

const char kName[] = "r.dat";

// The three stores behind one face: positions are bytes for DLAY and OLAY
// and records (of rec bytes) for IBASE.
struct STORE {
  int kind;  // 0 DLAY, 1 OLAY, 2 IBASE
  U16 rec;   // record size of IBASE
  DLAY dlay;
  OLAY olay;
  IBASE ibase;

  PAGE& page() { return kind == 0 ? static_cast<PAGE&>(dlay) : kind == 1 ? static_cast<PAGE&>(olay) : ibase; }
  int define(U32 page_size) {
    return kind == 0 ? dlay.define(kName, page_size)
                     : kind == 1 ? olay.define(kName, page_size) : ibase.define(kName, rec, 1, page_size);
  }
  int open(int kb) { return kind == 0 ? dlay.open(kName, kb) : kind == 1 ? olay.open(kName, kb) : ibase.open(kName, kb); }
  int close() { return kind == 0 ? dlay.close() : kind == 1 ? olay.close() : ibase.close(); }
  // Size in units (bytes or records).
  U32 units() { return kind == 0 ? dlay.size() : kind == 1 ? olay.size() : ibase.num_records(); }
  // A record buffer of the size the open base has (a damaged header may
  // give another one than the file was made with).
  std::string record(const std::string& b) {
    std::string r = b;
    r.resize(static_cast<U16>(ibase.record_size()));
    return r;
  }
  int insert(U32 pos, const std::string& b) {
    if (kind == 2) return ibase.insert_rec(pos, record(b).data());
    return kind == 0 ? dlay.insert_bytes(pos, b.data(), static_cast<U32>(b.size()))
                     : olay.insert_bytes(pos, b.data(), static_cast<U32>(b.size()));
  }
  int remove(U32 pos, U32 n) {
    if (kind == 2) return ibase.remove_rec(pos);
    return kind == 0 ? dlay.remove_bytes(pos, n) : olay.remove_bytes(pos, n);
  }
  int write(U32 pos, const std::string& b) {
    if (kind == 2) return ibase.write_rec(pos, record(b).data());
    return kind == 0 ? dlay.write_bytes(pos, b.data(), static_cast<U32>(b.size()))
                     : olay.write_bytes(pos, b.data(), static_cast<U32>(b.size()));
  }
  // Reads n units at pos into out; result the units read.
  U32 read(U32 pos, U32 n, std::string& out) {
    if (kind == 2) {
      out.assign(static_cast<U16>(ibase.record_size()), '\0');
      return ibase.read_rec(pos, &out[0]) ? 1 : 0;
    }
    out.assign(n, '\0');
    return kind == 0 ? dlay.read_bytes(pos, &out[0], n) : olay.read_bytes(pos, &out[0], n);
  }
  void check_file(VZ_FINDINGS& out) {
    if (kind == 0) vzcheck::check_file_as(kName, vz_check_dlay, out);
    else if (kind == 1) vzcheck::check_file_as(kName, vz_check_olay, out);
    else vzcheck::check_file_as(kName, vz_check_ibase, out);
  }
};

U32 pos_of(vzfuzz::Bytes& in, U32 units) {
  uint8_t mode = in.u8();
  if (mode % 4 == 0) return 1;
  if (mode % 4 == 1) return units + 1;
  if (mode % 4 == 2) return units ? units : 1;
  return 1 + in.u16() % (units + 1);
}

std::string piece(vzfuzz::Bytes& in, U32 n) {
  std::string b(n, '\0');
  uint8_t seed = in.u8();
  for (U32 i = 0; i < n; ++i) b[i] = static_cast<char>(seed + i * 7);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vzfuzz::InScratch in_scratch;
  using vzfuzz::check;
  vzfuzz::clear_dir();
  vzfuzz::Bytes in(data, size);
  STORE s;
  s.kind = in.u8() % 3;
  U32 page_size = 32 + (in.u8() % 64) * 8;  // 32 to 536 bytes: many pages
  s.rec = static_cast<U16>(1 + in.u8() % 80);
  const U32 unit = s.kind == 2 ? s.rec + 1u : 1u;  // bytes per unit in the file (IBASE: record + overhead)
  check(s.define(page_size) != 0, "cannot define a store");
  check(s.open(0) != 0, "cannot open a fresh store");
  std::string model;  // the bytes (IBASE: record slots)
  bool damaged = false;
  int ops = 0;
  while (!in.empty() && ops < 1500) {
    ++ops;
    U32 units = damaged ? s.units() : static_cast<U32>(model.size() / unit);
    U32 pos = pos_of(in, units);
    U32 n = s.kind == 2 ? 1 : 1 + in.u16() % (3 * page_size);
    switch (in.u8() % 8) {
      case 0:
      case 1: {
        std::string b = piece(in, s.kind == 2 ? s.rec : n);
        int r = s.insert(pos, b);
        if (damaged) break;
        check(r == (pos <= units + 1), "insert disagrees with the model");
        if (s.kind == 2) b.push_back('\0');  // the overhead byte
        if (r) model.insert((pos - 1) * unit, b);
        break;
      }
      case 2:
      case 3: {
        int r = s.remove(pos, n);
        if (damaged) break;
        check(r == (s.kind == 2 ? pos <= units : pos <= units + 1), "remove disagrees with the model");
        if (r && pos <= units) model.erase((pos - 1) * unit, n * unit);
        break;
      }
      case 4: {
        std::string b = piece(in, s.kind == 2 ? s.rec : n);
        int r = s.write(pos, b);
        if (damaged) break;
        check(r == (s.kind == 2 ? pos <= units : pos <= units + 1), "write disagrees with the model");
        if (r) model.replace((pos - 1) * unit, b.size(), b);
        break;
      }
      case 5: {
        std::string got;
        U32 r = s.read(pos, n, got);
        check(r <= n, "read more than asked");
        if (damaged) break;
        U32 want = pos > units ? 0 : s.kind == 2 ? 1 : std::min(n, units - pos + 1);
        check(r == want, "read length disagrees with the model");
        check(got.compare(0, r * (s.kind == 2 ? s.rec : 1), model, (pos - 1) * unit, r * (s.kind == 2 ? s.rec : 1)) == 0,
              "read bytes differ from the model");
        break;
      }
      case 6: {  // close, check, reopen
        s.close();
        if (!damaged) {
          VZ_FINDINGS f;
          s.check_file(f);
          check(f.clean(), "the structure check finds faults in a sound file");
        }
        if (!s.open(0)) {
          check(damaged, "cannot reopen a sound store");
          vzfuzz::clear_dir();
          return 0;
        }
        break;
      }
      case 7: {  // damage bytes of the closed file, then a read-only look
        s.close();
        std::vector<uint8_t> f = vzfuzz::read_bytes(kName);
        int hits = 1 + in.u8() % 4;
        for (int i = 0; i < hits && f.size() > 2048; ++i) f[2048 + in.u32() % (f.size() - 2048)] = in.u8();
        if (in.u8() & 1 && f.size() >= 130) f[58 + in.u8() % 72] = in.u8();  // header fields too
        vzfuzz::write_bytes(kName, f.data(), f.size());
        damaged = true;
        VZ_FINDINGS findings;
        s.check_file(findings);  // any verdict, but no crash or hang
        s.page().read_only(TRUE);
        if (s.open(0)) {
          std::string got;
          s.read(1, 64, got);
          s.close();
        }
        s.page().read_only(FALSE);
        check(vzfuzz::read_bytes(kName) == f, "a read-only use changed the file");
        check(vzfuzz::dir_names().size() == 1, "a read-only use left a file behind (lock file?)");
        if (!s.open(0)) {
          vzfuzz::clear_dir();
          return 0;
        }
        break;
      }
    }
    s.page().error_nr();
    if (!damaged) check(s.units() == model.size() / unit, "the size differs from the model");
  }
  s.close();
  if (!damaged) {
    VZ_FINDINGS f;
    s.check_file(f);
    check(f.clean(), "the structure check finds faults in a sound file");
  }
  vzfuzz::clear_dir();
  return 0;
}
