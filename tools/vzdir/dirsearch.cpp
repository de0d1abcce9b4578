#include "dirsearch.h"

#include <string>

#include "vztypes.h"

VZDIR::VZDIR() : first_call_(TRUE), current_(0), open_(FALSE) {}

VZDIR::~VZDIR() { close(); }

int VZDIR::open(const char* directory) {
  if (open_) return FALSE;
  set_default_dir(directory);
  // The whole listing is taken at once: an unreadable directory is then
  // reported as such instead of looking empty.
  directory_ = drive_dir();
  if (!vzos::list_dir(directory_.c_str(), entries_)) return FALSE;
  first_call_ = TRUE;
  current_ = 0;
  open_ = TRUE;
  return TRUE;
}

int VZDIR::next() {
  if (!open_) return FALSE;
  if (first_call_) {
    first_call_ = FALSE;
    current_ = 0;
  } else if (current_ < entries_.size()) {
    ++current_;
  }
  if (current_ >= entries_.size()) return FALSE;
  const vzos::DirEntry& e = entries_[current_];
  assign_name(e.name.c_str());
  vzos::LocalTime t = vzos::local_time(e.mtime);
  sem_jul(t.year * 512 + t.month * 32 + t.day);
  return TRUE;
}

int VZDIR::kind() const {
  if (!open_ || first_call_ || current_ >= entries_.size()) return 0;
  return entries_[current_].is_dir ? 1 : 2;
}

int64_t VZDIR::size() const {
  if (!open_ || first_call_ || current_ >= entries_.size()) return -1;
  // The size the directory listing took with the entry: a file the user
  // may not read has one too.
  return entries_[current_].size;
}

int VZDIR::close() {
  if (!open_) return FALSE;
  entries_.clear();
  open_ = FALSE;
  first_call_ = TRUE;
  return TRUE;
}
