// The platform layer: every file, directory, clock and environment call of
// the library and the programs goes through here, so that tests can inject
// I/O failures and short writes in one place (the test library's seams,
// internal/vzos_faults.h).
#ifndef VZOS_H
#define VZOS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vzresult.h"

namespace vzos {

// ---- buffered streams ----------------------------------------------------
FILE* fopen(const char* name, const char* mode);
int fclose(FILE* f);
size_t fread(void* p, size_t size, size_t n, FILE* f);
size_t fwrite(const void* p, size_t size, size_t n, FILE* f);
int fgetc(FILE* f);
int fputc(int c, FILE* f);
char* fgets(char* buf, int n, FILE* f);
int fseek(FILE* f, int64_t offset, int whence);  // 0 on success
int64_t ftell(FILE* f);                           // -1 on failure
int fflush(FILE* f);
int setvbuf(FILE* f, char* buf, int mode, size_t size);
int feof(FILE* f);    // nonzero once a read met the end of the file
int ferror(FILE* f);  // nonzero once a read or write failed

// ---- positioned transfers ------------------------------------------------
// The one way to move bytes at an offset of a stream's file: positioned
// system calls (pread/pwrite), the stream not moved; what the stream holds
// for writing goes to the file first, so that its bytes and the file agree.
// A stream over a source (open_source) reads and writes the source.
//
// Route of a transfer:
//   kGuarded  the data file's: a write asks the stream's write guard (the
//             journal) first and fails with nothing changed when it says no;
//             each call takes one seek permit and one read or write permit
//             (short writes as injected).
//   kRaw      the journal's and the log's own transfers (and the readers' and
//             the checker's reads): never guarded, counted by their own
//             fault counters (raw_reads_left, raw_writes_left), so that a
//             failing data write still finds its journal whole while a test
//             can fail the journal itself. A raw read_at leaves what the
//             stream buffers for writing in the stream (it reads the file as
//             it is); a raw write and a raw read_scattered flush it first.
// Results: kOk all n bytes moved; kBadArgument the offset cannot be reached
// (no stream, a negative offset, or a refused seek); kEndOfFile a read met
// the end of the file first; kIoError a failed or short transfer (or a
// write the guard refused).
using vz_detail::VZ_RESULT;
enum ROUTE { kGuarded, kRaw };
// got (may be null) receives the number of bytes read: a reader that takes
// what there is (up to n bytes) reads kEndOfFile with *got as the bytes.
VZ_RESULT read_at(FILE* f, int64_t offset, void* p, size_t n, ROUTE route = kGuarded,
                  size_t* got = nullptr);
VZ_RESULT write_at(FILE* f, int64_t offset, const void* p, size_t n, ROUTE route = kGuarded);

// Many blocks of n bytes in one go, as read_at and write_at (guarded unless
// said otherwise; one seek and one read or write permit per call).
// *whole (may be null) receives the number of whole blocks read before the
// first that was not; kEndOfFile when that is fewer than count.
//
// count adjacent blocks from offset on, block i into blocks[i], with one
// positioned vector read (preadv).
VZ_RESULT read_blocks(FILE* f, int64_t offset, char* const* blocks, int count, size_t n, int* whole);
// count blocks at the strictly ascending offsets[i] (else kBadArgument),
// block i into blocks[i], in one system call where the kernel offers a ring
// of reads (io_uring), else blocks that follow each other in the file with
// one positioned call and the others one each; a stream over a source hands
// them all to its read_blocks_at. kIoError when nothing could be read.
VZ_RESULT read_scattered(FILE* f, const int64_t* offsets, char* const* blocks, int count, size_t n,
                         int* whole, ROUTE route = kGuarded);
// count adjacent blocks from offset on, block i from blocks[i], with one
// positioned vector write (pwritev; a very long run in a few). The write
// guard is asked once for the whole run; an injected short write ends the
// run after that many bytes (which may tear a block). The power-loss
// recorder records each block as a write of its own, so that a simulated
// power loss keeps, tears or drops every block of a run on its own.
VZ_RESULT write_blocks(FILE* f, int64_t offset, const char* const* blocks, int count, size_t n);
// The count pieces of sizes[i] bytes that follow each other from p on (a
// log's frames), written at offset as one raw write_at (one pwrite, one
// raw write permit); the power-loss recorder records each piece as a write
// of its own, as write_blocks does its blocks.
VZ_RESULT write_pieces(FILE* f, int64_t offset, const void* p, const size_t* sizes, int count);

// A stream whose writes collect in memory, for bytes that the stream
// writers build before they are compared with a file's. Its writes take no
// fault permits, meet no guard and are never recorded: it is not a file.
class MemoryStream {
 public:
  MemoryStream();   // stream() is null when there is no memory
  ~MemoryStream();
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  FILE* stream() const { return f_; }
  // Closes the stream and gives what was written to it.
  std::string take();

 private:
  FILE* f_;
  char* buf_;
  size_t size_;
};

// ---- low-level file operations --------------------------------------------
// Creates a file exclusively (O_CREAT|O_EXCL) with write permission, writes
// content (may be null) into it and closes it: 0 created, 1 it exists
// already, -1 another failure (a file made but not written is removed).
int create_exclusive(const char* name, const char* content = nullptr);

// Lock files this process holds (made by create_exclusive for files open for
// writing), by absolute path: a fatal end removes them (remove_held_locks),
// so that a writer the library ends leaves no stale lock behind; its
// journal stays and rolls back at the next open.
void hold_lock(const std::string& path);
void release_lock(const std::string& path);
void remove_held_locks();

// What a path names, found without opening it (so a FIFO never blocks).
enum PathKind {
  kPathRegular,     // a regular file (symbolic links followed)
  kPathMissing,     // nothing there, but the directory exists
  kPathNoDir,       // a directory on the way is missing or not a directory
  kPathTooLong,     // the path or one of its parts is too long
  kPathOther,       // a FIFO, device, directory, socket
  kPathError        // any other failure (permissions, I/O)
};
PathKind path_kind(const char* name);

// Opens a regular file as a stream: "rb" reads, "rb+" reads and writes,
// "wb" creates it if missing and empties it, but only after the checks.
// The open itself never blocks (O_NONBLOCK; a FIFO or device that appeared
// after path_kind is refused). lock: take an exclusive advisory lock on the
// file (flock, released when the stream is closed), which every other
// writable open of the same file under any name then fails to take. Null
// on failure, with *why (may be null) one of kOpen* below. One open permit.
// own: the file is the program's own (a temporary file): never opened
// through a symbolic link (O_NOFOLLOW; kOpenNotRegular), and "wb" creates
// it exclusively with mode 0600 (kOpenExists when anything is there).
enum { kOpenFailed = 1, kOpenMissing, kOpenNotRegular, kOpenLocked, kOpenExists };
FILE* open_file(const char* name, const char* mode, bool lock, int* why, bool own = false);
// Files the library names itself (journals, group journals, temporary
// files): what stands at the name is judged without following a symbolic
// link, and never opened through one.
//   own_kind: kPathRegular, kPathMissing, kPathOther (a symbolic link,
//   directory, FIFO, device: whatever it points to), kPathError.
PathKind own_kind(const char* name);
// Opens an existing own file for reading ("rb") or reading and writing
// ("rb+") with O_NOFOLLOW; null when it is missing, a symbolic link or not
// a regular file (*why, may be null: kOpen*). No lock, no open permit (the
// journal must stay usable while a test fails the data file's opens).
FILE* open_own_file(const char* name, const char* mode, int* why = nullptr);
// Creates an own file exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600)
// for reading and writing. A regular file left at the name is removed
// first; a symbolic link or anything else there is refused, never followed
// (*why kOpenNotRegular; kOpenFailed otherwise). No open permit.
FILE* create_own_file(const char* name, int* why = nullptr);

// Makes what was written to an open stream durable: flushes the stream and
// syncs its file (data and length). 0 on success.
int sync(FILE* f);
// sync of every stream at once (one thread each, so the whole costs about
// one sync's time). 0 when all succeeded.
int sync_all(const std::vector<FILE*>& files);
// Makes the creation or removal of the entries of a directory durable. The
// directory is the one of name (a file in it). 0 on success.
int sync_dir_of(const char* name);
// The canonical absolute name of an existing file (symbolic links and "."
// resolved), or "" when it cannot be found.
std::string real_path(const char* name);
int remove(const char* name);                     // 0 on success
// Renames an own file (a journal) to another own name, replacing what is
// there without following a link. 0 on success.
int rename_own(const char* from, const char* to);
// Identity of what stands at an own name (not following a link), or of an
// open stream's file: false when nothing is there or it cannot be told.
struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  bool same_file(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};
bool own_id(const char* name, FileId* id);
bool stream_id(FILE* f, FileId* id);
// The names in the directory of file (a path) that begin with prefix,
// hidden ones included, in no order. False if the directory cannot be read.
bool list_names_of(const char* file, const std::string& prefix, std::vector<std::string>& out);
bool exists(const char* name);
// Tells whether names beginning with a prefix in the directory of a file
// may have been made, removed or renamed since it was last asked, without
// a look at the names (an inotify watch). Where no watch can be had (no
// inotify, a file system whose other clients it would not see, a copy
// inherited through fork, whose events are its parent's to drain) every
// ask answers "may have": the caller looks.
class NameWatch {
 public:
  NameWatch() = default;
  ~NameWatch();
  NameWatch(const NameWatch&) = delete;
  NameWatch& operator=(const NameWatch&) = delete;
  // Starts watching; false when it cannot (changed() then always true).
  // Call it before the first look at the names: nothing done after it is
  // missed.
  bool watch(const char* file, const std::string& prefix);
  // True when a watched name may have changed since the last call (the
  // first call after watch included); the caller looks at the names after.
  bool changed();
  bool watching() const { return fd_ >= 0; }

 private:
  void stop(bool keep = true);  // keep: the instance may serve another watch
  bool inherited() const;       // a copy made by a fork since watch()
  int fd_ = -1;
  int wd_ = -1;        // the watch of this use of fd_
  unsigned long forks_ = 0;  // the process's forks when the watch began
  bool first_ = true;
  std::string prefix_;
};
// Nanoseconds of a clock that every process of this machine reads at the
// same rate (its origin may differ between them: only intervals one
// process measures mean anything), and a sleep until that clock reaches t.
int64_t steady_ns();
void sleep_until_steady(int64_t t);
int64_t file_size(const char* name);              // -1 if it cannot be opened
// True when both names reach one existing file (same device and inode),
// whatever their spelling or the links between them.
bool same_file(const char* a, const char* b);
// Sets the length of an open stream's file, extending with zero bytes; on
// the guarded route the write guard is asked first (as (size, -1): the
// bytes from there on), on the raw route not. kOk, kBadArgument (no stream,
// a negative size), kIoError (a failure, or the guard said no).
VZ_RESULT set_length(FILE* f, int64_t size, ROUTE route = kGuarded);

// 1 when another open of the file (in this or another process) holds the
// advisory lock that open_file's lock takes, else 0.
int locked_elsewhere(FILE* f);

// ---- streams over a source of bytes ---------------------------------------------
// A read-only view of a file that is not its bytes on disk (the committed
// state a reader sees beside a writer): reads at an offset, and a length.
class ReadSource {
 public:
  virtual ~ReadSource() = default;
  // Reads up to n bytes at offset into p: the number read (fewer only at
  // the end), -1 on a failure.
  virtual int64_t read_at(int64_t offset, void* p, size_t n) = 0;
  // Reads count blocks of n bytes at the ascending offsets[i] into
  // blocks[i]: the number read whole before the first that was not. This
  // one reads them one after the other; a source that looks at something
  // after every read may look once for all of them.
  virtual int read_blocks_at(const int64_t* offsets, char* const* blocks, int count, size_t n);
  virtual int64_t size() const = 0;
  // The file the view is of (for locked_elsewhere); not owned.
  virtual FILE* file() const = 0;
  // A source that takes writes (the writer's view of a file with a log):
  // writes n bytes at offset (0, -1 on a failure), sets the length.
  virtual bool writable() const { return false; }
  virtual int write_at(int64_t, const void*, size_t) { return -1; }
  virtual int set_size(int64_t) { return -1; }
};
// A stream over source, which it owns from now on (deleted by fclose, also
// when the open fails): read-only, or read-write for a writable source.
// Every read of this layer (fread, read_at and the many-block reads on
// either route, raw_size, seeks to the end) reads the source, and every
// write (fwrite, write_at and write_blocks, set_length on either route)
// writes it. Null when no stream can be made.
FILE* open_source(ReadSource* source);
// The source of a stream made by open_source, else null.
ReadSource* source_of_stream(FILE* f);

// ---- shared byte-range locks (reader registration) -----------------------------
// Open-file-description locks (fcntl), which need only read access, do not
// meet open_file's writer lock (flock), and belong to the stream's own
// open (not the process): closing another stream of the same file keeps
// them. They lie past any file length the library makes (at and above
// kRangeBase) and change no byte.
constexpr int64_t kRangeBase = static_cast<int64_t>(1) << 62;
// Takes a shared lock on one byte at kRangeBase + at (with wait, waiting
// while another open holds it exclusively), takes an exclusive one without
// waiting (needs a stream open for writing), or drops either. 0 on success.
int share_range(FILE* f, int64_t at, bool wait = false);
int hold_range(FILE* f, int64_t at);
int unshare_range(FILE* f, int64_t at);
// The lowest offset (relative to kRangeBase) of a lock another open holds
// on [kRangeBase + from, kRangeBase + to], -1 when there is none, -2 when
// it cannot be told. The kernel names one holder: the lowest is found by
// asking again below it.
int64_t range_holder(FILE* f, int64_t from, int64_t to);

// ---- the write guard (hook of the rollback journal) ---------------------------
// Called before any write through this layer changes bytes of a stream's
// file, with the offset and length of the bytes about to change; a new
// length comes as (length, -1): everything from there on. False makes the
// write fail with nothing changed.
class WriteGuard {
 public:
  virtual ~WriteGuard() = default;
  virtual bool before_write(int64_t offset, int64_t n) = 0;
  // True when before_write of these bytes would allow them at once, at no
  // cost of its own (a journal that holds their old bytes already).
  // A guard that cannot tell says false.
  virtual bool would_allow(int64_t, int64_t) const { return false; }
};
void set_write_guard(FILE* f, WriteGuard* guard);  // null removes it
// True when a write of n bytes at offset of f costs its guard nothing (or
// f has none): a writer that may add bytes to a write it must make anyway
// (the changed neighbours of an evicted page) adds only such bytes.
bool write_is_free(FILE* f, int64_t offset, int64_t n);

// The file's length as the raw route sees it: the stream flushed, the
// length of its file (-1 on failure).
int64_t raw_size(FILE* f);

// ---- directories -----------------------------------------------------------
bool getcwd(std::string& out);
// The full name of the running program (its /proc/self/exe link), false
// when the system does not tell.
bool program_path(std::string& out);
// The full name of the file that holds the library's code: the shared
// library (libvzdb.so.2) when the program uses it, else the program itself;
// false when the system does not tell.
bool library_path(std::string& out);
int chdir(const char* dir);                       // 0 on success
struct DirEntry {
  std::string name;
  bool is_dir = false;
  int64_t size = 0;
  int64_t mtime = 0;  // seconds since the epoch
};
// Regular files and directories of dir, names starting with '.' left out,
// sorted by name in byte order. False if the directory cannot be read.
bool list_dir(const char* dir, std::vector<DirEntry>& out);

// ---- processes -------------------------------------------------------------
long process_id();
std::string host_name();   // "" when it cannot be read
// 1 when a process with this id runs on this machine, 0 when none does, -1
// when it cannot be told.
int process_alive(long pid);

// ---- clock and environment ------------------------------------------------
struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime now();
LocalTime local_time(int64_t epoch_seconds);
const char* getenv(const char* name);

}  // namespace vzos

#endif
