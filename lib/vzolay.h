// OLAYI and OLAY, the overlay store: one long run of data bytes, counted
// from position 1, in the data pages of a paged file, with its position
// index (OLAYI, an in-memory AVL tree mapping the position where a data
// page's bytes begin to that page) held in RAM while the file is open.
// close writes the index behind the last page (the file's tail: 8 bytes per
// entry, key then page, little-endian, ascending keys; its length at header
// offset 58); open reads it back.
//
// Ownership: the object owns its file (through PAGE) and its index. The
// operations that read, write, insert and remove data bytes are not part of
// this class yet; what they work on is here.
//
// Data page: a 10-byte header (S32, S32, U16; all 0 in a new page), then
// page size - 10 data bytes. Header fields (offsets 90 to 129): see
// vzolay.cpp and docs/format.md.
#ifndef VZOLAY_H
#define VZOLAY_H

#include "vzavlr.h"
#include "vzpage.h"
#include "vztypes.h"

// The position index of an overlay store (type code 10).
class OLAYI : public AVLr {
 public:
  OLAYI() = default;
  ~OLAYI() override;
  OLAYI(const OLAYI&) = delete;
  OLAYI& operator=(const OLAYI&) = delete;
  int type_code() const override;
};

class OLAY : public PAGE {
 public:
  OLAY();
  ~OLAY() override;
  OLAY(const OLAY&) = delete;
  OLAY& operator=(const OLAY&) = delete;

  // Creates an empty store (header only, no pages, no tail; first data page
  // 1, next free position 1). Result 1, or 0 with the paged file's error
  // numbers; 9585 when the object is open. A page size of 10 bytes or
  // less: message 8159, exit code 12.
  int define(const char* name, U32 page_size = 2048);

  // Opens the store and loads its index from the tail. The first writable
  // open of a file without pages appends page 1 as its first data page and
  // enters it at position 1. Result 1, or 0: the paged file's errors (8030
  // for a tail that does not end inside the file), 8106 wrong class, 8156
  // header extension unreadable, 8157 the tail cannot be read, 8158 the
  // tail or the data fields cannot be right (two entries with one key, a
  // page outside the file, more data than the pages hold), 8159 pages too
  // small for data.
  int open(const char* name, int kb);
  // Saves the index into the tail (unless read-only) and closes. Result: 0
  // if not open, else the paged file's close result.
  int close();

  // The detail block of vzinfo: six lines on standard output.
  void print_info();

  // The position index (valid while open).
  OLAYI& position_index() { return index_; }
  // Header values, as loaded at open.
  U32 first_data_page() const { return first_data_page_; }
  U32 next_free_pos() const { return next_free_; }
  // Number of data bytes: next free position - 1 (-1 for a counter of 0).
  S32 data_bytes() const { return static_cast<S32>(next_free_ - 1); }
  U32 empty_pages_shown() const { return empty_pages_; }
  U16 data_per_page() const { return data_per_page_; }

  // Class check: 1 for 0x43F418C2, else 0 after reporting 8106. Class
  // stamp: that identifier and type code 5.
  int check_id(U32 class_id) override;
  void write_id() override;
  int type_code() const override;
  // The common header, then the extension (offsets 90 to 129): 1, or 0
  // after reporting 8156 when it cannot be read.
  int read_header() override;
  // The common header, then the extension; 1 (nothing written when
  // read-only). A failure: message 8155 with the file name, exit code 12.
  int write_header() override;

  static const U16 DATA_HEADER = 10;  // bytes of a data page's header

 private:
  unsigned char* locate_data_page(U32 page);
  int refuse(int number);
  int tail_valid(U32 entries);
  void clear_store();

  OLAYI index_;                // position index: data-page start -> page
  U32 cached_page_;            // page located last (0: none)
  int cached_changed_;         // that page has been marked changed
  unsigned char* cached_mem_;  // its bytes in the page buffer
  U32 first_data_page_;        // header offset 110
  U32 next_free_;              // header offset 118: data bytes + 1
  S32 value126_;               // header offset 126, carried unchanged
  U16 data_per_page_;          // page size - 10
  S32 value122_;               // header offset 122, carried unchanged
  U32 empty_pages_;            // header offset 114, shown by print_info
};

#endif
