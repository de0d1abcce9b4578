// IBASE, the indexed record base: a file of fixed-size records kept in a
// data layer (DLAY). It adds to the layer the record size, a per-record
// overhead and the number of records, kept in the record fields of the
// common header:
//   80 U32 number of records
//   84 U16 record overhead in bytes
//   86 U16 record size in bytes
//   88 U16 a further value kept with the base (carried through unchanged;
//          0 in files this library creates)
// Record n occupies the slot of record size + overhead bytes at byte
// position (n - 1) x slot size + 1 of the layer: the record's bytes, then
// the overhead bytes (zero). Inserting or removing a record in the middle
// shifts the layer's positions, so later records renumber in O(log pages):
// a numbered list that grows in the middle.
//
// Ownership: the object owns its file (through PAGE) and one slot-sized
// buffer while open.
#ifndef VZIBASE_H
#define VZIBASE_H

#include <vector>

#include "vzdlay.h"
#include "vztypes.h"

class IBASE : public DLAY {
 public:
  IBASE();
  ~IBASE() override;
  IBASE(const IBASE&) = delete;
  IBASE& operator=(const IBASE&) = delete;

  // Creates an empty base: no records, the given record size and overhead
  // (their sum is the slot size, 1 to 32767 bytes). Result 1, or 0 with the
  // paged file's error numbers; 9585 when the object is open. Impossible
  // sizes: message 9241, exit code 12; a page size too small: as DLAY.
  int define(const char* name, U32 record_size, U32 overhead, U32 page_size = 2048);

  // Opens the base. Already open: message 9240, exit code 12 (fixed for
  // this class; its define answers 9585 like the layer). Result 1, or
  // 0 on the data layer's errors, 9250 wrong class, 9242 record fields that
  // cannot be right (slot size 0 or above 32767, more records than data).
  int open(const char* name, int kb);
  // Closes the layer, committing the four record fields with it (as flush
  // does). Result 0 if not open, else 1 (also when the layer's close fails).
  int close();

  // The detail block of vzinfo: six lines on standard output.
  void print_info();

  // Records, numbered from 1; each call costs O(log pages) tree work plus
  // the bytes of the few pages at the point. Failures keep an error number:
  // 9243 a record number outside the base, 9015 read-only or not open,
  // the layer's 9013 / 9014 / tree errors otherwise.
  // Appends a record (record size bytes). Result: its number, 0 on failure.
  U32 append_rec(const void* rec);
  // Inserts before record n (1 .. num_records() + 1): records n and later
  // become n + 1 and later. 1 or 0.
  int insert_rec(U32 n, const void* rec);
  // Removes record n; later records move down by one. 1 or 0.
  int remove_rec(U32 n);
  // Copies record n (record size bytes) into buf. 1 or 0.
  int read_rec(U32 n, void* buf);
  // Overwrites record n. 1 or 0.
  int write_rec(U32 n, const void* rec);

  // Header values, as loaded at open; num_records is kept up to date.
  U32 num_records() const { return num_records_; }
  S16 record_size() const { return record_size_; }
  S16 record_overhead() const { return overhead_; }
  S16 slot_size() const { return slot_size_; }
  S16 further_value() const { return further_; }

  // Class check: 1 for 0x6850B7CB, else 0 after reporting 9250. Class
  // stamp: that identifier and type code 21. The header is the layer's.
  int check_id(U32 class_id) override;
  void write_id() override;
  int type_code() const override;

 protected:
  // The layer's fields, then the four record fields into the header record.
  void save_state() override;

 private:
  void clear_base();
  // Byte position of record n's slot; 0 (error 9243) when n is not in
  // 1 .. last.
  U32 slot_pos(U32 n, U32 last);
  // The slot for rec: its bytes, then zero overhead bytes.
  const unsigned char* fill_slot(const void* rec);

  S16 record_size_;   // bytes of a record
  S16 further_;       // the value of header offset 88, carried through
  S16 overhead_;      // bytes of overhead per record
  S16 slot_size_;     // record size + overhead
  U32 num_records_;   // number of records
  U32 work_[3];       // working fields: not used, 0
  std::vector<unsigned char> slot_;  // one slot, the overhead zero
};

#endif
