// VBAXE: variable-length records kept in a pair of files that share a base
// name: the index file name.vbi, a fixed-length record file (VBASEi, a TBASE
// with type code 19) with one index record per record, and the data file
// name.vbd, a virtual-RAM store (VBASEd, a VRAM with type code 20) holding
// the records' bytes as chunks. The VBAXE owns both file objects; its error
// number is the index file's.
//
// An index record is kIndexRecord bytes: the u32 position of the record's
// chunk in the data file, then its u16 length (both little-endian).
#ifndef VZVBAXE_H
#define VZVBAXE_H

#include "vztbase.h"
#include "vzsystab.h"
#include "vztypes.h"
#include "vzvram.h"

// The index file of a VBAXE: a TBASE that carries type code 19.
class VBASEi : public TBASE {
 public:
  static constexpr S16 kTypeCode = VZ_TYPE_VBASEI;
  VBASEi() {}
  ~VBASEi() override {}
  int type_code() const override { return kTypeCode; }
};

// The data file of a VBAXE: a VRAM that carries type code 20.
class VBASEd : public VRAM {
 public:
  static constexpr S16 kTypeCode = VZ_TYPE_VBASED;
  VBASEd() {}
  ~VBASEd() override {}
  int type_code() const override { return kTypeCode; }
};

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
  int define(const char* name, U16 max_record_size, U8 basket_shift);

  // Opens name.vbi and name.vbd, each with kB / 2 kilobytes. 1 if both are
  // open; 0 if neither is, with the error number in the index file (a data
  // file that fails to open moves its error there: 9571 when it is missing);
  // 9585 (not shown) when the pair is open already, which stays open.
  int open(const char* name, int kB);

  // Closes the data file, then the index file; 1 if both closes succeeded.
  int close();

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
  // TRUE, with error 9585 (not shown) in the index file, when a file of the
  // pair is open; FALSE otherwise.
  int refuse_when_open();

  VBASEi index_;  // name.vbi, one index record per record
  VBASEd data_;   // name.vbd, the records' bytes as chunks
};

#endif
