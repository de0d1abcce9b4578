// The platform layer: every file, directory, clock and environment call of
// the library and the programs goes through here, so that tests can inject
// I/O failures and short writes in one place (see vzos::faults()).
#ifndef VZOS_H
#define VZOS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// Reads or writes n bytes at an absolute offset: 0 on success, -1 on any
// failure or short transfer.
int read_at(FILE* f, int64_t offset, void* p, size_t n);
int write_at(FILE* f, int64_t offset, const void* p, size_t n);

// Reads or writes one block of n bytes at an absolute offset of a stream's
// file with one positioned system call, without moving the stream (it is
// flushed first, so that what it buffered and the block agree). 0 on
// success; -1 when the offset cannot be reached (negative, or an injected
// seek failure: each call takes one seek permit); -2 on a failed or short
// transfer (one read or write permit per call, short writes as injected).
int read_block(FILE* f, int64_t offset, void* p, size_t n);
int write_block(FILE* f, int64_t offset, const void* p, size_t n);

// ---- low-level file operations --------------------------------------------
// Creates a file exclusively (O_CREAT|O_EXCL) with write permission and
// closes it: 0 created, 1 it exists already, -1 another failure.
int create_exclusive(const char* name);
int remove(const char* name);                     // 0 on success
bool exists(const char* name);
int64_t file_size(const char* name);              // -1 if it cannot be opened
// True when both names reach one existing file (same device and inode),
// whatever their spelling or the links between them.
bool same_file(const char* a, const char* b);
// Sets the length of an open stream's file, extending with zero bytes.
int set_length(FILE* f, int64_t size);            // 0 on success

// ---- directories -----------------------------------------------------------
bool getcwd(std::string& out);
// The full name of the running program (its /proc/self/exe link), false
// when the system does not tell.
bool program_path(std::string& out);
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

// ---- clock and environment ------------------------------------------------
struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime now();
LocalTime local_time(int64_t epoch_seconds);
const char* getenv(const char* name);

// ---- fault injection (tests only) ------------------------------------------
// Compiled only into the test build of the library (VZ_FAULT_INJECTION); the
// installed library has no counters and no check on the way.
#ifdef VZ_FAULT_INJECTION
// A count of -1 means unlimited. When a count reaches 0 every later call of
// that kind fails (reads and writes transfer nothing, seeks fail).
// short_write_bytes > 0 makes the next failing write transfer that many
// bytes first.
struct Faults {
  long reads_left = -1;
  long writes_left = -1;
  long seeks_left = -1;
  long opens_left = -1;
  size_t short_write_bytes = 0;
};
Faults& faults();
void reset_faults();
#endif

}  // namespace vzos

#endif
