// Structure check of a VRAM file: the empty-baskets table and the heap of
// chunks behind it, and the header's count of allocations against the live
// chunks found.
#include <string>

#include "vzchunks.h"
#include "vzendian.h"
#include "vzfindings.h"
#include "vzvram.h"

// Sizes the table from the header, loads the list heads and the heap's bounds from its page, then
// walks the heap with vz_scan_chunks. Faults met during that walk do not change the result: true
// means the heap was walked, not that it is sound.
bool vz_scan_vram(const char* name, CHUNK_SCAN& s, VZ_FINDINGS& out) {
  std::vector<unsigned char> h;
  if (!vz_scan_file(name, s, h, out)) return false;
  U32 max_chunk = load_u16(&h[vram_fmt::kMaxChunk]);
  U32 allocations = load_u32(&h[vram_fmt::kAllocations]);
  U32 shift = h[vram_fmt::kBasketShift];
  U32 table_page = load_u32(&h[vram_fmt::kTablePage]);
  s.shift = shift;
  // Shifting a 32-bit value by 32 or more is undefined, so such a file gets no baskets. A maximum
  // of 1000 with shift 4 gives 1002 >> 4 = 62 baskets, a table of 64 values or 256 bytes.
  s.lists = shift >= 32 ? 0 : (max_chunk + 2) >> shift;
  s.heads.assign(s.lists + 1, 0);
  if ((s.lists + 2) * 4 > s.page_size) {
    out.add("the empty-baskets table does not fit a page");
  } else if (table_page > s.page_count) {
    out.add("the empty-baskets table page " + std::to_string(table_page) +
            " lies beyond the last page");
  } else if (table_page != 0) {
    std::vector<unsigned char> page;
    if (!vz_scan_page(s, table_page, page)) {
      out.add("the empty-baskets table page cannot be read");
    } else {
      for (U32 i = 0; i <= s.lists; ++i) s.heads[i] = load_u32(&page[4 * i]);
      s.top = load_u32(&page[4 * (s.lists + 1)]);
      s.base = table_page + 1;
    }
  }
  // An earlier finding in out, even one from before this call, also stops the walk, so out must
  // come in empty.
  bool walked = out.clean();
  if (walked) {
    vz_scan_chunks(s, out);
    if (s.used.size() != allocations)
      out.add("the header counts " + std::to_string(allocations) + " allocations, the heap holds " +
              std::to_string(s.used.size()) + " chunks");
    for (const auto& u : s.used)
      if (u.second == 0 || u.second > max_chunk)
        out.add("the chunk of handle " + std::to_string(u.first) + " has size " +
                std::to_string(u.second) + ", outside 1 to the maximum chunk size");
  }
  vz_scan_close(s);
  return walked;
}

void vz_check_vram(const char* name, VZ_FINDINGS& out) {
  CHUNK_SCAN s;
  vz_scan_vram(name, s, out);
}
