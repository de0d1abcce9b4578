// Structure check of a VBASE file: the index page map in the tail, the
// chains table, the record heap, and every index entry against the heap
// (each present record's entry leads to a block of its own, each used block
// belongs to one record).
#include <algorithm>
#include <cstring>
#include <string>

#include "vzbase.h"
#include "vzchunks.h"
#include "vzchunks_check.h"
#include "vzendian.h"
#include "vzfindings.h"
#include "vzcheck_kit.h"
#include "vzvbase.h"

void vz_check_vbase(vzcheck::CHECK& c) {
  vzcheck::RAW_FILE& f = c.file;
  VZ_FINDINGS& out = c.out;
  c.roles.set_names("an index or chains page", "a heap page", "an empty page");
  CHUNK_SCAN s;
  vz_scan_begin(f, s);
  U16 max_record = f.hdr_u16(vbase_fmt::kMaxRecord);
  U32 records = f.hdr_u32(vbase_fmt::kRecords);
  U32 index_pages = f.hdr_u32(vbase_fmt::kIndexPages) & 0xFFFF;
  U32 chains_page = f.hdr_u32(vbase_fmt::kChainsPage);
  U32 tail_length = static_cast<U32>(f.layout().tail);
  U32 ipp = s.unit == 0 ? 0 : f.usable() / 4;
  U16 count = 0, shift = 0;
  if (ipp == 0 || (ipp & (ipp - 1)) != 0) {
    out.add("the number of indexes per page is not a power of two");
  } else if (!vbase_chains_geometry(max_record, static_cast<long>(ipp) * 4, &count, &shift)) {
    out.add("the pages are too small for the empty data chains table");
  } else if (static_cast<uint64_t>(records) > static_cast<uint64_t>(index_pages) * ipp) {
    out.add("the header counts more records than the index pages hold");
  } else if (chains_page > f.pages()) {
    out.add("the empty data chains page lies beyond the last page");
  }
  if (!out.clean()) return;

  // The index page map: ordinals 1 .. index pages, each a page of the file.
  std::vector<U32> map(index_pages + 1, 0);
  const uint64_t tail = f.tail_at();
  U32 pairs = tail_length / vbase_fmt::kPairBytes;
  unsigned char pair[vbase_fmt::kPairBytes];
  for (U32 i = 0; i < pairs && index_pages > 0; ++i) {
    if (!f.read_at(tail + static_cast<uint64_t>(i) * vbase_fmt::kPairBytes, pair, sizeof pair)) {
      out.add("the index page map in the tail cannot be read");
      break;
    }
    U32 ordinal = load_u32(&pair[0]), page = load_u32(&pair[4]);
    if (ordinal >= 1 && ordinal <= index_pages) map[ordinal] = page;
  }
  for (U32 o = 1; o <= index_pages; ++o) {
    if (map[o] == 0 || map[o] > f.pages()) {
      out.add("index page " + std::to_string(o) + " is not a page of the file");
      map[o] = 0;
    } else if (map[o] == chains_page) {
      out.add("index page " + std::to_string(o) + " is the chains page");
    } else {
      s.foreign.push_back(map[o]);
      c.roles.claim(map[o], vzcheck::kNodePage, "the index page map");
    }
  }
  std::sort(s.foreign.begin(), s.foreign.end());
  if (std::adjacent_find(s.foreign.begin(), s.foreign.end()) != s.foreign.end())
    out.add("two index pages share one page of the file");

  s.lists = count;
  s.shift = shift;
  s.heads.assign(count + 1u, 0);
  if (chains_page != 0 && (count + 2u) * vbase_fmt::kChainEntry > f.page_size()) {
    out.add("the empty data chains table does not fit its page");
  } else if (chains_page != 0) {
    const unsigned char* page = f.page(chains_page);
    if (!page) {
      out.add("the empty data chains page cannot be read");
    } else {
      for (U32 i = 0; i <= count; ++i) s.heads[i] = load_u32(page + i * vbase_fmt::kChainEntry);
      s.top = load_u32(page + (count + 1u) * vbase_fmt::kChainEntry);
      s.base = chains_page + 1;
      c.roles.claim(chains_page, vzcheck::kNodePage, "the empty data chains");
    }
  }
  if (!out.clean()) return;
  vz_scan_chunks(s, c);

  // Every present record leads to a block of its own: each is taken off
  // its heap page's summary, which must end at 0. Each index page is copied
  // once, so that the heap's pages come through the kit's buffer in order.
  std::vector<unsigned char> index(f.page_size());
  U32 held = 0;
  for (U32 n = 1; n <= records; ++n) {
    U32 o = ((n - 1) / ipp) + 1;
    if (map[o] == 0) continue;
    if (held != o) {
      const unsigned char* page = f.page(map[o]);
      if (!page) {
        out.add("index page " + std::to_string(o) + " cannot be read");
        break;
      }
      std::memcpy(index.data(), page, index.size());
      held = o;
    }
    U32 handle = load_u32(&index[((n - 1) % ipp) * 4]);
    if (handle == 0) continue;
    long len = vz_scan_length(s, handle);
    std::string rec = "record " + std::to_string(n);
    if (len < 0) {
      out.add(rec + " points at handle " + std::to_string(handle) + ", which is no record");
      continue;
    }
    vz_scan_own(s, handle);
    if (len > max_record) out.add(rec + " is longer than the maximum record size");
  }
  vz_scan_owned(s, "record", out);
}
