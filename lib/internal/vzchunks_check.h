// The heap scan of the structure checks: the blocks of a chunk heap
// (vzchunks.h) walked from a file's raw bytes through the checker kit,
// for the checks of VRAM, VBASE and VBAXE and for the dump.
#ifndef VZCHUNKS_CHECK_H
#define VZCHUNKS_CHECK_H

#include <cstdint>
#include <utility>
#include <vector>

#include "vztypes.h"

struct VZ_FINDINGS;
namespace vzcheck {
class RAW_FILE;
struct CHECK;
}  // namespace vzcheck

// Structure check of a heap, from the file's raw bytes (the checks of the
// store families call it).
struct CHUNK_SCAN {
  // What the caller knows from the file's header and its own pages.
  vzcheck::RAW_FILE* file = nullptr;  // the file, read through the checker kit (not owned)
  U32 unit = 0;
  U32 base = 0;
  U32 top = 0;
  U32 lists = 0;
  U32 shift = 0;
  std::vector<U32> heads;    // lists + 1 heads
  std::vector<U32> foreign;  // sorted foreign pages
  U32 min_length = 0;            // a used block's chunk outside these is a finding
  U32 max_length = 0xFFFFFFFFu;
  bool keep_used = false;        // fill used (for a dump, not for a check)
  // What the walk found. Across pages only one summary word per heap page
  // is kept for free blocks and one for used ones: the walk adds each block
  // to its page's word, the lists (free) and the records (used) take it off
  // again, so a block met twice or never leaves a word other than 0.
  std::vector<U32> free_sum;  // per heap page
  std::vector<U32> used_sum;  // per heap page
  U32 used_count = 0;
  U32 listable_count = 0;     // free blocks a list can hold
  std::vector<std::pair<U32, U32>> used;  // ascending handles with lengths, only with keep_used
  uint64_t used_bytes = 0;
  uint64_t free_bytes = 0;
};
// Starts a scan of the heap of file: the heap unit of its pages.
void vz_scan_begin(vzcheck::RAW_FILE& file, CHUNK_SCAN& scan);
// Walks the blocks run by run and every list, claiming the heap's pages as
// data pages; reports each fault to c.out.
void vz_scan_chunks(CHUNK_SCAN& scan, vzcheck::CHECK& c);
// The length of the chunk of a handle in a finished scan, read at its
// place: -1 unless the handle leads to the head of a used block of the heap.
long vz_scan_length(const CHUNK_SCAN& scan, U32 handle);
// Takes the used block of a handle (one vz_scan_length found) off its
// page's summary: each used block must be taken once.
void vz_scan_own(CHUNK_SCAN& scan, U32 handle);
// Reports each heap page whose used blocks were not each taken once;
// owner names what takes them ("record", "chunk").
void vz_scan_owned(const CHUNK_SCAN& scan, const char* owner, VZ_FINDINGS& out);

#endif
