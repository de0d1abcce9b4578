// Helpers shared by the fuzz harnesses: quiet output, a scratch directory of
// the harness's own (made inside the directory it was started in, which
// fuzz/run makes a temporary one, and removed at exit) that each input
// works in, the read-only promise (the file keeps every byte, no lock file
// appears), and a small reader of fuzz input bytes.
//
// A harness never leaves a file behind: every name it writes is removed
// before the input is done with.
#ifndef VZ_FUZZ_UTIL_H
#define VZ_FUZZ_UTIL_H

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vzmess.h"

namespace vzfuzz {

// Removes every file of the working directory: only ever called inside the
// harness's own scratch directory.
inline void clear_dir();

struct ScratchState {
  std::string path;  // the scratch directory, absolute
  int home = -1;     // the directory the harness was started in
  int dir = -1;      // the scratch directory
  bool inside = false;  // the working directory is the scratch directory
};

inline ScratchState& scratch() {
  static ScratchState s;
  return s;
}

inline void leave_scratch_for_good() {
  ScratchState& s = scratch();
  if (s.path.empty()) return;
  if (::fchdir(s.dir) == 0) {
    s.inside = true;
    clear_dir();
  }
  s.inside = false;
  if (::fchdir(s.home) == 0) ::rmdir(s.path.c_str());
  s.path.clear();
}

// Once per process: library messages are silenced (the lookups still run),
// what the detail printers write to standard output goes nowhere (a long
// run does not spend its time on the terminal), and a fresh scratch
// directory is made inside the one the harness was started in (removed
// again at exit).
inline void setup() {
  ScratchState& s = scratch();
  if (!s.path.empty()) return;
  vzmess_print(0);
  int fd = ::open("/dev/null", O_WRONLY);
  if (fd >= 0) {
    std::fflush(stdout);
    ::dup2(fd, 1);
    ::close(fd);
  }
  char tmpl[] = "vzfuzz.XXXXXX";
  char* abs = ::mkdtemp(tmpl) ? ::realpath(tmpl, nullptr) : nullptr;
  s.home = ::open(".", O_RDONLY | O_DIRECTORY);
  s.dir = abs ? ::open(abs, O_RDONLY | O_DIRECTORY) : -1;
  if (!abs || s.home < 0 || s.dir < 0) {
    std::fprintf(stderr, "cannot make a scratch directory\n");
    std::abort();
  }
  s.path = abs;
  std::free(abs);
  std::atexit(leave_scratch_for_good);
}

// One input's stay in the scratch directory: the working directory is the
// scratch directory while the object lives (libFuzzer itself keeps working
// with the names it was given, relative ones too).
class InScratch {
 public:
  InScratch() {
    setup();
    if (::fchdir(scratch().dir) != 0) std::abort();
    scratch().inside = true;
  }
  ~InScratch() {
    scratch().inside = false;
    if (::fchdir(scratch().home) != 0) std::abort();
  }
  InScratch(const InScratch&) = delete;
  InScratch& operator=(const InScratch&) = delete;
};

// Stops the run loudly: libFuzzer keeps the input as a crash.
[[noreturn]] inline void finding(const char* what) {
  std::fprintf(stderr, "FINDING: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) finding(what);
}

inline bool write_bytes(const char* name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(name, "wb");
  if (!f) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> read_bytes(const char* name) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(name, "rb");
  if (!f) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// Names in the working directory, "." and ".." left out.
inline std::vector<std::string> dir_names() {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(".")) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
  }
  return out;
}

inline void clear_dir() {
  if (!scratch().inside) return;
  for (const std::string& n : dir_names()) ::unlink(n.c_str());
}

// The input as a file that the code under test may only read: on
// destruction the bytes must be the same and no other file may have
// appeared (a lock file, a temporary file).
class ReadOnlyFile {
 public:
  ReadOnlyFile(const char* name, const uint8_t* data, size_t size)
      : name_(name), data_(data), size_(size) {
    clear_dir();
    check(write_bytes(name, data, size), "cannot write the scratch file");
  }
  ~ReadOnlyFile() {
    std::vector<uint8_t> now = read_bytes(name_);
    check(now.size() == size_ && (size_ == 0 || std::memcmp(now.data(), data_, size_) == 0),
          "a read-only use changed the file");
    check(dir_names().size() == 1, "a read-only use left a file behind (lock file?)");
    ::unlink(name_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

 private:
  const char* name_;     // the file's name in the working directory
  const uint8_t* data_;  // the input, owned by libFuzzer
  size_t size_;          // its length
};

// Takes numbers from the front of a fuzz input; zeros once it is used up.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ >= end_; }
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
  const uint8_t* rest() const { return p_; }

 private:
  const uint8_t* p_;    // next byte
  const uint8_t* end_;  // end of the input
};

}  // namespace vzfuzz

#endif
