// JOURNAL: the rollback journal of one paged file open for writing. Before
// a part of the last committed state (the header, a page, or the tail, in
// blocks of one page) is changed for the first time after a commit, its old
// bytes go to the journal, and the journal is synced before the file is
// written; the old file length is in the journal's header. A commit syncs
// the file and deletes the journal. A journal found when the file is next
// opened for writing is rolled back: the old bytes are put back and the old
// length restored, so the file is exactly its last committed state. Pages
// appended since the last commit are never journaled.
//
// The journal of "dir/name" is "dir/.name.vzj" (the name resolved through
// symbolic links), next to the file and hidden from directory listings.
//
// Journal layout (numbers little-endian; checksums are 64-bit FNV-1a over
// the salt and the bytes named):
//
//   header      offset  width
//   magic       0       8    "VZJRNL01"
//   old length  8       8    the file's length at the last commit
//   header size 16      4    of the data file (block 0 is its header)
//   page size   20      4    of the data file (block n is page n)
//   salt        24      4    random, new in every journal
//   reserved    28      4    0
//   checksum    32      8    over bytes 0..31
//
//   record      offset  width   (one per block, from offset 40 on)
//   offset      0       8    file offset of the old bytes
//   length      8       4    their number
//   checksum    12      8    over bytes 0..11 and the old bytes
//   old bytes   20      length
//
// A journal whose header does not check was never synced, so the file was
// not written after it was begun: it is deleted unused. Records are used up
// to the first one that does not check (a torn end was never synced, and
// no block behind it was written).
//
// Ownership: the paged file owns its JOURNAL; the journal owns its own
// stream, never the data file's.
#ifndef VZJOURNAL_H
#define VZJOURNAL_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "vzos.h"
#include "vztypes.h"

class JOURNAL : public vzos::WriteGuard {
 public:
  JOURNAL();
  ~JOURNAL() override;  // detaches, leaving a begun journal as it is
  JOURNAL(const JOURNAL&) = delete;
  JOURNAL& operator=(const JOURNAL&) = delete;

  // The journal's name for a data file name ("" when it cannot be made).
  static std::string name_of(const char* data_name);
  // 1 when the journal exists with a whole header: the file may hold
  // changes that were never committed.
  static int is_hot(const std::string& journal_name);
  // Rolls a journal back into data (open for writing, locked by the
  // caller): old bytes put back, old length restored, file synced, journal
  // deleted. 1 rolled back, 0 there was none (or only an unsynced start,
  // which is deleted), -1 it could not be done (the journal stays).
  static int roll_back(const std::string& journal_name, FILE* data);

  // Guards every write to data from now on; nothing is written until the
  // first change after this (the current file is the committed state).
  void attach(FILE* data, const std::string& journal_name, U32 header_size, U32 page_size);
  // Removes the guard; a begun journal stays (hot) for the next open.
  void detach();
  int attached() const { return data_ != nullptr; }
  // 1 while a journal is begun: the file changed since the last commit.
  int begun() const { return journal_ != nullptr; }
  // The journal's name while attached.
  const std::string& name() const { return name_; }

  // Journals blocks (page numbers; 0 is the header) about to be written, in
  // one go with one sync. False on a failure.
  bool cover(const std::vector<U32>& blocks);
  // Commit point: syncs the data file, deletes the journal, syncs the
  // directory. 0 on success (also with nothing to commit), -1 on a failure
  // (the journal stays and rolls the file back at the next open).
  int commit();
  // Puts the last committed state back into the open file (for a file
  // dropped unwritten after something was written). 0 on success.
  int abandon();

  bool before_write(int64_t offset, int64_t n) override;

  // Where the journal learns which other blocks are about to be written
  // (the page buffer's changed pages): journaled together with a block a
  // write needs, they share its sync instead of costing one each.
  void set_pending(std::function<void(std::vector<U32>&)> pending) { pending_ = std::move(pending); }

 private:
  bool begin();
  bool add_block(U32 block);
  int64_t block_start(U32 block) const;

  FILE* data_;             // the data file's stream (not owned), null when detached
  FILE* journal_;          // the journal's stream (owned) while begun, else null
  std::string name_;       // the journal's name
  int64_t old_length_;     // the file's length at the last commit
  int64_t end_;            // where the next record goes
  U32 header_size_;        // block 0: bytes 0 .. header size - 1
  U32 page_size_;          // block n: page n
  U32 salt_;               // of the begun journal
  std::vector<bool> done_; // blocks journaled since the last commit
  std::function<void(std::vector<U32>&)> pending_;  // blocks about to be written
};

#endif
