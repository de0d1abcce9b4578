// Timing and peak memory of one step, each in a child process of its own.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>

#include "bench.h"

namespace vzbench {
namespace {

// A field of /proc/self/status in kB ("VmHWM:", "VmRSS:"), -1 if absent.
long status_kb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  size_t len = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, len) == 0) {
      kb = std::atol(line + len);
      break;
    }
  std::fclose(f);
  return kb;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
bool reset_peak() {
  int fd = ::open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return false;
  bool ok = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return ok;
}

// What a child reports through its pipe.
struct Report {
  int ok;
  double seconds;
  double cpu;
  long peak_kb;
  long syncs;
  char message[240];
};

bool read_all(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    ssize_t r = ::read(fd, c, n);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

double cpu_seconds(const struct rusage& ru) {
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double own_cpu() {
  struct rusage ru;
  ::getrusage(RUSAGE_SELF, &ru);
  return cpu_seconds(ru);
}

}  // namespace

Sample run_isolated(const std::function<bool(std::string& message)>& body) {
  Sample s;
  int fds[2];
  if (::pipe(fds) != 0) {
    s.message = "pipe failed";
    return s;
  }
  std::fflush(nullptr);
  // Memory the parent freed but kept would serve the child's first
  // allocations without raising its resident size: give it back first.
  ::malloc_trim(0);
  // The system writes the step before's files out in the background; a
  // step timed meanwhile would pay for another store's writing. Each step
  // starts once they are on disk (untimed; the file cache stays warm).
  ::sync();
  pid_t pid = ::fork();
  if (pid < 0) {
    s.message = "fork failed";
    return s;
  }
  if (pid == 0) {
    ::close(fds[0]);
    Report r{};
    bool reset = reset_peak();
    long base = reset ? status_kb("VmRSS:") : 0;
    std::string message;
    long syncs0 = skipped_syncs();
    double c0 = own_cpu();
    auto t0 = std::chrono::steady_clock::now();
    bool ok = body(message);
    auto t1 = std::chrono::steady_clock::now();
    r.cpu = own_cpu() - c0;
    r.ok = ok ? 1 : 0;
    r.seconds = std::chrono::duration<double>(t1 - t0).count();
    r.peak_kb = status_kb("VmHWM:") - base;
    r.syncs = skipped_syncs() - syncs0;
    std::snprintf(r.message, sizeof r.message, "%s", message.c_str());
    ssize_t w = ::write(fds[1], &r, sizeof r);
    std::fflush(nullptr);
    ::_exit(w == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  ::close(fds[1]);
  Report r{};
  bool got = read_all(fds[0], &r, sizeof r);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!got) {
    s.message = WIFSIGNALED(status) ? "child killed by signal " + std::to_string(WTERMSIG(status))
                                    : "child ended without a report (exit " +
                                          std::to_string(WEXITSTATUS(status)) + ")";
    return s;
  }
  s.ok = r.ok != 0;
  s.seconds = r.seconds;
  s.cpu = r.cpu;
  s.peak_kb = r.peak_kb;
  s.syncs = r.syncs;
  s.message = r.message;
  return s;
}

// ---- programs (W6) ---------------------------------------------------------------
// A program's peak memory is read from wait4, and Linux counts in it the
// resident size of the process that exec'd the program: a child forked
// from the benchmark, which holds the whole data set, would report the
// benchmark's size. So programs are started by a launcher, a process forked
// before the data exists, which stays small; it runs one request at a time.
namespace {

int g_to_launcher = -1, g_from_launcher = -1;

struct ProgramReport {
  int ok;
  int status;
  double seconds;
  double cpu;
  long maxrss_kb;
};

void write_string(std::string& buf, const std::string& s) {
  uint32_t n = static_cast<uint32_t>(s.size());
  buf.append(reinterpret_cast<const char*>(&n), 4);
  buf.append(s);
}

bool read_string(int fd, std::string& s) {
  uint32_t n;
  if (!read_all(fd, &n, 4)) return false;
  s.assign(n, '\0');
  return n == 0 || read_all(fd, &s[0], n);
}

bool write_all(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = ::write(fd, c, n);
    if (w <= 0) return false;
    c += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Runs one program and waits for it.
ProgramReport launch(const std::vector<std::string>& argv, const std::string& out_path,
                     const std::vector<std::string>& env) {
  ProgramReport r{};
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) return r;
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru;
  std::memset(&ru, 0, sizeof ru);
  ::wait4(pid, &status, 0, &ru);
  auto t1 = std::chrono::steady_clock::now();
  r.seconds = std::chrono::duration<double>(t1 - t0).count();
  r.cpu = cpu_seconds(ru);
  r.maxrss_kb = ru.ru_maxrss;
  r.status = status;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

[[noreturn]] void launcher_loop(int in, int out) {
  for (;;) {
    uint32_t argc = 0, envc = 0;
    if (!read_all(in, &argc, 4)) ::_exit(0);
    std::vector<std::string> argv(argc), env;
    std::string out_path;
    for (std::string& a : argv)
      if (!read_string(in, a)) ::_exit(1);
    if (!read_string(in, out_path) || !read_all(in, &envc, 4)) ::_exit(1);
    env.resize(envc);
    for (std::string& e : env)
      if (!read_string(in, e)) ::_exit(1);
    ProgramReport r = launch(argv, out_path, env);
    if (!write_all(out, &r, sizeof r)) ::_exit(1);
  }
}

}  // namespace

void start_launcher() {
  int req[2], rep[2];
  if (::pipe(req) != 0) return;
  if (::pipe(rep) != 0) {
    ::close(req[0]);
    ::close(req[1]);
    return;
  }
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(req[1]);
    ::close(rep[0]);
    launcher_loop(req[0], rep[1]);
  }
  ::close(req[0]);
  ::close(rep[1]);
  if (pid < 0) {
    ::close(req[1]);
    ::close(rep[0]);
    return;
  }
  g_to_launcher = req[1];
  g_from_launcher = rep[0];
}

Sample run_program(const std::vector<std::string>& argv, const std::string& out_path,
                   const std::vector<std::string>& env) {
  Sample s;
  ProgramReport r{};
  std::fflush(nullptr);
  if (g_to_launcher >= 0) {
    std::string buf;
    uint32_t n = static_cast<uint32_t>(argv.size());
    buf.append(reinterpret_cast<const char*>(&n), 4);
    for (const std::string& a : argv) write_string(buf, a);
    write_string(buf, out_path);
    n = static_cast<uint32_t>(env.size());
    buf.append(reinterpret_cast<const char*>(&n), 4);
    for (const std::string& e : env) write_string(buf, e);
    if (!write_all(g_to_launcher, buf.data(), buf.size()) ||
        !read_all(g_from_launcher, &r, sizeof r)) {
      s.message = "the launcher is gone";
      return s;
    }
  } else {
    r = launch(argv, out_path, env);  // peak memory then includes this process
  }
  s.ok = r.ok != 0;
  s.seconds = r.seconds;
  s.cpu = r.cpu;
  s.peak_kb = r.maxrss_kb;
  if (!s.ok)
    s.message = argv[0] + (WIFEXITED(r.status) ? " exited with " + std::to_string(WEXITSTATUS(r.status))
                                                : std::string(" was killed"));
  return s;
}

long long file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace vzbench
