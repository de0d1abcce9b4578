// PAGE: the paged database file. A file begins with the common header
// (BASE) and continues with numbered pages of one fixed size, read and
// written through the page buffer (BUFFER); an optional tail of bytes
// follows the last page. PAGE creates files (define), opens them for
// reading and writing or read-only, hands out new and recycled page
// numbers, keeps the page count and the chain of empty pages in the header,
// and on closing writes the header back and sets the file's exact length.
// Every storage class derives from it.
//
// File layout (numbers little-endian; BASE lists every header field):
//
//   part                 file offset                          length
//   header               0                                    header size
//   page n (1..count)    header size + (n - 1) x page size    page size
//   tail                 header size + count x page size      tail length
//
//   header field         offset  width
//   tail length          58      4   bytes behind the last page
//   header size          62      2   offset of page 1
//   page count           64      4
//   first empty page     68      4   head of the empty-page chain, 0 = none
//   number of empty pages 72     4
//   reserved bytes/page  76      2   0 in every file this library makes
//   page size            78      2   1 to 32768
//
// An empty page holds the number of the next empty page in its first 4
// bytes (little-endian); the last one holds 0.
//
// Ownership: PAGE owns the stream of the open file and its one-page stream
// buffer; the page buffer and the header record belong to its bases. One
// object holds one file at a time and may be opened again afterwards.
// Destroying an open object closes it.
#ifndef VZPAGE_H
#define VZPAGE_H

#include <cstdio>
#include <string>

#include "vzbase.h"
#include "vzbuffer.h"
#include "vzerr.h"
#include "vzjournal.h"
#include "vztypes.h"

namespace vzwal {
class WAL;  // the write-ahead log (lib/internal/vzwal.h)
}

// Error numbers of the paged file (names in vzerr.h). "Shown" ones are
// printed at once with the file name (report_error); the others are only
// kept for error_nr().
//   kPageClass          8010  open: header names another class (shown)
//   kPageLayout         8020  open: page size, header size or reserved bytes impossible (shown)
//   kPageBeyond         8030  open: page count, empty chain or tail reach past the end of the
//                             file (shown); take_empty_page: a chain link past the last page
//   kPageStreamBuffer   8040  open: no memory for the one-page stream buffer
//   kPageAppendReadOnly 8050  append_page on a read-only file: fatal, exit code 12
//   kPageCreate         9560  define: file cannot be created or written
//   kPageFull           9561  append_page: no page number left: fatal, exit code 12
//   kPageOpen           9570  open: file exists but cannot be opened
//   kPageMissing        9571  open: file does not exist
//   kPageLength         9580  closing: file length cannot be set: fatal, exit code 12
//   kPageAlreadyOpen    9585  open or define on an open object (not fatal; VRAM, VBASE and
//                             DLAY answer the same way, while TBASE, BTREE and IBASE end
//                             the program: their contracts fix that)
//   kPageNotFile        9572  define, open: a FIFO, device or directory, not a file
//   kPageNoDirectory    9573  define, open: the directory of the name does not exist
//   kPageNameTooLong    9574  define, open: the name or its lock file's is too long
//   kPageOwnLockName    9577  define, open: the name is its own lock file's
//   kPageInUse          9586  define, open: another writer holds the file (any name)
//   kPageHotJournal     9590  read-only open: a journal the last commit is read
//                             through cannot be read (shown)
//   kPageRollBack       9591  open: the journal cannot be rolled back (shown)
//   kPageCommit         9592  flush, close: a write or the sync failed; not committed
//                             (shown); the file is then failed (9596)
//   kPageJournalForeign 9593  open: the journal is another file's (shown, naming it)
//   kPageJournalDamaged 9594  open: the journal's synced records do not check (shown)
//   kPageJournalNotFile 9595  open, first change: a symbolic link or no regular file
//                             stands at the journal's name (shown; never followed)
//   kPageFailed         9596  flush after a failed commit (shown), close after one
//                             (kept): nothing more is written until reopened

// The paged file's own format: the header fields it keeps are base_fmt's
// (offsets 58..79); these are the rest.
namespace page_fmt {
// The smallest header size a file may state: the common fields end at
// offset 201.
constexpr U32 kMinHeaderSize = base_fmt::kReserved200 + 2;
constexpr int kEmptyNext = 0;          // u32 in an empty page: the next one, 0 = last
constexpr U32 kEmptyNextSize = 4;

// The paged-file fields of a header, as read from its bytes.
struct LAYOUT {
  U32 header_size;
  U32 page_size;
  U32 pages;
  U32 reserved;
  U32 first_empty;
  U32 empty_pages;
  S32 tail;
};
// The paged-file fields of the header bytes h (at least kMinHeaderSize).
LAYOUT layout_of(const unsigned char* h);
// What is wrong with a layout for a file of file_size bytes (a longer file
// is fine: the length is set again on closing). The one rule of both the
// open and the checks.
enum LAYOUT_FAULT {
  kLayoutSound = 0,
  kLayoutPageSize,      // 0 or above the largest page size
  kLayoutReserved,      // the reserved bytes fill the page
  kLayoutHeaderSize,    // below the common fields
  kLayoutChainRoom,     // an empty-page chain in pages too small for its link
  kLayoutChainBeyond,   // the chain's head or count beyond the last page
  kLayoutTail,          // a negative tail length
  kLayoutShort          // the pages and the tail reach past the end of the file
};
LAYOUT_FAULT layout_fault(const LAYOUT& l, int64_t file_size);
// The error number of a fault (kPageLayout or kPageBeyond), 0 for none.
int layout_error(LAYOUT_FAULT fault);
}  // namespace page_fmt

// How often a reader of files committed as one opens them again (see
// PAGE::open_commit_current) before it takes what it found: reached only
// when a writer commits again during every one of the opens.
constexpr int VZ_REOPEN_TRIES = 1000;

class PAGE : public BUFFER, public BASE {
 public:
  // Closed; page size 2048, header size 2048, reserved bytes 0, read-only
  // off, lock files on, empty-page chain empty.
  PAGE();
  // Closes an open file (header written, length set, lock file removed).
  ~PAGE() override;
  PAGE(const PAGE&) = delete;
  PAGE& operator=(const PAGE&) = delete;

  // Creates a file that holds only a header (header size bytes) and leaves
  // the object closed. Backslashes in name are directory separators.
  // Result 1; 0 with the error number set (not shown): 9585 open, 7082
  // read-only, 9572 not a regular file, 9573 no such directory, 9574 name
  // too long, 9577 the name is its lock file's, 7080 / 7081 lock file
  // exists / cannot be made, 9586 another writer holds the file under any
  // name, 9560 the file cannot be created or written (a half-written file
  // is removed). A page size above 32768 or of 0 shows message 9575 and
  // keeps the previous page size (BASE::set_page_size).
  int define(const char* name, U32 page_size);

  // Opens an existing file; kB is the page-buffer budget (negative counts
  // as 0, above 32767 as 32767): kB x 1024 / (page size + 50) slots, at
  // least 2. Read-only opens neither create nor test the lock file; a
  // writable open also takes an advisory lock on the file itself (held
  // until closing), so no second writer gets in through another name.
  // Result 1; 0 with the error number set: 9585 already open, 9572 / 9573 /
  // 9574 / 9577 as for define, 7070 / 7071 lock file exists / cannot be
  // made, 9586 another writer holds the file, 9570 / 9571 the file cannot
  // be opened / does not exist, 7020 / 7030 header unreadable (shown), 8010
  // another class (shown), 8020 / 8030 damaged header (shown), 8040 no
  // stream buffer. After a failure the object is closed, nothing was
  // written and the lock file is gone.
  int open(const char* name, int kB);

  // Commits the class's whole state (save_state, save_tail) as flush does,
  // then removes the lock file and closes the stream. Read-only: writes
  // nothing. Result 1 (also when closed). Fatal 9580 if the length cannot
  // be set.
  int close();

  // Commits: the class's whole state goes into the header record, its pages
  // and its tail (save_state, save_tail); when that differs from the last
  // commit (open, flush), the update date is stamped, the changed pages, the
  // tail and the header are written and the length is set to header size +
  // pages x page size + tail. With the journal on the file is then synced
  // and the journal deleted (9592 shown when that fails; the journal then
  // rolls the file back at the next writable open). When nothing differs,
  // every byte stays as it is. The file stays open, and holds exactly what
  // a close would leave. Result 1; 0 when closed, or when the commit failed
  // (the header's error, 9592, or 9595 for a link at the journal's name).
  // After a failed commit the file is failed: flush refuses with 9596,
  // close writes nothing, and changed pages are no longer written; the
  // next writable open rolls the file back to its last commit. Read-only:
  // writes nothing.
  int flush();
  // 1 after a failed commit (until the file is closed).
  int commit_failed() const;
  // Read-only: 1 when no commit of the file completed since this open, so
  // that files committed as one (a VZ_COMMIT_GROUP) and opened one after
  // the other are at one commit when the first one opened is still
  // current after the last; 0 when one did (open them again). 1 for a
  // writable or closed file.
  int open_commit_current() const;

  // The file is the program's own (a temporary file): define creates it
  // exclusively without following a symbolic link, mode 0600 (9560 when
  // anything stands at the name), and open refuses a link there (9572).
  void set_own_file(int on) { own_file_ = on != 0; }

  // Sets the read-only switch of the header and of the buffer. Result 1;
  // 0 after reporting 7060 when the file is open.
  int read_only(int flag);
  int read_only() const { return BASE::read_only(); }

  // Adds a zero-filled page at the end (kept in the buffer, marked changed)
  // and returns its number. Fatal (exit code 12): 8050 read-only, 9561 no
  // page number left.
  U32 append_page();

  // Takes the head of the empty-page chain and returns its number; the
  // page's bytes are left as they are and it is not marked changed. 0 when
  // the chain is empty. A link past the last page ends the chain (8030
  // shown); the page itself is still handed out.
  U32 take_empty_page();

  // Puts page n, which its owner no longer uses, at the head of the
  // empty-page chain: its first 4 bytes get the old head, the count grows by
  // 1 and the page is marked changed. take_empty_page hands it out next.
  // n must be a page of the file (1 to page count).
  void free_page(U32 n);

  // Empties the empty-page chain without reading its pages, for an owner
  // that knows every page on it and puts each to another use or drops it
  // (shortening the file). Nothing is written.
  void clear_empty_chain() { first_empty_ = 0, empty_pages_ = 0; }

  // Closes the stream without writing anything (no page, no header, no
  // length) and removes this object's lock file. For files whose class is
  // not known, and for a derived class that refuses a header after open.
  void drop_file();

  // Class check: 1 if class_id is this class's; else 0 after reporting
  // 8010. Derived classes accept their own identifier.
  virtual int check_id(U32 class_id);
  // Class stamp: identifier, type code, version, build stamp, compiler.
  virtual void write_id();
  int type_code() const override;

  U32 first_empty_page() const { return first_empty_; }
  U32 empty_page_count() const { return empty_pages_; }

 protected:
  // Bytes of a page that a derived class may use: page size - reserved
  // bytes (0 when the reserved bytes fill the page).
  U16 usable_bytes() const {
    return page_size() > reserved_bytes() ? static_cast<U16>(page_size() - reserved_bytes()) : 0;
  }
  // For a derived class that refuses the file its open has just opened:
  // reports number with the file name, then drop_file. Result 0.
  int refuse_file(int number);
  // The one road of a class's state into its file, taken by flush and close
  // alike before they tell whether anything changed since the last commit:
  // a class puts every field it keeps in memory into the header record and
  // into its pages (through the buffer, marked changed), after calling its
  // base's. The page count and the empty-page chain go into the record
  // after it. Not called on read-only files.
  virtual void save_state();
  // The bytes a class keeps behind its last page (the tail): written to f,
  // a memory stream, and true; the class ends the program when it cannot
  // make them. The default false: the class keeps no tail, the file's tail
  // stays as it is. A tail is written only when it or its place differs
  // from the last commit's.
  virtual bool save_tail(FILE* f);
  // Where the tail begins: header size + page count x page size.
  int64_t tail_offset() const;

 private:
  // Makes view (a snapshot or log view over the stream, which it owns
  // now) the stream; null: the open fails with number (shown for a
  // refused journal or log at refused_name), the file released.
  bool take_view(FILE* view, int number, const std::string& refused_name);
  // The closing steps shared by close and the destructor.
  void close_file();
  // The error number that refuses path (backslashes already turned) for
  // define (creating) or open before anything is made; 0 when none does.
  int refuse_path(const char* path, bool creating);
  // Checks the paged-file fields of a header just read against each other
  // and the file length; 0 is OK, else the error number.
  int check_layout();
  // The last step of closing, dropping and a failed open: closes the
  // stream, frees its buffer, marks the object closed and removes this
  // object's lock file.
  void release_file();

  friend class VZ_COMMIT_GROUP;  // commits several files through the steps below

  // Journals the changed pages, the tail and the header in one go before
  // they are written, so that committing costs one journal sync. False
  // (9592 or 9595 shown, the file failed) when the journal cannot take them.
  bool journal_changes();
  // save_state and save_tail: whether the state now differs from the last
  // commit's (or the open's): a write since, a changed page, header record
  // or tail.
  bool gather_state();
  // Everything of a commit but its commit point: the class's state
  // gathered, changed pages, tail, header and length written (the journal
  // holding their old bytes). 1 prepared, 2 nothing to commit, 0 failed
  // (shown; the file failed).
  int prepare_commit();
  // Tail, header and length written after the changed pages; false (shown,
  // the file failed) when they did not all get written.
  bool write_state();
  // Shows number for the journal journal_name (named in the message where
  // it is the journal's fault) and keeps it.
  void refuse_journal(int number, const std::string& journal_name);
  // The failed state: the journal refuses every write, changed pages are
  // dropped.
  void enter_failed();
  // Whether anything may differ from the last commit's state: a write
  // since, a changed page, header record or tail.
  bool changed_since_commit() const;
  // The commit shared by flush and close, after the changed pages are
  // written: tail, header, length, sync and the journal's end. False when
  // nothing was committed (the error shown).
  bool commit_state();
  // Remembers the current state as the committed one.
  void note_commit();
  // The commit point of this file alone: the log's commit in log mode,
  // else the journal's. 0 on success.
  int commit_point();

  vz_detail::JOURNAL journal_;  // rollback journal while open for writing with it on
  vzwal::WAL* wal_ = nullptr;  // the write-ahead log in log mode (owned by the stream), else null
  U8 committed_header_[base_fmt::kRecordSize];  // the header record at the last commit
  U32 committed_writes_;  // page_writes() at the last commit
  std::string tail_;            // the tail save_tail made for this commit
  bool tail_changed_;           // tail_ differs from the file's (or its place does)
  std::string committed_tail_;  // the tail at the last commit
  int64_t committed_tail_at_;   // where it lies, -1 when not known
  U32 first_empty_;   // head of the empty-page chain, 0 when empty
  U32 empty_pages_;   // number of pages in the chain
  char* stream_buf_;  // one page, the stream's buffer while open (owned)
  bool own_file_;     // a temporary file of the program's own (set_own_file)
};

#endif
