// DLAYI and DLAY, the data layer: a run of data bytes, counted from
// position 1, kept in data pages of a database file together with a disk AVL
// tree (AVLd) in the same file that maps the byte position where a data
// page's bytes begin to that page. The indexed record base (IBASE) is built
// on it.
//
// Inserting or removing bytes in the middle changes the pages at the point
// and moves the keys of all later pages with one walk through the tree, so
// no byte behind the point moves: an editor buffer or a document that grows
// in the middle.
//
// Ownership: the object owns its file (through PAGE) and its run of data
// pages (DPAGES, which holds the first and last data page and the next
// free position while open).
//
// Data page and header fields (offsets 90 to 129): vzdpage.h (dpage_fmt),
// vzavld.h (avld_fmt) and docs/format.md.
#ifndef VZDLAY_H
#define VZDLAY_H

#include "vzavld.h"
#include "vzdpage.h"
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
  // Closes, committing the layer's fields with the tree's (as flush does).
  // Result: 0 if not open, else the result of the tree's close.
  int close();

  // The detail block of vzinfo: six lines on standard output.
  void print_info();

  // The run of data bytes, positions from 1. Each call costs O(log pages)
  // tree work plus the bytes of the few pages at the point. Failures keep
  // an error number: 9014 a position or length outside the run (or a run
  // past 2^32 - 2 bytes), 9015 the layer is read-only or not open, 9013
  // (shown) the pages and the tree disagree; the tree's 9923 likewise.
  // Number of data bytes (0 when closed or new).
  U32 size() const { return run_.size(); }
  // Copies the bytes pos .. pos + n - 1, fewer at the end (none for pos
  // beyond the end). Result: the number copied.
  U32 read_bytes(U32 pos, void* buf, U32 n);
  // Overwrites from pos (1 .. size() + 1); the run grows as needed. 1 or 0.
  int write_bytes(U32 pos, const void* data, U32 n);
  // Inserts before pos (1 .. size() + 1): bytes from pos on move up by n.
  int insert_bytes(U32 pos, const void* data, U32 n);
  // Removes the bytes pos .. pos + n - 1 (fewer at the end); the bytes
  // behind move down. pos 1 .. size() + 1.
  int remove_bytes(U32 pos, U32 n);
  int append_bytes(const void* data, U32 n);

  // Header values, as kept while open.
  S32 first_data_page() const { return static_cast<S32>(run_.first_page()); }
  S32 last_data_page() const { return static_cast<S32>(run_.last_page()); }
  U32 next_free_pos() const { return run_.next_free(); }
  // Number of data bytes: next free position - 1 (-1 for a counter of 0).
  S32 data_bytes() const { return static_cast<S32>(run_.next_free() - 1); }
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

  static const U16 DATA_HEADER = dpage_fmt::kHeader;  // bytes of a data page's header

 protected:
  // define without its checks and without clearing the header record.
  int define_layer(const char* name, U32 page_size);
  // Refuses the open file (see AVLd::refuse_open) and clears the layer's
  // state. Result FALSE.
  int refuse_layer(int number);
  // The empty pages given back when worth it (DPAGES::give_back, the file
  // shortened), then the tree's fields, first data page, next free
  // position and last data page into the header record.
  void save_state() override;

 private:
  // The tree as the run's position index; each call first forgets the
  // node page the tree used last, as a data page may have taken its slot.
  class TREE_INDEX : public vz_detail::DPAGE_INDEX {
   public:
    explicit TREE_INDEX(DLAY* layer) : layer_(layer) {}
    int find_pos(U32 pos, U32* key, S32* page, U32* next_key, S32* next_page) override;
    int insert_pos(U32 key, S32 page) override;
    int remove_pos(U32 key) override;
    int shift_keys(U32 x, S32 d) override;
    int move_key(U32 from, U32 to) override;
    int mark_pages(std::vector<U8>& use) override;
    int move_pages(const std::vector<U32>& to) override;

   private:
    DLAY* layer_;
  };

  void clear_layer();
  // The run's result in the layer's terms, the one place its error
  // numbers are chosen: 1, or 0 with 9014 (position), 9015 (read-only or
  // closed), 9013 reported (damaged) or the tree's own number.
  int run_done(vz_detail::VZ_RESULT r);

  TREE_INDEX index_;     // the tree, as seen by the run
  vz_detail::DPAGES run_;          // first and last data page, next free position
  S16 data_per_page_;    // data bytes per page: page size - 10
};

#endif
