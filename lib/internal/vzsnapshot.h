// SNAPSHOT: the committed state of a database file as a read-only open
// reads it, whatever a writer in another process (or this one) does
// meanwhile.
//
// A writer journals the committed bytes of every block before it changes
// it, and keeps a journal it would delete while readers are registered
// (vzjournal.h, invariant 8). So the state committed when the reader
// registered is: for each block, the old bytes in the earliest journal of
// the reader's chain that holds it (the journal hot at the registration,
// or the first one begun after it, and every later one), else the file's
// bytes; the length is the first journal's old length, else the file's. A
// block is read from the file first and the journals are looked at after:
// one journaled meanwhile (before the writer could overwrite it) is then
// found there. Nothing is written and no write permission is needed; the
// registration is a shared lock past the end of the file.
//
// What a read from the file must be followed by, and why no more. A block
// the reader gets from the file differs from its commit only when the
// writer wrote it after that commit, and it wrote its old bytes into a
// journal of the chain before (vzjournal.h, invariant 2). That journal is
// either one the reader holds, or one made since the reader last looked at
// the names. So after every read:
//  - each held journal that may still grow (the last of the chain) is
//    followed through its stream (its size, then its new records): a
//    writer appends to it without any name changing;
//  - the names are looked at only when they may have changed, which the
//    watch (vzos::NameWatch) tells without a look: making, retiring or
//    removing a journal queues its event inside the call that does it,
//    before that call returns and so before the writer can overwrite a
//    block whose old bytes went into that journal;
//  - and the watch itself is asked at most once in kQuietNs / 2
//    (vzjournal_file.h): a writer that makes a journal beside a registered
//    reader lets kQuietNs pass before its first write inside the committed
//    length (vzjournal.h, invariant 9). If the reader last asked at time a
//    and the journal was made after a, a block overwritten since and read
//    now was read at least kQuietNs after a, when the reader asks again;
//    if it was made before a, that ask saw it. A reader that registers
//    after the writer looked for readers finds the journal at its first
//    look, which follows its registration. The two times are each taken
//    by one process of one clock (vzos::steady_ns), so only intervals are
//    compared. Without a watch (a file system whose other clients it would
//    not see, no inotify) the names are looked at after every read.
// A page the store's buffer holds costs nothing: it was checked when it was
// read. A look per store operation instead would not do: a journal made
// just after it could hold a block the same operation reads later. A file
// read through its write-ahead log has no journals to follow (vzwal.h:
// its reader's state is fixed at the open) and no SNAPSHOT.
//
// A forked child holds its parent's watch and registration (the lock is
// the open file's, shared with the child): it never drains the watch
// (the events are its parent's) and looks at the names when it asks.
//
// Ownership: the snapshot owns the data file's stream given to it and the
// streams of the journals it reads through (a journal deleted meanwhile
// stays readable through them); the stream made by open_view owns the
// snapshot.
#ifndef VZSNAPSHOT_H
#define VZSNAPSHOT_H

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "vzos.h"
#include "vztypes.h"

class SNAPSHOT : public vzos::ReadSource {
 public:
  // The committed state of data (open for reading; path its name) as a
  // read-only stream, which owns data from then on. Where the file cannot
  // have a snapshot (its header cannot be read, its journal's name cannot
  // be made) data itself comes back. Null when a journal a reader would
  // need is refused: *error 9593 another file's, 9594 damaged, 9595 no
  // regular file at its name, 9590 it cannot be read; data then stays the
  // caller's. 8040: no memory for the stream; data is closed.
  static FILE* open_view(FILE* data, const std::string& path, int* error);

  // 1 when no commit of the file completed since the snapshot behind
  // stream was taken (or stream has none), else 0. Files committed as one
  // and opened one after the other are at one commit when the first one's
  // is still current after the last open: a group's commit point changes
  // every member's.
  static int unchanged(FILE* stream);
  // Whether the snapshot behind stream learns of new and retired journals
  // from a watch on their names (vzos::NameWatch) instead of looking at
  // the names for every read.
  static bool watches_names(FILE* stream);

  ~SNAPSHOT() override;
  int64_t read_at(int64_t offset, void* p, size_t n) override;
  // The blocks from the file, then one look at the journals for all.
  int read_blocks_at(const int64_t* offsets, char* const* blocks, int count, size_t n) override;
  int64_t size() const override { return length_; }
  FILE* file() const override { return data_; }

 private:
  SNAPSHOT() {}
  SNAPSHOT(const SNAPSHOT&) = delete;
  SNAPSHOT& operator=(const SNAPSHOT&) = delete;

  struct JOURNAL_IN {
    FILE* f = nullptr;
    U32 gen = 0;
    U32 salt = 0;
    int64_t old_length = 0;
    int64_t next = 0;       // the next record to look at
    int64_t seen = 0;       // the length the last scan saw
    bool final = false;     // a later one began: it grows no more
    vzos::FileId id;
    std::string group;      // the group its last mark names
    uint64_t group_id = 0;
    bool group_final = false;
  };
  // Whether j carries the final mark of a group commit that completed:
  // its old bytes are then the state before that commit.
  static bool group_committed(const JOURNAL_IN& j);
  struct PLACE {
    size_t journal;         // index in chain_
    int64_t at;             // the old bytes in that journal
    U32 length;
  };

  // 0 or the error number.
  int begin(FILE* data, const std::string& path);
  // Opens a journal at name into j; 1 added to the chain, 0 not (yet) a
  // whole journal, -1 refused or unreadable.
  int open_journal(const std::string& name, JOURNAL_IN& j);
  // Adds j (taking its stream) to the chain and reads it; false on a
  // failure.
  bool add(JOURNAL_IN& j);
  // Reads what j gained since it was last looked at; false on a failure.
  bool scan(size_t index);
  // Finds the journals begun since and what they gained; false on a
  // failure.
  bool refresh();
  // The look at the journals' names refresh makes when they may have
  // changed; false on a failure.
  bool look_at_names();
  int64_t block_start(int64_t at) const;
  // Puts what the journals hold of [offset, offset + n) over the file's
  // bytes read there (got of them); false on a failure.
  bool from_journals(int64_t offset, char* out, size_t n, int64_t got);

  FILE* data_ = nullptr;
  std::string journal_;       // the hot name
  U8 header_[80] = {};        // the data file's first header bytes
  U32 header_size_ = 0;
  U32 page_size_ = 1;
  U32 first_ = 1;             // the first generation of the chain
  int64_t length_ = 0;
  std::vector<JOURNAL_IN> chain_;
  std::unordered_map<int64_t, PLACE> places_;  // by the block's file offset
  vzos::FileId skipped_;      // a hot journal found unfinished (looked at again when it grows)
  bool has_skipped_ = false;
  bool at_hot_ = false;       // the chain began with the journal hot at the registration
  vzos::NameWatch names_;     // set before the first look at the names
  bool must_look_ = true;     // the last look at the names did not complete
  int64_t asked_at_ = 0;      // vzos::steady_ns() before the last ask (or look)
  bool asked_ = false;        // asked_at_ is set
};

#endif
