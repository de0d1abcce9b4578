// Structure check of a VRAM file: the empty-baskets table and the heap of
// chunks behind it, and the header's count of allocations against the live
// chunks found.
#include <string>

#include "vzcheck_kit.h"
#include "vzchunks.h"
#include "vzendian.h"
#include "vzfindings.h"
#include "vzvram.h"
#include "vzvram_check.h"

// Returns whether the heap was walked, not whether it was sound: problems met during the walk go
// to the findings only. Layout problems found before it prevent the walk.
bool vz_scan_vram(vzcheck::CHECK& c, CHUNK_SCAN& s) {
  vzcheck::RAW_FILE& f = c.file;
  VZ_FINDINGS& out = c.out;
  vz_scan_begin(f, s);
  U32 max_chunk = f.hdr_u16(vram_fmt::kMaxChunk);
  U32 allocations = f.hdr_u32(vram_fmt::kAllocations);
  U32 shift = f.hdr_u8(vram_fmt::kBasketShift);
  U32 table_page = f.hdr_u32(vram_fmt::kTablePage);
  s.shift = shift;
  s.min_length = 1;  // a chunk holds at least a byte
  s.max_length = max_chunk;
  // Must match VRAM::baskets_for, or the heads and the heap's end would be read from the wrong
  // entries.
  s.lists = shift >= 32 ? 0 : (max_chunk + 2) >> shift;
  s.heads.assign(s.lists + 1, 0);
  // The findings may already hold lines from earlier checks, so only growth from here on counts as
  // a layout problem.
  const size_t before = out.lines.size();
  // A maximum of 2046 with shift 2 gives 512 lists and 514 * 4 = 2056 bytes, over a 2048-byte
  // page.
  if ((s.lists + 2) * 4 > f.page_size()) {
    out.add("the empty-baskets table does not fit a page");
  } else if (table_page > f.pages()) {
    out.add("the empty-baskets table page " + std::to_string(table_page) + " lies beyond the last page");
  } else if (table_page != 0) {
    const unsigned char* page = f.page(table_page);
    if (!page) {
      out.add("the empty-baskets table page cannot be read");
    } else {
      // One head more than there are baskets: the extra one lists the larger blocks, and the
      // heap's end follows it.
      for (U32 i = 0; i <= s.lists; ++i) s.heads[i] = load_u32(page + 4 * i);
      s.top = load_u32(page + 4 * (s.lists + 1));
      s.base = table_page + 1;
      c.roles.claim(table_page, vzcheck::kNodePage, "the empty-baskets table");
    }
  }
  bool walked = out.lines.size() == before;
  if (walked) {
    vz_scan_chunks(s, c);
    if (s.used_count != allocations)
      out.add("the header counts " + std::to_string(allocations) + " allocations, the heap holds " +
              std::to_string(s.used_count) + " chunks");
  }
  return walked;
}

bool vz_scan_vram(const char* name, CHUNK_SCAN& s, VZ_FINDINGS& out, const std::function<void(CHUNK_SCAN&)>& then) {
  vzcheck::RAW_FILE f(name, out);
  bool walked = false;
  if (f.ok()) {
    vzcheck::ROLES roles(f.pages(), out);
    vzcheck::CHECK c{f, roles, out};
    vzcheck::check_empty_chain(c);
    walked = vz_scan_vram(c, s);
    // The callback can still read chunks, as f stays open until the block's end; it is skipped
    // when the heap was not walked.
    if (walked && then) then(s);
  }
  s.file = nullptr;  // closed with f
  return walked;
}

void vz_check_vram(vzcheck::CHECK& c) {
  c.roles.set_names("the empty-baskets table", "a heap page", "an empty page");
  CHUNK_SCAN s;
  vz_scan_vram(c, s);
}
