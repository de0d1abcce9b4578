// BASE: the common header of every database file, held in memory, read and
// written field by field; the date stamps; the file's pending error number;
// the read-only and lock-file switches and the lock file itself.
//
// BASE is the second base of the paged file (PAGE), which opens and closes
// the stream that BASE holds. BASE owns its header record, its name texts
// and its lock-file name; it does not own the stream (PAGE closes it).
//
// The common header (offsets from the start of the file, little-endian):
//
//   off  width  field                               set by
//     0    4    magic 0x2AD01C66                    stamp_new
//     4    4    class identifier                    stamp_class
//     8    2    type code (signed)                  stamp_class
//    10    4    library version (20004)             stamp_class (0 before)
//    14    2    reserved, 0 (carried)               -
//    16   14    build date text "Dec 15 2026", NUL  stamp_class ("UNKNOWN")
//    30   10    build time text "04:58:00", NUL     stamp_class ("UNKNOWN")
//    40    2    compiler code (6)                   stamp_class (0 before)
//    42    4    creation date, day number           stamp_new
//    46    4    creation time, hundredths           stamp_new
//    50    4    update date, day number             stamp_new, stamp_updated
//    54    4    update time, hundredths             stamp_new, stamp_updated
//    58    4    tail length                         stamp_new (0), classes
//    62    2    header size                         PAGE
//    64    4    page count                          PAGE
//    68    4    first empty page                    PAGE
//    72    4    number of empty pages               PAGE
//    76    2    reserved bytes per page             PAGE
//    78    2    page size                           PAGE
//    80    4    number of records                   TBASE, IBASE
//    84    2    flag bytes per record               TBASE, IBASE
//    86    2    record length                       TBASE, IBASE
//    88    2    records per page                    TBASE, IBASE
//    90   40    the class's own fields (90..129)    the class
//   200    2    reserved, 0 (carried)               stamp_new
//   256 1024    user data: data_2_header / header_2_data (256..1279)
//
// The user-data area lies behind every field above and inside the 2048-byte
// header that every file of this library has; it is zero in a new file.
//
// In memory the record mirrors offsets 0..129, and the field of offset 200
// lies right behind them (record offset 130); kRecordSize bytes in all.
#ifndef VZBASE_H
#define VZBASE_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "vzendian.h"
#include "vzfname.h"
#include "vzstr.h"
#include "vztypes.h"

// Offsets of the header fields: file offsets, which are also record offsets
// for everything below 130.
namespace base_fmt {
constexpr int kMagic = 0;             // u32
constexpr int kClassId = 4;           // u32
constexpr int kTypeCode = 8;          // s16
constexpr int kVersion = 10;          // u32
constexpr int kReserved14 = 14;       // s16
constexpr int kBuildDate = 16;        // text
constexpr int kBuildDateSize = 14;
constexpr int kBuildTime = 30;        // text
constexpr int kBuildTimeSize = 10;
constexpr int kCompiler = 40;         // s16
constexpr int kCreatedDate = 42;      // s32
constexpr int kCreatedTime = 46;      // s32
constexpr int kUpdatedDate = 50;      // s32
constexpr int kUpdatedTime = 54;      // s32
constexpr int kTailLength = 58;       // s32
constexpr int kHeaderSize = 62;       // u16
constexpr int kPageCount = 64;        // u32
constexpr int kFirstEmpty = 68;       // u32
constexpr int kEmptyPages = 72;       // u32
constexpr int kReservedBytes = 76;    // u16
constexpr int kPageSize = 78;         // u16
constexpr int kRecords = 80;          // u32
constexpr int kFlagBytes = 84;        // u16
constexpr int kRecordLength = 86;     // u16
constexpr int kRecordsPerPage = 88;   // u16
constexpr int kCommonEnd = 90;        // end of the common block; class fields start here
constexpr int kClassEnd = 130;        // end of the room for class fields
constexpr int kReserved200 = 200;     // s16, file offset of the last common field
constexpr int kReserved200Mem = 130;  // where the record keeps it
constexpr int kRecordSize = 132;      // bytes of the in-memory record
constexpr int kUserData = 256;        // file offset of the user-data area
constexpr int kUserDataSize = 1024;
constexpr int kDefaultHeaderSize = 2048;  // header size of new files

// One header field: its offset (the same in the file and, below 130, in the
// record) and its width; widths 2 and 4 are little-endian numbers, other
// widths runs of bytes (texts).
struct FIELD {
  int offset;  // where the field starts
  int width;   // its bytes
};
}  // namespace base_fmt

// Largest page size.
constexpr U32 VZ_MAX_PAGE_SIZE = 32768;

// Process-wide default of the rollback journal for objects whose switch
// was not set (on at the start): off suits temporary files.
void vz_set_journal_default(int on);
int vz_journal_default();

class BASE {
 public:
  // Allocates the zero-filled record (fatal 7010 without memory); closed,
  // page size 2048, read-only off, lock files on.
  BASE();
  virtual ~BASE();
  BASE(const BASE&) = delete;
  BASE& operator=(const BASE&) = delete;

  // Reads offsets 0..89 and 200 from the stream into the record, leaving
  // the stream at offset 90 for a class's own fields. TRUE, or FALSE after
  // reporting 7020 (cannot position / no stream) or 7030 (a field cannot be
  // read). The magic is not tested here.
  virtual int read_header();
  // Writes the record back the same way, leaving the stream at 90. TRUE
  // without writing when read-only; FALSE after reporting 7040 (cannot
  // position / no stream) or 7050 (a field cannot be written).
  virtual int write_header();
  // The class's type code (table in vzsystab.h).
  virtual int type_code() const = 0;

  // Page size for the next define/open: 9565 reported when open; 1 to
  // 32768 only (else message 9575 with the file name and 32768, error
  // number not set). The size is kept on every refusal.
  void set_page_size(U32 n);
  // The read-only switch: FALSE after reporting 7060 when open.
  int read_only(int flag);
  int read_only() const { return read_only_; }
  // The use-lock-file switch (TRUE by default).
  void use_lock_file(int flag) { use_lock_ = flag ? TRUE : FALSE; }
  int use_lock_file() const { return use_lock_; }
  // The rollback-journal switch for the next writable define/open: on, off,
  // or (until set) the process-wide default of vz_set_journal_default. A
  // hot journal is rolled back by every writable open whatever the switch.
  void set_journal(int on) { journal_ = on ? TRUE : FALSE; }
  int journal() const;

  // Keeps n as the pending error and shows it with the file name; returns n.
  int report_error(int n);
  // Keeps n as the pending error without showing it.
  void set_error(int n) { error_ = static_cast<U16>(n); }
  // The pending error number (0 if none), which it clears.
  int error_nr();
  // Shows a pending error like report_error and returns it (0 if none); it
  // stays pending.
  int display_error();

  S32 sj_created() const { return hdr_created_date(); }
  S32 sj_updated() const { return hdr_updated_date(); }

  // New-file stamp: creation and update date and time := now, tail length
  // 0, compiler 0, build texts "UNKNOWN", version 0, magic, offset 200 := 0.
  void stamp_new();
  // Update stamp: update date and time := now.
  void stamp_updated();
  // Class stamp: class identifier, type_code(), library version, the
  // library's build date and time texts, compiler code (vzsystab.h).
  void stamp_class(U32 class_id);
  // Zero-fills the whole record (before filling the header of a new file).
  void clear_header();

  // Lock files: "name.xyz" is locked by "name.!!z" next to it ("x", "x.d"
  // and "x.db" by "x.!!"). create_lock_file does nothing (TRUE) when
  // read-only or lock files are off; otherwise it creates the lock file
  // exclusively: TRUE, or FALSE with the error number if_exists when it is
  // there already, else otherwise (not shown).
  int create_lock_file(const char* name, int if_exists, int otherwise);
  // Removes the lock file that this object created (found by its full name,
  // read against the directory that was current when it was created);
  // never touches a lock file of another process. Always TRUE.
  int remove_lock_file();
  // The lock-file name of a data file name into buffer (VZ_PATH_MAX + 1
  // bytes); "" when the name is absent or too long.
  static char* lock_file_name(const char* name, char* buffer);
  static int lock_file_exist(const char* name);
  // The owner recorded in the lock file of a data file name ("pid host"):
  // 1 with *pid and host (host_size bytes, cut to fit) filled; 0 when the
  // lock file exists but names no owner (made by an older program); -1
  // when there is none.
  static int lock_file_owner(const char* name, long* pid, char* host, size_t host_size);
  // Deletes the lock file of a data file name (left behind by a process
  // that ended without closing): TRUE if one was deleted.
  static int remove_lock_file(const char* name);

  // Copies size bytes of the caller's data into the user-data area of the
  // open file, or back. FALSE with a silent error number when the file is
  // not open (7083), is read-only (7084, data_2_header only) or size is
  // above max_data_in_header() or the file's header is too small (7085);
  // FALSE after reporting 7086 / 7087 when the bytes cannot be written /
  // read. TRUE otherwise.
  int data_2_header(const void* p, U32 size);
  int header_2_data(void* p, U32 size);
  static U16 max_data_in_header() { return base_fmt::kUserDataSize; }

  // Working state, shared with the paged file.
  int is_open() const { return open_; }
  U32 page_count() const { return page_count_; }
  U16 page_size() const { return page_size_; }
  U16 reserved_bytes() const { return reserved_bytes_; }
  const char* file_name() const { return file_name_; }
  FILE* stream() const { return stream_; }

  // Header record fields, by name (getters read the record, setters write
  // it; the file changes on write_header).
  U32 hdr_magic() const { return load_u32(rec_ + base_fmt::kMagic); }
  U32 hdr_class_id() const { return load_u32(rec_ + base_fmt::kClassId); }
  S16 hdr_type_code() const { return load_s16(rec_ + base_fmt::kTypeCode); }
  U32 hdr_version() const { return load_u32(rec_ + base_fmt::kVersion); }
  S16 hdr_reserved14() const { return load_s16(rec_ + base_fmt::kReserved14); }
  // NUL-terminated within their fields (the last byte is kept 0).
  const char* hdr_build_date() const { return reinterpret_cast<const char*>(rec_ + base_fmt::kBuildDate); }
  const char* hdr_build_time() const { return reinterpret_cast<const char*>(rec_ + base_fmt::kBuildTime); }
  S16 hdr_compiler() const { return load_s16(rec_ + base_fmt::kCompiler); }
  S32 hdr_created_date() const { return load_s32(rec_ + base_fmt::kCreatedDate); }
  S32 hdr_created_time() const { return load_s32(rec_ + base_fmt::kCreatedTime); }
  S32 hdr_updated_date() const { return load_s32(rec_ + base_fmt::kUpdatedDate); }
  S32 hdr_updated_time() const { return load_s32(rec_ + base_fmt::kUpdatedTime); }
  S32 hdr_tail_length() const { return load_s32(rec_ + base_fmt::kTailLength); }
  U16 hdr_header_size() const { return load_u16(rec_ + base_fmt::kHeaderSize); }
  U32 hdr_page_count() const { return load_u32(rec_ + base_fmt::kPageCount); }
  U32 hdr_first_empty() const { return load_u32(rec_ + base_fmt::kFirstEmpty); }
  U32 hdr_empty_pages() const { return load_u32(rec_ + base_fmt::kEmptyPages); }
  U16 hdr_reserved_bytes() const { return load_u16(rec_ + base_fmt::kReservedBytes); }
  U16 hdr_page_size() const { return load_u16(rec_ + base_fmt::kPageSize); }
  U32 hdr_records() const { return load_u32(rec_ + base_fmt::kRecords); }
  U16 hdr_flag_bytes() const { return load_u16(rec_ + base_fmt::kFlagBytes); }
  U16 hdr_record_length() const { return load_u16(rec_ + base_fmt::kRecordLength); }
  U16 hdr_records_per_page() const { return load_u16(rec_ + base_fmt::kRecordsPerPage); }
  S16 hdr_reserved200() const { return load_s16(rec_ + base_fmt::kReserved200Mem); }

  void set_hdr_magic(U32 v) { store_u32(rec_ + base_fmt::kMagic, v); }
  void set_hdr_class_id(U32 v) { store_u32(rec_ + base_fmt::kClassId, v); }
  void set_hdr_type_code(S16 v) { store_s16(rec_ + base_fmt::kTypeCode, v); }
  void set_hdr_version(U32 v) { store_u32(rec_ + base_fmt::kVersion, v); }
  void set_hdr_reserved14(S16 v) { store_s16(rec_ + base_fmt::kReserved14, v); }
  // Texts are cut to fit their field with its NUL; the rest is zero-filled.
  void set_hdr_build_date(const char* text);
  void set_hdr_build_time(const char* text);
  void set_hdr_compiler(S16 v) { store_s16(rec_ + base_fmt::kCompiler, v); }
  void set_hdr_created_date(S32 v) { store_s32(rec_ + base_fmt::kCreatedDate, v); }
  void set_hdr_created_time(S32 v) { store_s32(rec_ + base_fmt::kCreatedTime, v); }
  void set_hdr_updated_date(S32 v) { store_s32(rec_ + base_fmt::kUpdatedDate, v); }
  void set_hdr_updated_time(S32 v) { store_s32(rec_ + base_fmt::kUpdatedTime, v); }
  void set_hdr_tail_length(S32 v) { store_s32(rec_ + base_fmt::kTailLength, v); }
  void set_hdr_header_size(U16 v) { store_u16(rec_ + base_fmt::kHeaderSize, v); }
  void set_hdr_page_count(U32 v) { store_u32(rec_ + base_fmt::kPageCount, v); }
  void set_hdr_first_empty(U32 v) { store_u32(rec_ + base_fmt::kFirstEmpty, v); }
  void set_hdr_empty_pages(U32 v) { store_u32(rec_ + base_fmt::kEmptyPages, v); }
  void set_hdr_reserved_bytes(U16 v) { store_u16(rec_ + base_fmt::kReservedBytes, v); }
  void set_hdr_page_size(U16 v) { store_u16(rec_ + base_fmt::kPageSize, v); }
  void set_hdr_records(U32 v) { store_u32(rec_ + base_fmt::kRecords, v); }
  void set_hdr_flag_bytes(U16 v) { store_u16(rec_ + base_fmt::kFlagBytes, v); }
  void set_hdr_record_length(U16 v) { store_u16(rec_ + base_fmt::kRecordLength, v); }
  void set_hdr_records_per_page(U16 v) { store_u16(rec_ + base_fmt::kRecordsPerPage, v); }
  void set_hdr_reserved200(S16 v) { store_s16(rec_ + base_fmt::kReserved200Mem, v); }

  // A class's own fields live at record offsets kCommonEnd..kClassEnd-1;
  // these read and write them there (offset + width must stay below
  // kClassEnd; asserted).
  U16 hdr_u16(int offset) const;
  U32 hdr_u32(int offset) const;
  void set_hdr_u16(int offset, U16 v);
  void set_hdr_u32(int offset, U32 v);

 protected:
  // For a class's read_header / write_header: move count class fields (at
  // record offsets kCommonEnd..kClassEnd-1, asserted), in the order given,
  // between the stream's position and the record. TRUE, or FALSE at the
  // first field that cannot be read / written (nothing reported; the fields
  // before it are moved) or without a stream.
  int read_class_fields(const base_fmt::FIELD* fields, size_t count);
  int write_class_fields(const base_fmt::FIELD* fields, size_t count);

  void set_open(int flag) { open_ = flag ? TRUE : FALSE; }
  void set_page_count(U32 n) { page_count_ = n; }
  void set_reserved_bytes(U16 n) { reserved_bytes_ = n; }
  void set_file_name(const char* name) { file_name_ = name ? name : ""; }
  void set_stream(FILE* f) { stream_ = f; }
  // The record itself (kRecordSize bytes).
  U8* header_record() { return rec_; }
  const U8* header_record() const { return rec_; }

 private:
  int user_data_refusal(U32 size, bool writing) const;
  // The absolute name of the lock file this object created.
  std::string held_lock_path();
  // Shows error n with the file name; a lock-file number (7070, 7080) also
  // with the owner its lock file names.
  void show_error(int n);

  U8* rec_;              // header record, kRecordSize bytes, owned
  int open_;             // TRUE while the file is open
  U32 page_count_;       // the paged file's working copy of the page count
  U16 page_size_;        // page size for define/open, 2048 by default
  U16 reserved_bytes_;   // reserved bytes per page, 0
  vzSTR file_name_;      // the name given to define/open, for messages
  FILE_NAME lock_name_;  // name of the lock file this object created
  FILE* stream_;         // the open file's stream (not owned), or null
  int read_only_;        // read-only switch, FALSE by default
  U16 error_;            // pending error number, 0 if none
  int use_lock_;         // use-lock-file switch, TRUE by default
  int journal_;          // rollback-journal switch; -1 follows the default
  int lock_held_;        // TRUE while lock_name_ is a lock file we created
};

#endif
