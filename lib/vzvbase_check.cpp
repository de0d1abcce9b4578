// Structure check of a VBASE file: the index page map in the tail, the
// chains table, the record heap, and every index entry against the heap
// (each present record's entry leads to a block of its own, each used block
// belongs to one record).
#include <algorithm>
#include <string>

#include "vzbase.h"
#include "vzchunks.h"
#include "vzendian.h"
#include "vzfindings.h"
#include "vzos.h"
#include "vzvbase.h"

// Checks the file in stages, each relying on the one before: header figures, then the index page
// map and the chains table, then the heap walk, then the records in number order. Findings go to
// out, and the first two stages end the check when out is not clean, because later code divides by
// and indexes with the values just tested. The scan s carries the open file, the table heads and
// the list of used blocks from stage to stage.
void vz_check_vbase(const char* name, VZ_FINDINGS& out) {
  CHUNK_SCAN s;
  std::vector<unsigned char> h;
  if (!vz_scan_file(name, s, h, out)) return;
  U16 max_record = load_u16(&h[vbase_fmt::kMaxRecord]);
  U32 records = load_u32(&h[vbase_fmt::kRecords]);
  U32 index_pages = load_u32(&h[vbase_fmt::kIndexPages]) & 0xFFFF;
  U32 chains_page = load_u32(&h[vbase_fmt::kChainsPage]);
  U32 tail_length = load_u32(&h[base_fmt::kTailLength]);
  // Index entries take 4 bytes: a 4096-byte page without reserved bytes holds 1024. A unit of 0
  // gives 0, which the next test refuses before anything divides by it.
  U32 ipp = s.unit == 0 ? 0 : (s.page_size - load_u16(&h[base_fmt::kReservedBytes])) / 4;
  U16 count = 0, shift = 0;
  if (ipp == 0 || (ipp & (ipp - 1)) != 0) {
    out.add("the number of indexes per page is not a power of two");
  } else if (!vbase_chains_geometry(max_record, static_cast<long>(ipp) * 4, &count, &shift)) {
    out.add("the pages are too small for the empty data chains table");
  } else if (static_cast<uint64_t>(records) > static_cast<uint64_t>(index_pages) * ipp) {
    // The product is taken in 64 bits so that it cannot wrap. This bound also keeps the ordinals
    // worked out from record numbers inside the map.
    out.add("the header counts more records than the index pages hold");
  } else if (chains_page > s.page_count) {
    out.add("the empty data chains page lies beyond the last page");
  }
  if (!out.clean()) {
    vz_scan_close(s);
    return;
  }

  // The index page map: ordinals 1 .. index pages, each a page of the file.
  std::vector<U32> map(index_pages + 1, 0);
  int64_t tail = s.header_size + static_cast<int64_t>(s.page_count) * s.page_size;
  U32 pairs = tail_length / vbase_fmt::kPairBytes;
  std::vector<unsigned char> pair(vbase_fmt::kPairBytes);
  for (U32 i = 0; i < pairs && index_pages > 0; ++i) {
    if (vzos::fseek(s.f, tail + static_cast<int64_t>(i) * vbase_fmt::kPairBytes, SEEK_SET) != 0 ||
        vzos::fread(pair.data(), 1, pair.size(), s.f) != pair.size()) {
      out.add("the index page map in the tail cannot be read");
      break;
    }
    U32 ordinal = load_u32(&pair[0]), page = load_u32(&pair[4]);
    // An ordinal outside the map is passed over, and when one occurs twice the later pair counts.
    if (ordinal >= 1 && ordinal <= index_pages) map[ordinal] = page;
  }
  for (U32 o = 1; o <= index_pages; ++o) {
    if (map[o] == 0 || map[o] > s.page_count) {
      out.add("index page " + std::to_string(o) + " is not a page of the file");
      map[o] = 0;
    } else if (map[o] == chains_page) {
      out.add("index page " + std::to_string(o) + " is the chains page");
    } else {
      s.foreign.push_back(map[o]);
    }
  }
  // Sorting puts equal pages side by side for adjacent_find: 9, 5, 9 becomes 5, 9, 9.
  std::sort(s.foreign.begin(), s.foreign.end());
  if (std::adjacent_find(s.foreign.begin(), s.foreign.end()) != s.foreign.end())
    out.add("two index pages share one page of the file");

  s.lists = count;
  s.shift = shift;
  s.heads.assign(count + 1u, 0);
  std::vector<unsigned char> page;
  if (chains_page != 0) {
    if (!vz_scan_page(s, chains_page, page)) {
      out.add("the empty data chains page cannot be read");
    } else {
      // Heads 0 to count come first and the top value follows: with count 3, entries 0 to 3 are
      // heads and entry 4 is the top.
      for (U32 i = 0; i <= count; ++i) s.heads[i] = load_u32(&page[i * vbase_fmt::kChainEntry]);
      s.top = load_u32(&page[(count + 1u) * vbase_fmt::kChainEntry]);
      s.base = chains_page + 1;
    }
  }
  if (!out.clean()) {
    vz_scan_close(s);
    return;
  }
  vz_scan_chunks(s, out);

  // Every present record leads to a block of its own.
  std::vector<char> owned(s.used.size(), 0);
  for (U32 n = 1; n <= records; ++n) {
    U32 o = ((n - 1) / ipp) + 1;
    if (map[o] == 0) continue;
    // Records run in order, so a page is read at its first record and kept for the rest: with 1024
    // entries per page, record 1025 is slot 0 of ordinal 2.
    if ((n - 1) % ipp == 0 && !vz_scan_page(s, map[o], page)) {
      out.add("index page " + std::to_string(o) + " cannot be read");
      break;
    }
    U32 handle = load_u32(&page[((n - 1) % ipp) * 4]);
    if (handle == 0) continue;
    long len = vz_scan_length(s, handle);
    std::string rec = "record " + std::to_string(n);
    if (len < 0) {
      out.add(rec + " points at handle " + std::to_string(handle) + ", which is no record");
      continue;
    }
    // The second member 0 sorts no later than the handle's own pair, so the search in the sorted
    // list lands on that pair.
    size_t k = static_cast<size_t>(
        std::lower_bound(s.used.begin(), s.used.end(), std::make_pair(handle, U32{0})) - s.used.begin());
    if (owned[k]) out.add(rec + " shares its space with another record");
    owned[k] = 1;
    if (len > max_record) out.add(rec + " is longer than the maximum record size");
  }
  for (size_t k = 0; k < s.used.size(); ++k)
    if (!owned[k]) out.add("the block of handle " + std::to_string(s.used[k].first) + " belongs to no record");
  vz_scan_close(s);
}
