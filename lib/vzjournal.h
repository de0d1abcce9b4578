// JOURNAL: the rollback journal of one paged file open for writing, and
// the group journal that commits several such files as one.
//
// Before a part of the last committed state (the header, a page, or the
// tail, in blocks of one page) is changed for the first time after a
// commit, its old bytes go to the journal; a commit deletes it. A journal
// found when the file is next opened for writing is rolled back, so the
// file is exactly its last committed state. Pages appended since the last
// commit are never journaled (the old length brings them back out).
//
// Invariants (what is durable before what):
//  1. The journal header, which binds the journal to its data file (the
//     file's creation stamp, class identifier, type code, header and page
//     size) and holds the old length, is synced with its directory entry
//     before the data file is written at all.
//  2. The old bytes of a block are synced in the journal before any byte of
//     that block changes in the data file.
//  3. A sync slot of the header never claims more records than a completed
//     sync made durable: it is written together with the next records and
//     claims only those of the syncs before. Records past the claim form
//     the tail; the first one that does not check ends it (a torn end).
//  4. A commit writes every changed page and the header, syncs the data
//     file, and only then deletes the journal (the commit point).
//  5. A group commit prepares every member (invariant 4 up to the data
//     sync) and gives its journal the group's start mark (synced), then
//     syncs the group journal (naming every member's journal) with its
//     directory, then gives every member's journal the final mark
//     (synced); deleting the group journal is the commit point of all of
//     them; the members' journals are deleted after it.
//  6. Recovery refuses, writing nothing, a journal that is not this file's
//     or whose claimed records (or a begun header) do not check, and a name
//     that holds a symbolic link or no regular file. A journal with a
//     group's final mark whose group journal is gone belongs to a commit
//     that completed and is deleted unused; with only the start mark and no
//     group journal, the group journal was never synced and the file rolls
//     back alone (as every member does); with either mark and the group
//     journal there, every member of the group rolls back, all checked
//     before any is written. A read error keeps the journal (and the group
//     journal) and fails.
//  7. The journal and group journal are created exclusively, without
//     following a symbolic link (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600).
//  8. Readers (vzsnapshot.h) read the committed state through the journals:
//     every journal has a generation, one more than the newest numbered
//     journal there (1 when none is). A reader registers with a shared
//     lock on the data file at reader_lock::of(the first generation it
//     reads through), taken while it holds the gate shared. Where a journal
//     would be deleted (commit, abandon, rollback) it is retired: with the
//     gate held exclusively (without waiting) and no reader registered, it
//     is deleted with every numbered journal; otherwise (a reader, or the
//     gate not free) it is renamed to "<journal>.<generation>" and kept.
//     A numbered journal goes once no reader registered at or below its
//     generation is left, the newest one only with the last reader. A
//     numbered journal is never rolled back; only the hot name is.
//  9. A journal begun while a reader is registered lets reader_lock::
//     kQuietNs pass after it was made before the first write inside the
//     committed length: a reader that looked at the names less than half
//     that before a read needs no look after it (vzsnapshot.h).
//
// States of an attached journal (the paged file's):
//   detached --attach--> clean --first write (begin)--> begun
//   begun --commit--> clean           begun --abandon--> clean
//   clean/begun --a failed cover, commit, mark or abandon (fail)--> failed
//   any --detach--> detached
// In "failed" every write to the data file is refused (the guard says no)
// and nothing is committed until the file is reopened: the journal stays
// and the next writable open rolls the file back.
//
// The journal of "dir/name" is "dir/.name.vzj" (the name resolved through
// symbolic links), next to the file and hidden from directory listings.
// A group journal is "dir/.name.vzg" of its first member.
//
// Journal layout (numbers little-endian; checksums are 64-bit FNV-1a over
// the salt and the bytes named):
//
//   header       offset  width
//   magic        0       8    "VZJRNL02"
//   old length   8       8    the file's length at the last commit
//   header size  16      4    of the data file (block 0 is its header)
//   page size    20      4    of the data file (block n is page n)
//   salt         24      4    random, new in every journal
//   class id     28      4    the data file's (header offset 4)
//   type code    32      2    the data file's (header offset 8)
//   reserved     34      2    0
//   created date 36      4    the data file's (header offset 42)
//   created time 40      4    the data file's (header offset 46)
//   generation   44      4    1, 2, ... (invariant 8); 0 in journals of
//                             earlier versions
//   checksum     48      8    over bytes 0..47
//   sync slot A  56      16   sequence (4), synced records (4), checksum (8)
//   sync slot B  72      16   of sequence and count; the valid slot with
//                             the higher sequence holds the claim
//   reserved     88      8    0
//
//   record       offset  width   (one per block, from offset 96 on)
//   offset       0       8    file offset of the old bytes; all ones for a
//                             group mark
//   length       8       4    their number
//   checksum     12      8    over bytes 0..11 and the old bytes
//   old bytes    20      length
//   A group mark holds the group's id (8), 0 for the start mark or 1 for
//   the final one (1), and the group journal's name.
//
//   group journal  offset  width
//   magic          0       8    "VZGROUP1"
//   group id       8       8    random
//   members        16      4    count
//   then per member: data file name length (2), name, journal name
//   length (2), name; then a checksum (8) over everything before it.
//
// A journal no longer than its header whose header does not check is an
// unfinished start (invariant 1: the file was not written): deleted unused.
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
#include "vzresult.h"
#include "vztypes.h"

// Machinery of PAGE, which holds it by value: in vz_detail, so that it
// names nothing in a program's global namespace. Its operations answer
// VZ_RESULT; the page layer turns that into its error numbers in one place
// (journal_file::page_error). The reader locks, the journal read for readers and
// the group journal: vzjournal_file.h.
namespace vz_detail {

class JOURNAL : public vzos::WriteGuard {
 public:
  enum STATE { kDetached, kClean, kBegun, kFailed };

  JOURNAL();
  ~JOURNAL() override;  // detaches, leaving a begun journal as it is
  JOURNAL(const JOURNAL&) = delete;
  JOURNAL& operator=(const JOURNAL&) = delete;

  // The journal's name for a data file name ("" when it cannot be made).
  static std::string name_of(const char* data_name);
  // The group journal's name for a first member's data file name.
  static std::string group_name_of(const char* data_name);
  // The name a journal of generation gen is kept under for readers.
  static std::string numbered_name(const std::string& journal_name, U32 gen);
  // The generations of the numbered journals there, ascending.
  static std::vector<U32> numbered_of(const std::string& journal_name);

  // What stands at a data file's journal name, judged against the file.
  enum VERDICT {
    kNoJournal,   // nothing there
    kUnfinished,  // a start that was never synced: deleted unused
    kHot,         // this file's and sound: to be rolled back
    kCommitted,   // marked with a group that committed: deleted unused
    // The refusals, all after kCommitted:
    kForeign,     // another file's journal (refused)
    kDamaged,     // claimed records, a begun header or its group journal do not check (refused)
    kNotRegular,  // a symbolic link or no regular file at the name (refused)
    kUnreadable   // a read failed (refused; the journal stays)
  };
  struct REPORT {
    VERDICT verdict = kNoJournal;
    U32 records = 0;         // records to roll back (the sound ones)
    U32 claimed = 0;         // records the sync slots claim as synced
    std::string why;         // plain words for a refusal
    std::string group;       // the group journal a mark names, "" if none (or gone)
    uint64_t group_id = 0;
    bool group_final = false;  // the last mark is the group's final one
  };
  // Looks at the journal of data (open for reading) without changing
  // anything; a group mark is followed to its group journal.
  static REPORT inspect(const std::string& journal_name, FILE* data);
  // What recovery answers for a verdict that refuses a journal (one after
  // kCommitted): kForeign, kDamaged, kNotRegular, or kIoError (unreadable).
  static VZ_RESULT refusal_of(VERDICT v);

  // Recovers data (open for writing, locked by the caller): rolls its
  // journal back (and, for a group that did not commit, every member's),
  // or deletes an unfinished or committed one. kOk when the file is at its
  // last commit, with *rolled_back (may be null) true when a journal was
  // rolled back, false when nothing was to be (what was there is deleted).
  // Else refused or failed, and the journal stays: kForeign another file's,
  // kDamaged its claimed records, a begun header or its group journal do
  // not check, kNotRegular a symbolic link or no regular file at the name,
  // kBusy a member of the group is held by a writer, kIoError a read,
  // write or removal failed (or a member cannot be opened). said (may be
  // null) gets plain words of what was done.
  static VZ_RESULT recover(const std::string& journal_name, FILE* data, std::string* said,
                           bool* rolled_back = nullptr);

  // Guards every write to data from now on; nothing is written until the
  // first change after this (the current file is the committed state).
  void attach(FILE* data, const std::string& journal_name, U32 header_size, U32 page_size);
  // Removes the guard; a begun journal stays (hot) for the next open.
  void detach();
  STATE state() const;
  bool attached() const { return data_ != nullptr; }
  bool begun() const { return journal_ != nullptr; }
  bool failed() const { return failed_; }
  // The journal's name while attached.
  const std::string& name() const { return name_; }

  // Every operation below answers kOk on success. A failure enters the
  // failed state (kBadArgument: it was failed already, or the group
  // journal's name is too long); kNotRegular: the journal could not be
  // begun because a symbolic link or no regular file stands at its name;
  // kIoError: a read, write, sync or removal failed.
  //
  // Journals blocks (page numbers; 0 is the header) about to be written, in
  // one go with one sync.
  VZ_RESULT cover(const std::vector<U32>& blocks);
  // Begins the journal when it is not (a group member that changed
  // nothing still gets a journal to carry the group's marks).
  VZ_RESULT ensure_begun();
  // Makes the data file durable (fflush and sync): the data side of a
  // commit.
  VZ_RESULT sync_data();
  // Appends a mark of group group_id (group journal group_name): its
  // start mark (before the group journal is written) or its final mark
  // (after), and syncs it.
  VZ_RESULT mark_group(const std::string& group_name, uint64_t group_id, bool final);
  // Commit point of a single file: syncs the data file, deletes the
  // journal, syncs the directory. With data_synced the data sync was done
  // (sync_data) and, for a member of a committed group, the directory sync
  // is not needed (sync_dir false). kOk also with nothing to commit; on a
  // failure the journal stays and rolls the file back at the next open.
  VZ_RESULT commit(bool data_synced = false, bool sync_dir = true);
  // Puts the last committed state back into the open file (for a file
  // dropped unwritten after something was written).
  VZ_RESULT abandon();
  // Enters the failed state (a commit step outside the journal failed).
  void fail() { failed_ = true; }

  bool before_write(int64_t offset, int64_t n) override;
  // Begun, not failed, and every block of the bytes journaled already (or
  // appended since the commit).
  bool would_allow(int64_t offset, int64_t n) const override;

  // Where the journal learns which other blocks are about to be written
  // (the page buffer's changed pages): journaled together with a block a
  // write needs, they share its sync instead of costing one each.
  void set_pending(std::function<void(std::vector<U32>&)> pending) { pending_ = std::move(pending); }

 private:
  VZ_RESULT begin();
  // Journals the blocks of the list not journaled yet (the list is sorted
  // and left holding just those): old bytes read with one read per run of
  // adjacent blocks, records written with one write per batch. No sync.
  VZ_RESULT add_blocks(std::vector<U32>& blocks);
  // The blocks of the old file that n bytes at offset touch (n -1: up to
  // the old length): false when they touch none.
  bool blocks_of(int64_t offset, int64_t n, U32* first, U32* last) const;
  bool journaled(U32 first, U32 last) const;
  VZ_RESULT write_claim();
  // Retires the hot journal (invariant 8).
  VZ_RESULT retire_hot();
  VZ_RESULT sync_journal();
  // Invariant 9, before the first write inside the committed length.
  void keep_quiet();
  // Enters the failed state and answers why.
  VZ_RESULT failure(VZ_RESULT why) {
    failed_ = true;
    return why;
  }
  int64_t block_start(U32 block) const;

  FILE* data_;             // the data file's stream (not owned), null when detached
  FILE* journal_;          // the journal's stream (owned) while begun, else null
  std::string name_;       // the journal's name
  int64_t old_length_;     // the file's length at the last commit
  int64_t end_;            // where the next record goes
  U32 header_size_;        // block 0: bytes 0 .. header size - 1
  U32 page_size_;          // block n: page n
  U32 salt_;               // of the begun journal
  U32 written_;            // records written
  U32 synced_;             // records a completed sync made durable
  U32 claimed_;            // records the sync slots claim
  U32 sequence_;           // of the last sync slot written
  U32 gen_;                // generation of the begun journal
  U32 next_gen_;           // generation of the next one
  std::vector<U32> kept_;  // numbered journals there, ascending
  bool failed_;            // a commit step failed: writes refused until detached
  std::vector<bool> done_; // blocks journaled since the last commit
  U32 cover_next_;         // the block behind the last one a write's sync covered
  U32 ahead_;              // blocks that sync covered ahead of the write
  int64_t made_at_;        // vzos::steady_ns() after the journal was made
  bool quiet_;             // invariant 9 kept for the begun journal
  std::function<void(std::vector<U32>&)> pending_;  // blocks about to be written
};

}  // namespace vz_detail

#endif
