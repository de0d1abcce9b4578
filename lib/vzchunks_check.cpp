// Structure check of a chunk heap from the file's raw bytes: the blocks of
// every run tile it without gaps or overlaps, head flags agree with the
// neighbours, every free block that can be listed is in exactly the list of
// its size, the lists are acyclic, linked both ways and hold nothing else.
// Nothing is followed that has not been checked against the file first.
// Across pages the check keeps one summary word per heap page for free
// blocks and one for used ones, never a list of blocks.
#include <algorithm>
#include <cstring>
#include <string>

#include "vzchunks.h"
#include "vzchunks_check.h"
#include "vzcheck_kit.h"
#include "vzendian.h"
#include "vzfindings.h"

using namespace chunk_fmt;

namespace {
// Reads the heap's words through the kit's page buffer.
class RAW_PAGES {
 public:
  explicit RAW_PAGES(const CHUNK_SCAN& s) : s_(s) {}
  // The u32 at heap position pos; false when its page cannot be read or
  // the word does not lie inside the page's heap bytes.
  bool u32_at(U32 pos, U32* v) {
    const unsigned char* p = at(pos, 4);
    if (p) *v = load_u32(p);
    return p != nullptr;
  }
  bool u16_at(U32 pos, U16* v) {
    const unsigned char* p = at(pos, 2);
    if (p) *v = load_u16(p);
    return p != nullptr;
  }

 private:
  const unsigned char* at(U32 pos, U32 width) {
    U32 in = pos % s_.unit;
    if (in + width > s_.unit) return nullptr;
    const unsigned char* p = s_.file->page(s_.base + pos / s_.unit);
    return p ? p + in : nullptr;
  }
  const CHUNK_SCAN& s_;
};

std::string at(U32 pos) { return "block at heap position " + std::to_string(pos); }

// The binary search relies on the caller having sorted the foreign pages.
bool foreign(const CHUNK_SCAN& s, U32 page) {
  return std::binary_search(s.foreign.begin(), s.foreign.end(), page);
}

U32 list_of(const CHUNK_SCAN& s, U32 size) {
  U32 c = size - kData;
  U32 i = s.shift >= 32 ? 0 : c >> s.shift;
  return i < s.lists ? i : s.lists;
}

// A block's share of its page's summary word: 1 in the low half (the count)
// and, in the high half, a bijective mix of its place in the page, so that
// one block met twice and another never cannot cancel out.
U32 mark_of(const CHUNK_SCAN& s, U32 pos) {
  U32 k = (pos % s.unit) / kAlign & 0xFFFFu;
  k ^= k >> 7;
  k = (k * 0x2F6Bu) & 0xFFFFu;
  k ^= k >> 9;
  return (k << 16) | 1u;
}

// The u32 head word of a block at pos, when pos may head a block: aligned,
// below the heap end, on a heap page.
bool head_at(const CHUNK_SCAN& s, RAW_PAGES& raw, U32 pos, U32* w) {
  if (s.file == nullptr || s.unit == 0 || pos % kAlign != 0 || pos >= s.top) return false;
  if (foreign(s, s.base + pos / s.unit)) return false;
  return raw.u32_at(pos, w);
}

// Whether handle h leads to a block head that is free (used false) or used,
// of a size that fits the heap; its position and size when it does.
bool block_of(const CHUNK_SCAN& s, RAW_PAGES& raw, U32 h, bool used, U32* pos, U32* size) {
  U32 w = 0;
  if (h < kData || !head_at(s, raw, h - kData, &w)) return false;
  *pos = h - kData;
  *size = w & ~kFlags;
  return ((w & kUsed) != 0) == used && *size >= kMinBlock &&
         static_cast<uint64_t>(*pos) + *size <= s.top;
}
}  // namespace

void vz_scan_begin(vzcheck::RAW_FILE& file, CHUNK_SCAN& s) {
  s.file = &file;
  s.unit = file.usable() & ~(kAlign - 1);
}

namespace {

// Whether the heap's end and first page fit the file; an empty heap must
// have empty lists.
bool heap_placed(const CHUNK_SCAN& s, VZ_FINDINGS& out) {
  if (s.top == 0) {
    for (U32 i = 0; i < s.heads.size(); ++i)
      if (s.heads[i] != 0) out.add("free list " + std::to_string(i) + " has a head but the heap is empty");
    return false;
  }
  if (s.base == 0 || s.unit < kMinBlock || s.unit % kAlign != 0 || s.base > s.file->pages() + 1u) {
    out.add("the heap has an end (" + std::to_string(s.top) + ") but no place in the file");
    return false;
  }
  uint64_t room = static_cast<uint64_t>(s.file->pages() + 1u - s.base) * s.unit;
  if (s.top % kAlign != 0 || s.top > room) {
    out.add("the heap end " + std::to_string(s.top) + " lies beyond the last page");
    return false;
  }
  return true;
}

// The blocks of every run, in heap order: sizes tile the run, head flags
// agree with the neighbours, used blocks carry their tag and fit their
// chunk, free blocks repeat their size in the foot. Used blocks and free
// blocks a list can hold are added to their page's summary. False when the
// walk cannot go on.
bool walk_blocks(CHUNK_SCAN& s, RAW_PAGES& raw, VZ_FINDINGS& out) {
  U32 pos = 0;
  bool run_start = true, prev_used = true;
  while (pos < s.top) {
    U32 page = s.base + pos / s.unit;
    if (pos % s.unit == 0 && foreign(s, page)) {
      pos += s.unit;
      run_start = true;
      prev_used = true;
      continue;
    }
    U32 w = 0;
    if (!raw.u32_at(pos, &w)) {
      out.add("the page of " + at(pos) + " cannot be read");
      return false;
    }
    U32 size = w & ~kFlags;
    U32 last_page = s.base + static_cast<U32>((static_cast<uint64_t>(pos) + size - 1) / s.unit);
    if (size < kAlign || static_cast<uint64_t>(pos) + size > s.top) {
      out.add(at(pos) + " has size " + std::to_string(size) + ", which does not fit the heap");
      return false;
    }
    auto it = std::lower_bound(s.foreign.begin(), s.foreign.end(), page);
    if (it != s.foreign.end() && *it <= last_page) {
      out.add(at(pos) + " runs over page " + std::to_string(*it) + ", which is not a heap page");
      return false;
    }
    bool used = (w & kUsed) != 0;
    if (run_start && (w & kPrevUsed) == 0)
      out.add(at(pos) + " begins a run but says the block in front is free");
    else if (!run_start && ((w & kPrevUsed) != 0) != prev_used)
      out.add(at(pos) + " says the block in front is " + (prev_used ? "free" : "in use") +
              ", which it is not");
    if (used) {
      U16 len = 0, tag = 0;
      raw.u16_at(pos + kLength, &len);
      raw.u16_at(pos + kTag, &tag);
      if (size < kMinBlock) out.add(at(pos) + " is in use but smaller than any chunk block");
      if (tag != tag_of(pos)) out.add(at(pos) + " is in use but carries a wrong tag");
      if (len + kData > size) out.add(at(pos) + " holds a chunk longer than the block");
      if (len < s.min_length || len > s.max_length)
        out.add("the chunk of handle " + std::to_string(pos + kData) + " has size " + std::to_string(len) +
                ", outside " + std::to_string(s.min_length) + " to the maximum chunk size");
      s.used_sum[pos / s.unit] += mark_of(s, pos);
      ++s.used_count;
      if (s.keep_used) s.used.emplace_back(pos + kData, len);
      s.used_bytes += size;
    } else {
      U32 foot = 0;
      if (!raw.u32_at(pos + size - 4, &foot) || foot != size)
        out.add(at(pos) + " is free but its foot does not repeat its size");
      if (!run_start && !prev_used) out.add(at(pos) + " is free and so is the block in front");
      if (size >= kMinBlock) {
        s.free_sum[pos / s.unit] += mark_of(s, pos);
        ++s.listable_count;
      }
      s.free_bytes += size;
    }
    prev_used = used;
    run_start = false;
    pos += size;
  }
  if (!prev_used) out.add("the block below the heap end is free (the end should have dropped)");
  return true;
}

// Every list: linked both ways, each block a free block head of the list's
// size, taken off its page's summary; all lists together no longer than the
// free blocks there are (a cycle or lists joined would be). Then every
// page's summary must be back to 0: each free block listed once.
void check_lists(CHUNK_SCAN& s, RAW_PAGES& raw, VZ_FINDINGS& out) {
  uint64_t steps = 0;
  for (U32 i = 0; i < s.heads.size(); ++i) {
    U32 h = s.heads[i], prev = 0;
    std::string name = "free list " + std::to_string(i);
    while (h != 0) {
      U32 pos = 0, size = 0;
      if (!block_of(s, raw, h, false, &pos, &size)) {
        out.add(name + " leads to handle " + std::to_string(h) + ", which is no listed free block");
        break;
      }
      if (++steps > s.listable_count) {
        out.add(name + " meets " + at(pos) + " twice (a cycle or lists joined)");
        return;
      }
      s.free_sum[pos / s.unit] -= mark_of(s, pos);
      if (list_of(s, size) != i) out.add(at(pos) + " is in " + name + " but its size belongs to another list");
      U32 back = 0, next = 0;
      raw.u32_at(pos + kPrev, &back);
      raw.u32_at(pos + kNext, &next);
      if (back != prev) out.add(at(pos) + " in " + name + " links back to the wrong block");
      prev = h;
      h = next;
    }
  }
  for (size_t k = 0; k < s.free_sum.size(); ++k)
    if (s.free_sum[k] != 0)
      out.add("heap page " + std::to_string(s.base + k) +
              " holds a free block in no list, or one listed twice");
}

}  // namespace

void vz_scan_chunks(CHUNK_SCAN& s, vzcheck::CHECK& c) {
  s.used.clear();
  s.free_sum.clear();
  s.used_sum.clear();
  s.used_count = s.listable_count = 0;
  s.used_bytes = s.free_bytes = 0;
  if (!heap_placed(s, c.out)) return;
  const U32 heap_pages = (s.top - 1) / s.unit + 1;
  // The heap's pages (the foreign ones are their owner's to claim).
  for (U32 page = s.base; page < s.base + heap_pages; ++page)
    if (!foreign(s, page) && !c.roles.claim(page, vzcheck::kDataPage, "the heap")) return;
  s.free_sum.assign(heap_pages, 0);
  s.used_sum.assign(heap_pages, 0);
  RAW_PAGES raw(s);
  if (walk_blocks(s, raw, c.out)) check_lists(s, raw, c.out);
}

long vz_scan_length(const CHUNK_SCAN& s, U32 handle) {
  RAW_PAGES raw(s);
  U32 pos = 0, size = 0;
  if (!block_of(s, raw, handle, true, &pos, &size)) return -1;
  U16 len = 0, tag = 0;
  if (!raw.u16_at(pos + kLength, &len) || !raw.u16_at(pos + kTag, &tag)) return -1;
  if (tag != tag_of(pos) || len + kData > size) return -1;
  return static_cast<long>(len);
}

void vz_scan_own(CHUNK_SCAN& s, U32 handle) {
  const U32 pos = handle - kData;
  if (s.unit != 0 && pos / s.unit < s.used_sum.size()) s.used_sum[pos / s.unit] -= mark_of(s, pos);
}

void vz_scan_owned(const CHUNK_SCAN& s, const char* owner, VZ_FINDINGS& out) {
  for (size_t k = 0; k < s.used_sum.size(); ++k)
    if (s.used_sum[k] != 0)
      out.add("heap page " + std::to_string(s.base + k) + " holds a block of no " + owner +
              ", or one shared by two " + owner + "s");
}
