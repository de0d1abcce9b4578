// OLAYI and OLAY, the overlay store: one long run of data bytes, counted
// from position 1, in the data pages of a paged file, with its position
// index (OLAYI, an in-memory AVL tree mapping the position where a data
// page's bytes begin to that page) held in RAM while the file is open.
// Each commit (flush, close) writes the index behind the last page when it
// changed (the file's tail: 8 bytes per entry, key then page,
// little-endian, ascending keys; its length at header offset 58); open
// reads it back.
//
// The bytes live in data pages exactly as in the data layer (DPAGES); only
// the index differs: inserting or removing in the middle shifts the keys
// of one path of the in-memory tree.
//
// Ownership: the object owns its file (through PAGE), its index and its
// run of data pages.
//
// Data page and header fields (offsets 90 to 129): vzdpage.h (dpage_fmt)
// and docs/format.md.
#ifndef VZOLAY_H
#define VZOLAY_H

#include "vzavlr.h"
#include "vzdpage.h"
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
  // Closes, committing the fields and the index (the tail) as flush does.
  // Result: 0 if not open, else the paged file's close result.
  int close();

  // The detail block of vzinfo: six lines on standard output.
  void print_info();

  // The run of data bytes, as DLAY's (see there). Failures keep an error
  // number: 8161 a position or length outside the run, 8162 the store is
  // read-only or not open, 8160 (shown) the pages and the index disagree.
  U32 size() const { return run_.size(); }
  U32 read_bytes(U32 pos, void* buf, U32 n);
  int write_bytes(U32 pos, const void* data, U32 n);
  int insert_bytes(U32 pos, const void* data, U32 n);
  int remove_bytes(U32 pos, U32 n);
  int append_bytes(const void* data, U32 n);

  // The position index (valid while open).
  OLAYI& position_index() { return index_; }
  // Header values, as kept while open.
  U32 first_data_page() const { return run_.first_page(); }
  U32 last_data_page() const { return run_.last_page(); }
  U32 next_free_pos() const { return run_.next_free(); }
  // Number of data bytes: next free position - 1 (-1 for a counter of 0).
  S32 data_bytes() const { return static_cast<S32>(run_.next_free() - 1); }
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

  static const U16 DATA_HEADER = dpage_fmt::kHeader;  // bytes of a data page's header

 protected:
  // The store's fields into the header record; the index is the tail.
  void save_state() override;
  bool save_tail(FILE* f) override;

 private:
  // The in-memory tree as the run's position index.
  class TREE_INDEX : public vz_detail::DPAGE_INDEX {
   public:
    explicit TREE_INDEX(OLAYI* tree) : tree_(tree) {}
    int find_pos(U32 pos, U32* key, S32* page, U32* next_key, S32* next_page) override {
      return tree_->find_pos_next(pos, key, page, next_key, next_page);
    }
    int insert_pos(U32 key, S32 page) override { return tree_->insert_pos(key, page); }
    int remove_pos(U32 key) override { return tree_->remove_pos(key); }
    int shift_keys(U32 x, S32 d) override {
      tree_->shift_keys(x, d);
      return TRUE;
    }
    int move_key(U32 from, U32 to) override { return tree_->move_key(from, to); }
    int mark_pages(std::vector<U8>& use) override;
    int move_pages(const std::vector<U32>& to) override {
      tree_->rename_data(to);
      return TRUE;
    }

   private:
    OLAYI* tree_;
  };

  int refuse(int number);
  // The run's result in the store's terms, the one place its error
  // numbers are chosen: 1, or 0 with the position, read-only or (reported)
  // damaged number.
  int run_done(vz_detail::VZ_RESULT r);
  int tail_valid(U32 entries, U32 first_page);
  void clear_store();

  OLAYI index_;                // position index: data-page start -> page
  TREE_INDEX tree_index_;      // index_, as seen by the run
  vz_detail::DPAGES run_;                // first and last data page, next free position
  U16 data_per_page_;          // page size - 10
  S32 value122_;               // header offset 122, carried unchanged
  S32 value126_;               // header offset 126, carried unchanged
  U32 empty_pages_;            // header offset 114, shown by print_info
};

#endif
