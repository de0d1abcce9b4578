// CHUNKS: the heap of variable-sized blocks that VRAM keeps its chunks in
// and VBASE its records. Blocks lie in the pages of a paged file from the
// heap's base page on; a block may run over into the next page, so a chunk
// may be longer than a page. The file that holds the heap (the host) keeps
// the free-list heads, the heap's end and the list of pages inside the heap
// area that belong to something else (VBASE's index pages); CHUNKS owns
// nothing but a bit map of the lists that are not empty.
//
// Positions: the heap area is a byte range over the pages base, base + 1,
// ...; position L lies on page base + L / unit at byte L % unit, where unit
// is the usable page size rounded down to 8. A block begins at a position
// that is a multiple of 8 and is known by its handle, position + 8 (never
// 0). Pages the host names as foreign interrupt the area: a block never
// spans one, so the blocks form runs of consecutive pages; every run but the
// last is tiled with blocks to its end, the last up to the heap's end (top).
//
// Block layout (namespace chunk_fmt): a u32 head word (size, flags), then
//   used block: u16 chunk length, u16 tag (derived from the position, so that
//               a handle into the middle of a chunk is recognised), the bytes;
//   free block: u32 next and u32 prev handle in its list (0 = none), and the
//               size again in the last 4 bytes (the foot), so that the block
//               behind it can join it. Free blocks of 8 or 16 bytes (the
//               rest of a page too small for a list) carry only the foot and
//               belong to no list.
// A free block of capacity c = size - 8 is kept in list min(c >> shift,
// lists); lists 0 .. lists - 1 are the size classes, list `lists` holds the
// larger blocks. Freeing joins a block with free neighbours; a free block
// that reaches the top lowers the top instead of entering a list, so the
// block below the top is always in use.
//
// Linking a block into a list or out of it touches its list neighbours,
// which lie on pages anywhere in the file. So a freed block is first held
// in memory (head word and foot written, out of every list) up to a limit
// the host sets from its budget; allocation takes the best fitting held
// block before it looks at the lists, and joining a held neighbour only
// forgets it. settle() links every held block into its list in one pass
// over their pages; the host calls it before it saves the list heads, so
// the file is as described above whenever it is flushed or closed.
//
// A whole used block freed between used neighbours is held without a
// write at all (pending): its page still shows it used until it is taken
// again (the new chunk overwrites it) or settle() writes its head word and
// foot and clears kPrevUsed of the block behind it. So a delete or a moved
// record costs no write of its old page when the room is used again before
// the file is flushed. CHUNKS knows pending blocks by position: a handle
// of one is refused, and a neighbour freed later joins it.
#ifndef VZCHUNKS_H
#define VZCHUNKS_H

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "vzresult.h"
#include "vztypes.h"

class PAGE;

namespace chunk_fmt {
constexpr U32 kHead = 0;     // u32: size (multiple of 8) | kUsed | kPrevUsed
constexpr U32 kLength = 4;   // u16, used block: chunk length
constexpr U32 kTag = 6;      // u16, used block: tag of the position
constexpr U32 kNext = 4;     // u32, free block: next handle in its list
constexpr U32 kPrev = 8;     // u32, free block: previous handle, 0 = list head
constexpr U32 kData = 8;     // chunk bytes of a used block; handle = position + 8
constexpr U32 kUsed = 1;     // head flag: the block is in use
constexpr U32 kPrevUsed = 2; // head flag: the block before is in use, or none
constexpr U32 kFlags = 7;    // head bits that are not size
constexpr U32 kAlign = 8;    // block positions and sizes
constexpr U32 kMinBlock = 24;  // smallest block that can be listed when free
// The tag a used block at position pos carries.
inline U16 tag_of(U32 pos) { return static_cast<U16>(0x5A17u ^ (pos >> 3) ^ (pos >> 19)); }
// Block size of a chunk of n bytes.
inline U32 block_for(U32 n) {
  U32 s = (n + kData + kAlign - 1) & ~(kAlign - 1);
  return s < kMinBlock ? kMinBlock : s;
}
}  // namespace chunk_fmt

// Machinery of VRAM and VBASE, which hold it by value: in vz_detail, so
// that it names nothing in a program's global namespace.
namespace vz_detail {

// What the heap needs from the file that holds it.
class CHUNK_HOST {
 public:
  virtual U32 list_head(U32 i) const = 0;
  virtual void set_list_head(U32 i, U32 handle) = 0;
  virtual U32 heap_top() const = 0;
  virtual void set_heap_top(U32 top) = 0;
  // First page of the heap area; 0 while the file has none.
  virtual U32 heap_base() const = 0;
  // Makes the heap area exist (the host appends its own page in front of
  // it) and returns its base page.
  virtual U32 start_heap() = 0;
  // The first foreign page in first..last, or 0.
  virtual U32 foreign_page(U32 first, U32 last) const = 0;

 protected:
  ~CHUNK_HOST() = default;
};

// The held free blocks, ordered by (size, position), each packed in 8
// bytes: sorted runs of at most kRun keys, so a block costs 8-16 bytes of
// memory (a tree node would cost about 48) and a change moves at most one
// run's keys.
class HELD_BLOCKS {
 public:
  static uint64_t key(U32 size, U32 pos) { return (static_cast<uint64_t>(size) << 32) | pos; }
  static U32 size_of(uint64_t k) { return static_cast<U32>(k >> 32); }
  static U32 pos_of(uint64_t k) { return static_cast<U32>(k); }
  void insert(uint64_t k);
  // Whether k was there.
  bool erase(uint64_t k);
  bool contains(uint64_t k) const;
  // The smallest key >= k; false when there is none.
  bool lower_bound(uint64_t k, uint64_t* out) const;
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The largest key < k; false when there is none.
  bool below(uint64_t k, uint64_t* out) const;
  void clear();
  // Calls f(key) for every key, ascending.
  template <class F>
  void each(F f) const {
    for (const std::vector<uint64_t>& r : runs_)
      for (uint64_t k : r) f(k);
  }

 private:
  static constexpr size_t kRun = 512;
  // The first run whose last key is >= k (runs_.size() when none).
  size_t run_for(uint64_t k) const;
  std::vector<std::vector<uint64_t>> runs_;  // ascending, none empty
  // The last key of each run, side by side: finding a run reads one array
  // instead of one run's memory per step of the search.
  std::vector<uint64_t> lasts_;
  size_t count_ = 0;
};

// The operations answer kOk, kBadArgument (not the handle of a live
// block, or an offset beyond its chunk), kDamaged (a list, a head word or
// the top cannot be right) or kFull (positions would pass 32 bits).
class CHUNKS {
 public:

  CHUNKS(PAGE& file, CHUNK_HOST& host);
  CHUNKS(const CHUNKS&) = delete;
  CHUNKS& operator=(const CHUNKS&) = delete;

  // Geometry, set when the host opens: unit = usable page size, lists =
  // number of size classes, shift = class shift. Nothing is held.
  void setup(U32 usable, U32 lists, U32 shift);
  // Most free blocks held out of their lists (0: every freed block is
  // linked at once). Lowering it does not link blocks held already.
  void set_hold_limit(U32 blocks) { hold_limit_ = blocks; }
  // The hold limit for a buffer budget of `bytes`: one block per 32 bytes
  // of budget (bookkeeping of 8-16 bytes a block, so memory of at most
  // about half the budget), at least 131072 blocks (at most about 2 MB).
  static U32 hold_limit_for(uint64_t bytes);
  // Links every held block into its list. kOk, or kDamaged with nothing
  // changed when a list head or a held block's head word is not as left.
  VZ_RESULT settle();
  size_t held() const { return held_.size(); }
  // Held blocks whose pages still show them used.
  size_t pending() const { return pending_.size(); }

  // A new block for n bytes, the first `zero` of them zeroed; *handle.
  VZ_RESULT alloc(U32 n, U32 zero, U32* handle);
  // Frees the block of a handle.
  VZ_RESULT release(U32 handle);
  // The chunk length of a handle.
  VZ_RESULT length(U32 handle, U32* len);
  // Copies min(length, cap) bytes of the chunk to buf; *len its length.
  VZ_RESULT read(U32 handle, void* buf, U32 cap, U32* len);
  // Writes n bytes at byte `at` of the chunk (at + n within its block).
  VZ_RESULT write(U32 handle, U32 at, const void* data, U32 n);
  // What resize does with a block that would be a block or more too large.
  enum : int {
    kKeepShrunk = 0,   // keep it: the chunk can grow back in place
    kSplitShrunk = 1   // give the surplus back in place
  };
  // Gives the chunk the length n; *out the handle, which changes when the
  // block moves. With keep, min(old, n) bytes are kept and the rest zeroed;
  // without, the bytes are left for the caller to write all n of them. A
  // growing block takes the room behind it (a free neighbour, or the top)
  // and moves only when there is not enough: into a held block, a listed
  // one, or the top. Nothing changes on failure.
  VZ_RESULT resize(U32 handle, U32 n, int shrink, bool keep, U32* out);
  // New bytes of a new length: n bytes of data into the chunk of handle
  // (resized as by resize without keep) or, for handle 0, into a new chunk;
  // *out its handle. Nothing changes on failure.
  VZ_RESULT store(U32 handle, const void* data, U32 n, int shrink, U32* out);

  U32 unit() const { return unit_; }
  // List of a free block of size s.
  U32 list_of(U32 size) const;

 private:
  struct BLOCK {
    U32 pos = 0;
    U32 size = 0;
    U32 head = 0;  // head word
  };
  struct FREEING;  // what freeing a range will do, checked before it is done
  // Checks the host's base and top; every operation starts with it. Reads
  // that follow locate their pages in buffer class read_class.
  bool sane(int read_class);
  // Byte pos of the heap in memory, its page located for reading or for a
  // change. The page located last is remembered (until forget_page), so
  // the words of a block on one page cost one lookup in the buffer.
  char* byte_at(U32 pos, bool change);
  // Called whenever something else may have located a page.
  void forget_page() { at_page_ = 0; }
  U32 page_of(U32 pos) const { return base_ + pos / unit_; }
  U32 get32(U32 pos);
  U16 get16(U32 pos);
  void put32(U32 pos, U32 v);
  void put16(U32 pos, U16 v);
  // The head word of the block a handle names, checked against the heap
  // and the used flag wanted; the rest of the block is not looked at.
  bool block_head(U32 handle, bool used, BLOCK* b);
  // The block of a used handle, checked (a pending one is not used).
  bool used_block(U32 handle, BLOCK* b);
  // Pending blocks, keyed by position first.
  static uint64_t pending_key(U32 pos, U32 size) { return (static_cast<uint64_t>(pos) << 32) | size; }
  // The pending block at pos, or the one that ends at end; false if none.
  bool pending_at(U32 pos, BLOCK* b) const;
  bool pending_before(U32 end, BLOCK* b) const;
  // Whether a pending block's page still shows it as it was left.
  bool pending_right(const BLOCK& b);
  // A free block at pos, checked; listed ones also in their list.
  bool free_block(U32 pos, BLOCK* b);
  // A handle that may name a listed free block (head word only).
  bool plausible_free(U32 handle, BLOCK* b);
  bool linked_right(const BLOCK& b);
  bool head_right(U32 list);
  bool spans_foreign(U32 pos, U32 size) const;
  bool run_end(U32 pos) const;
  // The block at pos behind a block (none at a run end or the top).
  bool next_of(U32 end, BLOCK* next, bool* exists);
  bool is_held(U32 pos, U32 size) const { return held_.contains(HELD_BLOCKS::key(size, pos)); }
  // Whether a block freed now would be held, after `leaving` held blocks
  // joined it or were taken.
  bool can_hold(size_t leaving) const { return held_.size() - leaving < hold_limit_; }
  // Takes a listed, held or pending free block out of its list or the held
  // set.
  void unlink(const BLOCK& b);
  // Makes pos, size a free block: held when hold is set, else linked.
  void insert(U32 pos, U32 size, U32 flags, bool hold);
  void set_head(U32 list, U32 handle);
  void mark(U32 list, bool nonempty);
  U32 next_list(U32 from);
  // Takes the free block f (listed, held or pending, checked) for a used
  // block of size s.
  VZ_RESULT take(const BLOCK& f, bool pend, U32 s, U32 n, U32 zero, U32* handle);
  void put_used(U32 pos, U32 size, U32 flags, U32 n);
  // Finds room for a block of size s at the top (from end on), turning the
  // room in front of foreign pages into free blocks; pages are appended.
  VZ_RESULT grow_top(U32 end, U32 s, U32* at);
  // Moves the chunk of block b into a new block for n bytes, copying old
  // bytes of it; with keep the rest is zeroed.
  VZ_RESULT move(const BLOCK& b, U32 n, U32 old, bool keep, U32* out);
  // Freeing the range pos, size whose head word says whether the block in
  // front is used: checked by plan_free, done by commit_free. whole: the
  // range is a used block with its own head word (it may stay pending).
  VZ_RESULT plan_free(U32 pos, U32 size, U32 head, bool whole, FREEING* f);
  void commit_free(const FREEING& f);
  void zero_bytes(U32 pos, U32 n);
  void read_bytes(U32 pos, void* out, U32 n);
  void write_bytes(U32 pos, const void* in, U32 n);
  void copy_bytes(U32 from, U32 to, U32 n);

  PAGE& file_;
  CHUNK_HOST& host_;
  U32 base_;
  U32 unit_;
  U32 lists_;
  U32 shift_;
  std::vector<uint64_t> nonempty_;  // bit i: list i has a head; built on first use
  bool map_built_;
  HELD_BLOCKS held_;  // held free blocks, pending ones too
  HELD_BLOCKS pending_;  // pending blocks by pending_key
  U32 hold_limit_;
  U32 at_page_;     // page located last by byte_at, 0 = none
  char* at_;        // its bytes
  bool at_change_;  // located for a change (marked changed)
  int read_class_;  // buffer class of reads in the current operation
};

}  // namespace vz_detail

#endif
