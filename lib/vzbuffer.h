// BUFFER: the page cache every database file reads and writes its pages
// through. Pages are asked for by number and come back as a pointer to the
// page bytes in memory; a miss reads the page from the stream. A page marked
// changed (BUF_CHANGED in a locate, or mark_page_dirty) is written back when
// it leaves the cache or when the buffer is flushed or closed; an unmarked
// page is never written, so a change made through a page pointer without a
// mark is lost.
//
// Slots belong to one of 32 buffer classes (0 to 31, higher kept longer):
// replacement takes the least recently used slot of the lowest non-empty
// class; each class but 0 has a limit, and a slot pushed out of a full class
// drops to class 0. Page numbers map to slots through a hash table of the
// buffer's own; the TABLE part is opened and closed with the buffer but
// holds nothing (a search that grew with the slots cost too much per page).
//
// A changed page that leaves the cache takes its changed neighbours (the
// pages right below and above it that are held and marked changed) along in
// the same transfer; they stay held, now unmarked. Only neighbours not
// located for a while go (at least a buffer's worth of locates ago, and
// never the page located last), so that a page a caller still changes
// through a pointer of a recent locate keeps its mark; and only those whose
// write costs the stream's guard nothing more than the evicted page's
// (vzos::write_is_free: no journal sync the page alone would not need).
//
// Ownership: the buffer owns its slots and per-class lists; the stream
// belongs to the caller (the paged file), who keeps it open while the buffer
// is open. A page pointer stays valid only until the next locate of the same
// buffer (the slot may be reused).
#ifndef VZBUFFER_H
#define VZBUFFER_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "vzresult.h"
#include "vzstr.h"
#include "vztable.h"
#include "vztypes.h"

// Slot flag: the page changed since it was last written.
const U32 BUF_CHANGED = 1;

// Buffer classes the library uses.
const int BUF_CLASS_READ = 2;    // ordinary reads
const int BUF_CLASS_APPEND = 3;  // appended pages
const int BUF_CLASS_CHANGE = 4;  // pages about to change
const int BUF_CLASS_KEEP = 31;   // pages to keep longest
const int BUF_CLASS_COUNT = 32;  // classes 0 to 31

// Largest page and header size, and most slots: the buffer keeps them in
// 16 bits.
const U32 kMaxBufferSize = 0xFFFF;
const U32 kMaxBufferSlots = 0xFFFF;
// Most pages one write-back transfer takes.
const U32 kMaxWriteRun = 256;

// Held by pointer in BUFFER: in vz_detail, so that they name nothing in a
// program's global namespace.
namespace vz_detail {
struct SLOT;         // control record of a slot (vzbuffer.cpp)
struct CLASS_LISTS;  // per-class lists, limits and counts (vzbuffer.cpp)
}  // namespace vz_detail

class BUFFER : public TABLE {
 public:
  BUFFER();           // closed; page size 2048, header size 2048, writable
  virtual ~BUFFER();  // close_buffer
  BUFFER(const BUFFER&) = delete;
  BUFFER& operator=(const BUFFER&) = delete;

  // Sizes, set while the buffer is closed (the paged file does this when it
  // opens a file). Changing the page size of an open buffer is fatal:
  // message 8755, exit code 12; a page or header size above 65535
  // (kMaxBufferSize) is fatal too: message 8756, exit code 12.
  void set_buffer_page_size(U32 bytes);
  void set_header_size(U32 bytes);  // page 1 starts here
  void set_buffer_read_only(int flag);  // nothing is ever written when set
  void set_buffer_name(const char* name);  // file name for messages

  // Starts caching pages of stream: every class empty, classes 1 to 31 with
  // limit 1, class 0 unlimited. Fatal (exit code 12): message 8755 when open
  // already, 8715 with the file name when there is no memory.
  void open_buffer(FILE* stream);

  // Writes every changed page (flush_buffer), frees all slots and closes.
  // Result 1 (also when it was closed).
  int close_buffer();

  // Frees all slots and closes without writing anything (for a file that is
  // dropped unwritten).
  void drop_buffer();

  // Slot counts (the buffer must be open, else message 8725, exit code 12).
  // set_buffer_slots: minimum = max(min, 1), maximum = max(max, minimum).
  // set_min_slots: minimum = max(min, 1), maximum raised to it if smaller.
  // A count above 65535 (kMaxBufferSlots) is taken as 65535: a buffer never
  // holds more slots, so nothing is lost.
  void set_buffer_slots(U32 max_slots, U32 min_slots);
  void set_min_slots(U32 min_slots);

  // Limit of a class 1 to 31 (other classes are ignored); 0 makes every slot
  // entering that class drop to class 0 at once; above 65535 taken as 65535
  // (no limit). The buffer must be open, else message 8725, exit code 12.
  void set_class_limit(int cls, U32 limit);

  // Page n (from 1) in buffer class cls (0 to 31; outside values are taken
  // as the nearest), flags OR-ed into the slot's flags. Result: the page
  // bytes, read from the file on a miss. A hit never lowers a slot's class.
  // Fatal (exit code 12, messages with the file name and n): 8735 seek and
  // 8745 read failed (also past the end of the file), 8730 and 8740 when
  // writing back the victim failed, 8710 no memory below the minimum slots,
  // 8750 for page 0, 8725 when the buffer is closed.
  char* locate_page(U32 n, int cls, U32 flags);

  // As locate_page, for a caller that reads pages in ascending order (a walk
  // or a scan). When page n is missing and the page this call located
  // before was n - 1, the pages behind n that are not held, none above
  // last, are read with it in one transfer: a few at first, more while the
  // run goes on, at most an eighth of the slots and 64. They take fresh
  // slots within the maximum, or least recently used slots of the lowest
  // class that are not marked changed (read-ahead never writes), and enter
  // class 0 as most recently used; a failed read-ahead falls back to
  // reading page n alone. Fatal errors as locate_page.
  char* locate_in_run(U32 n, U32 last, int cls, U32 flags);

  // For a caller about to locate the listed pages in this order when they
  // lie apart in the file (the leaves below one index node): those not
  // held, none above last, are read now with one call of the stream layer
  // (pages that follow each other in one transfer), at most an eighth of
  // the slots and 64. They take fresh slots within the maximum, or least
  // recently used slots of class 0 that are not marked changed, not the
  // page located last and not taken by this call (so a read-ahead never
  // pushes out a page of a higher class, and never writes), and enter class
  // 0 as most recently used, in the order listed. Pages that do not arrive
  // give their slots up. Result: the number of pages read.
  int prefetch_pages(const U32* pages, int count, U32 last);

  // As locate_page, but a miss does not read: the slot keeps what it held
  // (zeros in a fresh slot) and the caller fills it. For pages not yet in
  // the file.
  char* locate_new_page(U32 n, int cls, U32 flags);

  // Marks the page (a pointer returned by a locate) changed, so that it is
  // written back.
  void mark_page_dirty(const void* page);

  // Writes every changed page and clears the marks: in page order, each run
  // of adjacent pages in one transfer (at most kMaxWriteRun pages). Fatal on
  // failure: 8730, 8740.
  void flush_buffer();

  // 1 if a page was written since the buffer opened or a page is marked
  // changed, else 0.
  int buffer_modified() const;

  // The numbers of the pages marked changed, in no particular order.
  void changed_pages(std::vector<U32>& out) const;

  // Clears the changed mark of every page above n (the file shrank).
  void unmark_pages_above(U32 n);

  // Observers.
  int buffer_is_open() const { return open_ != 0; }
  int buffer_read_only() const { return read_only_ != 0; }
  const char* buffer_name() const;  // "" when no name was set
  U16 buffer_page_size() const { return page_size_; }
  U16 buffer_header_size() const { return header_size_; }
  U16 max_slots() const { return max_slots_; }
  U16 min_slots() const { return min_slots_; }
  U16 slot_count() const { return slots_; }  // slots allocated
  U32 page_writes() const { return writes_; }  // pages written since open
  int page_class(U32 n) const;  // class of page n's slot, -1 when not held
  int page_changed(U32 n) const;  // 1 when page n is held and marked changed
  // Pages of class cls from least to most recently used, at most max of
  // them into out; result: the number of pages in the class.
  int class_pages(int cls, U32* out, int max) const;

 private:
  using SLOT = vz_detail::SLOT;
  using CLASS_LISTS = vz_detail::CLASS_LISTS;

  char* located_again(U32 n, int cls, U32 flags);
  char* locate(U32 n, int cls, U32 flags, int read);
  int read_ahead(SLOT* first, U32 extra);
  SLOT* clean_victim(U32 run_first, U32 run_last);
  SLOT* spare_slot();
  void give_up(SLOT* s);
  SLOT* new_slot();
  void enter_class(SLOT* s, int cls);
  void leave_class(SLOT* s);
  void read_slot(SLOT* s);
  // Ends the program with the buffer's number for a failed transfer of page
  // (read or write): the one place where the transfers' results become the
  // buffer's error numbers.
  [[noreturn]] void transfer_failed(vz_detail::VZ_RESULT r, bool write, U32 page);
  void write_back(SLOT* s);
  void write_run(SLOT* const* run, U32 k);
  char* page_of(SLOT* s) const;
  SLOT* slot_of(const void* page) const;
  void require_open() const;

  FILE* stream_;             // the open file's stream (not owned)
  vzSTR name_;               // file name, used in messages
  S32 open_;                 // 1 while open
  S32 read_only_;            // 1: nothing is ever written
  U32 mask_;                 // bit i set while class i holds a slot
  CLASS_LISTS* classes_;     // per-class lists, limits and counts while open
  U32 writes_;               // pages written since open
  U16 page_size_;            // bytes per page
  U16 max_slots_;            // most slots to allocate
  U16 min_slots_;            // slots below which lack of memory is fatal
  U16 slots_;                // slots allocated
  U32 slot_size_;            // bytes per slot allocation: page area and SLOT
  U32 page_area_;            // page size rounded up so the SLOT is aligned
  U16 header_size_;          // file offset of page 1
  int64_t page0_offset_;     // header size - page size
  S32 may_grow_;             // 0 once memory for a further slot was refused
  SLOT** slot_tab_;          // slots by number (what the page map gives)
  U32 slot_cap_;             // entries allocated in slot_tab_
  SLOT* last_;               // slot of the last located page (none after a close)
  U32 run_next_;             // the page locate_in_run expects next, 0 = none
  U32 run_window_;           // pages its last read-ahead asked for
  U32 tick_;                 // locates since open (slots note theirs)
  std::vector<SLOT*> runs_;  // changed slots being written (flush_buffer)
};

#endif
