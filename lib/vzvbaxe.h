// VBAXE: variable-length records kept in a pair of files that share a base
// name: the index file name.vbi, a fixed-length record file (VBASEi, a TBASE
// with type code 19) with one index record per record, and the data file
// name.vbd, a virtual-RAM store (VBASEd, a VRAM with type code 20) holding
// the records' bytes as chunks. The VBAXE owns both file objects; its error
// number is the index file's.
//
// An index record is kIndexRecord bytes (vbaxe_fmt): the u32 handle of the
// record's chunk in the data file, then the record's u16 length (both
// little-endian). An empty record has no chunk (handle 0, length 0); a
// deleted record carries the TBASE deletion flag, handle 0 and length 0.
#ifndef VZVBAXE_H
#define VZVBAXE_H

#include <vector>

#include "vztbase.h"
#include "vzsystab.h"
#include "vztypes.h"
#include "vzvram.h"

// The index file of a VBAXE: a TBASE that carries type code 19. The VBAXE
// keeps the index records it changes in memory here (held), so that a
// rewrite or a delete costs no write of an index page the buffer seldom
// holds; they go into their pages, in record order, at the next flush or
// close (save_state), or all at once when there are more than the hold
// limit. Until then TBASE's own record calls show the records as they were.
class VBASEi : public TBASE {
 public:
  static constexpr S16 kTypeCode = VZ_TYPE_VBASEI;
  VBASEi() : limit_(0) {}
  // Closes as close() does, so that held records are not lost.
  ~VBASEi() override { close(); }
  int type_code() const override { return kTypeCode; }
  // TBASE's, dropping whatever is held (the file is opened anew); the hold
  // limit becomes CHUNKS::hold_limit_for the budget.
  int open(const char* name, int kB);
  // TBASE's close, which commits the held records with the rest.
  int close();
  // TBASE's pack, after the held records went into their pages (it
  // renumbers the records).
  S32 pack();

  // The held index record of n: true with its chunk handle, length and
  // whether it is deleted; false when none is held.
  bool held(U32 n, U32* handle, U16* len, bool* deleted) const;
  // Holds the index record of n (a record of the file) until the next
  // commit; with a hold limit of 0 it is written at once.
  void hold(U32 n, U32 handle, U16 len, bool deleted);
  // Most records held (0: none); it lasts until the file is closed.
  void set_hold_limit(U32 most) { limit_ = most; }
  size_t held_records() const { return keys_.size(); }

 protected:
  void save_state() override;

 private:
  struct HELD {
    U32 handle;
    U16 len;
    bool deleted;
  };
  // Writes the record and its deletion flag into its page.
  void put(U32 n, const HELD& h);
  void write_held();
  vz_detail::HELD_BLOCKS keys_;  // (record number << 32) | its place in recs_
  std::vector<HELD> recs_;
  U32 limit_;
};

// The data file of a VBAXE: a VRAM that carries type code 20.
class VBASEd : public VRAM {
 public:
  static constexpr S16 kTypeCode = VZ_TYPE_VBASED;
  VBASEd() {}
  ~VBASEd() override {}
  int type_code() const override { return kTypeCode; }
};

// Where an index record keeps its fields.
namespace vbaxe_fmt {
constexpr int kHandle = 0;  // u32: the chunk's handle in the data file, 0 = none
constexpr int kLength = 4;  // u16: the record's length
}  // namespace vbaxe_fmt

class VBAXE {
 public:
  // The class id that names a VBAXE in the table of class ids; the two files
  // themselves carry the TBASE and VRAM ids.
  static constexpr U32 kClassId = VZ_ID_VBAXE;
  static constexpr S16 kTypeCode = VZ_TYPE_VBAXE;
  // Bytes of one index record: u32 chunk position, u16 length.
  static constexpr U16 kIndexRecord = 6;

  VBAXE() {}
  // Destroys the data file, then the index file (each closes itself).
  virtual ~VBAXE() {}
  VBAXE(const VBAXE&) = delete;
  VBAXE& operator=(const VBAXE&) = delete;

  virtual int type_code() const { return kTypeCode; }

  // Creates both files, empty: name.vbi for index records and name.vbd for
  // records of at most max_record_size bytes grouped into baskets by
  // basket_shift (the data file's page size is set with
  // data_file().set_page_size). 1 on success; 0 with the error number in the
  // index file: the errors of TBASE and VRAM define. Both files or neither:
  // when the data file cannot be made, the index file is removed again.
  int define(const char* name, U32 max_record_size, U8 basket_shift);

  // Opens name.vbi and name.vbd, each with kB / 2 kilobytes. 1 if both are
  // open; 0 if neither is, with the error number in the index file (a data
  // file that fails to open moves its error there: 9571 when it is missing);
  // 9585 (not shown) when the pair is open already, which stays open.
  int open(const char* name, int kB);

  // Commits both files as one (VZ_COMMIT_GROUP): after a crash both are at
  // the same commit. 1 committed (also read-only: nothing to commit); 0
  // with 9770 when the pair is closed, or the commit's error in the index
  // file (the pair is then failed: nothing more is written until it is
  // opened again, which rolls both files back).
  int flush();

  // Commits the pair as one (flush), then closes the data file and the
  // index file; 1 if the commit and both closes succeeded.
  int close();

  // Record operations, as VBASE's: records numbered from 1 to records(),
  // each 0 to the data file's maximum chunk size bytes long. The error
  // numbers (in the index file) are VBASE's: 9720 too long, 9770 closed,
  // 9722 read-only, 9723 no such number, 9724 deleted, 9725 an index record
  // that leads to no chunk of its length (shown), 9726 no room left. A
  // refused operation changes nothing.
  U32 append_rec(const void* rec, U32 len);
  int rec_length(U32 n);
  int read_rec(U32 n, void* buf, U32 cap);
  int write_rec(U32 n, const void* rec, U32 len);
  int delet(U32 n);
  int is_delet(U32 n);
  // The index file's number of records.
  U32 records() const { return static_cast<U32>(index_.numrec()); }

  // Sets read-only on both files. 0 and error 7060 reported on the index
  // file when it is open; else the data file's result.
  int read_only(int flag);
  int read_only() { return index_.read_only(); }

  // Error number of the pair (the index file's): returned and cleared.
  int error_nr() { return index_.error_nr(); }
  // Shows a pending error of the pair and returns it; it stays pending.
  int display_error() { return index_.display_error(); }

  // Prints the VBAXE detail lines of vzinfo from what the two files hold.
  void print_info();

  VBASEi& index_file() { return index_; }
  VBASEd& data_file() { return data_; }

 private:
  // 1 when both files are open (and writable when change is set); else 0
  // with 9770 or 9722.
  int usable(bool change);
  // The index record of record n (held or in its page): false with 9723
  // when there is none.
  bool index_of(U32 n, U32* handle, U16* len, bool* deleted);
  // The handle and length of the present record n, its chunk checked;
  // false with 9723, 9724 or 9725.
  bool present(U32 n, U32* handle, U16* len);
  // Moves the data file's error to the index file as the pair's error
  // (9726 when the data file is full, else 9725 shown); result 0.
  int data_refused();

  // TRUE, with error 9585 (not shown) in the index file, when a file of the
  // pair is open; FALSE otherwise.
  int refuse_when_open();

  VBASEi index_;  // name.vbi, one index record per record
  VBASEd data_;   // name.vbd, the records' bytes as chunks
};

#endif
