// Structure check of a chunk heap from the file's raw bytes: the blocks of
// every run tile it without gaps or overlaps, head flags agree with the
// neighbours, every free block that can be listed is in exactly the list of
// its size, the lists are acyclic, linked both ways and hold nothing else.
// Nothing is followed that has not been checked against the file first.
#include <algorithm>
#include <cstring>
#include <string>

#include "vzchunks.h"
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

bool foreign(const CHUNK_SCAN& s, U32 page) {
  return std::binary_search(s.foreign.begin(), s.foreign.end(), page);
}

U32 list_of(const CHUNK_SCAN& s, U32 size) {
  U32 c = size - kData;
  U32 i = s.shift >= 32 ? 0 : c >> s.shift;
  return i < s.lists ? i : s.lists;
}
}  // namespace

void vz_scan_begin(vzcheck::RAW_FILE& file, CHUNK_SCAN& s) {
  s.file = &file;
  s.unit = file.usable() & ~(kAlign - 1);
}

namespace {

using LISTED = std::vector<std::pair<U32, U32>>;  // free blocks of list size: position, size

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
// chunk, free blocks repeat their size in the foot. Used blocks go to
// s.used, free blocks a list can hold to listed. False when the walk
// cannot go on.
bool walk_blocks(CHUNK_SCAN& s, RAW_PAGES& raw, LISTED& listed, VZ_FINDINGS& out) {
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
      s.used.emplace_back(pos + kData, len);
      s.used_bytes += size;
    } else {
      U32 foot = 0;
      if (!raw.u32_at(pos + size - 4, &foot) || foot != size)
        out.add(at(pos) + " is free but its foot does not repeat its size");
      if (!run_start && !prev_used) out.add(at(pos) + " is free and so is the block in front");
      if (size >= kMinBlock) listed.emplace_back(pos, size);
      s.free_bytes += size;
    }
    prev_used = used;
    run_start = false;
    pos += size;
  }
  if (!prev_used) out.add("the block below the heap end is free (the end should have dropped)");
  return true;
}

// Every list: acyclic, linked both ways, each block in the list of its
// size; every listed block found once.
void check_lists(const CHUNK_SCAN& s, RAW_PAGES& raw, const LISTED& listed, VZ_FINDINGS& out) {
  std::vector<char> seen(listed.size(), 0);
  for (U32 i = 0; i < s.heads.size(); ++i) {
    U32 h = s.heads[i], prev = 0;
    std::string name = "free list " + std::to_string(i);
    while (h != 0) {
      auto it = std::lower_bound(listed.begin(), listed.end(), std::make_pair(h - kData, U32{0}));
      if (h < kData || it == listed.end() || it->first != h - kData) {
        out.add(name + " leads to handle " + std::to_string(h) + ", which is no listed free block");
        break;
      }
      size_t k = static_cast<size_t>(it - listed.begin());
      if (seen[k]) {
        out.add(name + " meets " + at(it->first) + " twice (a cycle or lists joined)");
        break;
      }
      seen[k] = 1;
      if (list_of(s, it->second) != i)
        out.add(at(it->first) + " is in " + name + " but its size belongs to another list");
      U32 back = 0, next = 0;
      raw.u32_at(it->first + kPrev, &back);
      raw.u32_at(it->first + kNext, &next);
      if (back != prev) out.add(at(it->first) + " in " + name + " links back to the wrong block");
      prev = h;
      h = next;
    }
  }
  for (size_t k = 0; k < listed.size(); ++k)
    if (!seen[k]) out.add(at(listed[k].first) + " is free but in no list");
}

}  // namespace

void vz_scan_chunks(CHUNK_SCAN& s, vzcheck::CHECK& c) {
  s.used.clear();
  s.used_bytes = s.free_bytes = 0;
  if (!heap_placed(s, c.out)) return;
  // The heap's pages (the foreign ones are their owner's to claim).
  for (U32 page = s.base; page <= s.base + (s.top - 1) / s.unit; ++page)
    if (!foreign(s, page) && !c.roles.claim(page, vzcheck::kDataPage, "the heap")) return;
  RAW_PAGES raw(s);
  LISTED listed;
  if (walk_blocks(s, raw, listed, c.out)) check_lists(s, raw, listed, c.out);
}

long vz_scan_length(const CHUNK_SCAN& s, U32 handle) {
  auto it = std::lower_bound(s.used.begin(), s.used.end(), std::make_pair(handle, U32{0}));
  if (it == s.used.end() || it->first != handle) return -1;
  return static_cast<long>(it->second);
}
