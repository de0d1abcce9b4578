// VRAM: a heap of variable-sized chunks inside the pages of a paged file.
// Chunks are at most a maximum size fixed when the file is made; released
// space is kept in empty-baskets (one list head per size class) whose table
// lives on one page of the file. The object owns its empty-baskets table and,
// through PAGE, its stream, page buffer and header record.
//
// VRAM header fields behind the common header (little-endian, offsets from
// the start of the file):
//   offset  width  field
//     90    u16    maximum chunk size
//     92    u32    number of allocations
//     96    u32    basket shift (only the low byte is used)
//    100    u32    page that holds the empty-baskets table (0 = none yet)
//    104    u32    reserved: read and written back unchanged
//    108    s16    switch (1 unless changed)
// The empty-baskets table is (baskets + 2) u32 values from the start of its
// page; baskets = (maximum chunk size + 2) >> basket shift. Entry i below
// `baskets` heads the free blocks whose capacity >> basket shift is i, entry
// `baskets` the larger ones, entry baskets + 1 is the end of the heap (see
// CHUNKS). The heap begins on the page behind the table page, which is
// made when the first chunk is.
#ifndef VZVRAM_H
#define VZVRAM_H


#include "vzchunks.h"
#include "vzpage.h"
#include "vzsystab.h"
#include "vztypes.h"

// Where VRAM keeps its own header fields.
namespace vram_fmt {
constexpr int kMaxChunk = 90;     // u16
constexpr int kAllocations = 92;  // u32
constexpr int kBasketShift = 96;  // u32, low byte used
constexpr int kTablePage = 100;   // u32
constexpr int kReserved = 104;    // u32
constexpr int kSwitch = 108;      // s16
// Largest maximum chunk size: the header field is 16 bits wide.
constexpr U32 kMaxChunkSize = 0xFFFF;
}  // namespace vram_fmt

class VRAM : public PAGE, private vz_detail::CHUNK_HOST {
 public:
  static constexpr U32 kClassId = VZ_ID_VRAM;
  static constexpr S16 kTypeCode = VZ_TYPE_VRAM;

  VRAM();
  // Closes the file if it is open (as close()).
  ~VRAM() override;
  VRAM(const VRAM&) = delete;
  VRAM& operator=(const VRAM&) = delete;

  // Creates an empty VRAM file (header only) with the page size set by
  // set_page_size (2048 unless changed), the given maximum chunk size and
  // basket shift; the object stays closed. 1 on success, 0 on failure with
  // the error number set (not shown): 9612 open, 9610 page size not a power
  // of two, 9660 a maximum chunk size above 65535 (the header's field is 16
  // bits), 9640 the empty-baskets table would not fit one page, and the
  // paged file's 7080, 7081, 7082, 9560.
  int define(const char* name, U32 max_chunk_size, U8 basket_shift);

  // Opens an existing VRAM file with a buffer budget of kB kilobytes.
  // 1 on success; 0 with the error number set: 9612 already open (not
  // shown); the paged file's 7070, 7071, 9570, 9571, 8040, 7020, 7030, 8020,
  // 8030; shown: 9630 wrong class, 9656 header fields unreadable, 9610 page
  // size not a power of two, 9640 table does not fit a page, 9641 table page
  // beyond the last page. A refused file is left exactly as it was. No memory for the
  // table: message 9620 and exit code 12.
  int open(const char* name, int kB);

  // The paged file's flush, which commits the empty-baskets table and the
  // VRAM fields with the pages. Its result; 0 when closed or read-only.
  int flush();

  // Closes the paged file (committing as flush does) and frees the table.
  // The paged file's close result; 0 when closed.
  int close();

  // Chunk operations. Handles are what alloc_chunk returns; a handle that
  // is not one of a live chunk gets error 9663 wherever it can be told (a
  // handle into the middle of a chunk nearly always can). Errors are kept,
  // not shown, except 9665 (the file's chunk structures are damaged), which
  // is shown. A refused operation changes nothing.

  // A new chunk of size bytes (1 to the maximum chunk size), zero-filled.
  // Its handle, never 0; 0 with the error number: 9660 size out of range,
  // 9661 closed, 9662 read-only, 9665 damaged, 9666 the heap is full.
  U32 alloc_chunk(U32 size);
  // Frees a chunk; its space is found again by later allocations. 1, or 0
  // with 9661, 9662, 9663, 9665.
  int free_chunk(U32 handle);
  // The chunk's size; 0 with 9661, 9663, 9665.
  U16 chunk_size(U32 handle);
  // Copies min(size, cap) bytes of the chunk to buf. The chunk's size; -1
  // with 9661, 9663, 9665.
  int read_chunk(U32 handle, void* buf, U32 cap);
  // Writes n bytes (at most the chunk's size) at the chunk's start. 1, or 0
  // with 9661, 9662, 9663, 9664 (n above the size), 9665.
  int write_chunk(U32 handle, const void* data, U32 n);
  // Gives the chunk size bytes (1 to the maximum), keeping the contents up
  // to the smaller size; added bytes are zero. The handle, which changes
  // when the chunk moves; 0 with 9660 to 9666 and nothing changed.
  U32 realloc_chunk(U32 handle, U32 size);
  // Puts size bytes of data (1 to the maximum) into the chunk of handle, or
  // into a new chunk when handle is 0: realloc_chunk (or alloc_chunk) and
  // write_chunk in one, without copying or zeroing what is overwritten
  // anyway. The handle, which changes when the chunk moves; 0 with 9660 to
  // 9666 and nothing changed.
  U32 store_chunk(U32 handle, const void* data, U32 size);

  // Freed chunks' blocks are kept in memory, out of the empty-baskets, until
  // the next flush or close, so that freeing and reusing them touches no
  // other page; open allows as many as CHUNKS::hold_limit_for its budget.
  // This sets the most for the open file (0: each goes into its basket at
  // once); it lasts until the file is closed.
  void set_held_blocks(U32 most) { chunks_.set_hold_limit(most); }
  size_t held_blocks() const { return chunks_.held(); }

  // Sets the switch kept in the header (offset 108).
  void set_switch(S16 value);
  S16 switch_value() const { return switch_; }

  // Live chunks (what vzdir lists as the file's entries).
  U32 allocations() const { return allocations_; }
  U16 max_chunk_size() const { return max_chunk_; }
  U8 basket_shift() const { return basket_shift_; }
  U16 baskets() const { return baskets_; }
  // The page that holds the empty-baskets table (header offset 100), 0 = none.
  U32 table_page() const;

  // Prints the VRAM detail lines of vzinfo; nothing when the file is closed.
  void print_info();

  // Class check: 1 for the VRAM class id, else error 9630 reported and 0.
  int check_id(U32 id) override;
  // Class stamp: VRAM class id, type_code(), version, build stamp, compiler.
  void write_id() override;
  int type_code() const override;
  // Common header, then the VRAM fields; 0 and error 9656 reported if one
  // cannot be read.
  int read_header() override;
  // Nothing when read-only; else the common header, then the VRAM fields;
  // 0 and error 9655 reported if one cannot be written.
  int write_header() override;

 protected:
  // Entry i (0 to baskets + 1) of the empty-baskets table; the table exists
  // only while the file is open.
  U32 basket_entry(U16 i) const;
  // Sets entry i and marks the table changed, so that it is saved.
  void set_basket_entry(U16 i, U32 value);
  // Sets the number of allocations; the header takes it on flush and close.
  void set_allocations(U32 n) { allocations_ = n; }
  // The empty-baskets table into its page, the VRAM fields into the header
  // record.
  void save_state() override;

 private:
  // CHUNK_HOST: the table's entries, its page and the heap's end.
  U32 list_head(U32 i) const override { return basket_entry(static_cast<U16>(i)); }
  void set_list_head(U32 i, U32 handle) override { set_basket_entry(static_cast<U16>(i), handle); }
  U32 heap_top() const override { return basket_entry(static_cast<U16>(baskets_ + 1u)); }
  void set_heap_top(U32 top) override { set_basket_entry(static_cast<U16>(baskets_ + 1u), top); }
  U32 heap_base() const override;
  U32 start_heap() override;
  U32 foreign_page(U32, U32) const override { return 0; }
  // 1 when the file is open (and writable when change is set); else 0 with
  // 9661 or 9662.
  int usable(bool change);
  // Keeps the error of a refused heap operation (none for kOk): the one
  // place where the heap's results become VRAM's error numbers (9663 bad
  // handle, 9666 full, 9665 damaged, shown).
  void refused(vz_detail::VZ_RESULT r);

  // Number of baskets for a chunk size and shift, or -1 when the table of
  // that many baskets would not fit a page of the current geometry.
  long baskets_for(U16 max_chunk, U32 shift) const;
  void put_fields_in_header();
  void save_table();

  U32* table_;         // empty-baskets table, baskets + 2 values; owned, open only
  U16 page_mask_;      // page size - 1
  U8 page_shift_;      // log2 of the page size
  U8 basket_shift_;    // chunk sizes are grouped into baskets by this shift
  U16 baskets_;        // (max chunk size + 2) >> basket shift
  int table_changed_;  // the table must be saved
  U32 allocations_;    // number of allocations
  S16 switch_;         // value kept at header offset 108
  U16 max_chunk_;      // maximum chunk size
  vz_detail::CHUNKS chunks_;     // the heap in the pages behind the table page
};

#endif
