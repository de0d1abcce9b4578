// The journal's files as others read them: where readers register on a
// data file, a journal's header and records read without the checks of a
// rollback (readers of the committed state, the log), the page layer's
// error numbers for the journal's results, and the group journal of a
// group commit. Layouts and invariants: vzjournal.h.
#ifndef VZJOURNAL_FILE_H
#define VZJOURNAL_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vzresult.h"
#include "vztypes.h"

// Where readers register on a data file (invariant 8): offsets of
// vzos::share_range.
namespace reader_lock {
constexpr int64_t kGate = 0;  // held shared while a reader registers
constexpr int64_t kFirst = 1;
constexpr int64_t kLast = 1 + static_cast<int64_t>(0xFFFFFFFFu);
inline int64_t of(U32 gen) { return 1 + static_cast<int64_t>(gen); }
// What a writer lets pass between making a journal beside registered
// readers and its first write inside the committed length (vzjournal.h,
// invariant 9): 1 ms.
constexpr int64_t kQuietNs = 1000000;
}  // namespace reader_lock

// Reading a journal's header and records without the journal's own
// checks of a rollback (for readers of the committed state).
namespace journal_file {
constexpr int64_t kFirstRecord = 96;
struct HEAD {
  U32 gen = 0;
  U32 salt = 0;
  U32 header_size = 0;
  U32 page_size = 0;
  int64_t old_length = 0;
};
// Reads j's header, of the data file whose first header bytes are
// data_header (at least base_fmt::kPageSize + 2 bytes): kOk sound and this
// file's; kEndOfFile not (yet) a whole header; kForeign another file's or
// impossible; kIoError a read failed.
vz_detail::VZ_RESULT read_head(FILE* j, const U8* data_header, HEAD* head);
struct RECORD {
  uint64_t offset = 0;     // file offset of the old bytes
  U32 length = 0;
  int64_t bytes_at = 0;    // where the old bytes lie in the journal
  int64_t next = 0;        // where the next record begins
  bool mark = false;       // a group mark (no old bytes)
  uint64_t group_id = 0;
  bool group_final = false; // the group's final mark (else its start mark)
  std::string group;       // the group journal a mark names
};
// The record at at of j (salt, j's length size): kOk whole and checking;
// kEndOfFile not (yet) whole or not checking: the end for now; kIoError a
// read failed.
vz_detail::VZ_RESULT read_record(FILE* j, U32 salt, int64_t at, int64_t size, RECORD* r);
// Where a journal's or a log's header keeps the identity of its data file
// (the fields of the data file's header that bind the two).
struct IDENTITY_AT {
  int class_id, type_code, created_date, created_time, header_size, page_size;
};
// Copies the identity out of the data file header d into h at those places.
void put_identity(const U8* d, U8* h, const IDENTITY_AT& at);
// The page layer's error number for a result of the journal or the group
// journal: the one place where they are mapped (0 for kOk; 9593 foreign,
// 9594 damaged, 9595 not a regular file; failed, the number of a plain
// failure at that step, for the rest).
int page_error(vz_detail::VZ_RESULT r, int failed);
}  // namespace journal_file

// The group journal of a group commit (invariant 5): written by
// VZ_COMMIT_GROUP, read by the recovery of JOURNAL.
namespace group_journal {
struct MEMBER {
  std::string data;     // the member's data file
  std::string journal;  // its journal
};
// Creates name exclusively with the members and syncs it and its
// directory: kOk; kIoError on a failure (nothing left at the name);
// kNotRegular when the name holds a symbolic link or no regular file.
vz_detail::VZ_RESULT write(const std::string& name, uint64_t id, const std::vector<MEMBER>& members);
// Reads and checks name: kOk with id and members filled; kMissing nothing
// there; kDamaged (why); kNotRegular a symbolic link or no regular file;
// kIoError a read failed.
vz_detail::VZ_RESULT read(const std::string& name, uint64_t* id, std::vector<MEMBER>* members,
                          std::string* why);
// A new random group id (never 0).
uint64_t new_id();
}  // namespace group_journal

#endif
