// TBASE: a file of fixed-length records, numbered from 1, packed into the
// pages of a paged file (PAGE). Each record is followed by one flag byte:
// 0 = present, nonzero = deleted. It is the record store of the generated
// database classes and the base of the B-tree files.
//
// Layout: with s = record length + flag bytes (the slot size) and
// r = records per page = (page size - reserved bytes) / s, record n lies on
// page (n - 1) / r + 1 at byte ((n - 1) mod r) x s; the bytes behind the
// last whole slot of a page are unused. Header fields of the record file:
//
//   offset  width  field
//   80      4      number of records
//   84      2      flag bytes per record (1)
//   86      2      record length
//   88      2      records per page
//
// Record pointers point into the page buffer: they stay valid until the
// next operation on the same object, and they are not aligned for any
// record structure (slots are packed), so callers copy with memcpy. Only
// pages marked changed are ever written back: a change made through
// locate_rec's pointer must be followed by write_rec or mark_rec, or it
// is lost.
#ifndef VZTBASE_H
#define VZTBASE_H

#include "vzerr.h"
#include "vzpage.h"
#include "vztypes.h"

// Error numbers of the record file (names in vzerr.h; the paged file's are
// listed in vzpage.h):
//   kTbaseTooLong     9310  define: record length + 1 above 32765: fatal, exit code 12
//   kTbaseLayout      9320  open: record layout does not fit the pages (shown)
//   kTbaseRecords     9330  open: more records than the pages hold (shown)
//   kTbaseAlreadyOpen 9340  open on an open object: fatal, exit code 12
//   kTbaseDefineOpen  9341  define on an open object: fatal, exit code 12
//   kTbaseClass       9350  open: not a record file (shown)
//   kTbaseNumber      9360  record number outside 1..numrec (shown)
//   kTbaseReadOnly    9370  record change on a read-only file (shown)
//   kTbaseFull        9380  append: no record number left: fatal, exit code 12
//   kTbaseClosed      9390  append on a closed object (shown)

// The record file's slot format.
namespace tbase_fmt {
// Longest record: the slot (record and flag byte) must stay below 32766.
constexpr U32 kMaxRecord = 32764;
constexpr U16 kFlagBytes = 1;   // flag bytes behind each record in new files
constexpr U8 kPresent = 0;      // flag of a present record; any other: deleted
constexpr U8 kDeleted = '*';    // what delet writes ('*', as dBASE tables show)
}  // namespace tbase_fmt

class TBASE : public PAGE {
 public:
  // Closed, no records, record length 0, flag bytes 1, records per page 0,
  // no page size (define chooses one).
  TBASE();
  // Closes an open file (see close).
  ~TBASE() override;
  TBASE(const TBASE&) = delete;
  TBASE& operator=(const TBASE&) = delete;

  // Creates an empty record file for records of record_length bytes and
  // leaves the object closed. The page size: one record per page if a
  // derived class set that (page size = slot size); else the page size the
  // object already has (from set_page_size or the file it held before),
  // raised until one slot fits; else chosen so that little of a page is
  // left unused (auto_page_size). Result 1; 0 with the paged file's errors
  // (PAGE::define). Fatal (exit code 12): 9341 open, 9310 too long.
  int define(const char* name, U32 record_length);

  // Opens the file (PAGE::open) and loads the record fields of its header.
  // Result 1; 0 with the paged file's errors, 9350 another class, 9320 a
  // record layout that does not fit its pages, 9330 more records than the
  // pages hold (all shown; the object stays closed, nothing written).
  // Fatal 9340 when already open: the record file's contract ends the
  // program there, where the paged file only returns 0 with 9585.
  int open(const char* name, int kB);

  // Closes the paged file (PAGE::close), which commits the record fields
  // as flush does. Result 1, or 0 when not open.
  int close();

  // The page size for the next define (BASE::set_page_size with its limits).
  void set_page_size(U32 n);

  // Adds a record at the end and returns its number; its bytes are what the
  // page holds (zero on a fresh page), its flag says present. The record
  // version copies record length bytes from record into it. 0 after
  // showing 9390 when the file is closed. Fatal (exit code 12): 8050
  // read-only, 9380 no record number left.
  S32 append_rec();
  S32 append_rec(const void* record);

  // Pointer to the bytes of record n in the page buffer (valid until the
  // next operation on this object, not aligned). nullptr after showing 9360
  // when n is not a record of the file. For reading: a change made through
  // it needs mark_rec before the next operation, else it is lost.
  char* locate_rec(S32 n);

  // Marks the page of record n changed, so that a change made through
  // locate_rec's pointer is written back. TRUE; FALSE after showing 9360
  // (no such record) or 9370 (read-only).
  int mark_rec(S32 n);

  // Copies record length bytes from record into record n. TRUE; FALSE after
  // showing 9360 (no such record) or 9370 (read-only); FALSE for a null
  // record.
  int write_rec(S32 n, const void* record);

  // Nonzero when record n is marked deleted; 0 for a present record and
  // after showing 9360 for a number outside the file.
  int is_delet(S32 n);
  // Mark record n deleted / present; the page is marked changed only when
  // the flag changes. TRUE; FALSE after showing 9360 or 9370.
  int delet(S32 n);
  int undelet(S32 n);

  // Removes every deleted record; the others keep their order and are
  // numbered 1, 2, ... again. The page count drops to what the records need
  // and the file shrinks when it is closed. Result: the number of records
  // removed; 0 when closed, and after showing 9370 when read-only.
  S32 pack();

  S32 numrec() const { return records_; }
  U16 lengthrec() const { return record_length_; }
  U16 records_per_page() const { return records_per_page_; }
  U16 flag_bytes() const { return flag_bytes_; }
  // Records fetched by a derived class since the file was opened.
  U32 access_count() const { return accesses_; }

  // The detail lines of vzinfo: creation and update stamps, number and size
  // of the records, pages, page size and records per page, to standard
  // output. Prints what the object holds, also when an open failed.
  void print_info();

  // The page size that define chooses for slots of slot_size bytes when the
  // object has none (reserved bytes per page taken off each page size):
  // the smallest power of two from 2048 up that holds a slot, doubled when
  // that wastes clearly less, or exactly one slot when both waste more than
  // 27 percent. 0 when no page of at most 32768 bytes holds the slot.
  static U32 auto_page_size(U32 slot_size, U32 reserved);

  int check_id(U32 class_id) override;
  void write_id() override;
  int type_code() const override;

 protected:
  // A derived class sets 1 before define to get one record per page with
  // the page exactly one slot long (the B-tree does), or page_size bytes
  // long when that is larger (at most 32768).
  void set_records_per_page(U16 n, U32 page_size = 0) {
    records_per_page_ = n;
    one_record_page_ = page_size;
  }
  // A derived class counts each record it fetches.
  void count_access() { ++accesses_; }
  // The record fields go into the header record, the page count is raised
  // to what the records need.
  void save_state() override;

 private:
  // Page and byte offset of record n (1-based, in range).
  U32 page_of(S32 n) const { return static_cast<U32>(n - 1) / records_per_page_ + 1; }
  U32 offset_of(S32 n) const {
    return (static_cast<U32>(n - 1) % records_per_page_) * slot_size_;
  }
  // The pages records need: (records - 1) / per page + 1, truncating toward
  // zero (so 0 records take one page, or none with one record per page).
  U32 pages_needed(S32 records) const;
  // TRUE when n is a record of the open file; else shows 9360.
  int valid_number(S32 n);
  // valid_number, and the file writable (else shows 9370).
  bool changeable(S32 n);
  // Adds a record: its page located (class 2), its flag set present.
  // Returns the slot; *page gets the page pointer.
  char* append_slot(char** page);
  // Sets the flag byte of record n to v, marking the page only on a change.
  int set_flag(S32 n, U8 v);
  // Stores the record fields in the header record.
  void put_fields();

  U16 record_length_;     // bytes of a record
  U16 records_per_page_;  // slots per page; 1 may be set before define
  U16 flag_bytes_;        // bytes behind each record, the first is the flag
  U16 slot_size_;         // record length + flag bytes
  S32 records_;           // number of records (numrec)
  U32 accesses_;          // records fetched by a derived class since open
  U32 define_page_size_;  // page size for define, 0 = choose one
  U32 one_record_page_;   // page size with one record per page, 0 = the slot
};

#endif
