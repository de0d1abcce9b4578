// WAL: the write-ahead log of a paged file open for writing in log mode,
// and the reader's view of a file through its log.
//
// The writer never writes the data file between checkpoints: every changed
// block (the header, block 0; a page, block n; the blocks behind the last
// page that hold the tail) is appended to the log as a frame, a commit
// appends a commit frame (the new length, the commit's sequence) and syncs
// the log once: that sync is the commit point. Frames collect in memory
// (up to kOutBytes) and reach the log in one write per batch; a commit
// writes what is left with its commit frame, then syncs. The writer's own
// reads of a block come from its latest frame, in memory or in the log. A
// checkpoint copies committed frames into the data file, syncs it, and
// restarts the log.
//
// Invariants (what is durable before what):
//  1. The log's header (identity of its data file: class identifier, type
//     code, creation stamp, header and page size; slot A) is synced with
//     its directory entry before the first frame is written. A log no
//     longer than its header whose header does not check is an unfinished
//     start: nothing was written after it; it is removed unused.
//  2. Frames are chained: each frame's checksum covers the one before it
//     (from a seed of the slot's salt). The first frame that does not
//     check ends the log; frames behind the last commit frame that checks
//     are uncommitted and are discarded (overwritten) by the next writer.
//     A batch of frames written in one call may reach the disk in any part
//     and order: a commit frame counts only with every frame before it.
//     After a commit's sync, when a reader is registered, the writer writes
//     the other slot (same salt, the next slot sequence) with a mark: that
//     commit frame's offset.
//     Scans take the frames up to the mark without checking them (a
//     reader's open then checks only what came after), and check them all
//     when they do not lead to a commit frame at the mark.
//  3. A commit is durable once its commit frame is synced; nothing of the
//     data file is written for it.
//  4. A checkpoint copies the blocks of the committed frames up to one
//     commit into the data file and syncs it before the log is restarted;
//     it copies only up to the oldest registered reader's commit (readers
//     read the data file for blocks the log does not hold at their commit,
//     and such a block is never among the copied ones). The log is
//     restarted (a new salt and base sequence in the other slot) only with
//     no reader registered and the gate held: the old frames no longer
//     check. When a slot of the old salt holds a mark, the new slot is
//     synced before a new frame is written (the mark vouches for the
//     frames the new ones overwrite); at a close that removes the log, it
//     is not. Replaying committed frames
//     onto a data file that holds some or all of them already gives the
//     same file: recovery may be cut anywhere and repeated.
//  5. A log is used only when it is this file's and sound: another file's
//     (9593), one whose header or both slots do not check although frames
//     follow (9594), a symbolic link or no regular file at its name (9595)
//     is refused with everything left as it is; a read error keeps it.
//  6. Readers register as for the rollback journal (vzjournal.h, invariant
//     8): holding the gate shared they read the log up to its last commit
//     and take a shared lock at wal_lock::of(that commit's sequence). A
//     registered reader's frames are never overwritten. Readers registered
//     through rollback journals (reader_lock range) stop every checkpoint.
//  7. Several files committing as one: every member appends its frames and
//     a commit frame carrying the group's id and every member's name, and
//     the members' logs are synced at once (one thread each). The group is
//     committed when every member's log holds its commit frame (or a
//     member's slot names the group as the last it includes). Only a
//     member's last commit can be in doubt: a later one is made only after
//     the group's commit returned. A writable open whose log holds a
//     group commit first opens (recovers) every other member of that
//     group that no live writer holds, so that no member can lose the
//     evidence another one still needs; a member whose last commit is the
//     group appends an empty commit when it finds the group committed,
//     and discards the group when not. A writer settles the other open
//     members of its last group the same way (an empty commit, synced)
//     before it restarts or removes its log.
//
// The log of "dir/name" is "dir/.name.vzw" (the name resolved through
// symbolic links), created exclusively without following a link, 0600.
// Layout: docs/format.md ("The write-ahead log") and wal_fmt in vzwal.cpp.
//
// Ownership: the stream made by open_writer / open_reader owns the WAL or
// WAL_READER (and through it the data file's stream and the log's).
#ifndef VZWAL_H
#define VZWAL_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "vzos.h"
#include "vztypes.h"

// Where readers through a log register (offsets of vzos::share_range):
// past the rollback journal's reader_lock range.
namespace wal_lock {
constexpr int64_t kFirst = static_cast<int64_t>(1) << 33;
constexpr int64_t kLast = kFirst + (static_cast<int64_t>(1) << 40);
inline int64_t of(uint64_t seq) { return kFirst + static_cast<int64_t>(seq & ((static_cast<uint64_t>(1) << 40) - 1)); }
}  // namespace wal_lock

namespace vzwal {
// Process-wide: writable opens with the journal on use the log (1) or the
// rollback journal (0). The default comes from the environment variable
// VZ_LOG ("0" or "1"), else the log; -1 goes back to it.
void set_default(int on);
int log_default();
// Bytes of frames after which a commit tries a checkpoint (tests make it
// small); 0 restores the default.
void set_checkpoint_bytes(int64_t bytes);
// The log's name for a data file name ("" when it cannot be made).
std::string name_of(const char* data_name);

// One frame as a scan found it.
struct FRAME {
  U32 kind = 0;           // block number, or kCommit / kLength
  int64_t at = 0;         // where the frame begins in the log
  int64_t bytes_at = 0;   // where its payload begins
  U32 bytes = 0;          // payload length
  int64_t length = 0;     // commit, length frame: the file's new length
  uint64_t seq = 0;       // commit: its sequence
  uint64_t group = 0;     // commit: the group's id, 0 alone
  std::vector<std::string> members;  // commit of a group: every member's data file
  uint64_t sum = 0;       // the chain's checksum after this frame
};
constexpr U32 kCommit = 0xFFFFFFFFu;
// Bytes of frames the writer collects before it writes them.
constexpr size_t kOutBytes = 1u << 20;
// Bytes of the log a checkpoint reads at once.
constexpr int64_t kCheckpointWindow = 8 << 20;
constexpr U32 kLength = 0xFFFFFFFEu;

// The state of a file at one point of its log: for each block the frame
// that holds it (with the bytes from cut on reading as zeros), the length,
// and from where the data file's own bytes read as zeros (a cut length).
struct STATE {
  struct ENTRY {
    int64_t at;   // the block's bytes in the log
    U32 cut;      // bytes of the block that count
  };
  std::unordered_map<U32, ENTRY> blocks;
  int64_t length = 0;
  int64_t zero_from = 0;
  U32 header_size = 0;
  U32 page_size = 1;

  int64_t block_start(U32 b) const;
  U32 block_size(U32 b) const { return b == 0 ? header_size : page_size; }
  U32 block_of(int64_t at) const;
  void apply(const FRAME& f);
  // Reads up to n bytes at offset: the number read (fewer only at the
  // length), -1 on a failure. Frames from tail_at on are read from tail
  // (the writer's frames not yet written) instead of the log.
  int64_t read(FILE* data, FILE* log, int64_t offset, char* p, size_t n, const std::vector<U8>* tail = nullptr,
               int64_t tail_at = 0) const;
};

// What stands at a data file's log name, judged against the file.
enum VERDICT { kNoLog, kUnfinished, kSound, kForeign, kDamaged, kNotRegular, kUnreadable };
struct SCAN {
  VERDICT verdict = kNoLog;
  std::string why;
  U32 salt = 0;
  U32 slot_seq = 0;
  uint64_t base_seq = 0;    // the commit the data file held at the restart
  uint64_t last_group = 0;  // the last group commit the data file includes
  bool marked = false;      // a valid slot holds a mark
  bool wide = true;         // frames carry word sums (else FNV-1a: an earlier build's log)
  std::vector<FRAME> frames;  // every frame that checks (in order)
  size_t committed = 0;     // frames up to the last commit frame (included)
};
// Reads the log (open) of data (open for reading) without changing
// anything. The verdict; with kSound the frames (without blocks: only the
// commit frames, committed counting them). Frames up to a slot's mark are
// taken unchecked unless every_frame (the checker's scan, which looks for
// damage a reader need not pay to find).
VERDICT scan(FILE* log, FILE* data, SCAN* s, bool blocks = true, bool every_frame = false);
// Opens and scans the log at name; *log is the open stream (null when
// there is none or it is refused).
VERDICT look(const std::string& name, FILE* data, FILE** log, SCAN* s, bool blocks = true);
// The error number of a refusing verdict (9593, 9594, 9595, 9591).
int refusal_number(VERDICT v);
// Whether a group's last commit in a scan is committed: false when a
// member's log does not hold it. self: this member's data file.
bool group_committed(const FRAME& commit, const std::string& self);

// Recovers the log of data (open for writing, locked; path its name),
// as a writable open would, and removes it when no reader needs it;
// data is closed. 1 recovered (said tells what was done), 0 no log, -1
// refused or failed with *error the page layer's number; the log stays.
int recover(FILE* data, const std::string& path, std::string* said, int* error);

// The writer's view of its data file: reads through the log, writes into
// it (a writable vzos::ReadSource).
class WAL : public vzos::ReadSource {
 public:
  // Opens the log of data (open for writing, locked; path its name):
  // recovers a crashed writer's log (its committed frames kept, the rest
  // discarded, a group in doubt resolved) and checkpoints what it can.
  // The stream over the view, which owns data from then on; null with
  // *error the page layer's number (data stays the caller's, but for
  // 8040: no memory, data closed).
  static FILE* open_writer(FILE* data, const std::string& path, int* error, WAL** wal);
  // The reader's view through a log when one is there: the stream, owning
  // data; data itself when there is no log (*error 0; the gate is then
  // held shared, for the caller to release after its own registration);
  // null with *error when the log is refused or cannot be read.
  static FILE* open_reader(FILE* data, const std::string& path, int* error);
  // 1 when the commit a reader's stream reads is still the last one, 0
  // when a later one was committed; -1 when stream is no log reader's.
  static int reader_current(FILE* stream);

  ~WAL() override;
  int64_t read_at(int64_t offset, void* p, size_t n) override;
  int64_t size() const override { return length_; }
  FILE* file() const override { return data_; }
  bool writable() const override { return true; }
  int write_at(int64_t offset, const void* p, size_t n) override;
  int set_size(int64_t size) override;

  // Whether anything was written since the last commit (or the log
  // failed, dropping what came).
  bool dirty() const { return failed_ || frames_.size() > committed_ || !pending_.empty(); }
  bool failed() const { return failed_; }
  // Appends the commit frame (with the group's id and members when given)
  // after every pending block; with sync the log is synced (the commit
  // point). 0 on success, -1 (failed) on a failure.
  int prepare(uint64_t group, const std::vector<std::string>& members);
  int sync_log();
  // A commit of this file alone: prepare, sync_log, committed.
  int commit();
  // After the commit (every member's sync returned): notes it, and tries a
  // checkpoint when the log grew large.
  void committed();
  // Drops what was written since the last commit.
  void abandon();
  // At a clean close: checkpoints everything and removes the log when no
  // reader needs it.
  void close_log();
  // Right after the open, for a session without the log: checkpoints and
  // removes it as close_log does and gives up the data file (the caller's
  // from then on; the view is then to be closed); null when the log stays.
  FILE* leave();
  const std::string& data_path() const { return path_; }
  // The log's stream once it exists (for a group's syncs at once).
  FILE* log_stream() const { return log_; }

 private:
  WAL() {}
  int begin(FILE* data, const std::string& path);
  bool create_log();
  bool append(U32 kind, const U8* payload, U32 n);
  // Writes the frames collected in memory to the log (one call).
  bool write_out();
  bool flush_pending();
  // Copies committed frames into the data file (up to the oldest reader's
  // commit) and restarts the log when nothing is left to copy. False on a
  // failure (failed). lazy (the commits' own tries): a copy that could not
  // restart the log, because a reader holds an older commit, is made only
  // once the log grew by the checkpoint size since the last one; readers
  // that keep coming would otherwise cost every commit a copy and a sync
  // of the data file.
  bool checkpoint(bool closing = false, bool lazy = false);
  // Starts the log again (new salt, no frames); sync: the new slot synced
  // before the call returns (else at the close, if the log stays).
  bool restart(bool sync);
  // Writes a slot whose mark is the last commit frame (after its sync)
  // when a reader is registered (only readers gain from it).
  bool mark();
  // Makes the other open members of this file's last group leave their
  // doubt (invariant 7) before the log is removed or restarted.
  bool settle_group();
  void rebuild();

  FILE* data_ = nullptr;
  FILE* log_ = nullptr;
  std::string name_;
  std::string path_;
  U8 ident_[80] = {};
  U32 salt_ = 0;
  U32 slot_seq_ = 0;
  uint64_t base_seq_ = 0;
  uint64_t last_group_ = 0;
  uint64_t seq_ = 0;             // the last commit's sequence
  std::vector<FRAME> frames_;    // since the restart
  size_t committed_ = 0;         // frames up to the last commit frame
  size_t copied_ = 0;            // frames a checkpoint copied
  int64_t copied_end_ = 0;       // end_ at the last copy since the restart (0: none)
  int64_t end_ = 0;              // where the next frame goes
  uint64_t sum_ = 0;             // the chain's checksum at end_
  STATE state_;                  // the live view (uncommitted frames too)
  int64_t length_ = 0;
  std::unordered_map<U32, std::vector<U8>> pending_;  // blocks written in part
  std::vector<U8> out_;          // frames not yet written, from end_ - out_.size() on
  std::vector<size_t> out_frames_;  // their sizes, in order
  bool failed_ = false;
  bool unsynced_slot_ = false;   // a restart's slot not synced yet
  bool marked_ = false;          // a slot of this salt holds a mark
  bool wide_ = true;             // the log's frame sums (scan.wide)
};

}  // namespace vzwal

#endif
