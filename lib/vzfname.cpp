// FILE_NAME, the path splitter and the directory routines.
#include "vzfname.h"

#include <cstring>
#include <string>

#include "vzos.h"

namespace {

typedef char PathBuf[VZ_PATH_MAX + 1];

// The parts of the last completion, shared by all FILE_NAME objects.
PathBuf g_drive, g_dir, g_name, g_ext;
// Parts of the default directory during a completion.
PathBuf g_def_drive, g_def_dir, g_def_name, g_def_ext;
// Result buffer of the getters that take no buffer.
PathBuf g_result;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void to_slashes(char* p) {
  for (; *p; ++p)
    if (*p == '\\') *p = '/';
}

// Copies n characters of src into dst (room for VZ_PART_MAX + 1 at least).
void put(char* dst, const char* src, size_t n) {
  if (!dst) return;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The working directory with a closing '/', "./" when it cannot be had.
void cwd_with_slash(char* out) {
  char cwd[VZ_CURRENT_DIR_SIZE];
  if (!current_dir(0, cwd)) {
    std::strcpy(out, "./");
    return;
  }
  size_t n = std::strlen(cwd);
  std::strcpy(out, cwd);
  if (n == 0 || out[n - 1] != '/') {
    out[n] = '/';
    out[n + 1] = '\0';
  }
}

}  // namespace

// ---- split_path ---------------------------------------------------------

int split_path(const char* text, char* drive, char* dir, char* name, char* ext) {
  char* outs[4] = {drive, dir, name, ext};
  for (char* o : outs)
    if (o) *o = '\0';
  if (!text) return 0;

  // Trim without copying first, so that an over-long text is refused whole.
  while (is_space(*text)) ++text;
  size_t len = std::strlen(text);
  while (len > 0 && is_space(text[len - 1])) --len;
  if (len > static_cast<size_t>(VZ_PATH_MAX)) return 0;
  char work[VZ_PATH_MAX + 1];
  std::memcpy(work, text, len);
  work[len] = '\0';
  to_slashes(work);

  int flags = (std::strpbrk(work, "*?") != nullptr) ? SP_WILDCARDS : 0;

  // Extension: the last dot of the last component that does not follow '/'
  // or '.' (a colon is an ordinary character here) and is not the first
  // character of the text.
  size_t end = len;
  size_t ext_at = len;
  for (size_t i = len; i-- > 0 && work[i] != '/';) {
    if (work[i] != '.') continue;
    if (i > 0 && (work[i - 1] == '/' || work[i - 1] == '.')) continue;
    if (i > 0) ext_at = i;
    break;
  }
  size_t name_at = ext_at;
  while (name_at > 0 && work[name_at - 1] != '/') --name_at;

  size_t ext_len = end - ext_at, name_len = ext_at - name_at, dir_len = name_at;
  if (ext_len > static_cast<size_t>(VZ_PART_MAX) ||
      name_len > static_cast<size_t>(VZ_PART_MAX) ||
      dir_len > static_cast<size_t>(VZ_PART_MAX))
    return 0;

  if (ext_len > 0) flags |= SP_EXTENSION;
  put(ext, work + ext_at, ext_len);
  flags |= SP_NAME;
  put(name, work + name_at, name_len);
  if (dir_len > 0) flags |= SP_DIRECTORY;
  put(dir, work, dir_len);
  return flags;
}

// ---- FILE_NAME ------------------------------------------------------------

FILE_NAME::FILE_NAME() {
  name_ = "";
  default_dir_ = "";
  default_ext_ = "";
}

FILE_NAME::~FILE_NAME() = default;

const char* FILE_NAME::name_text() const { return name_; }
const char* FILE_NAME::default_dir() const { return default_dir_; }
const char* FILE_NAME::default_ext() const { return default_ext_; }

void FILE_NAME::assign_name(const char* text) {
  name_ = text ? text : "";
  to_slashes(name_);
}

void FILE_NAME::set_name(const char* text) {
  assign_name(text);
  trim_string(name_);
  default_dir_to_cwd();
}

void FILE_NAME::set_default_dir(const char* text) {
  default_dir_ = text ? text : "";
  trim_string(default_dir_);
  to_slashes(default_dir_);
  if (vzSTR::equal_nocase(default_dir_, "") == 0) default_dir_ = ".";
  S32 n = default_dir_.length();
  if (default_dir_[n - 1] != '/') default_dir_ += '/';
}

void FILE_NAME::default_dir_to_cwd() {
  char cwd[VZ_CURRENT_DIR_SIZE];
  set_default_dir(current_dir(0, cwd) ? cwd : nullptr);
}

void FILE_NAME::set_default_ext(const char* text) {
  default_ext_ = ".";
  default_ext_ += text ? text : "";
  remove_blanks(default_ext_);
  replace_first(default_ext_, "..", ".");
  // A bare dot would make "x" into "x.", another file on this platform.
  if (std::strcmp(default_ext_, ".") == 0) default_ext_ = "";
}

void FILE_NAME::set_ext(const char* text) {
  if (!text) text = "";
  char ext[VZ_PATH_MAX + 1];
  if (split_path(name_, nullptr, nullptr, nullptr, ext) & SP_EXTENSION) {
    // name_ is stored trimmed, so the extension is its tail.
    name_[name_.length() - static_cast<S32>(std::strlen(ext)) + 1] = '\0';
    name_ += text;
  } else {
    name_ += ".";
    name_ += text;
  }
}

void FILE_NAME::remove_ext() {
  char ext[VZ_PATH_MAX + 1];
  if (split_path(name_, nullptr, nullptr, nullptr, ext) & SP_EXTENSION)
    name_[name_.length() - static_cast<S32>(std::strlen(ext))] = '\0';
}

bool FILE_NAME::complete() {
  int f = split_path(name_, g_drive, g_dir, g_name, g_ext);
  int g = split_path(default_dir_, g_def_drive, g_def_dir, g_def_name, g_def_ext);
  // A refused (over-long) text must not silently fall back to another name.
  if (f == 0 || g == 0) return false;
  if (!((f | g) & SP_DIRECTORY)) cwd_with_slash(g_def_dir);
  if (!(f & SP_DRIVE)) std::strcpy(g_drive, g_def_drive);
  if (!(f & SP_DIRECTORY)) std::strcpy(g_dir, g_def_dir);
  if (!(f & SP_NAME)) std::strcpy(g_name, g_def_name);
  if (!g_ext[0]) {
    if (default_ext_.length() > VZ_PART_MAX) return false;
    std::strcpy(g_ext, default_ext_);
  }
  return std::strlen(g_drive) + std::strlen(g_dir) + std::strlen(g_name) + std::strlen(g_ext) <=
         static_cast<size_t>(VZ_PATH_MAX);
}

char* FILE_NAME::get(Part part, char* buffer) {
  buffer[0] = '\0';
  if (!complete()) return buffer;
  const char* pieces[4] = {nullptr, nullptr, nullptr, nullptr};
  switch (part) {
    case kDrive: pieces[0] = g_drive; break;
    case kDriveDir: pieces[0] = g_drive; pieces[1] = g_dir; break;
    case kNameExt: pieces[0] = g_name; pieces[1] = g_ext; break;
    case kExt: pieces[0] = g_ext; break;
    case kFull: pieces[0] = g_drive; pieces[1] = g_dir; pieces[2] = g_name; pieces[3] = g_ext; break;
  }
  // complete() checked that all four together fit.
  for (const char* p : pieces)
    if (p) std::strcat(buffer, p);
  return buffer;
}

const char* FILE_NAME::drive() { return get(kDrive, g_result); }
const char* FILE_NAME::drive_dir() { return get(kDriveDir, g_result); }
const char* FILE_NAME::name_ext() { return get(kNameExt, g_result); }
const char* FILE_NAME::ext() { return get(kExt, g_result); }
const char* FILE_NAME::full_name() { return get(kFull, g_result); }
char* FILE_NAME::drive(char* buffer) { return get(kDrive, buffer); }
char* FILE_NAME::drive_dir(char* buffer) { return get(kDriveDir, buffer); }
char* FILE_NAME::name_ext(char* buffer) { return get(kNameExt, buffer); }
char* FILE_NAME::ext(char* buffer) { return get(kExt, buffer); }
char* FILE_NAME::full_name(char* buffer) { return get(kFull, buffer); }

// ---- directory routines ----------------------------------------------------

int current_dir(int /*drive: one file tree*/, char* buffer) {
  std::string cwd;
  if (!buffer || !vzos::getcwd(cwd)) return FALSE;
  if (cwd.size() > static_cast<size_t>(VZ_CURRENT_DIR_SIZE - 1)) return FALSE;
  std::strcpy(buffer, cwd.c_str());
  return TRUE;
}

int select_drive(int /*drive: one file tree*/) { return TRUE; }

int change_dir(char* text) {
  if (!text) return FALSE;
  if (!*text) return current_dir(0, text);
  FILE_NAME target;
  target.set_name(text);
  char full[VZ_PATH_MAX + 1];
  if (!*target.full_name(full)) return FALSE;
  if (!select_drive(0)) return FALSE;
  return vzos::chdir(full) == 0 ? TRUE : FALSE;
}

std::string native_path(const char* text) {
  std::string out(text ? text : "");
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

int file_exist(const char* name) { return name && vzos::exists(name) ? TRUE : FALSE; }

int64_t file_size(const char* name) { return vzos::file_size(name); }

int set_file_length(FILE* handle, int64_t size) {
  return vzos::set_length(handle, size) == vzos::VZ_RESULT::kOk ? 0 : -1;
}

int temp_file_name(char* buffer) {
  static U32 counter = 12345678;  // next candidate, process-wide
  const char* dir = vzos::getenv("TMP");
  if (!dir || !*dir) dir = vzos::getenv("TEMP");
  if (!dir || !*dir) dir = ".";
  for (int tries = 0; tries < 1999; ++tries) {
    char number[VZ_INT_TEXT_SIZE];
    FILE_NAME candidate;
    candidate.set_name(int_to_text(static_cast<S32>(counter), number, 10));
    candidate.set_default_dir(dir);
    ++counter;
    char full[VZ_PATH_MAX + 1];
    if (!*candidate.full_name(full)) return FALSE;
    // Taken is whatever stands at the name itself, a dangling link too.
    // (A missing directory is found when the file is made.)
    vzos::PathKind kind = vzos::own_kind(full);
    if (kind == vzos::kPathMissing || kind == vzos::kPathNoDir) {
      std::strcpy(buffer, full);
      return TRUE;
    }
  }
  return FALSE;
}
