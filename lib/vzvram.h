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
// page; baskets = (maximum chunk size + 2) >> basket shift.
#ifndef VZVRAM_H
#define VZVRAM_H

#include "vzpage.h"
#include "vzsystab.h"
#include "vztypes.h"

// Where VRAM keeps its own header fields.
namespace vram_hdr {
constexpr int kMaxChunk = 90;     // u16
constexpr int kAllocations = 92;  // u32
constexpr int kBasketShift = 96;  // u32, low byte used
constexpr int kTablePage = 100;   // u32
constexpr int kReserved = 104;    // u32
constexpr int kSwitch = 108;      // s16
}  // namespace vram_hdr

class VRAM : public PAGE {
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
  // of two, 9640 the empty-baskets table would not fit one page, and the
  // paged file's 7080, 7081, 7082, 9560.
  int define(const char* name, U16 max_chunk_size, U8 basket_shift);

  // Opens an existing VRAM file with a buffer budget of kB kilobytes.
  // 1 on success; 0 with the error number set: 9612 already open (not
  // shown); the paged file's 7070, 7071, 9570, 9571, 8040, 7020, 7030, 8020,
  // 8030; shown: 9630 wrong class, 9656 header fields unreadable, 9610 page
  // size not a power of two, 9640 table does not fit a page, 9641 table page
  // beyond the last page. A refused file is left exactly as it was. No memory for the
  // table: message 9620 and exit code 12.
  int open(const char* name, int kB);

  // Saves the empty-baskets table and the VRAM fields into the header and
  // flushes the paged file. The paged file's flush result; 0 when closed or
  // read-only.
  int flush();

  // flush(), frees the table and closes the paged file. The paged file's
  // close result; 0 when closed.
  int close();

  // Sets the switch kept in the header (offset 108).
  void set_switch(S16 value);
  S16 switch_value() const { return switch_; }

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

 private:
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
};

#endif
