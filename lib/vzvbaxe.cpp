// VBAXE: the index file and data file pair, opened and closed together.
#include "vzvbaxe.h"

#include <cstdio>

#include "vzcommit.h"
#include "vzdate.h"
#include "vzendian.h"
#include "vzerr.h"
#include "vzfname.h"
#include "vzos.h"

namespace {
// The name with its extension replaced by ext, completed, into buf.
void pair_name(const char* name, const char* ext, char* buf) {
  FILE_NAME fn;
  fn.set_name(name);
  fn.set_ext(ext);
  fn.full_name(buf);
}

// The completed names of the two files of the pair called name.
struct PAIR_NAMES {
  char index[VZ_PATH_MAX + 1];  // name.vbi
  char data[VZ_PATH_MAX + 1];   // name.vbd
  // The caller's extension is replaced, so the name of either file also names the pair.
  explicit PAIR_NAMES(const char* name) {
    pair_name(name, "vbi", index);
    pair_name(name, "vbd", data);
  }
};
}  // namespace

// ---- VBASEi ------------------------------------------------------------------

int VBASEi::open(const char* name, int kB) {
  keys_.clear();
  recs_.clear();
  if (!TBASE::open(name, kB)) return 0;
  limit_ = vz_detail::CHUNKS::hold_limit_for(static_cast<uint64_t>(max_slots()) * page_size());
  return 1;
}

int VBASEi::close() {
  int r = TBASE::close();
  keys_.clear();
  recs_.clear();
  return r;
}

S32 VBASEi::pack() {
  if (is_open() && !read_only()) write_held();
  return TBASE::pack();
}

bool VBASEi::held(U32 n, U32* handle, U16* len, bool* deleted) const {
  uint64_t k = 0;
  if (keys_.empty() || !keys_.lower_bound(static_cast<uint64_t>(n) << 32, &k) || k >> 32 != n) return false;
  const HELD& h = recs_[static_cast<U32>(k)];
  *handle = h.handle;
  *len = h.len;
  *deleted = h.deleted;
  return true;
}

void VBASEi::hold(U32 n, U32 handle, U16 len, bool deleted) {
  HELD h{handle, len, deleted};
  if (limit_ == 0) {
    put(n, h);
    return;
  }
  uint64_t k = 0;
  if (!keys_.empty() && keys_.lower_bound(static_cast<uint64_t>(n) << 32, &k) && k >> 32 == n) {
    recs_[static_cast<U32>(k)] = h;
    return;
  }
  keys_.insert((static_cast<uint64_t>(n) << 32) | static_cast<U32>(recs_.size()));
  recs_.push_back(h);
  if (keys_.size() > limit_) write_held();
}

void VBASEi::put(U32 n, const HELD& h) {
  char r[VBAXE::kIndexRecord];
  store_u32(r + vbaxe_fmt::kHandle, h.handle);
  store_u16(r + vbaxe_fmt::kLength, h.len);
  write_rec(static_cast<S32>(n), r);
  if (h.deleted)
    delet(static_cast<S32>(n));
  else
    undelet(static_cast<S32>(n));
}

void VBASEi::write_held() {
  // In record order: each index page is located once after another.
  keys_.each([this](uint64_t k) { put(static_cast<U32>(k >> 32), recs_[static_cast<U32>(k)]); });
  keys_.clear();
  recs_.clear();
}

void VBASEi::save_state() {
  write_held();
  TBASE::save_state();
}

// ---- VBAXE -------------------------------------------------------------------

int VBAXE::refuse_when_open() {
  if (!index_.is_open() && !data_.is_open()) return FALSE;
  index_.set_error(vzerr::kPageAlreadyOpen);
  return TRUE;
}

int VBAXE::define(const char* name, U32 max_record_size, U8 basket_shift) {
  if (refuse_when_open()) return 0;
  PAIR_NAMES names(name);
  if (!index_.define(names.index, kIndexRecord)) return 0;
  if (!data_.define(names.data, max_record_size, basket_shift)) {
    vzos::remove(names.index);
    index_.set_error(static_cast<U16>(data_.error_nr()));
    return 0;
  }
  return 1;
}

int VBAXE::open(const char* name, int kB) {
  // Opening a record file twice would end the program; refuse it here.
  if (refuse_when_open()) return 0;
  PAIR_NAMES names(name);
  int half = kB / 2;
  // Read-only, the two files are opened again until both are at one
  // commit (a writer commits them as one).
  for (int tries = 0;; ++tries) {
    if (!index_.open(names.index, half)) return 0;
    if (!data_.open(names.data, half)) {
      index_.close();
      index_.set_error(static_cast<U16>(data_.error_nr()));
      return 0;
    }
    if (index_.open_commit_current() || tries == VZ_REOPEN_TRIES) return 1;
    data_.close();
    index_.close();
  }
}

int VBAXE::flush() {
  if (!index_.is_open() || !data_.is_open()) {
    index_.set_error(vzerr::kVbaseNotOpen);
    return 0;
  }
  if (index_.read_only()) return 1;
  VZ_COMMIT_GROUP pair;
  pair.add(index_);
  pair.add(data_);
  if (pair.commit()) return 1;
  if (int e = data_.error_nr()) index_.set_error(static_cast<U16>(e));
  return 0;
}

int VBAXE::close() {
  // The pair commits as one; the closes then find nothing left to commit.
  int f = index_.is_open() && data_.is_open() ? flush() : 1;
  int d = data_.close();
  int i = index_.close();
  return f && d && i;
}

int VBAXE::usable(bool change) {
  if (!index_.is_open() || !data_.is_open()) {
    index_.set_error(vzerr::kVbaseNotOpen);
    return 0;
  }
  if (change && index_.read_only()) {
    index_.set_error(vzerr::kVbaseReadOnly);
    return 0;
  }
  return 1;
}

// The result is a constant 0 so that a method can pass it straight on; read_rec subtracts 1 to get
// its -1. Fetching the error number also takes it out of the data file.
int VBAXE::data_refused() {
  int e = data_.error_nr();
  if (e == vzerr::kVramFull) {
    index_.set_error(vzerr::kVbaseFull);
  } else {
    index_.report_error(vzerr::kVbaseDamaged);
  }
  return 0;
}

bool VBAXE::index_of(U32 n, U32* handle, U16* len, bool* deleted) {
  if (n == 0 || n > records() || index_.lengthrec() != kIndexRecord) {
    index_.set_error(n == 0 || n > records() ? vzerr::kVbaseNumber : vzerr::kVbaseDamaged);
    return false;
  }
  if (index_.held(n, handle, len, deleted)) return true;
  const char* r = index_.locate_rec(static_cast<S32>(n));
  *handle = load_u32(r + vbaxe_fmt::kHandle);
  *len = load_u16(r + vbaxe_fmt::kLength);
  *deleted = index_.is_delet(static_cast<S32>(n)) != 0;
  return true;
}

bool VBAXE::present(U32 n, U32* handle, U16* len) {
  bool deleted = false;
  if (!index_of(n, handle, len, &deleted)) return false;
  if (deleted) {
    index_.set_error(vzerr::kVbaseDeleted);
    return false;
  }
  // An empty record has no chunk; any other leads to a chunk of its length.
  if (*len == 0 ? *handle == 0 : data_.chunk_size(*handle) == *len) return true;
  data_.error_nr();
  index_.report_error(vzerr::kVbaseDamaged);
  return false;
}

U32 VBAXE::append_rec(const void* rec, U32 len) {
  if (!usable(true)) return 0;
  if (len > data_.max_chunk_size() || (len > 0 && !rec)) {
    index_.set_error(vzerr::kVbaseTooLong);
    return 0;
  }
  if (index_.numrec() >= 0x7FFFFFFE || index_.lengthrec() != kIndexRecord) {
    index_.set_error(index_.lengthrec() != kIndexRecord ? vzerr::kVbaseDamaged : vzerr::kVbaseFull);
    return 0;
  }
  U32 h = 0;
  if (len > 0) {
    h = data_.store_chunk(0, rec, len);
    if (h == 0) return data_refused();
  }
  char r[kIndexRecord];
  store_u32(r + vbaxe_fmt::kHandle, h);
  store_u16(r + vbaxe_fmt::kLength, len);
  return static_cast<U32>(index_.append_rec(r));
}

int VBAXE::rec_length(U32 n) {
  if (!usable(false)) return -1;
  U32 h = 0;
  U16 len = 0;
  return present(n, &h, &len) ? len : -1;
}

int VBAXE::read_rec(U32 n, void* buf, U32 cap) {
  if (!usable(false)) return -1;
  U32 h = 0;
  U16 len = 0;
  if (!present(n, &h, &len)) return -1;
  if (len > 0 && buf && cap > 0 && data_.read_chunk(h, buf, cap) < 0) {
    data_refused();
    return -1;
  }
  return len;
}

int VBAXE::write_rec(U32 n, const void* rec, U32 len) {
  if (!usable(true)) return 0;
  if (len > data_.max_chunk_size() || (len > 0 && !rec)) {
    index_.set_error(vzerr::kVbaseTooLong);
    return 0;
  }
  U32 h = 0;
  U16 old = 0;
  bool deleted = false;
  if (!index_of(n, &h, &old, &deleted)) return 0;
  if (deleted)
    h = 0;
  else if (!present(n, &h, &old))
    return 0;
  U32 out = 0;
  if (len == 0) {
    if (h != 0 && !data_.free_chunk(h)) return data_refused();
  } else {
    out = data_.store_chunk(h, rec, len);
    if (out == 0) return data_refused();
  }
  index_.hold(n, out, static_cast<U16>(len), false);
  return 1;
}

int VBAXE::delet(U32 n) {
  if (!usable(true)) return 0;
  U32 h = 0;
  U16 len = 0;
  if (!present(n, &h, &len)) return 0;
  if (h != 0 && !data_.free_chunk(h)) return data_refused();
  index_.hold(n, 0, 0, true);
  return 1;
}

int VBAXE::is_delet(U32 n) {
  if (!usable(false)) return 0;
  U32 h = 0;
  U16 len = 0;
  bool deleted = false;
  return index_of(n, &h, &len, &deleted) && deleted ? 1 : 0;
}

int VBAXE::read_only(int flag) {
  if (index_.is_open()) {
    index_.report_error(vzerr::kBaseReadOnlyOpen);
    return 0;
  }
  if (!index_.read_only(flag)) return 0;
  return data_.read_only(flag);
}

void VBAXE::print_info() {
  S32 created_day = pMin(index_.sj_created(), data_.sj_created());
  S32 created_time = pMin(index_.hdr_created_time(), data_.hdr_created_time());
  S32 updated_day = pMax(index_.sj_updated(), data_.sj_updated());
  S32 updated_time = pMax(index_.hdr_updated_time(), data_.hdr_updated_time());
  print_stamp_line("\n   VBAXE created at...................:  ", created_day, created_time);
  print_stamp_line("\n   VBAXE last updated at..............:  ", updated_day, updated_time);
  std::printf("\n   Number of records..................:  %lu       ",
              static_cast<unsigned long>(index_.numrec()));
  std::printf("\n   Maximum record size................:  %u bytes  ",
              static_cast<unsigned>(data_.max_chunk_size()));
  std::printf("\n   Page size..........................:  %u bytes  ",
              static_cast<unsigned>(data_.page_size()));
  // These are the data file's pages; the index file's are not counted.
  std::printf("\n   Number of pages....................:  %lu       ",
              static_cast<unsigned long>(data_.page_count()));
  std::printf("\n\n     ");
}
