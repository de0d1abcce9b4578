// Lengths and sizes handed to the stores are never cut: every such
// parameter is at least 32 bits wide, and a value beyond the class's limit
// is refused with the class's number (or ends the program where the class
// makes that limit fatal) instead of being taken modulo 65536. Values of
// 65,536 (0 when cut to 16 bits) and 70,000 (4,464 when cut) go to every
// such member; a member whose limit lies above them takes them whole.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "alltypes.h"
#include "shown.h"
#include "testutil.h"
#include "vzbtree.h"
#include "vzdlay.h"
#include "vzerr.h"
#include "vzibase.h"
#include "vzolay.h"
#include "vztbase.h"
#include "vzvbase.h"
#include "vzvbaxe.h"
#include "vzvram.h"

namespace {

// ---- the signatures: a narrower parameter fails to compile --------------------

template <int I, typename R, typename C, typename... A>
constexpr size_t param_width(R (C::*)(A...)) {
  return sizeof(std::tuple_element_t<I, std::tuple<A...>>);
}
#define VZ_WIDE(I, member) static_assert(param_width<I>(member) >= 4, #member " narrows a length")

VZ_WIDE(1, &TBASE::define);
VZ_WIDE(0, &TBASE::set_page_size);
VZ_WIDE(1, &BASE::data_2_header);
VZ_WIDE(1, &BASE::header_2_data);
VZ_WIDE(1, &PAGE::define);
VZ_WIDE(0, &BUFFER::set_buffer_page_size);
VZ_WIDE(0, &BUFFER::set_header_size);
VZ_WIDE(0, &BUFFER::set_buffer_slots);
VZ_WIDE(1, &BUFFER::set_buffer_slots);
VZ_WIDE(0, &BUFFER::set_min_slots);
VZ_WIDE(1, &BUFFER::set_class_limit);
VZ_WIDE(1, &BTREE::define);
VZ_WIDE(2, &BTREE::define);
VZ_WIDE(0, &BTREE::set_node_size);
VZ_WIDE(0, &BTREE::set_index_slots);
VZ_WIDE(1, &VRAM::define);
VZ_WIDE(0, &VRAM::alloc_chunk);
VZ_WIDE(2, &VRAM::read_chunk);
VZ_WIDE(2, &VRAM::write_chunk);
VZ_WIDE(1, &VRAM::realloc_chunk);
VZ_WIDE(1, &VBASE::define);
VZ_WIDE(1, &VBASE::append_rec);
VZ_WIDE(2, &VBASE::read_rec);
VZ_WIDE(2, &VBASE::write_rec);
VZ_WIDE(1, &VBAXE::define);
VZ_WIDE(1, &VBAXE::append_rec);
VZ_WIDE(2, &VBAXE::read_rec);
VZ_WIDE(2, &VBAXE::write_rec);
VZ_WIDE(1, &AVLd::define);
VZ_WIDE(1, &DLAY::define);
VZ_WIDE(2, &DLAY::read_bytes);
VZ_WIDE(2, &DLAY::write_bytes);
VZ_WIDE(2, &DLAY::insert_bytes);
VZ_WIDE(1, &DLAY::remove_bytes);
VZ_WIDE(1, &DLAY::append_bytes);
VZ_WIDE(1, &IBASE::define);
VZ_WIDE(2, &IBASE::define);
VZ_WIDE(3, &IBASE::define);
VZ_WIDE(1, &OLAY::define);
VZ_WIDE(2, &OLAY::read_bytes);
VZ_WIDE(2, &OLAY::write_bytes);
VZ_WIDE(2, &OLAY::insert_bytes);
VZ_WIDE(1, &OLAY::remove_bytes);
VZ_WIDE(1, &OLAY::append_bytes);
VZ_WIDE(0, &ARRAY::alloc_array);
VZ_WIDE(1, &Stock::data_2_header);
VZ_WIDE(1, &Stock::header_2_data);

// ---- the behaviour ------------------------------------------------------------

using Bytes = std::vector<unsigned char>;

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + i / 251);
  return b;
}

// A case ends one of three ways: refused (result 0 or -1, the number kept or
// shown, nothing changed: the run checks that itself and returns the
// number), fatal (exit code 12 with the number in the message), or taken
// whole (the run returns 0 after checking every byte or count arrived).
enum class Ends { kRefused, kFatal, kWhole };

struct Case {
  const char* member;
  Ends ends;
  int number;  // refused or fatal: the number; whole: 0
  std::function<int(U32 len)> run;
};

// A record store defined for records of up to 60,000 bytes with one record
// of 60,000 in it.
constexpr U32 kBig = 60000;

// What a record store (VBASE or VBAXE, defined and opened by open_store)
// does with a record length or buffer capacity of len.
template <typename STORE>
int records_case(U32 len, int what, const std::function<bool(STORE&)>& open_store) {
  STORE v;
  if (!open_store(v)) return -1;
  Bytes rec = pattern(kBig);
  if (v.append_rec(rec.data(), kBig) != 1) return -1;
  Bytes wide(len, 0x5A);
  int number = 0;
  if (what == 0) {
    if (v.append_rec(wide.data(), len) != 0) return -1;
    number = v.error_nr();
    if (v.records() != 1) return -1;
  } else if (what == 1) {
    if (v.write_rec(1, wide.data(), len) != 0) return -1;
    number = v.error_nr();
  } else {
    if (v.read_rec(1, wide.data(), len) != static_cast<int>(kBig)) return -1;
    if (std::memcmp(wide.data(), rec.data(), kBig) != 0) return -1;
  }
  Bytes back(kBig);
  if (v.read_rec(1, back.data(), kBig) != static_cast<int>(kBig) || back != rec) return -1;
  v.close();
  return number;
}

int vbase_case(U32 len, int what) {
  return records_case<VBASE>(len, what, [](VBASE& v) {
    v.set_page_size(4096);
    return v.define("v.vb", kBig) && v.open("v.vb", 200);
  });
}

int vbaxe_case(U32 len, int what) {
  return records_case<VBAXE>(len, what, [](VBAXE& v) {
    v.data_file().set_page_size(4096);
    return v.define("x", kBig, 8) && v.open("x", 200);
  });
}

int vram_case(U32 len, int what) {
  VRAM v;
  v.set_page_size(4096);
  if (!v.define("c.vr", 0xFFFF, 8) || !v.open("c.vr", 200)) return -1;
  Bytes chunk = pattern(kBig);
  U32 h = v.alloc_chunk(kBig);
  if (h == 0 || v.write_chunk(h, chunk.data(), kBig) != 1) return -1;
  Bytes wide(len, 0x5A);
  int number = 0;
  if (what == 0) {
    if (v.alloc_chunk(len) != 0) return -1;
    number = v.error_nr();
    if (v.allocations() != 1) return -1;
  } else if (what == 1) {
    if (v.realloc_chunk(h, len) != 0) return -1;
    number = v.error_nr();
  } else if (what == 2) {
    if (v.write_chunk(h, wide.data(), len) != 0) return -1;
    number = v.error_nr();
  } else {
    if (v.read_chunk(h, wide.data(), len) != static_cast<int>(kBig)) return -1;
    if (std::memcmp(wide.data(), chunk.data(), kBig) != 0) return -1;
  }
  Bytes back(kBig);
  if (v.chunk_size(h) != kBig || v.read_chunk(h, back.data(), kBig) != static_cast<int>(kBig) ||
      back != chunk)
    return -1;
  v.close();
  return number;
}

// A byte run takes len bytes whole through each of its members.
template <typename RUN>
int run_case(U32 len, int what) {
  RUN r;
  if (!r.define("r.dl") || !r.open("r.dl", 200)) return -1;
  Bytes data = pattern(len);
  Bytes back(len);
  switch (what) {
    case 0:
      if (!r.append_bytes(data.data(), len)) return -1;
      break;
    case 1:
      if (!r.write_bytes(1, data.data(), len)) return -1;
      break;
    case 2:
      if (!r.append_bytes("ab", 2) || !r.insert_bytes(2, data.data(), len)) return -1;
      if (r.size() != len + 2 || !r.remove_bytes(1, 1) || !r.remove_bytes(len + 1, 1)) return -1;
      break;
    case 3:  // remove_bytes: len bytes go, the two around them stay
      if (!r.append_bytes("a", 1) || !r.append_bytes(data.data(), len) || !r.append_bytes("b", 1))
        return -1;
      if (!r.remove_bytes(2, len) || r.size() != 2) return -1;
      return r.read_bytes(1, back.data(), 2) == 2 && back[0] == 'a' && back[1] == 'b' ? 0 : -1;
  }
  if (r.size() != len || r.read_bytes(1, back.data(), len) != len || back != data) return -1;
  r.close();
  return 0;
}

// The number a fresh, open record file answers to a header-data transfer.
int header_data_case(U32 len, bool write) {
  TBASE t;
  if (!t.define("t.db", 16) || !t.open("t.db", 50)) return -1;
  Bytes wide(len, 1);
  int rc = write ? t.data_2_header(wide.data(), len) : t.header_2_data(wide.data(), len);
  if (rc != 0) return -1;
  return t.error_nr();
}

// The slot counts of a buffer are counts of at most 65535: a larger one is
// taken as that, never as the count modulo 65536.
int slots_case(U32 len, int what) {
  PAGE p;
  if (!p.define("p.db", 128) || !p.open("p.db", 1)) return -1;
  if (what == 0) {
    p.set_buffer_slots(len, 2);
    if (p.max_slots() != kMaxBufferSlots || p.min_slots() != 2) return -1;
  } else if (what == 1) {
    p.set_min_slots(len);
    if (p.min_slots() != kMaxBufferSlots || p.max_slots() != kMaxBufferSlots) return -1;
  } else {
    // 4,500 pages in a class whose limit is len all stay there (a limit cut
    // to 0 or 4,464 would drop some to class 0).
    const U32 pages = 4500;
    p.set_buffer_slots(pages + 10, 2);
    p.set_class_limit(5, len);
    for (U32 n = 1; n <= pages; ++n) p.locate_new_page(n, 5, 0);
    if (p.class_pages(5, nullptr, 0) != static_cast<int>(pages)) return -1;
  }
  p.close();
  return 0;
}

// The share of a tree's buffer for index nodes: a count cut to 0 would
// leave no index node in its class after a lookup.
int index_slots_case(U32 len) {
  BTREEl t;
  if (!t.define("i.ix", 8, 4) || !t.open("i.ix", 200)) return -1;
  for (long k = 1; k <= 20000; ++k) {
    S32 d = static_cast<S32>(k);
    if (!t.insert(&k, &d)) return -1;
  }
  t.set_index_slots(len);
  long key = 12345;
  S32 d = 0;
  if (!t.find(&key, &d) || d != 12345) return -1;
  // The tree keeps its index nodes below the root in buffer class 30.
  if (t.class_pages(30, nullptr, 0) == 0) return -1;
  t.close();
  return 0;
}

int page_size_case(U32 len, int what) {
  // The size is refused with message 9575 and the one set before stays.
  vztest::g_shown.clear();
  int size = 0;
  if (what == 0) {
    TBASE t;
    t.set_page_size(4096);
    t.set_page_size(len);
    size = t.page_size();
  } else {
    PAGE p;
    p.set_page_size(4096);
    if (!p.define("q.db", len)) return -1;
    if (!p.open("q.db", 10)) return -1;
    size = p.page_size();
    p.close();
  }
  if (size != 4096 || !vztest::shown(vzerr::kBasePageSizeRange)) return -1;
  return vzerr::kBasePageSizeRange;
}

int generated_case(U32 len, bool write) {
  Stock s;
  if (!s.define() || !s.open()) return -1;
  Bytes wide(len, 1);
  int rc = write ? s.data_2_header(wide.data(), len) : s.header_2_data(wide.data(), len);
  s.close();
  return rc == 0 ? vzerr::kBaseDataSize : -1;
}

std::vector<Case> cases() {
  std::vector<Case> c = {
      {"TBASE::define", Ends::kFatal, vzerr::kTbaseTooLong,
       [](U32 len) { TBASE t; return t.define("t.db", len); }},
      {"TBASE::set_page_size", Ends::kRefused, vzerr::kBasePageSizeRange,
       [](U32 len) { return page_size_case(len, 0); }},
      {"PAGE::define", Ends::kRefused, vzerr::kBasePageSizeRange,
       [](U32 len) { return page_size_case(len, 1); }},
      {"BASE::data_2_header", Ends::kRefused, vzerr::kBaseDataSize,
       [](U32 len) { return header_data_case(len, true); }},
      {"BASE::header_2_data", Ends::kRefused, vzerr::kBaseDataSize,
       [](U32 len) { return header_data_case(len, false); }},
      {"BUFFER::set_buffer_page_size", Ends::kFatal, vzerr::kBufferSizeTooLarge,
       [](U32 len) { PAGE p; p.set_buffer_page_size(len); return 0; }},
      {"BUFFER::set_header_size", Ends::kFatal, vzerr::kBufferSizeTooLarge,
       [](U32 len) { PAGE p; p.set_header_size(len); return 0; }},
      {"BUFFER::set_buffer_slots", Ends::kWhole, 0, [](U32 len) { return slots_case(len, 0); }},
      {"BUFFER::set_min_slots", Ends::kWhole, 0, [](U32 len) { return slots_case(len, 1); }},
      {"BUFFER::set_class_limit", Ends::kWhole, 0, [](U32 len) { return slots_case(len, 2); }},
      {"BTREE::define key size", Ends::kFatal, vzerr::kBtreeNodeTooLarge,
       [](U32 len) { BTREEa t; return t.define("b.ix", static_cast<int>(len), 4); }},
      {"BTREE::define data size", Ends::kFatal, vzerr::kBtreeNodeTooLarge,
       [](U32 len) { BTREEa t; return t.define("b.ix", 8, static_cast<int>(len)); }},
      {"BTREE::set_node_size", Ends::kRefused, vzerr::kBtreeNodeSize,
       [](U32 len) {
         BTREEa t;
         vztest::g_shown.clear();
         return t.set_node_size(len) == 0 && vztest::shown(vzerr::kBtreeNodeSize) ? t.error_nr() : -1;
       }},
      {"BTREE::set_index_slots", Ends::kWhole, 0, [](U32 len) { return index_slots_case(len); }},
      {"VRAM::define", Ends::kRefused, vzerr::kVramChunkSize,
       [](U32 len) {
         VRAM v;
         return v.define("c.vr", len, 8) == 0 && !vzos::exists("c.vr") ? v.error_nr() : -1;
       }},
      {"VRAM::alloc_chunk", Ends::kRefused, vzerr::kVramChunkSize, [](U32 len) { return vram_case(len, 0); }},
      {"VRAM::realloc_chunk", Ends::kRefused, vzerr::kVramChunkSize, [](U32 len) { return vram_case(len, 1); }},
      {"VRAM::write_chunk", Ends::kRefused, vzerr::kVramWriteLength, [](U32 len) { return vram_case(len, 2); }},
      {"VRAM::read_chunk", Ends::kWhole, 0, [](U32 len) { return vram_case(len, 3); }},
      {"VBASE::define", Ends::kRefused, vzerr::kVbaseTooLong,
       [](U32 len) {
         VBASE v;
         return v.define("v.vb", len) == 0 && !vzos::exists("v.vb") ? v.error_nr() : -1;
       }},
      {"VBASE::append_rec", Ends::kRefused, vzerr::kVbaseTooLong, [](U32 len) { return vbase_case(len, 0); }},
      {"VBASE::write_rec", Ends::kRefused, vzerr::kVbaseTooLong, [](U32 len) { return vbase_case(len, 1); }},
      {"VBASE::read_rec", Ends::kWhole, 0, [](U32 len) { return vbase_case(len, 2); }},
      {"VBAXE::define", Ends::kRefused, vzerr::kVramChunkSize,
       [](U32 len) {
         VBAXE v;
         return v.define("x", len, 8) == 0 && !vzos::exists("x.vbi") && !vzos::exists("x.vbd")
                    ? v.error_nr()
                    : -1;
       }},
      {"VBAXE::append_rec", Ends::kRefused, vzerr::kVbaseTooLong, [](U32 len) { return vbaxe_case(len, 0); }},
      {"VBAXE::write_rec", Ends::kRefused, vzerr::kVbaseTooLong, [](U32 len) { return vbaxe_case(len, 1); }},
      {"VBAXE::read_rec", Ends::kWhole, 0, [](U32 len) { return vbaxe_case(len, 2); }},
      {"IBASE::define record size", Ends::kFatal, vzerr::kIbaseRecordSize,
       [](U32 len) { IBASE b; return b.define("i.ib", len, 1); }},
      {"IBASE::define overhead", Ends::kFatal, vzerr::kIbaseRecordSize,
       [](U32 len) { IBASE b; return b.define("i.ib", 10, len); }},
      {"ARRAY::alloc_array", Ends::kFatal, vzerr::kArrayTooLarge,
       [](U32 len) { ARRAY a; a.alloc_array(len); return 0; }},
      {"Stock::data_2_header (generated)", Ends::kRefused, vzerr::kBaseDataSize,
       [](U32 len) { return generated_case(len, true); }},
      {"Stock::header_2_data (generated)", Ends::kRefused, vzerr::kBaseDataSize,
       [](U32 len) { return generated_case(len, false); }},
  };
  const char* runs[] = {"DLAY", "OLAY"};
  const char* ops[] = {"append_bytes", "write_bytes", "insert_bytes", "remove_bytes"};
  for (int k = 0; k < 2; ++k)
    for (int op = 0; op < 4; ++op)
      c.push_back({"", Ends::kWhole, 0,
                   [k, op](U32 len) { return k == 0 ? run_case<DLAY>(len, op) : run_case<OLAY>(len, op); }});
  static std::vector<std::string> names;
  for (int k = 0; k < 2; ++k)
    for (int op = 0; op < 4; ++op) names.push_back(std::string(runs[k]) + "::" + ops[op] + "/read_bytes");
  for (size_t i = 0; i < names.size(); ++i) c[c.size() - names.size() + i].member = names[i].c_str();
  return c;
}

using LengthsTest = vztest::CollectingTest;

TEST_F(LengthsTest, EveryLengthAboveSixteenBitsIsRefusedOrTakenWholeNeverCut) {
  for (const Case& c : cases()) {
    for (U32 len : {65536u, 70000u}) {
      SCOPED_TRACE(std::string(c.member) + " with " + std::to_string(len));
      vztest::ScratchDir dir;
      if (c.ends == Ends::kFatal) {
        std::string digits = std::to_string(c.number);
        EXPECT_EXIT(
            {
              vzmess_set_hook(vztest::to_stderr);
              c.run(len);
              std::exit(0);
            },
            ::testing::ExitedWithCode(12), digits);
      } else {
        EXPECT_EQ(c.number, c.run(len));
      }
    }
  }
}

}  // namespace
