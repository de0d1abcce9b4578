// BASE: the common header, stamps, error numbers and lock files.
#include "vzbase.h"

#include <cassert>
#include <cstring>
#include <new>
#include <string>

#include "vzdate.h"
#include "vzerr.h"
#include "vzmess.h"
#include "vzos.h"
#include "vzsystab.h"

using vz_detail::VZ_RESULT;

namespace {

// The common block of offsets 0..89 in file order; the two texts are moved
// byte by byte.
const base_fmt::FIELD kFields[] = {
    {base_fmt::kMagic, 4},          {base_fmt::kClassId, 4},
    {base_fmt::kTypeCode, 2},      {base_fmt::kVersion, 4},
    {base_fmt::kReserved14, 2},     {base_fmt::kBuildDate, base_fmt::kBuildDateSize},
    {base_fmt::kBuildTime, base_fmt::kBuildTimeSize},
    {base_fmt::kCompiler, 2},       {base_fmt::kCreatedDate, 4},
    {base_fmt::kCreatedTime, 4},   {base_fmt::kUpdatedDate, 4},
    {base_fmt::kUpdatedTime, 4},   {base_fmt::kTailLength, 4},
    {base_fmt::kHeaderSize, 2},    {base_fmt::kPageCount, 4},
    {base_fmt::kFirstEmpty, 4},    {base_fmt::kEmptyPages, 4},
    {base_fmt::kReservedBytes, 2}, {base_fmt::kPageSize, 2},
    {base_fmt::kRecords, 4},        {base_fmt::kFlagBytes, 2},
    {base_fmt::kRecordLength, 2},  {base_fmt::kRecordsPerPage, 2},
};

// Reads one field into the record: true on success.
bool read_field(FILE* f, U8* rec, const base_fmt::FIELD& fd) {
  // The reader takes its bytes from the stream's current position; fd.offset only says where the
  // value goes in the record. A failed read returns before the store, so the record keeps its old
  // value for this field.
  if (fd.width == 4) {
    U32 v;
    if (ReadU32l(f, &v)) return false;
    store_u32(rec + fd.offset, v);
    return true;
  }
  if (fd.width == 2) {
    U16 v;
    if (ReadU16l(f, &v)) return false;
    store_u16(rec + fd.offset, v);
    return true;
  }
  // Texts have no byte order and go straight into the record, so a failure midway leaves the bytes
  // already read in place.
  for (int i = 0; i < fd.width; ++i)
    if (ReadU8(f, rec + fd.offset + i)) return false;
  return true;
}

// Counterpart of read_field: nothing here seeks to fd.offset, so the order of the calls alone
// decides where a field lands in the file.
bool write_field(FILE* f, const U8* rec, const base_fmt::FIELD& fd) {
  if (fd.width == 4) return WriteU32l(f, load_u32(rec + fd.offset)) == 0;
  if (fd.width == 2) return WriteU16l(f, load_u16(rec + fd.offset)) == 0;
  for (int i = 0; i < fd.width; ++i)
    if (WriteU8(f, rec[fd.offset + i])) return false;
  return true;
}

// A class field lies within the room for class fields (asserted only).
[[maybe_unused]] bool is_class_field(const base_fmt::FIELD& fd) {
  // kClassEnd is exclusive: a field may end exactly on it.
  return fd.offset >= base_fmt::kCommonEnd && fd.width > 0 &&
         fd.offset + fd.width <= base_fmt::kClassEnd;
}

// Clearing the whole field first keeps the rest of a longer old text out of the file. At most size
// - 1 bytes are copied, so the last one stays 0: with size 4, "ABCDEF" becomes "ABC" and a
// terminator. A null text leaves the field empty.
void set_text(U8* field, int size, const char* text) {
  std::memset(field, 0, static_cast<size_t>(size));
  if (!text) return;
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  std::memcpy(field, text, n);
}

}  // namespace

// The nothrow allocation turns lack of memory into a null pointer, which the body reports as a
// library message instead of an exception. The trailing () zeroes the record. journal_ starts at
// -1, meaning that this object follows the process-wide default.
BASE::BASE()
    : rec_(new (std::nothrow) U8[base_fmt::kRecordSize]()),
      open_(FALSE),
      page_count_(0),
      page_size_(2048),
      reserved_bytes_(0),
      stream_(nullptr),
      read_only_(FALSE),
      error_(0),
      use_lock_(TRUE),
      journal_(-1),
      lock_held_(FALSE) {
  if (!rec_) vz_exit_fatal(vzerr::kBaseNoMemory);
  file_name_ = "";
  set_hdr_tail_length(0);
}

// Frees the record only; closing stream_ and giving up a held lock are not done here.
BASE::~BASE() { delete[] rec_; }

namespace {
int g_journal_default = TRUE;
}  // namespace

void vz_set_journal_default(int on) { g_journal_default = on ? TRUE : FALSE; }
int vz_journal_default() { return g_journal_default; }
// The default is looked up at each call, so vz_set_journal_default also affects existing objects
// whose journal_ is still negative. A journal_ of 0 or more wins over it.
int BASE::journal() const { return journal_ < 0 ? g_journal_default : journal_; }

// ---- header record ------------------------------------------------------------

int BASE::read_header() {
  // The fields are read one after another from offset 0 without further seeks, so kFields has to
  // stay in file order and without gaps.
  if (!stream_ || vzos::fseek(stream_, 0, SEEK_SET) != 0) {
    report_error(vzerr::kBaseReadSeek);
    return FALSE;
  }
  // Failures are collected rather than returned at once, so that the texts still get terminated
  // and the stream is still put back. After a failure the record may mix new and old fields.
  bool failed = false;
  for (const base_fmt::FIELD& fd : kFields)
    if (!read_field(stream_, rec_, fd)) failed = true;
  // The position just behind the common block is kept because read_class_fields does not seek and
  // continues from wherever the stream stands.
  int64_t back = vzos::ftell(stream_);
  S16 v = 0;
  // This field lies at one offset in the file and another in the record, so it cannot be an entry
  // of kFields, which has a single offset for both.
  if (back < 0 || vzos::fseek(stream_, base_fmt::kReserved200, SEEK_SET) != 0 || ReadS16l(stream_, &v))
    failed = true;
  else
    store_s16(rec_ + base_fmt::kReserved200Mem, v);
  if (back < 0 || vzos::fseek(stream_, back, SEEK_SET) != 0) failed = true;
  // The texts are outside input: keep them terminated inside their fields.
  rec_[base_fmt::kBuildDate + base_fmt::kBuildDateSize - 1] = 0;
  rec_[base_fmt::kBuildTime + base_fmt::kBuildTimeSize - 1] = 0;
  if (failed) {
    report_error(vzerr::kBaseRead);
    return FALSE;
  }
  return TRUE;
}

int BASE::write_header() {
  // A read-only object reports success with nothing written, so callers need not ask first.
  if (read_only_) return TRUE;
  if (!stream_ || vzos::fseek(stream_, 0, SEEK_SET) != 0) {
    report_error(vzerr::kBaseWriteSeek);
    return FALSE;
  }
  bool failed = false;
  for (const base_fmt::FIELD& fd : kFields)
    if (!write_field(stream_, rec_, fd)) failed = true;
  // As in read_header, the stream returns to the end of the common block, where write_class_fields
  // goes on.
  int64_t back = vzos::ftell(stream_);
  if (back < 0 || vzos::fseek(stream_, base_fmt::kReserved200, SEEK_SET) != 0 ||
      WriteS16l(stream_, load_s16(rec_ + base_fmt::kReserved200Mem)))
    failed = true;
  if (back < 0 || vzos::fseek(stream_, back, SEEK_SET) != 0) failed = true;
  if (failed) {
    report_error(vzerr::kBaseWrite);
    return FALSE;
  }
  return TRUE;
}

void BASE::set_hdr_build_date(const char* text) {
  set_text(rec_ + base_fmt::kBuildDate, base_fmt::kBuildDateSize, text);
}

void BASE::set_hdr_build_time(const char* text) {
  set_text(rec_ + base_fmt::kBuildTime, base_fmt::kBuildTimeSize, text);
}

U16 BASE::hdr_u16(int offset) const {
  // The check is gone in builds with NDEBUG, so the caller must keep the offset within the class
  // fields. The same holds for the three accessors below.
  assert(offset >= base_fmt::kCommonEnd && offset + 2 <= base_fmt::kClassEnd);
  return load_u16(rec_ + offset);
}

U32 BASE::hdr_u32(int offset) const {
  assert(offset >= base_fmt::kCommonEnd && offset + 4 <= base_fmt::kClassEnd);
  return load_u32(rec_ + offset);
}

void BASE::set_hdr_u16(int offset, U16 v) {
  assert(offset >= base_fmt::kCommonEnd && offset + 2 <= base_fmt::kClassEnd);
  store_u16(rec_ + offset, v);
}

void BASE::set_hdr_u32(int offset, U32 v) {
  assert(offset >= base_fmt::kCommonEnd && offset + 4 <= base_fmt::kClassEnd);
  store_u32(rec_ + offset, v);
}

// Call it with the stream where read_header left it and the fields in file order. It stops at the
// first failure and sets no error number, so reporting is up to the caller.
int BASE::read_class_fields(const base_fmt::FIELD* fields, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    assert(is_class_field(fields[i]));
    if (!stream_ || !read_field(stream_, rec_, fields[i])) return FALSE;
  }
  return TRUE;
}

int BASE::write_class_fields(const base_fmt::FIELD* fields, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    assert(is_class_field(fields[i]));
    if (!stream_ || !write_field(stream_, rec_, fields[i])) return FALSE;
  }
  return TRUE;
}

void BASE::clear_header() { std::memset(rec_, 0, base_fmt::kRecordSize); }

// ---- stamps ---------------------------------------------------------------------

namespace {
// Today's day number and the time of day in hundredths.
void now_stamp(S32& date, S32& time) {
  vzDATE d;
  d.format(6);
  d.today();
  date = d.sem_jul();
  TIME_OF_DAY t;
  t.clear();
  t.now();
  time = t.hundredths();
}
}  // namespace

// Must run before stamp_class, which replaces the version, compiler code and build texts set to
// neutral values here.
void BASE::stamp_new() {
  S32 date, time;
  // One reading serves both pairs, so a new file has equal creation and update stamps.
  now_stamp(date, time);
  set_hdr_created_date(date);
  set_hdr_created_time(time);
  set_hdr_updated_date(date);
  set_hdr_updated_time(time);
  set_hdr_tail_length(0);
  set_hdr_compiler(0);
  set_hdr_build_date("UNKNOWN");
  set_hdr_build_time("UNKNOWN");
  set_hdr_version(0);
  set_hdr_magic(VZ_MAGIC);
  set_hdr_reserved200(0);
}

void BASE::stamp_updated() {
  S32 date, time;
  now_stamp(date, time);
  set_hdr_updated_date(date);
  set_hdr_updated_time(time);
}

void BASE::stamp_class(U32 class_id) {
  set_hdr_class_id(class_id);
  set_hdr_type_code(static_cast<S16>(type_code()));
  set_hdr_version(VZ_LIBRARY_VERSION);
  set_hdr_build_date(library_build_date());
  set_hdr_build_time(library_build_time());
  set_hdr_compiler(VZ_COMPILER_CODE);
}

// ---- switches and errors ------------------------------------------------------

void BASE::set_page_size(U32 n) {
  if (open_) {
    report_error(vzerr::kBasePageSizeOpen);
    return;
  }
  // A page size of 0 would make every page offset the same; refused with
  // the same message as an oversized one.
  if (n == 0 || n > VZ_MAX_PAGE_SIZE) {
    // The range is tested before the cast to 16 bits, which would turn 67584 into 2048. The
    // message is shown directly because it needs the limit as an argument; error_ stays as it was.
    vzmess_p(vzerr::kBasePageSizeRange, file_name_, static_cast<S32>(VZ_MAX_PAGE_SIZE));
    return;
  }
  page_size_ = static_cast<U16>(n);
}

// The result tells whether the switch was accepted, not which mode is now set.
int BASE::read_only(int flag) {
  if (open_) {
    report_error(vzerr::kBaseReadOnlyOpen);
    return FALSE;
  }
  read_only_ = flag ? TRUE : FALSE;
  return TRUE;
}

// Stores the number and shows it at once. Places that call set_error alone stay silent and leave
// the showing to display_error.
int BASE::report_error(int n) {
  set_error(n);
  show_error(n);
  return n;
}

void BASE::show_error(int n) {
  if (n != vzerr::kBaseLocked && n != vzerr::kBaseCreateLocked) {
    vzmess_p(n, file_name_, 0);
    return;
  }
  long pid = 0;
  char host[256];
  // This text stays when lock_file_owner finds no signature or no lock file, which may have
  // vanished since the refusal.
  std::string owner = "a writer that did not sign it";
  if (lock_file_owner(file_name_, &pid, host, sizeof host) == 1)
    owner = "process " + std::to_string(pid) + (host[0] ? std::string(" on ") + host : std::string());
  const char* name = file_name_;
  vzmess_p(n, name, owner.c_str(), name);
}

// Reading clears the number, so a second call gives 0; display_error leaves it in place.
int BASE::error_nr() {
  int n = error_;
  error_ = 0;
  return n;
}

int BASE::display_error() {
  if (error_) show_error(error_);
  return error_;
}

// ---- lock files -----------------------------------------------------------------

char* BASE::lock_file_name(const char* name, char* buffer) {
  // An empty result stands for "no lock name"; the callers test lock[0] for it.
  buffer[0] = '\0';
  if (!name) return buffer;
  FILE_NAME data;
  data.set_name(name);
  char ext[VZ_PATH_MAX + 8];
  data.ext(ext);
  trim_string(ext);
  // Pad short extensions so that the two "!" always have a place.
  if (!ext[0]) std::strcpy(ext, ".   ");
  else if (std::strlen(ext) <= 3) std::strcat(ext, "   ");
  // The extension includes its dot, so ".dat" becomes ".!!t". A short ".c" is padded with blanks
  // first, then trimmed to ".!!".
  ext[1] = '!';
  ext[2] = '!';
  trim_string(ext);
  data.set_ext(ext + 1);
  return data.full_name(buffer);
}

int BASE::lock_file_exist(const char* name) {
  char lock[VZ_PATH_MAX + 1];
  lock_file_name(name, lock);
  return lock[0] && file_exist(lock) ? TRUE : FALSE;
}

// Removes the lock file of that name whoever made it; the member without arguments removes only
// this object's own.
int BASE::remove_lock_file(const char* name) {
  char lock[VZ_PATH_MAX + 1];
  lock_file_name(name, lock);
  return lock[0] && vzos::remove(lock) == 0 ? TRUE : FALSE;
}

// Result 1: signed, with pid and host set; 0: the lock exists but its owner cannot be read; -1: no
// lock name or no file.
int BASE::lock_file_owner(const char* name, long* pid, char* host, size_t host_size) {
  char lock[VZ_PATH_MAX + 1];
  lock_file_name(name, lock);
  *pid = 0;
  if (host_size) host[0] = '\0';
  if (!lock[0]) return -1;
  FILE* f = vzos::open_file(lock, "rb", false, nullptr);
  if (!f) return file_exist(lock) ? 0 : -1;
  char line[320] = {};
  size_t n = vzos::fread(line, 1, sizeof line - 1, f);
  vzos::fclose(f);
  line[n] = '\0';
  // Outside input: digits, one blank, a host name up to the line's end.
  char* p = line;
  long v = 0;
  while (*p >= '0' && *p <= '9' && v < 100000000000L) v = v * 10 + (*p++ - '0');
  // "1234 hostA" passes with v = 1234. The loop stops once v reaches 100000000000, so a longer run
  // of digits meets this test at a digit and counts as unsigned.
  if (p == line || *p != ' ') return 0;
  *pid = v;
  ++p;
  size_t len = std::strcspn(p, "\r\n");
  if (host_size) {
    // A longer host name is cut to leave room for the terminator.
    if (len >= host_size) len = host_size - 1;
    std::memcpy(host, p, len);
    host[len] = '\0';
  }
  return 1;
}

int BASE::create_lock_file(const char* name, int if_exists, int otherwise) {
  // Success without a lock: lock_held_ is not set, so a later remove_lock_file has nothing to do.
  if (read_only_ || !use_lock_) return TRUE;
  char lock[VZ_PATH_MAX + 1];
  lock_file_name(name, lock);  // a completed name: absolute, or with its own directory
  // The owner's process id and host name let tools tell a stale lock from
  // a live one.
  std::string owner = std::to_string(vzos::process_id()) + " " + vzos::host_name() + "\n";
  // Testing and creating are one step, so two processes cannot both get the lock. A missing lock
  // name counts as a general failure.
  int r = lock[0] ? vzos::create_exclusive(lock, owner.c_str()) : -1;
  if (r == 0) {
    // Remembered only once it is ours, so that a failed attempt can never
    // make remove_lock_file delete another process's lock.
    lock_name_.set_name(lock);
    lock_held_ = TRUE;
    vzos::hold_lock(held_lock_path());
    return TRUE;
  }
  // Result 1 means that the lock file already exists. The caller chooses both numbers, since
  // opening and creating report differently.
  set_error(r == 1 ? if_exists : otherwise);
  return FALSE;
}

int BASE::remove_lock_file() {
  // Only our own lock: after a failed create the name is another
  // process's lock file, which must stay.
  if (!lock_held_) return TRUE;
  // Cleared first, so a repeated call does nothing, even when the deletion fails.
  lock_held_ = FALSE;
  std::string path = held_lock_path();
  if (path.empty()) return TRUE;
  vzos::release_lock(path);
  vzos::remove(path.c_str());
  return TRUE;
}

std::string BASE::held_lock_path() {
  // A relative name is read against the directory of its creation, without
  // changing the working directory.
  std::string path = lock_name_.full_name();
  // The parts are joined without a separator, so default_dir must end in one: "/data/" and "x.!!t"
  // give "/data/x.!!t".
  if (!path.empty() && path[0] != '/') path = std::string(lock_name_.default_dir()) + path;
  return path;
}

// ---- user data in the header ----------------------------------------------------

// The error number that refuses a transfer of size bytes, 0 when it may go.
int BASE::user_data_refusal(U32 size, bool writing) const {
  if (!open_ || !stream_) return vzerr::kBaseDataClosed;
  if (writing && read_only_) return vzerr::kBaseDataReadOnly;
  // The header must hold the whole user area, even for a small transfer; otherwise the bytes could
  // fall beyond the header.
  if (size > max_data_in_header() ||
      hdr_header_size() < base_fmt::kUserData + base_fmt::kUserDataSize)
    return vzerr::kBaseDataSize;
  return 0;
}

int BASE::data_2_header(const void* p, U32 size) {
  // A refusal is only stored, while a failed write below is also shown. Size 0 passes the same
  // checks but touches no file.
  if (int n = user_data_refusal(size, true)) {
    set_error(n);
    return FALSE;
  }
  if (size > 0 && vzos::write_at(stream_, base_fmt::kUserData, p, size) != VZ_RESULT::kOk) {
    report_error(vzerr::kBaseDataWrite);
    return FALSE;
  }
  return TRUE;
}

int BASE::header_2_data(void* p, U32 size) {
  if (int n = user_data_refusal(size, false)) {
    set_error(n);
    return FALSE;
  }
  // Reading is allowed on a read-only object, since the refusal test looks at that mode only for
  // writing.
  if (size > 0 && vzos::read_at(stream_, base_fmt::kUserData, p, size) != VZ_RESULT::kOk) {
    report_error(vzerr::kBaseDataRead);
    return FALSE;
  }
  return TRUE;
}
