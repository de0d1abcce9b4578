// The physical reference of W5: the records in a plain file, appended
// through a stdio stream and read with one pread each. No store reads a
// record faster than the system call that fetches its bytes. Durable
// (vzbench_durable), a commit is the stream's flush and one fdatasync: the
// least a store can sync.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "bench.h"

namespace vzbench {
namespace {

class PlainFile : public RecStore {
 public:
  ~PlainFile() override { close(); }
  bool create(const std::string& path, int) override {
    out_ = std::fopen(path.c_str(), "wb");
    if (!out_) error = "cannot create " + path;
    return out_ != nullptr;
  }
  bool open_read(const std::string& path, int) override {
    fd_ = ::open(path.c_str(), O_RDONLY);
    if (fd_ < 0) error = "cannot open " + path;
    return fd_ >= 0;
  }
  bool append(const char* rec) override {
    if (std::fwrite(rec, kRecordSize, 1, out_) == 1) return true;
    error = "write failed";
    return false;
  }
  bool commit() override {
    if (std::fflush(out_) == 0 && ::fdatasync(::fileno(out_)) == 0) return true;
    error = "fdatasync failed";
    return false;
  }
  bool read(uint32_t recno, char* out) override {
    off_t at = static_cast<off_t>(recno - 1) * kRecordSize;
    if (::pread(fd_, out, kRecordSize, at) == kRecordSize) return true;
    error = "pread failed";
    return false;
  }
  bool close() override {
    bool ok = true;
    if (out_) ok = std::fclose(out_) == 0;
    if (fd_ >= 0) ok = ::close(fd_) == 0 && ok;
    out_ = nullptr;
    fd_ = -1;
    if (!ok) error = "close failed";
    return ok;
  }

 private:
  FILE* out_ = nullptr;  // while appending
  int fd_ = -1;          // while reading
};

}  // namespace

void register_file(std::vector<Store>& out) {
  Store s;
  s.name = "file";
  s.label = "plain file";
  s.rec_label = "plain file (pread)";
  s.rec = [] { return std::unique_ptr<RecStore>(new PlainFile); };
  s.has_cache = false;
  out.push_back(s);
}

}  // namespace vzbench
