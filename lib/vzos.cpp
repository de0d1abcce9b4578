// POSIX mapping of the platform layer, with the fault-injection counters of
// the test build.
#include "vzos.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vzos {

namespace {
#ifdef VZ_FAULT_INJECTION
Faults g_faults;

// Takes one permit from a counter; false when the counter is exhausted.
bool permit(long& left) {
  // A negative counter stays as it is and permits every call. A counter of 2 lets two calls
  // through and then stays at 0, so later calls of that kind keep failing until the counter is set
  // again.
  if (left < 0) return true;
  if (left == 0) return false;
  --left;
  return true;
}
bool may_open() { return permit(g_faults.opens_left); }
bool may_read() { return permit(g_faults.reads_left); }
bool may_write() { return permit(g_faults.writes_left); }
bool may_seek() { return permit(g_faults.seeks_left); }
// The bytes a failing write still transfers (once).
size_t take_short_write() {
  // Reading the count also clears it, so only one failing write is partial; the failures after it
  // transfer nothing.
  size_t part = g_faults.short_write_bytes;
  g_faults.short_write_bytes = 0;
  return part;
}
#else
// The installed library has no fault counters: every call goes through.
constexpr bool may_open() { return true; }
constexpr bool may_read() { return true; }
constexpr bool may_write() { return true; }
constexpr bool may_seek() { return true; }
// The short-write branches still have to compile here, but are never entered because may_write is
// always true.
constexpr size_t take_short_write() { return 0; }
#endif
}  // namespace

#ifdef VZ_FAULT_INJECTION
// A reference to the live counters, so assigning to a field takes effect on the next call.
Faults& faults() { return g_faults; }
void reset_faults() { g_faults = Faults(); }
#endif

FILE* fopen(const char* name, const char* mode) {
  // The names are tested before may_open, so a null argument uses up no permit.
  if (!name || !mode || !may_open()) return nullptr;
  return std::fopen(name, mode);
}

int fclose(FILE* f) { return f ? std::fclose(f) : EOF; }

// An injected failure returns 0 without touching the stream, so feof and ferror keep their earlier
// state.
size_t fread(void* p, size_t size, size_t n, FILE* f) {
  if (!may_read()) return 0;
  return std::fread(p, size, n, f);
}

size_t fwrite(const void* p, size_t size, size_t n, FILE* f) {
  if (!may_write()) {
    size_t part = take_short_write();
    if (part > 0 && size > 0) {
      // The cap keeps the read of p inside the caller's size * n bytes. With 10 bytes and size 4,
      // all 10 reach the stream but the result is 2, the number of whole items.
      part = std::min(part, size * n);
      std::fwrite(p, 1, part, f);
      return part / size;
    }
    return 0;
  }
  return std::fwrite(p, size, n, f);
}

int fgetc(FILE* f) {
  if (!may_read()) return EOF;
  return std::fgetc(f);
}

int fputc(int c, FILE* f) {
  if (!may_write()) return EOF;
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

int read_at(FILE* f, int64_t offset, void* p, size_t n) {
  // The seek also satisfies C's rule that a stream open for update be repositioned between reading
  // and writing. One call takes a seek permit and, if that succeeds, a read permit.
  if (vzos::fseek(f, offset, SEEK_SET) != 0) return -1;
  return vzos::fread(p, 1, n, f) == n ? 0 : -1;
}

int write_at(FILE* f, int64_t offset, const void* p, size_t n) {
  if (vzos::fseek(f, offset, SEEK_SET) != 0) return -1;
  return vzos::fwrite(p, 1, n, f) == n ? 0 : -1;
}

namespace {
// Calls call(done, n) until n bytes moved (call moves at most n - done
// bytes from offset done on); false on an error or end of file.
template <typename Call>
bool transfer_all(Call call, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = call(done, n);
    // An interrupted call moved nothing, so the same range is tried again.
    if (r < 0 && errno == EINTR) continue;
    // Zero must end the loop too, or a read at end of file would repeat forever. After 1000 of
    // 4096 bytes, the next call starts at done = 1000 and asks for the other 3096.
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}
}  // namespace

int read_block(FILE* f, int64_t offset, void* p, size_t n) {
  // Bad arguments are refused before a seek permit is taken.
  if (!f || offset < 0 || !may_seek()) return -1;
  int fd = ::fileno(f);
  if (fd < 0) {  // a stream without a file descriptor (fopencookie)
    if (::fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return -1;
    if (!may_read()) return -2;
    return std::fread(p, 1, n, f) == n ? 0 : -2;
  }
  // Only bytes the stream still holds for writing can differ from the file
  // (what it buffered for reading does not matter to a positioned read).
  if (::__fpending(f) > 0 && std::fflush(f) != 0) return -2;
  if (!may_read()) return -2;
  char* c = static_cast<char*>(p);
  return transfer_all([&](size_t done, size_t upto) {
           return ::pread(fd, c + done, upto - done, static_cast<off_t>(offset + done));
         }, n) ? 0 : -2;
}

int write_block(FILE* f, int64_t offset, const void* p, size_t n) {
  if (!f || offset < 0 || !may_seek()) return -1;
  int fd = ::fileno(f);
  if (fd < 0 && ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return -1;
  // Bytes still buffered would otherwise reach the file later and could overwrite this block.
  // Unlike in read_block the flush is unconditional, since it also drops read-ahead that would
  // hide the new bytes from later stream reads.
  if (fd >= 0 && std::fflush(f) != 0) return -2;
  const char* c = static_cast<const char*>(p);
  auto call = [&](size_t done, size_t upto) -> ssize_t {
    if (fd < 0) return static_cast<ssize_t>(std::fwrite(c + done, 1, upto - done, f));
    return ::pwrite(fd, c + done, upto - done, static_cast<off_t>(offset + done));
  };
  if (!may_write()) {
    // With 100 short-write bytes and n = 2048, the first 100 bytes land at offset and the result
    // is still -2.
    size_t part = std::min(take_short_write(), n);
    if (part > 0) transfer_all(call, part);
    return -2;
  }
  return transfer_all(call, n) ? 0 : -2;
}

int create_exclusive(const char* name) {
  if (!name || !may_open()) return -1;
  // O_EXCL makes test and creation one atomic step: of several processes racing for a name, only
  // one gets 0.
  int fd = ::open(name, O_CREAT | O_EXCL | O_WRONLY, 0644);
  if (fd < 0) return errno == EEXIST ? 1 : -1;
  ::close(fd);
  return 0;
}

int remove(const char* name) { return name && ::unlink(name) == 0 ? 0 : -1; }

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

int set_length(FILE* f, int64_t size) {
  if (!f || size < 0) return -1;
  // Bytes left in the buffer could be written after the cut and make the file longer again.
  if (std::fflush(f) != 0) return -1;
  return ::ftruncate(::fileno(f), static_cast<off_t>(size)) == 0 ? 0 : -1;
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
