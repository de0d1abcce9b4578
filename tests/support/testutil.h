// Helpers shared by the tests: a scratch directory that each test works in,
// running a built program and capturing its output, and file byte access.
#ifndef VZ_TESTUTIL_H
#define VZ_TESTUTIL_H

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace vztest {

// Creates a fresh directory under /tmp, makes it the working directory and
// removes it (and returns to the old directory) on destruction.
class ScratchDir {
 public:
  ScratchDir() {
    char* old = ::getcwd(nullptr, 0);
    old_ = old ? old : "/";
    std::free(old);
    char tmpl[] = "/tmp/vztest.XXXXXX";
    char* d = ::mkdtemp(tmpl);
    path_ = d ? d : "/tmp";
    if (::chdir(path_.c_str()) != 0) std::abort();
  }
  ~ScratchDir() {
    if (::chdir(old_.c_str()) != 0) { /* nothing sensible left to do */ }
    std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) { /* best effort */ }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string old_, path_;
};

struct RunResult {
  int exit_code = -1;
  std::string out;  // standard output
};

// Runs a shell command line, capturing standard output; standard error is
// left alone unless the command redirects it.
inline RunResult run(const std::string& cmdline) {
  RunResult r;
  FILE* p = ::popen(cmdline.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// Runs one of the built programs (vzinfo, vzdir, vzdbgen, vzmalloc) with the
// project's message file.
inline RunResult run_tool(const std::string& tool, const std::string& args) {
  return run(std::string("VZ_ERROR_FILE='") + VZ_ERROR_FILE_PATH + "' '" + VZ_BIN_DIR + "/" +
             tool + "' " + args);
}

inline std::vector<unsigned char> read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& name, const std::vector<unsigned char>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline long long mtime_ns(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace vztest

#endif
