// POSIX mapping of the platform layer; the test library's fault counters and
// power-loss recorder step in through the seams of vzos_faults.h.
#include "vzos.h"

#include "vzos_faults.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <climits>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <linux/io_uring.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vzos {

// The seams of the test library: empty inline functions here, fault
// counters and the power-loss recorder in vzdb_faults (vzos_faults.h).
using seam::may_open;
using seam::may_raw_read;
using seam::may_raw_write;
using seam::may_read;
using seam::may_seek;
using seam::may_sync;
using seam::may_write;
using seam::record_length;
using seam::record_sync;
using seam::record_write;
using seam::syncs_skipped;
using seam::take_short_write;
using seam::count_sync;

namespace {
// ---- write guards ------------------------------------------------------------------
std::unordered_map<FILE*, WriteGuard*> g_guards;

// The streams over a source (open_source), with their read positions.
struct SOURCE_COOKIE {
  ReadSource* source;
  int64_t pos;
};
// Never destroyed: a stream still open when the program ends stays
// reachable (and its source with it).
std::unordered_map<FILE*, SOURCE_COOKIE*>& g_sources = *new std::unordered_map<FILE*, SOURCE_COOKIE*>();

bool guard_allows(FILE* f, int64_t offset, int64_t n) {
  if (g_guards.empty()) return true;
  auto it = g_guards.find(f);
  return it == g_guards.end() || it->second->before_write(offset, n);
}

WriteGuard* guard_of(FILE* f) {
  if (g_guards.empty()) return nullptr;
  auto it = g_guards.find(f);
  return it == g_guards.end() ? nullptr : it->second;
}

}  // namespace

bool write_is_free(FILE* f, int64_t offset, int64_t n) {
  WriteGuard* g = guard_of(f);
  return !g || g->would_allow(offset, n);
}

void set_write_guard(FILE* f, WriteGuard* guard) {
  if (!f) return;
  if (guard) g_guards[f] = guard;
  else g_guards.erase(f);
}

FILE* fopen(const char* name, const char* mode) {
  // The names are tested before may_open, so a null argument uses up no permit.
  if (!name || !mode || !may_open()) return nullptr;
  return std::fopen(name, mode);
}

int fclose(FILE* f) {
  if (!f) return EOF;
  seam::unfollow(f);
  if (!g_sources.empty()) g_sources.erase(f);
  if (!g_guards.empty()) g_guards.erase(f);
  return std::fclose(f);
}

// An injected failure returns 0 without touching the stream, so feof and ferror keep their earlier
// state.
size_t fread(void* p, size_t size, size_t n, FILE* f) {
  if (!may_read()) return 0;
  return std::fread(p, size, n, f);
}

namespace {
// The open memory streams: their writes are not file writes.
std::vector<FILE*> g_memory;
bool is_memory(FILE* f) {
  return !g_memory.empty() && std::find(g_memory.begin(), g_memory.end(), f) != g_memory.end();
}
}  // namespace

MemoryStream::MemoryStream() : f_(nullptr), buf_(nullptr), size_(0) {
  f_ = ::open_memstream(&buf_, &size_);
  if (f_) g_memory.push_back(f_);
}

MemoryStream::~MemoryStream() {
  take();
  std::free(buf_);
}

std::string MemoryStream::take() {
  if (f_) {
    g_memory.erase(std::find(g_memory.begin(), g_memory.end(), f_));
    std::fclose(f_);
    f_ = nullptr;
  }
  return buf_ ? std::string(buf_, size_) : std::string();
}

// ---- streams over a source ------------------------------------------------------

namespace {

ReadSource* source_of(FILE* f) {
  if (g_sources.empty()) return nullptr;
  auto it = g_sources.find(f);
  return it == g_sources.end() ? nullptr : it->second->source;
}

ssize_t source_read(void* c, char* buf, size_t n) {
  SOURCE_COOKIE* s = static_cast<SOURCE_COOKIE*>(c);
  int64_t got = s->source->read_at(s->pos, buf, n);
  if (got < 0) return -1;
  s->pos += got;
  return static_cast<ssize_t>(got);
}
ssize_t source_write(void* c, const char* buf, size_t n) {
  SOURCE_COOKIE* s = static_cast<SOURCE_COOKIE*>(c);
  if (!s->source->writable() || s->source->write_at(s->pos, buf, n) != 0) return -1;
  s->pos += static_cast<int64_t>(n);
  return static_cast<ssize_t>(n);
}
int source_seek(void* c, off64_t* off, int whence) {
  SOURCE_COOKIE* s = static_cast<SOURCE_COOKIE*>(c);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->source->size();
  if (base < 0 || base + *off < 0) return -1;
  s->pos = base + *off;
  *off = s->pos;
  return 0;
}
int source_close(void* c) {
  SOURCE_COOKIE* s = static_cast<SOURCE_COOKIE*>(c);
  delete s->source;
  delete s;
  return 0;
}

// What a writable source's stream still buffers for writing goes to the
// source before a positioned transfer bypasses the buffer.
bool flush_source(FILE* f, ReadSource* src) {
  return !src->writable() || ::__fpending(f) == 0 || std::fflush(f) == 0;
}
}  // namespace

ReadSource* source_of_stream(FILE* f) { return source_of(f); }

FILE* open_source(ReadSource* source) {
  if (!source) return nullptr;
  SOURCE_COOKIE* c = new (std::nothrow) SOURCE_COOKIE{source, 0};
  if (!c) {
    delete source;
    return nullptr;
  }
  cookie_io_functions_t io = {&source_read, &source_write, &source_seek, &source_close};
  FILE* f = ::fopencookie(c, source->writable() ? "rb+" : "rb", io);
  if (!f) {
    source_close(c);
    return nullptr;
  }
  g_sources[f] = c;
  return f;
}

namespace {
// Where the next stream write lands, asked only when a guard or the
// recorder wants it.
int64_t write_position(FILE* f) {
  return g_guards.empty() && !seam::recording() ? 0 : static_cast<int64_t>(::ftello(f));
}
}  // namespace

size_t fwrite(const void* p, size_t size, size_t n, FILE* f) {
  if (is_memory(f)) return std::fwrite(p, size, n, f);
  int64_t at = write_position(f);
  if (!guard_allows(f, at, static_cast<int64_t>(size * n))) return 0;
  if (!may_write()) {
    size_t part = take_short_write();
    if (part > 0 && size > 0) {
      part = std::min(part, size * n);
      record_write(f, at, p, part);
      std::fwrite(p, 1, part, f);
      return part / size;
    }
    return 0;
  }
  record_write(f, at, p, size * n);
  return std::fwrite(p, size, n, f);
}

int fgetc(FILE* f) {
  if (!may_read()) return EOF;
  return std::fgetc(f);
}

int fputc(int c, FILE* f) {
  if (is_memory(f)) return std::fputc(c, f);
  int64_t at = write_position(f);
  if (!guard_allows(f, at, 1) || !may_write()) return EOF;
  char byte = static_cast<char>(c);
  record_write(f, at, &byte, 1);
  return std::fputc(c, f);
}

char* fgets(char* buf, int n, FILE* f) {
  if (!may_read()) return nullptr;
  return std::fgets(buf, n, f);
}

int fseek(FILE* f, int64_t offset, int whence) {
  if (!may_seek()) return -1;
  return ::fseeko(f, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

int64_t ftell(FILE* f) { return static_cast<int64_t>(::ftello(f)); }

int fflush(FILE* f) { return std::fflush(f); }

// Must come before any other operation on the stream, and a caller's buf has to outlive the
// stream's use of it.
int setvbuf(FILE* f, char* buf, int mode, size_t size) {
  return std::setvbuf(f, buf, mode, size);
}

int feof(FILE* f) { return std::feof(f); }

int ferror(FILE* f) { return std::ferror(f); }

namespace {
// Moves bytes with call(done) (which moves at most the rest from offset
// done on) until n moved: kOk, kEndOfFile when a read meets the end, else
// kIoError. done receives what moved.
template <typename Call>
VZ_RESULT transfer_all(Call call, size_t n, size_t* done) {
  *done = 0;
  while (*done < n) {
    ssize_t r = call(*done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return VZ_RESULT::kIoError;
    if (r == 0) return VZ_RESULT::kEndOfFile;
    *done += static_cast<size_t>(r);
  }
  return VZ_RESULT::kOk;
}

// What a source's read of n bytes answered, as a transfer's result.
VZ_RESULT source_result(int64_t r, size_t n, size_t* got) {
  if (r < 0) return VZ_RESULT::kIoError;
  *got = static_cast<size_t>(r);
  return *got == n ? VZ_RESULT::kOk : VZ_RESULT::kEndOfFile;
}
}  // namespace

VZ_RESULT read_at(FILE* f, int64_t offset, void* p, size_t n, ROUTE route, size_t* got) {
  size_t moved = 0;
  if (!got) got = &moved;
  *got = 0;
  if (!f || offset < 0) return VZ_RESULT::kBadArgument;
  if (route == kRaw ? !may_raw_read() : !may_seek())
    return route == kRaw ? VZ_RESULT::kIoError : VZ_RESULT::kBadArgument;
  char* c = static_cast<char*>(p);
  if (ReadSource* src = source_of(f)) {
    if (!flush_source(f, src) || (route == kGuarded && !may_read())) return VZ_RESULT::kIoError;
    return source_result(src->read_at(offset, p, n), n, got);
  }
  int fd = ::fileno(f);
  if (fd < 0) {  // a stream without a file descriptor (a memory stream)
    if (::fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return VZ_RESULT::kBadArgument;
    if (route == kGuarded && !may_read()) return VZ_RESULT::kIoError;
    *got = std::fread(p, 1, n, f);
    return *got == n ? VZ_RESULT::kOk : std::ferror(f) ? VZ_RESULT::kIoError : VZ_RESULT::kEndOfFile;
  }
  if (route == kGuarded) {
    // Only bytes the stream still holds for writing can differ from the
    // file (what it buffered for reading does not matter to a positioned
    // read).
    if (::__fpending(f) > 0 && std::fflush(f) != 0) return VZ_RESULT::kIoError;
    if (!may_read()) return VZ_RESULT::kIoError;
  }
  return transfer_all([&](size_t done) {
    return ::pread(fd, c + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
  }, n, got);
}

namespace {
// The raw route's write of n bytes at offset (the journal's and the log's
// own files): no guard, one raw write permit; record tells the power-loss
// recorder what the write holds before it is made.
template <typename Record>
VZ_RESULT raw_write(FILE* f, int64_t offset, const void* p, size_t n, Record record) {
  if (!may_raw_write() || std::fflush(f) != 0) return VZ_RESULT::kIoError;
  if (ReadSource* src = source_of(f)) return src->write_at(offset, p, n) == 0 ? VZ_RESULT::kOk : VZ_RESULT::kIoError;
  int fd = ::fileno(f);
  if (fd < 0 && ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return VZ_RESULT::kBadArgument;
  const char* c = static_cast<const char*>(p);
  record();
  size_t done = 0;
  return transfer_all([&](size_t at) -> ssize_t {
    if (fd < 0) return static_cast<ssize_t>(std::fwrite(c + at, 1, n - at, f));
    return ::pwrite(fd, c + at, n - at, static_cast<off_t>(offset + static_cast<int64_t>(at)));
  }, n, &done) == VZ_RESULT::kOk ? VZ_RESULT::kOk : VZ_RESULT::kIoError;
}
}  // namespace

VZ_RESULT write_at(FILE* f, int64_t offset, const void* p, size_t n, ROUTE route) {
  if (!f || offset < 0) return VZ_RESULT::kBadArgument;
  if (route == kRaw) return raw_write(f, offset, p, n, [&] { record_write(f, offset, p, n); });
  if (!may_seek()) return VZ_RESULT::kBadArgument;
  if (ReadSource* src = source_of(f)) {
    if (!flush_source(f, src) || !may_write()) return VZ_RESULT::kIoError;
    return src->write_at(offset, p, n) == 0 ? VZ_RESULT::kOk : VZ_RESULT::kIoError;
  }
  int fd = ::fileno(f);
  if (fd < 0 && ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return VZ_RESULT::kBadArgument;
  if (fd >= 0 && std::fflush(f) != 0) return VZ_RESULT::kIoError;
  const char* c = static_cast<const char*>(p);
  size_t upto = n;  // all of it, or an injected short write's part
  auto call = [&](size_t done) -> ssize_t {
    if (fd < 0) return static_cast<ssize_t>(std::fwrite(c + done, 1, upto - done, f));
    return ::pwrite(fd, c + done, upto - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
  };
  size_t done = 0;
  if (!guard_allows(f, offset, static_cast<int64_t>(n))) return VZ_RESULT::kIoError;
  if (!may_write()) {
    upto = std::min(take_short_write(), n);
    record_write(f, offset, p, upto);
    if (upto > 0) static_cast<void>(transfer_all(call, upto, &done));  // failed either way
    return VZ_RESULT::kIoError;
  }
  record_write(f, offset, p, n);
  return transfer_all(call, n, &done) == VZ_RESULT::kOk ? VZ_RESULT::kOk : VZ_RESULT::kIoError;
}

namespace {
// Blocks at scattered offsets of one file in one system call: an io_uring
// of the thread, made at its first use. Where the kernel gives none (too
// old, not allowed) or refuses a read of it, the ring is never asked again
// and the callers read block after block. A forked child leaves its
// parent's ring alone (they would share it) and makes one of its own.
class SCATTER_RING {
 public:
  SCATTER_RING() = default;
  ~SCATTER_RING() { drop(); }
  SCATTER_RING(const SCATTER_RING&) = delete;
  SCATTER_RING& operator=(const SCATTER_RING&) = delete;
  // Reads the blocks (at most kEntries): the number of leading blocks that
  // arrived whole, or -1 when there is no ring (nothing was read).
  int read(int fd, const int64_t* offsets, char* const* blocks, int count, size_t n);
  static constexpr int kEntries = 64;

 private:
  bool ready();
  void drop();
  int fd_ = -1;
  bool off_ = false;  // no ring to be had
  long owner_ = 0;    // the process that made it
  void* sq_ = nullptr;
  size_t sq_size_ = 0;
  void* cq_ = nullptr;  // == sq_ with a single mapping
  size_t cq_size_ = 0;
  io_uring_sqe* sqes_ = nullptr;
  size_t sqes_size_ = 0;
  unsigned* sq_tail_ = nullptr;
  unsigned* sq_mask_ = nullptr;
  unsigned* sq_array_ = nullptr;
  unsigned* cq_head_ = nullptr;
  unsigned* cq_tail_ = nullptr;
  unsigned* cq_mask_ = nullptr;
  io_uring_cqe* cqes_ = nullptr;
};

void SCATTER_RING::drop() {
  if (sqes_) ::munmap(sqes_, sqes_size_);
  if (cq_ && cq_ != sq_) ::munmap(cq_, cq_size_);
  if (sq_) ::munmap(sq_, sq_size_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  sq_ = cq_ = nullptr;
  sqes_ = nullptr;
}

bool SCATTER_RING::ready() {
  const long self = static_cast<long>(::getpid());
  if (fd_ >= 0 && owner_ == self) return true;
  if (off_ && owner_ == self) return false;
  if (fd_ >= 0) {  // the parent's, inherited through fork: unmapped here only
    drop();
  }
  owner_ = self;
  off_ = true;
  io_uring_params p;
  std::memset(&p, 0, sizeof p);
  int fd = static_cast<int>(::syscall(__NR_io_uring_setup, kEntries, &p));
  if (fd < 0) return false;
  fd_ = fd;
  ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
  sq_size_ = p.sq_off.array + p.sq_entries * sizeof(unsigned);
  cq_size_ = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
  const bool single = (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
  if (single) sq_size_ = cq_size_ = std::max(sq_size_, cq_size_);
  void* sq = ::mmap(nullptr, sq_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQ_RING);
  if (sq == MAP_FAILED) return drop(), false;
  sq_ = sq;
  void* cq = single ? sq : ::mmap(nullptr, cq_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_,
                                  IORING_OFF_CQ_RING);
  if (cq == MAP_FAILED) return drop(), false;
  cq_ = cq;
  sqes_size_ = p.sq_entries * sizeof(io_uring_sqe);
  void* sqes = ::mmap(nullptr, sqes_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQES);
  if (sqes == MAP_FAILED) return drop(), false;
  sqes_ = static_cast<io_uring_sqe*>(sqes);
  char* s = static_cast<char*>(sq_);
  char* c = static_cast<char*>(cq_);
  sq_tail_ = reinterpret_cast<unsigned*>(s + p.sq_off.tail);
  sq_mask_ = reinterpret_cast<unsigned*>(s + p.sq_off.ring_mask);
  sq_array_ = reinterpret_cast<unsigned*>(s + p.sq_off.array);
  cq_head_ = reinterpret_cast<unsigned*>(c + p.cq_off.head);
  cq_tail_ = reinterpret_cast<unsigned*>(c + p.cq_off.tail);
  cq_mask_ = reinterpret_cast<unsigned*>(c + p.cq_off.ring_mask);
  cqes_ = reinterpret_cast<io_uring_cqe*>(c + p.cq_off.cqes);
  off_ = false;
  return true;
}

int SCATTER_RING::read(int fd, const int64_t* offsets, char* const* blocks, int count, size_t n) {
  if (count < 1 || count > kEntries || n > UINT_MAX || !ready()) return -1;
  unsigned tail = *sq_tail_;
  for (int i = 0; i < count; ++i, ++tail) {
    const unsigned at = tail & *sq_mask_;
    io_uring_sqe* e = &sqes_[at];
    std::memset(e, 0, sizeof *e);
    e->opcode = IORING_OP_READ;
    e->fd = fd;
    e->off = static_cast<uint64_t>(offsets[i]);
    e->addr = reinterpret_cast<uint64_t>(blocks[i]);
    e->len = static_cast<unsigned>(n);
    e->user_data = static_cast<uint64_t>(i);
    sq_array_[at] = at;
  }
  __atomic_store_n(sq_tail_, tail, __ATOMIC_RELEASE);
  // Every read submitted is waited for: their blocks are the caller's.
  int submitted = 0, reaped = 0;
  bool whole[kEntries] = {};
  bool refused = false;
  bool submitting = true;
  int busy = 0;  // calls refused for a lack of room, in a row
  while (reaped < count) {
    const unsigned more = submitting ? static_cast<unsigned>(count - submitted) : 0u;
    const unsigned wait = static_cast<unsigned>((submitting ? count : submitted) - reaped);
    long r = ::syscall(__NR_io_uring_enter, fd_, more, wait, IORING_ENTER_GETEVENTS, nullptr, 0);
    if (r < 0 && errno == EINTR) continue;
    // No room for now: what completed is taken below, then it tries again.
    if (r < 0 && (errno == EAGAIN || errno == EBUSY) && ++busy < 1000)
      r = 0;
    else if (r >= 0)
      busy = 0;
    if (r < 0 && submitting && submitted > reaped) {
      // Reads already submitted write into the caller's blocks: they are
      // waited for before the blocks go back to the caller.
      submitting = false;
      continue;
    }
    if (r < 0) {  // the ring cannot be trusted any more
      // With nothing in flight it goes; else it stays mapped (never used
      // again), so that no late read lands in memory given back.
      if (submitted == reaped) drop();
      off_ = true;
      return -1;
    }
    if (!submitting && submitted == reaped) break;
    submitted += static_cast<int>(r);
    unsigned head = *cq_head_;
    while (head != __atomic_load_n(cq_tail_, __ATOMIC_ACQUIRE)) {
      const io_uring_cqe* c = &cqes_[head & *cq_mask_];
      if (c->user_data < static_cast<uint64_t>(count)) whole[c->user_data] = c->res == static_cast<int>(n);
      if (c->res == -EINVAL || c->res == -EOPNOTSUPP || c->res == -EBADF) refused = true;
      ++head;
      ++reaped;
    }
    __atomic_store_n(cq_head_, head, __ATOMIC_RELEASE);
  }
  if (refused || !submitting) {  // the callers read the blocks themselves
    drop();
    off_ = true;
    return -1;
  }
  int got = 0;
  while (got < count && whole[got]) ++got;
  return got;
}

thread_local SCATTER_RING t_ring;

// Reads count adjacent blocks of n bytes from offset on with positioned
// vector reads: the number of whole blocks, fewer at the end of the file;
// -2 on a failed transfer.
int preadv_blocks(int fd, int64_t offset, char* const* blocks, int count, size_t n) {
  constexpr int kMaxVec = 64;
  iovec vec[kMaxVec];
  // Bytes read so far over all blocks; a short read (end of file, or a
  // partial transfer) continues behind what arrived.
  size_t done = 0;
  const size_t total = n * static_cast<size_t>(count);
  while (done < total) {
    int first = static_cast<int>(done / n);
    int k = 0;
    for (int b = first; b < count && k < kMaxVec; ++b, ++k) {
      size_t skip = b == first ? done % n : 0;
      vec[k].iov_base = blocks[b] + skip;
      vec[k].iov_len = n - skip;
    }
    ssize_t r = ::preadv(fd, vec, k, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -2;
    if (r == 0) break;  // the end of the file
    done += static_cast<size_t>(r);
  }
  return static_cast<int>(done / n);
}
}  // namespace

namespace {
// What a many-block read answers for the count of whole blocks got (or -2
// when nothing could be read).
VZ_RESULT blocks_result(int got, int count, int* whole) {
  if (got < 0) return VZ_RESULT::kIoError;
  *whole = got;
  return got == count ? VZ_RESULT::kOk : VZ_RESULT::kEndOfFile;
}
}  // namespace

VZ_RESULT read_blocks(FILE* f, int64_t offset, char* const* blocks, int count, size_t n, int* whole) {
  int none = 0;
  if (!whole) whole = &none;
  *whole = 0;
  if (!f || offset < 0 || count < 0 || !may_seek()) return VZ_RESULT::kBadArgument;
  if (n == 0) return blocks_result(count, count, whole);
  if (ReadSource* src = source_of(f)) {
    // One read of the source for the run, then shared out.
    if (!flush_source(f, src) || !may_read()) return VZ_RESULT::kIoError;
    std::vector<char> run(n * static_cast<size_t>(count));
    int64_t got = src->read_at(offset, run.data(), run.size());
    if (got < 0) return VZ_RESULT::kIoError;
    int k = static_cast<int>(static_cast<size_t>(got) / n);
    for (int b = 0; b < k; ++b) std::memcpy(blocks[b], run.data() + static_cast<size_t>(b) * n, n);
    return blocks_result(k, count, whole);
  }
  int fd = ::fileno(f);
  if (fd < 0) {  // no file descriptor: one block after the other
    if (::fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return VZ_RESULT::kBadArgument;
    if (!may_read()) return VZ_RESULT::kIoError;
    int k = 0;
    while (k < count && std::fread(blocks[k], 1, n, f) == n) ++k;
    return blocks_result(k, count, whole);
  }
  if (::__fpending(f) > 0 && std::fflush(f) != 0) return VZ_RESULT::kIoError;
  if (!may_read()) return VZ_RESULT::kIoError;
  return blocks_result(preadv_blocks(fd, offset, blocks, count, n), count, whole);
}

namespace {
// The blocks at ascending offsets of fd: through the thread's ring where
// there is one, else blocks that follow each other in the file in one
// transfer and the others one each. The number of leading blocks read
// whole, -2 when the first transfer failed.
int pread_scattered(int fd, const int64_t* offsets, char* const* blocks, int count, size_t n) {
  int whole = 0;
  while (whole < count) {
    const int k = std::min(count - whole, SCATTER_RING::kEntries);
    const int got = k > 1 ? t_ring.read(fd, offsets + whole, blocks + whole, k, n) : -1;
    if (got < 0) break;  // no ring: the reads below
    whole += got;
    if (got < k) return whole;
  }
  while (whole < count) {
    int k = 1;
    while (whole + k < count && offsets[whole + k] == offsets[whole + k - 1] + static_cast<int64_t>(n)) ++k;
    int got = preadv_blocks(fd, offsets[whole], blocks + whole, k, n);
    if (got < 0) return whole > 0 ? whole : -2;
    whole += got;
    if (got < k) break;
  }
  return whole;
}
}  // namespace

int ReadSource::read_blocks_at(const int64_t* offsets, char* const* blocks, int count, size_t n) {
  int whole = 0;
  while (whole < count && read_at(offsets[whole], blocks[whole], n) == static_cast<int64_t>(n)) ++whole;
  return whole;
}

VZ_RESULT read_scattered(FILE* f, const int64_t* offsets, char* const* blocks, int count, size_t n,
                         int* whole, ROUTE route) {
  int none = 0;
  if (!whole) whole = &none;
  *whole = 0;
  const bool raw = route == kRaw;
  if (!f || count < 0) return VZ_RESULT::kBadArgument;
  if (raw ? !may_raw_read() : !may_seek()) return raw ? VZ_RESULT::kIoError : VZ_RESULT::kBadArgument;
  for (int b = 0; b < count; ++b)
    if (offsets[b] < 0 || (b > 0 && offsets[b] <= offsets[b - 1])) return VZ_RESULT::kBadArgument;
  if (n == 0 || count == 0) return blocks_result(count, count, whole);
  if (ReadSource* src = source_of(f)) {
    if (!flush_source(f, src) || (!raw && !may_read())) return VZ_RESULT::kIoError;
    return blocks_result(src->read_blocks_at(offsets, blocks, count, n), count, whole);
  }
  int fd = ::fileno(f);
  if (fd < 0) {  // no file descriptor: one block after the other
    if (!raw && !may_read()) return VZ_RESULT::kIoError;
    int k = 0;
    while (k < count && ::fseeko(f, static_cast<off_t>(offsets[k]), SEEK_SET) == 0 &&
           std::fread(blocks[k], 1, n, f) == n)
      ++k;
    return blocks_result(k, count, whole);
  }
  if (raw ? std::fflush(f) != 0 : ::__fpending(f) > 0 && std::fflush(f) != 0) return VZ_RESULT::kIoError;
  if (!raw && !may_read()) return VZ_RESULT::kIoError;
  return blocks_result(pread_scattered(fd, offsets, blocks, count, n), count, whole);
}

VZ_RESULT write_pieces(FILE* f, int64_t offset, const void* p, const size_t* sizes, int count) {
  if (!f || offset < 0 || count < 0) return VZ_RESULT::kBadArgument;
  size_t n = 0;
  for (int i = 0; i < count; ++i) n += sizes[i];
  const char* c = static_cast<const char*>(p);
  return raw_write(f, offset, p, n, [&] {
    for (size_t i = 0, at = 0; i < static_cast<size_t>(count); at += sizes[i], ++i)
      record_write(f, offset + static_cast<int64_t>(at), c + at, sizes[i]);
  });
}

VZ_RESULT write_blocks(FILE* f, int64_t offset, const char* const* blocks, int count, size_t n) {
  if (!f || offset < 0 || count < 0 || !may_seek()) return VZ_RESULT::kBadArgument;
  const size_t total = n * static_cast<size_t>(count);
  if (total == 0) return VZ_RESULT::kOk;
  if (ReadSource* src = source_of(f)) {  // the writer's view of a file with a log
    if (!flush_source(f, src) || !may_write()) return VZ_RESULT::kIoError;
    for (int b = 0; b < count; ++b)
      if (src->write_at(offset + static_cast<int64_t>(b) * static_cast<int64_t>(n), blocks[b], n) != 0)
        return VZ_RESULT::kIoError;
    return VZ_RESULT::kOk;
  }
  int fd = ::fileno(f);
  if (fd < 0 && ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return VZ_RESULT::kBadArgument;
  if (fd >= 0 && std::fflush(f) != 0) return VZ_RESULT::kIoError;
  if (!guard_allows(f, offset, static_cast<int64_t>(total))) return VZ_RESULT::kIoError;
  // Bytes of the run to transfer: all of them, or an injected short write.
  size_t upto = total;
  bool fails = !may_write();
  if (fails) upto = std::min(take_short_write(), total);
  // Block by block for the recorder: a power loss decides on each.
  for (size_t at = 0; at < upto; at += n)
    record_write(f, offset + static_cast<int64_t>(at), blocks[at / n], std::min(n, upto - at));
  constexpr int kMaxVec = 256;
  iovec vec[kMaxVec];
  size_t done = 0;
  while (done < upto) {
    ssize_t r;
    if (fd < 0) {  // no file descriptor: one block after the other
      size_t b = done / n, skip = done % n;
      r = static_cast<ssize_t>(std::fwrite(blocks[b] + skip, 1, std::min(n - skip, upto - done), f));
    } else {
      int k = 0;
      size_t left = upto - done;
      for (size_t b = done / n; b < static_cast<size_t>(count) && k < kMaxVec && left > 0; ++b, ++k) {
        size_t skip = k == 0 ? done % n : 0;
        size_t len = std::min(n - skip, left);
        vec[k].iov_base = const_cast<char*>(blocks[b] + skip);
        vec[k].iov_len = len;
        left -= len;
      }
      r = ::pwritev(fd, vec, k, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    }
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return VZ_RESULT::kIoError;
    done += static_cast<size_t>(r);
  }
  return fails ? VZ_RESULT::kIoError : VZ_RESULT::kOk;
}

int create_exclusive(const char* name, const char* content) {
  if (!name || !may_open()) return -1;
  int fd = ::open(name, O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? 1 : -1;
  size_t n = content ? std::strlen(content) : 0;
  size_t done = 0;
  bool ok = transfer_all([&](size_t at) { return ::write(fd, content + at, n - at); }, n, &done) ==
            VZ_RESULT::kOk;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(name);
    return -1;
  }
  return 0;
}

namespace {
struct HELD_LOCK {
  std::string path;  // absolute name of the lock file
  pid_t owner;       // the process that made it (a forked child does not own it)
};
std::vector<HELD_LOCK>& held_locks() {
  static std::vector<HELD_LOCK> locks;  // in creation order
  return locks;
}
}  // namespace

void hold_lock(const std::string& path) { held_locks().push_back({path, ::getpid()}); }

void release_lock(const std::string& path) {
  std::vector<HELD_LOCK>& locks = held_locks();
  for (size_t i = locks.size(); i-- > 0;)
    if (locks[i].path == path) {
      locks.erase(locks.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

void remove_held_locks() {
  // Straight to the system: a fatal end owes no permit to fault injection.
  // A forked child that ends fatally leaves its parent's lock files alone.
  const pid_t self = ::getpid();
  for (const HELD_LOCK& l : held_locks())
    if (l.owner == self) ::unlink(l.path.c_str());
  held_locks().clear();
}

PathKind path_kind(const char* name) {
  if (!name || !*name) return kPathMissing;
  struct stat st;
  if (::stat(name, &st) == 0) return S_ISREG(st.st_mode) ? kPathRegular : kPathOther;
  if (errno == ENAMETOOLONG) return kPathTooLong;
  if (errno == ENOTDIR) return kPathNoDir;
  if (errno != ENOENT) return kPathError;
  // Missing: is it the file or the directory it would be in?
  std::string dir(name);
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return kPathMissing;
  dir.resize(slash + 1);
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNoDir;
  return kPathMissing;
}

namespace {
FILE* open_regular(const char* name, const char* mode, bool lock, int* why, bool own) {
  int dummy;
  if (!why) why = &dummy;
  *why = kOpenFailed;
  if (!name || !mode) return nullptr;
  bool write = std::strchr(mode, '+') || mode[0] == 'w';
  int flags = (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (mode[0] == 'w') flags |= O_CREAT;
  if (own) flags |= O_NOFOLLOW | (mode[0] == 'w' ? O_EXCL : 0);
  int fd = ::open(name, flags, own ? 0600 : 0644);
  if (fd < 0) {
    *why = errno == ENOENT ? kOpenMissing
           : errno == EEXIST ? kOpenExists
           : (errno == EISDIR || errno == ELOOP) ? kOpenNotRegular
                                                 : kOpenFailed;
    return nullptr;
  }
  struct stat st;
  int err = 0;
  if (::fstat(fd, &st) != 0) err = kOpenFailed;
  else if (!S_ISREG(st.st_mode)) err = kOpenNotRegular;
  else if (lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
    err = errno == EWOULDBLOCK ? kOpenLocked : kOpenFailed;
  else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) err = kOpenFailed;
  FILE* f = err ? nullptr : ::fdopen(fd, write ? "rb+" : "rb");
  if (!f) {
    ::close(fd);
    *why = err ? err : kOpenFailed;
    return nullptr;
  }
  if (write) seam::follow(f, name, fd);
  if (mode[0] == 'w') {
    record_length(f, 0);
    if (::ftruncate(fd, 0) != 0) {
      vzos::fclose(f);
      return nullptr;
    }
  }
  *why = 0;
  return f;
}
}  // namespace

FILE* open_file(const char* name, const char* mode, bool lock, int* why, bool own) {
  if (!may_open()) {
    if (why) *why = kOpenFailed;
    return nullptr;
  }
  return open_regular(name, mode, lock, why, own);
}

PathKind own_kind(const char* name) {
  struct stat st;
  if (name && *name && ::lstat(name, &st) == 0) return S_ISREG(st.st_mode) ? kPathRegular : kPathOther;
  return path_kind(name);  // nothing at the name: why not
}

namespace {
// A stream on fd, an own file just opened or made (checked regular).
FILE* own_stream(int fd, const char* name, bool write, int* why) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *why = kOpenNotRegular;
    return nullptr;
  }
  FILE* f = ::fdopen(fd, write ? "rb+" : "rb");
  if (!f) {
    ::close(fd);
    *why = kOpenFailed;
    return nullptr;
  }
  if (write) seam::follow(f, name, fd);
  *why = 0;
  return f;
}

}  // namespace

FILE* create_own_file(const char* name, int* why) {
  int dummy;
  if (!why) why = &dummy;
  *why = kOpenFailed;
  if (!name || !*name) return nullptr;
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(name, flags, 0600);
    if (fd >= 0) return own_stream(fd, name, true, why);
    if (errno != EEXIST) return nullptr;
    // Judged by what stands at the name itself, never by a link's target.
    PathKind kind = own_kind(name);
    if (kind == kPathMissing) continue;  // gone meanwhile
    if (kind != kPathRegular) {
      *why = kOpenNotRegular;
      return nullptr;
    }
    if (vzos::remove(name) != 0) return nullptr;
  }
  return nullptr;
}

FILE* open_own_file(const char* name, const char* mode, int* why) {
  int dummy;
  if (!why) why = &dummy;
  *why = kOpenFailed;
  if (!name || !mode) return nullptr;
  bool write = std::strchr(mode, '+') != nullptr;
  int fd = ::open(name, (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = errno == ENOENT ? kOpenMissing : (errno == ELOOP || errno == EISDIR ? kOpenNotRegular : kOpenFailed);
    return nullptr;
  }
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  return own_stream(fd, name, write, why);
}


int sync(FILE* f) {
  if (!f || !may_sync() || std::fflush(f) != 0) return -1;
  count_sync();
  // Under simulated power loss the recorder decides what is durable.
  if (!seam::recording() && !syncs_skipped() && ::fdatasync(::fileno(f)) != 0) return -1;
  record_sync(f);
  return 0;
}

int sync_all(const std::vector<FILE*>& files) {
  for (FILE* f : files)
    if (!f || !may_sync() || std::fflush(f) != 0) return -1;
  std::vector<int> result(files.size(), 0);
  count_sync();  // one round
  if (!seam::recording() && !syncs_skipped()) {
    std::vector<std::thread> threads;
    for (size_t i = 1; i < files.size(); ++i)
      threads.emplace_back([&result, &files, i]() { result[i] = ::fdatasync(::fileno(files[i])); });
    if (!files.empty()) result[0] = ::fdatasync(::fileno(files[0]));
    for (std::thread& t : threads) t.join();
  }
  // The recorder sees them one after the other, on this thread.
  int r = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (result[i] != 0) r = -1;
    else record_sync(files[i]);
  }
  return r;
}

int sync_dir_of(const char* name) {
  if (!name) return -1;
  count_sync();
  if (seam::recording() || syncs_skipped()) return 0;
  std::string dir(name);
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash + 1);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = ::fsync(fd);
  ::close(fd);
  return r == 0 ? 0 : -1;
}

std::string real_path(const char* name) {
  if (!name) return std::string();
  char* p = ::realpath(name, nullptr);
  if (!p) return std::string();
  std::string out(p);
  std::free(p);
  return out;
}

long process_id() { return static_cast<long>(::getpid()); }

std::string host_name() {
  char buf[256];
  if (::gethostname(buf, sizeof buf) != 0) return std::string();
  buf[sizeof buf - 1] = '\0';
  return buf;
}

int process_alive(long pid) {
  if (pid <= 0 || pid > INT_MAX) return 0;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return 1;
  return errno == ESRCH ? 0 : (errno == EPERM ? 1 : -1);
}

int remove(const char* name) {
  if (!name) return -1;
  seam::record_gone(name);
  return ::unlink(name) == 0 ? 0 : -1;
}

bool exists(const char* name) { return name && ::access(name, F_OK) == 0; }

int64_t file_size(const char* name) {
  struct stat st;
  // stat needs no read permission on the file itself, so the access test below is what turns an
  // unreadable file into -1.
  if (!name || ::stat(name, &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  if (::access(name, R_OK) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool same_file(const char* a, const char* b) {
  struct stat sa, sb;
  // Two equal names of a missing file give false, because there is no inode to compare.
  if (!a || !b || ::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

VZ_RESULT set_length(FILE* f, int64_t size, ROUTE route) {
  if (!f || size < 0) return VZ_RESULT::kBadArgument;
  if (std::fflush(f) != 0) return VZ_RESULT::kIoError;
  if (ReadSource* src = source_of(f)) return src->set_size(size) == 0 ? VZ_RESULT::kOk : VZ_RESULT::kIoError;
  if (route == kGuarded && !guard_allows(f, size, -1)) return VZ_RESULT::kIoError;
  record_length(f, size);
  return ::ftruncate(::fileno(f), static_cast<off_t>(size)) == 0 ? VZ_RESULT::kOk : VZ_RESULT::kIoError;
}

int64_t raw_size(FILE* f) {
  if (ReadSource* src = source_of(f)) return flush_source(f, src) ? src->size() : -1;
  struct stat st;
  if (!f || std::fflush(f) != 0 || ::fstat(::fileno(f), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}


int locked_elsewhere(FILE* f) {
  if (ReadSource* src = source_of(f)) f = src->file();
  if (!f) return 0;
  int fd = ::fileno(f);
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK ? 1 : 0;
  ::flock(fd, LOCK_UN);
  return 0;
}

namespace {
int range_lock(FILE* f, short type, int64_t at, bool wait = false) {
  if (!f || at < 0 || ::fileno(f) < 0) return -1;
  struct flock l = {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = static_cast<off_t>(kRangeBase + at);
  l.l_len = 1;
  for (;;) {
    if (::fcntl(::fileno(f), wait ? F_OFD_SETLKW : F_OFD_SETLK, &l) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}
}  // namespace

int share_range(FILE* f, int64_t at, bool wait) { return range_lock(f, F_RDLCK, at, wait); }
int hold_range(FILE* f, int64_t at) { return range_lock(f, F_WRLCK, at); }
int unshare_range(FILE* f, int64_t at) { return range_lock(f, F_UNLCK, at); }

int64_t range_holder(FILE* f, int64_t from, int64_t to) {
  if (!f || from < 0 || to < from || ::fileno(f) < 0) return -2;
  int64_t lowest = -1;
  for (int ask = 0; ask < 64 && to >= from; ++ask) {
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = static_cast<off_t>(kRangeBase + from);
    l.l_len = static_cast<off_t>(to - from + 1);
    if (::fcntl(::fileno(f), F_OFD_GETLK, &l) != 0) return -2;
    if (l.l_type == F_UNLCK) break;
    lowest = static_cast<int64_t>(l.l_start) - kRangeBase;
    if (lowest < from) lowest = from;
    to = lowest - 1;
  }
  return lowest;
}

int rename_own(const char* from, const char* to) {
  if (!from || !to) return -1;
  seam::record_gone(from);
  return ::rename(from, to) == 0 ? 0 : -1;
}

namespace {
bool id_of(const struct stat& st, FileId* id) {
  id->dev = static_cast<uint64_t>(st.st_dev);
  id->ino = static_cast<uint64_t>(st.st_ino);
  id->size = static_cast<int64_t>(st.st_size);
  return true;
}
}  // namespace

bool own_id(const char* name, FileId* id) {
  struct stat st;
  if (!name || ::lstat(name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return id_of(st, id);
}

bool stream_id(FILE* f, FileId* id) {
  struct stat st;
  if (!f || ::fileno(f) < 0 || ::fstat(::fileno(f), &st) != 0) return false;
  return id_of(st, id);
}

namespace {
// The directory a file name is in ("." for a bare name).
std::string dir_of(const char* file) {
  std::string dir(file);
  size_t slash = dir.rfind('/');
  return slash == std::string::npos ? std::string(".") : dir.substr(0, slash + 1);
}

// File systems whose changes all reach a local inotify watch: a writer on
// another machine (network file systems, FUSE) would go unseen, so there
// the names are looked at each time.
bool local_file_system(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0x01021994UL:  // tmpfs
    case 0xF2F52010UL:  // f2fs
      return true;
    default:
      return false;
  }
}
}  // namespace

// Closing an inotify instance that still has a watch waits for the kernel
// to retire the watch (a grace period: milliseconds on a busy machine), a
// cost every read-only open would pay at its close. So a watch is removed
// (which does not wait) and its instance kept for the next one, per
// process; only the spares beyond a few are closed.
namespace {
class SPARE_WATCHES {
 public:
  int take() {
    std::lock_guard<std::mutex> lock(mu_);
    forget_inherited();
    if (fds_.empty()) return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int fd = fds_.back();
    fds_.pop_back();
    return fd;
  }
  void give(int fd) {
    std::lock_guard<std::mutex> lock(mu_);
    forget_inherited();
    if (fds_.size() < kKept) {
      fds_.push_back(fd);
      return;
    }
    ::close(fd);
  }

 private:
  static constexpr size_t kKept = 16;
  // A forked child's copies are its parent's instances: closing a copy
  // releases only the child's reference.
  void forget_inherited() {
    const long self = static_cast<long>(::getpid());
    if (owner_ == self) return;
    for (int fd : fds_) ::close(fd);
    fds_.clear();
    owner_ = self;
  }
  std::mutex mu_;
  std::vector<int> fds_;
  long owner_ = 0;
};

SPARE_WATCHES& spare_watches() {
  static SPARE_WATCHES* spares = new SPARE_WATCHES;  // outlives every static NameWatch
  return *spares;
}

// The forks this process made, counted in the child: a watch compares it
// with the count at its start instead of asking for the process id at
// every ask. Registered before the first watch, so every fork that could
// copy one is counted; false when it cannot be (then no watch is set).
std::atomic<unsigned long> g_forks{0};
void count_fork() { g_forks.fetch_add(1, std::memory_order_relaxed); }
bool forks_counted() {
  static const bool counted = ::pthread_atfork(nullptr, nullptr, &count_fork) == 0;
  return counted;
}
}  // namespace

NameWatch::~NameWatch() { stop(); }

bool NameWatch::inherited() const { return g_forks.load(std::memory_order_relaxed) != forks_; }

void NameWatch::stop(bool keep) {
  if (fd_ < 0) return;
  if (!keep || inherited()) {
    ::close(fd_);  // a forked copy: the owner's instance stays with the owner
  } else {
    if (wd_ >= 0) ::inotify_rm_watch(fd_, wd_);
    spare_watches().give(fd_);
  }
  fd_ = -1;
  wd_ = -1;
}

bool NameWatch::watch(const char* file, const std::string& prefix) {
  stop();
  first_ = true;
  if (!file || prefix.empty()) return false;
  std::string dir = dir_of(file);
  int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return false;
  bool local = local_file_system(d);
  ::close(d);
  if (!local || !forks_counted()) return false;
  fd_ = spare_watches().take();
  if (fd_ < 0) return false;
  forks_ = g_forks.load(std::memory_order_relaxed);
  // A spare instance may still hold events of its last watch: they go
  // (and any that come later carry the old watch's number).
  alignas(struct inotify_event) char buf[4096];
  while (::read(fd_, buf, sizeof buf) > 0) {
  }
  const uint32_t mask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF |
                        IN_MOVE_SELF | IN_ONLYDIR;
  wd_ = ::inotify_add_watch(fd_, dir.c_str(), mask);
  if (wd_ < 0) {
    stop();
    return false;
  }
  prefix_ = prefix;
  return true;
}

bool NameWatch::changed() {
  if (fd_ < 0) return true;
  // A forked copy leaves the events to the owner and looks each time.
  if (inherited()) return true;
  bool any = first_;
  first_ = false;
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return any;
    if (n <= 0) {  // the watch cannot be trusted any more, nor its instance
      stop(false);
      return true;
    }
    for (char* at = buf; at < buf + n;) {
      const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(at);
      at += sizeof(struct inotify_event) + e->len;
      // Events were lost: one look at the names after them is enough.
      if (e->mask & IN_Q_OVERFLOW) any = true;
      // An event of the instance's earlier watch.
      else if (e->wd != wd_) continue;
      // The directory itself went away, moved or its file system did.
      else if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
        stop();
        return true;
      } else if (e->len > 0 && std::strncmp(e->name, prefix_.c_str(), prefix_.size()) == 0)
        any = true;
    }
  }
}

int64_t steady_ns() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void sleep_until_steady(int64_t t) {
  struct timespec at;
  at.tv_sec = static_cast<time_t>(t / 1000000000);
  at.tv_nsec = static_cast<long>(t % 1000000000);
  while (steady_ns() < t && ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

bool list_names_of(const char* file, const std::string& prefix, std::vector<std::string>& out) {
  out.clear();
  if (!file) return false;
  std::string dir = dir_of(file);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  while (struct dirent* e = ::readdir(d))
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) out.push_back(e->d_name);
  ::closedir(d);
  return true;
}

bool getcwd(std::string& out) {
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return false;
  out = buf;
  return true;
}

bool program_path(std::string& out) {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // readlink adds no terminator and cuts a long name silently, so a completely filled buffer
  // counts as failure.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return false;
  out.assign(buf, static_cast<size_t>(n));
  return true;
}

bool library_path(std::string& out) {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&library_path), &info) == 0 || !info.dli_fname ||
      !*info.dli_fname)
    return false;
  // The program itself may come as its bare name: its real path is better.
  if (std::strchr(info.dli_fname, '/') == nullptr) return program_path(out);
  char real[PATH_MAX];
  out = ::realpath(info.dli_fname, real) ? real : info.dli_fname;
  return true;
}

int chdir(const char* dir) { return dir && ::chdir(dir) == 0 ? 0 : -1; }

bool list_dir(const char* dir, std::vector<DirEntry>& out) {
  out.clear();
  DIR* d = ::opendir(dir && *dir ? dir : ".");
  if (!d) return false;
  std::string base = dir && *dir ? dir : ".";
  if (base.back() != '/') base += '/';
  while (struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    // stat follows links: a link to a directory is listed as a directory, while a dangling link or
    // an entry deleted meanwhile is skipped.
    if (::stat((base + e->d_name).c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    DirEntry de;
    de.name = e->d_name;
    de.is_dir = S_ISDIR(st.st_mode);
    de.size = de.is_dir ? 0 : static_cast<int64_t>(st.st_size);
    de.mtime = static_cast<int64_t>(st.st_mtime);
    out.push_back(de);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return true;
}

LocalTime local_time(int64_t epoch_seconds) {
  time_t t = static_cast<time_t>(epoch_seconds);
  struct tm tmv;
  ::localtime_r(&t, &tmv);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become year 2024, month 1.
  return LocalTime{tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
                   tmv.tm_hour,        tmv.tm_min,     tmv.tm_sec, 0};
}

LocalTime now() {
  auto tp = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count();
  // Both parts come from one clock reading, so they belong together: 1700000000123 ms gives second
  // 1700000000 and millisecond 123.
  LocalTime lt = local_time(ms / 1000);
  lt.millisecond = static_cast<int>(ms % 1000);
  return lt;
}

// The result points into the environment: the caller must not free it, and a later change to the
// variable may invalidate it.
const char* getenv(const char* name) { return name ? std::getenv(name) : nullptr; }

}  // namespace vzos
