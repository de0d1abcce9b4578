// System calls of the calling thread and of the threads it starts after
// start(), as the kernel counts them: one perf
// counter per system-call tracepoint (raw_syscalls:sys_enter for all
// calls, syscalls:sys_enter_NAME for the named ones), read as one group.
// No tracer and no wrapper: every call is seen, those the C library makes
// inside stdio included, and the calls run as fast as without the counts
// (give or take the tracepoint's own cost). Needs perf_event_open and the
// tracepoint ids in tracefs (root, or a readable tracefs and
// kernel.perf_event_paranoid <= 1); otherwise start() says why.
#ifndef VZBENCH_SYSCALLS_H
#define VZBENCH_SYSCALLS_H

#include <string>
#include <vector>

namespace vzbench {

class SyscallCounters {
 public:
  // The named calls, in the order of Counts::named: first the four that
  // sync (fsync, fdatasync, sync_file_range, msync), then the rest.
  static const std::vector<std::string>& names();
  static constexpr int kSyncNames = 4;

  struct Counts {
    long long total = 0;           // every system call
    std::vector<long long> named;  // as names()
    long long syncs() const;       // the first kSyncNames
    Counts operator-(const Counts& before) const;
  };

  SyscallCounters() = default;
  SyscallCounters(const SyscallCounters&) = delete;
  SyscallCounters& operator=(const SyscallCounters&) = delete;
  ~SyscallCounters();

  // Opens the counters for the calling thread (and the threads it starts
  // from now on); false with why() when the kernel does not give them.
  bool start();
  bool on() const { return leader_ >= 0; }
  const std::string& why() const { return why_; }
  // The counts so far. The read that takes them is one read call, which
  // the difference of two readings leaves out.
  Counts read() const;

 private:
  int leader_ = -1;       // raw_syscalls:sys_enter
  std::vector<int> fds_;  // the named calls, in the leader's group
  std::string why_;
};

}  // namespace vzbench

#endif
