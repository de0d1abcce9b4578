// DLAYI and DLAY, the data layer: a run of data bytes, counted from
// position 1, kept in data pages of a database file together with a disk AVL
// tree (AVLd) in the same file that maps the byte position where a data
// page's bytes begin to that page. The indexed record base (IBASE) is built
// on it.
//
// Ownership: the object owns its file (through PAGE). The operations that
// read, write, insert and remove data bytes are not part of this class yet;
// what they work on is here: the tree, the data-page header, the first and
// last data page and the next free position.
//
// Data page: a 10-byte header (S32, S32, U16; all 0 in a new page), then
// page size - 10 data bytes. Header fields (offsets 90 to 129): see
// vzdlay.cpp and docs/format.md.
#ifndef VZDLAY_H
#define VZDLAY_H

#include "vzavld.h"
#include "vztypes.h"

// The tree part of the data layer under its own name (type code 9).
class DLAYI : public AVLd {
 public:
  DLAYI() = default;
  ~DLAYI() override;
  DLAYI(const DLAYI&) = delete;
  DLAYI& operator=(const DLAYI&) = delete;
};

class DLAY : public DLAYI {
 public:
  DLAY();
  ~DLAY() override;
  DLAY(const DLAY&) = delete;
  DLAY& operator=(const DLAY&) = delete;

  // Creates an empty data-layer file (header only; no data page, next free
  // position 1). Result 1, or 0 with the paged file's error numbers; 9585
  // when the object is open. A page size leaving fewer than 27 usable bytes:
  // message 9011, exit code 12.
  int define(const char* name, U32 page_size = 2048);

  // Opens the layer. The first writable open of a file without pages makes
  // its first data page and enters it at position 1 in the tree. Result 1;
  // 0 when the layer is open already (error 9585, nothing changes), on the
  // paged file's and the tree's errors, 8105 wrong class, 9010 header
  // extension unreadable, 9012 data-layer fields that cannot be right.
  int open(const char* name, int kb);
  // Stores its fields into the header and closes. Result: 0 if not open,
  // else the result of the tree's close.
  int close();

  // The detail block of vzinfo: six lines on standard output.
  void print_info();

  // Header values, as loaded at open.
  S32 first_data_page() const { return first_data_page_; }
  S32 last_data_page() const { return last_data_page_; }
  U32 next_free_pos() const { return next_free_; }
  // Number of data bytes: next free position - 1 (-1 for a counter of 0).
  S32 data_bytes() const { return static_cast<S32>(next_free_ - 1); }
  S16 data_per_page() const { return data_per_page_; }

  // Class check: 1 for 0x41EFBC16, else 0 after reporting 8105. Class
  // stamp: that identifier and type code 6.
  int check_id(U32 class_id) override;
  void write_id() override;
  int type_code() const override;
  // The common header, then the extension (tree fields and the layer's):
  // 1, or 0 after reporting 9010 when it cannot be read.
  int read_header() override;
  // The common header, then the extension; 1 (nothing written when
  // read-only). A failure: message 8155 with the file name, exit code 12.
  int write_header() override;

  static const U16 DATA_HEADER = 10;       // bytes of a data page's header

 protected:
  // define without its checks and without clearing the header record.
  int define_layer(const char* name, U32 page_size);
  // Refuses the open file (see AVLd::refuse_open) and clears the layer's
  // state. Result FALSE.
  int refuse_layer(int number);

 private:
  void clear_layer();

  S32 first_data_page_;  // first data page, 0 = none yet
  U32 next_free_;        // next free byte position: data bytes + 1
  S32 last_data_page_;   // last data page, 0 = none yet
  S16 data_per_page_;    // data bytes per page: page size - 10
};

#endif
