// The kernel's counts of system calls (see syscalls.h).
#include "syscalls.h"

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vzbench {
namespace {

// The id of a tracepoint ("raw_syscalls/sys_enter"), -1 when absent.
long tracepoint_id(const std::string& event) {
  for (const char* root : {"/sys/kernel/tracing/events/", "/sys/kernel/debug/tracing/events/"}) {
    FILE* f = std::fopen((root + event + "/id").c_str(), "r");
    if (!f) continue;
    long id = -1;
    if (std::fscanf(f, "%ld", &id) != 1) id = -1;
    std::fclose(f);
    return id;
  }
  return -1;
}

int open_counter(long id, int group, bool user_only) {
  perf_event_attr a;
  std::memset(&a, 0, sizeof a);
  a.size = sizeof a;
  a.type = PERF_TYPE_TRACEPOINT;
  a.config = static_cast<uint64_t>(id);
  a.read_format = PERF_FORMAT_GROUP;
  // syscalls:sys_enter_NAME fires with the caller's user registers, so it
  // counts with the kernel excluded too, which unprivileged users may ask;
  // raw_syscalls:sys_enter fires with the kernel's and needs the kernel.
  a.exclude_kernel = user_only ? 1 : 0;
  a.exclude_hv = 1;
  // Threads the stores start (a group commit may sync its files on threads
  // of their own) count too; processes forked meanwhile do not.
  a.inherit = 1;
  a.inherit_thread = 1;
  return static_cast<int>(::syscall(SYS_perf_event_open, &a, 0, -1, group, PERF_FLAG_FD_CLOEXEC));
}

}  // namespace

const std::vector<std::string>& SyscallCounters::names() {
  static const std::vector<std::string> n = {
      "fsync",  "fdatasync", "sync_file_range", "msync",  "read",   "write",  "pread64",
      "pwrite64", "readv",   "writev",          "preadv", "pwritev", "lseek", "openat",
      "close",  "fstat",     "newfstatat",      "fcntl",  "flock",  "ftruncate", "fallocate",
      "rename", "renameat2", "unlink",          "mmap",   "munmap", "mremap", "getpid"};
  return n;
}

long long SyscallCounters::Counts::syncs() const {
  long long s = 0;
  for (size_t i = 0; i < named.size() && i < static_cast<size_t>(kSyncNames); ++i) s += named[i];
  return s;
}

SyscallCounters::Counts SyscallCounters::Counts::operator-(const Counts& before) const {
  Counts d;
  d.total = total - before.total;
  d.named.resize(named.size());
  for (size_t i = 0; i < named.size(); ++i)
    d.named[i] = named[i] - (i < before.named.size() ? before.named[i] : 0);
  // The later reading's own read call.
  static const size_t read_at = [] {
    size_t i = 0;
    while (i < names().size() && names()[i] != "read") ++i;
    return i;
  }();
  d.total -= 1;
  if (read_at < d.named.size()) d.named[read_at] -= 1;
  return d;
}

SyscallCounters::~SyscallCounters() {
  for (int fd : fds_) ::close(fd);
  if (leader_ >= 0) ::close(leader_);
}

bool SyscallCounters::start() {
  long id = tracepoint_id("raw_syscalls/sys_enter");
  if (id < 0) {
    why_ = "no tracepoint raw_syscalls/sys_enter in tracefs (mounted? readable?)";
    return false;
  }
  leader_ = open_counter(id, -1, false);
  if (leader_ < 0) {
    why_ = std::string("perf_event_open (root or kernel.perf_event_paranoid <= 1 needed): ") +
           std::strerror(errno);
    return false;
  }
  for (const std::string& name : names()) {
    long nid = tracepoint_id("syscalls/sys_enter_" + name);
    int fd = nid < 0 ? -1 : open_counter(nid, leader_, true);
    fds_.push_back(fd);  // -1: this kernel has no such call; counted as 0
  }
  return true;
}

SyscallCounters::Counts SyscallCounters::read() const {
  Counts c;
  c.named.assign(names().size(), 0);
  if (leader_ < 0) return c;
  std::vector<uint64_t> buf(fds_.size() + 2);
  ssize_t got = ::read(leader_, buf.data(), buf.size() * sizeof(uint64_t));
  if (got < static_cast<ssize_t>(2 * sizeof(uint64_t))) return c;
  // The group's values come in the order the counters joined it.
  size_t nr = static_cast<size_t>(buf[0]);
  c.total = static_cast<long long>(buf[1]);
  size_t k = 2;
  for (size_t i = 0; i < fds_.size() && k < nr + 1; ++i)
    if (fds_[i] >= 0) c.named[i] = static_cast<long long>(buf[k++]);
  return c;
}

}  // namespace vzbench
