// DPAGES: a run of data bytes, counted from position 1, kept in the data
// pages of a paged file and found through a position index whose keys are
// the positions of the pages' first bytes. The data layer (DLAY, index on
// disk) and the overlay store (OLAY, index in RAM) both keep their bytes
// this way. Inserting or removing bytes changes the few pages at the point
// and moves the keys behind it with one shift of the index, so no byte
// behind the point is moved. A full page that takes an insert shares its
// bytes with new pages behind it; a removal joins the page at the point
// with the next when they fit into one (or, while removals outrun inserts,
// shares three pages between two). An operation first checks every page and
// index entry it will change, so a refusal on damage leaves the run as it
// was.
//
// Data page: a 10-byte header (dpage_fmt), then the data bytes from the
// front. The data pages form a doubly linked chain in position order; every
// data page holds at least one byte, except the one page of an empty run.
// Pages that empty go onto the paged file's empty-page chain, where the
// next new page is taken from; when many are left there at a flush or
// close, the pages behind them move into them and the file gets shorter.
//
// Ownership: the owner (DLAY, OLAY) owns the file and the index and keeps
// this object as a member; DPAGES holds the first and last data page and the
// next free position while the owner is open. A pointer into the page
// buffer is never kept across another buffer or index operation.
#ifndef VZDPAGE_H
#define VZDPAGE_H

#include <vector>

#include "vzpage.h"
#include "vzresult.h"
#include "vztypes.h"

// The data page header (offsets from the start of a page), and the header
// fields of the file that find the run; DLAY and OLAY share them (offsets
// 90 to 109 are the disk tree's in DLAY and carried unused in OLAY).
namespace dpage_fmt {
constexpr int kNext = 0;     // S32 next data page in position order, 0 = last
constexpr int kPrev = 4;     // S32 previous data page, 0 = first
constexpr int kUsed = 8;     // U16 data bytes held by the page
constexpr int kHeader = 10;  // data bytes start here

constexpr int kHdrFirstPage = 110;  // U32 first data page
constexpr int kHdrValue114 = 114;   // U32 DLAY: carried, 0 in new files; OLAY: empty pages as shown
constexpr int kHdrNextFree = 118;   // S32 next free byte position: data bytes + 1
constexpr int kHdrValue122 = 122;   // S32 carried, 0 in new files
constexpr int kHdrLastPage = 126;   // S32 DLAY: last data page
constexpr int kHdrValue126 = 126;   // S32 OLAY: carried (its index knows the last page)
}  // namespace dpage_fmt

// Machinery of DLAY and OLAY, which hold it by value: in vz_detail, so
// that it names nothing in a program's global namespace.
namespace vz_detail {

// The position index the data pages are found through: key = position of a
// page's first byte, payload = its page number. Results as AVLd's;
// find_pos also gives the entry after the one found (0, 0 when none).
class DPAGE_INDEX {
 public:
  virtual ~DPAGE_INDEX() = default;
  virtual int find_pos(U32 pos, U32* key, S32* page, U32* next_key, S32* next_page) = 0;
  virtual int insert_pos(U32 key, S32 page) = 0;
  virtual int remove_pos(U32 key) = 0;
  virtual int shift_keys(U32 x, S32 d) = 0;
  // The entry with key from gets key to; no other key lies between them.
  virtual int move_key(U32 from, U32 to) = 0;

  // For giving pages back (DPAGES::give_back): what each page of the file
  // is to the run, one entry per page (1 .. page count).
  enum USE : U8 { kUnknown = 0, kEmptyPage = 1, kDataPage = 2, kIndexPage = 3 };
  // Marks every page an entry names kDataPage and every page the index
  // itself lies in kIndexPage. Result 1, or 0 when it cannot be walked or
  // a page would be marked twice (nothing is given back then).
  virtual int mark_pages(std::vector<U8>& use) = 0;
  // After pages were copied (page p with to[p] != 0 now lies at to[p]),
  // every page number the index holds names the new page. 1, or 0 (damaged).
  virtual int move_pages(const std::vector<U32>& to) = 0;
};

// The error numbers an owner gives its run's results: a position or
// length outside the run, a change of a read-only or closed run, damage.
struct RUN_NUMBERS {
  int position;
  int read_only;
  int damaged;
};
// An owner's run result in its terms: 1 for kOk; else 0 with the owner's
// number set (damage reported and shown; kReported: the index's number
// stands).
int run_outcome(PAGE& owner, VZ_RESULT r, const RUN_NUMBERS& numbers);

class DPAGES {
 public:
  DPAGES();
  DPAGES(const DPAGES&) = delete;
  DPAGES& operator=(const DPAGES&) = delete;

  // Binds the run to its open file and index; capacity = data bytes per
  // page. first, last and next_free are the values kept in the header.
  void attach(PAGE* file, DPAGE_INDEX* index, U16 capacity, U32 first, U32 last, U32 next_free);
  void detach();

  U32 first_page() const { return first_; }
  U32 last_page() const { return last_; }
  U32 next_free() const { return next_free_; }
  U32 size() const { return next_free_ ? next_free_ - 1 : 0; }

  // Results: nothing is reported here; the owner turns the result into its
  // error numbers (in one place). kOk; kBadArgument: a position or length
  // outside the run; kReadOnly: a change of a read-only or closed run
  // (both refused before anything changed); kDamaged: pages and index
  // disagree; kReported: the index refused and has reported why itself.

  // Makes the first data page of a new run (from the empty-page chain or
  // appended) and enters it at position 1.
  VZ_RESULT make_first_page();

  // The operations of the owners' byte interface (see DLAY). read_bytes
  // sets done to the bytes read (up to the damage, on kDamaged).
  VZ_RESULT read_bytes(U32 pos, void* buf, U32 n, U32& done);
  VZ_RESULT write_bytes(U32 pos, const void* data, U32 n);
  VZ_RESULT insert_bytes(U32 pos, const void* data, U32 n);
  VZ_RESULT remove_bytes(U32 pos, U32 n);
  VZ_RESULT append_bytes(const void* data, U32 n);

  // Gives the empty pages back when this open freed data pages and at
  // least an eighth of the file's pages, and 16 or more, are empty: every page in use behind
  // the first page count - empty pages moves into an empty page before
  // them (the index and the chain follow it), so that the owner can shorten
  // the file to that count. keep_pages: the page count to keep, or 0 when
  // nothing moved (also when a page's use cannot be told: then every page
  // stays as it was). For an owner's save_state, before it saves the first
  // and last data page.
  VZ_RESULT give_back(U32& keep_pages);

  // The largest run: positions are 32-bit and next_free must fit.
  static const U32 MAX_SIZE = 0xFFFFFFFEu;

 private:
  // in_run: the page is read as the next of bytes read in position order,
  // which the buffer may read with the pages behind it (see
  // BUFFER::locate_in_run).
  unsigned char* page_mem(U32 page, int change, bool in_run = false);
  // A page as the index finds it: its key, number and byte count, and the
  // index entry after it (next_key 0 when it is the last).
  struct PLACE {
    U32 key, page;
    U16 used;
    U32 next_key;
    S32 next_page;
  };
  // The steps below answer false when pages and index disagree (the
  // operation then answers kDamaged).
  bool locate(U32 pos, PLACE& at, bool in_run = false);
  bool link(U32 page, int field, U32 to);
  bool neighbours(U32 page, U32& prev, U32& next);
  bool check_place(const PLACE& at, U32& prev, U32& next);
  bool index_at(U32 pos, U32 key, U32 page);
  bool check_append();
  bool unlink_page(U32 page);
  U32 new_page();
  void free_page(U32 page);
  bool merge_at(U32 pos);
  bool merge_behind(U32 key, U32 page);
  bool spread_three(U32 key, U32 page, U16 used);
  bool removals_outrun() const;
  VZ_RESULT writable() const;

  PAGE* file_;
  DPAGE_INDEX* index_;
  U16 capacity_;   // data bytes per page
  U32 first_;      // first data page, 0 = none
  U32 last_;       // last data page, 0 = none
  U32 next_free_;  // data bytes + 1
  U32 freed_;      // data pages freed since the open or the last give_back
  // The empty-page chain from its end to its head, while chain_known_: the
  // chain was empty at the open (or the last give_back) and no one but the
  // run has taken a page from it since (AVLd takes node pages: the count
  // then differs).
  std::vector<U32> freed_pages_;
  bool chain_known_;
  // Working room of one operation, kept to spare an allocation each time.
  std::vector<unsigned char> scratch_;
  std::vector<PLACE> places_;
};

}  // namespace vz_detail

#endif
