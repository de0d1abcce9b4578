// Message lookup, composition and printing; the fatal exit.
#include "vzmess.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vzos.h"
#include "vzstr.h"

namespace {

int g_print = TRUE;                          // print switch
VZMESS_HOOK g_hook = nullptr;                // receives printed texts
char g_file[VZMESS_FILE_NAME_MAX + 1] = "";  // override, "" when none
char g_line[VZMESS_LINE_MAX + 1];            // last line looked up
char g_composed[VZMESS_COMPOSED_MAX + 4];    // last composed message

const char kDefaultFile[] = "error.err";
// Shown for the name of an object that has none.
const char kNoName[] = "(no name)";
// Where an installed library keeps the file, below its prefix.
const char kInstalledFile[] = "share/vzdb/error.err";

// The message file of the prefix that holds the file path (<prefix>/lib/x
// or <prefix>/bin/x give <prefix>/share/vzdb/error.err), when it exists.
bool beside(const std::string& path, std::string& found) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  found = path.substr(0, slash + 1) + "../" + kInstalledFile;
  return vzos::exists(found.c_str());
}

// The installed message file: first beside the shared library in use (a
// program built against a prefix finds that prefix's messages wherever the
// program lies), then beside the running program (so a prefix moved
// elsewhere still finds its own), then below the prefix the library was
// configured for (all a static library can know). Null when none exists.
const char* installed_file() {
  static std::string found;
  std::string path;
  if (vzos::library_path(path) && beside(path, found)) return found.c_str();
  if (vzos::program_path(path) && beside(path, found)) return found.c_str();
#ifdef VZ_INSTALL_PREFIX
  found = std::string(VZ_INSTALL_PREFIX) + "/" + kInstalledFile;
  if (vzos::exists(found.c_str())) return found.c_str();
#endif
  return nullptr;
}

void print(const char* text) {
  if (!g_print) return;
  if (g_hook) {
    g_hook(text);
    return;
  }
  std::printf("\r%s\n", text ? text : "");
}

// Reads one line of the file into g_line, cut at VZMESS_LINE_MAX characters;
// the rest of a longer line is skipped. False at the end of the file.
bool read_line(FILE* f) {
  if (!vzos::fgets(g_line, sizeof g_line, f)) return false;
  size_t len = std::strlen(g_line);
  if (len == sizeof g_line - 1 && g_line[len - 1] != '\n') {
    int c;
    while ((c = vzos::fgetc(f)) != EOF && c != '\n') {
    }
  }
  return true;
}

}  // namespace

void vzmess_print(int on) { g_print = on ? TRUE : FALSE; }
int vzmess_print() { return g_print; }
void vzmess_set_hook(VZMESS_HOOK hook) { g_hook = hook; }

int vzmess_set_file(const char* name) {
  if (!name) {
    g_file[0] = '\0';
    return TRUE;
  }
  if (std::strlen(name) > static_cast<size_t>(VZMESS_FILE_NAME_MAX)) return FALSE;
  std::strcpy(g_file, name);
  return TRUE;
}

const char* vzmess_file() {
  if (g_file[0]) return g_file;
  const char* env = vzos::getenv("VZ_ERROR_FILE");
  if (env && *env && std::strlen(env) <= static_cast<size_t>(VZMESS_FILE_NAME_MAX)) return env;
  if (vzos::exists(kDefaultFile)) return kDefaultFile;
  const char* installed = installed_file();
  return installed ? installed : kDefaultFile;
}

const char* vzmess_text(int number) {
  char digits[VZ_INT_TEXT_SIZE];
  int_to_text(number, digits, 10);
  bool found = false;
  if (FILE* f = vzos::fopen(vzmess_file(), "r")) {
    while (read_line(f)) {
      if (std::strstr(g_line, digits)) {
        found = true;
        break;
      }
    }
    vzos::fclose(f);
  }
  if (!found) std::snprintf(g_line, sizeof g_line, "ERROR %s", digits);
  return g_line;
}

const char* vzmess_compose(const char* format, const char* p1, const char* p2,
                           const char* p3, const char* p4, const char* p5) {
  const char* params[5] = {p1, p2, p3, p4, p5};
  size_t total = format ? std::strlen(format) : 0;
  for (const char* p : params) total += p ? std::strlen(p) : 0;
  if (total > static_cast<size_t>(VZMESS_COMPOSED_MAX)) {
    std::strcpy(g_composed, "VZMESS: ERROR! Message too long.");
    return g_composed;
  }
  if (!format) {
    std::strcpy(g_composed, "VZMESS: UNKNOWN ERROR.");
    return g_composed;
  }
  // Every "%s" takes the next parameter; the result is never longer than
  // the sum checked above, so it fits the buffer.
  char* out = g_composed;
  int next = 0;
  for (const char* f = format; *f; ++f) {
    if (f[0] == '%' && f[1] == 's') {
      const char* p = next < 5 ? params[next] : nullptr;
      ++next;
      if (p) {
        size_t n = std::strlen(p);
        std::memcpy(out, p, n);
        out += n;
      }
      ++f;
    } else if (f[0] == '%' && f[1] == '%') {
      *out++ = '%';
      ++f;
    } else {
      *out++ = *f;
    }
  }
  *out = '\0';
  return g_composed;
}

const char* vzmess_p(const char* text) {
  print(text);
  return text;
}

const char* vzmess_p(int number) {
  const char* line = vzmess_text(number);
  print(line);
  return line;
}

const char* vzmess_p(int number, const char* p1, const char* p2, const char* p3) {
  const char* text = vzmess_compose(vzmess_text(number), p1, p2, p3);
  print(text);
  return text;
}

namespace {

// The message of the number with p1 and the decimal text of value. An
// object that was never given a file has no name: say so rather than show
// an empty place.
const char* compose_with_value(int number, const char* p1, S32 value) {
  char digits[VZ_INT_TEXT_SIZE];
  return vzmess_compose(vzmess_text(number), p1 && *p1 ? p1 : kNoName,
                        int_to_text(value, digits, 10));
}

}  // namespace

const char* vzmess_p(int number, const char* p1, S32 value) {
  const char* text = compose_with_value(number, p1, value);
  print(text);
  return text;
}

namespace {

char g_fatal[VZMESS_COMPOSED_MAX + 4];  // message of the fatal end in progress
bool g_in_handler = false;              // a handler is running

void default_fatal(int, const char*) {
  vzmess_p(static_cast<const char*>(g_fatal));
  std::exit(12);
}

VZ_FATAL_HANDLER g_fatal_handler = default_fatal;

[[noreturn]] void end_fatal(int number, const char* file, const char* text) {
  std::snprintf(g_fatal, sizeof g_fatal, "%s", text ? text : "");
  // The process writes nothing more: its files' lock files go before the
  // handler runs (their journals stay, so the next open rolls back).
  vzos::remove_held_locks();
  // A fatal end while the handler runs must not call it again.
  VZ_FATAL_HANDLER h = g_in_handler ? default_fatal : g_fatal_handler;
  g_in_handler = true;
  h(number, file ? file : "");
  std::exit(12);
}

}  // namespace

VZ_FATAL_HANDLER vz_set_fatal_handler(VZ_FATAL_HANDLER handler) {
  VZ_FATAL_HANDLER old = g_fatal_handler;
  g_fatal_handler = handler ? handler : default_fatal;
  return old;
}

const char* vz_fatal_text() { return g_fatal; }

void vz_exit_fatal(int number) { end_fatal(number, nullptr, vzmess_text(number)); }

void vz_exit_fatal(int number, const char* p1, S32 value) {
  end_fatal(number, p1, compose_with_value(number, p1, value));
}

void vz_exit_fatal_text(const char* text) { end_fatal(0, nullptr, text); }
