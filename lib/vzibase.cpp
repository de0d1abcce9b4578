// IBASE: the indexed record base on a data layer.
#include "vzibase.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vzdate.h"
#include "vzendian.h"
#include "vzerr.h"
#include "vzmess.h"
#include "vzsystab.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::DPAGES;

namespace {

// The record fields of the common header (offsets 80 to 89) are read and
// written with it; BASE names them after TBASE's use: records (80), flag
// bytes = record overhead (84), record length = record size (86), records
// per page = the further value (88).

const int kMaxSlot = 32767;   // largest slot: record size + overhead

}  // namespace

IBASE::IBASE() { clear_base(); }

// Closing has to happen here: once this destructor is done, virtual calls reach DLAY's save_state
// instead of this class's, so the record fields would miss the final save.
IBASE::~IBASE() {
  if (is_open()) close();
}

void IBASE::clear_base() {
  record_size_ = 0;
  further_ = 0;
  overhead_ = 0;
  slot_size_ = 0;
  num_records_ = 0;
  work_[0] = work_[1] = work_[2] = 0;
  slot_.clear();
}

// Turns a record number into the 1-based byte position of its slot; with slots of 100 bytes,
// record 3 starts at (3 - 1) * 100 + 1 = 201. Positions start at 1, which leaves 0 free to mean
// failure. The caller picks the upper bound: the record count for existing records, one more for
// an insert.
U32 IBASE::slot_pos(U32 n, U32 last) {
  if (!is_open()) {
    set_error(vzerr::kDlayReadOnly);
    return 0;
  }
  if (n == 0 || n > last) {
    set_error(vzerr::kIbaseNumber);
    return 0;
  }
  // Multiplied in 64 bits, since a large record number times the slot size can pass 32 bits and
  // would wrap to a wrong but plausible position.
  uint64_t pos = static_cast<uint64_t>(n - 1) * static_cast<U32>(slot_size_) + 1;
  if (pos > DPAGES::MAX_SIZE) {
    set_error(vzerr::kIbaseNumber);
    return 0;
  }
  return static_cast<U32>(pos);
}

// Copies just the record bytes; the overhead behind them stays zero from the assign in open. The
// result points into the shared slot buffer, so the next call overwrites it.
const unsigned char* IBASE::fill_slot(const void* rec) {
  std::memcpy(slot_.data(), rec, static_cast<U16>(record_size_));
  return slot_.data();
}

// insert_rec has already raised the count when it is read for the result: with 4 records, the new
// one goes in as number 5 and 5 is returned.
U32 IBASE::append_rec(const void* rec) { return insert_rec(num_records_ + 1, rec) ? num_records_ : 0; }

int IBASE::insert_rec(U32 n, const void* rec) {
  U32 pos = slot_pos(n, num_records_ + 1);
  // A position of 0 stops the chain before fill_slot, which matters when the base is closed and
  // the slot buffer is empty.
  if (!pos || !insert_bytes(pos, fill_slot(rec), static_cast<U32>(slot_size_))) return FALSE;
  ++num_records_;
  return TRUE;
}

int IBASE::remove_rec(U32 n) {
  U32 pos = slot_pos(n, num_records_);
  if (!pos || !remove_bytes(pos, static_cast<U32>(slot_size_))) return FALSE;
  --num_records_;
  return TRUE;
}

int IBASE::read_rec(U32 n, void* buf) {
  U32 pos = slot_pos(n, num_records_);
  U32 size = static_cast<U16>(record_size_);
  if (!pos) return FALSE;
  if (read_bytes(pos, buf, size) == size) return TRUE;
  report_error(vzerr::kDlayBadPages);  // the layer ends inside the record: damaged
  return FALSE;
}

int IBASE::write_rec(U32 n, const void* rec) {
  U32 pos = slot_pos(n, num_records_);
  // Writes straight from the caller's buffer and stops at the record size, so the slot's overhead
  // bytes keep their content.
  return pos && write_bytes(pos, rec, static_cast<U16>(record_size_));
}

int IBASE::check_id(U32 class_id) {
  if (class_id == VZ_ID_IBASE) return TRUE;
  report_error(vzerr::kIbaseClass);
  return FALSE;
}

void IBASE::write_id() { stamp_class(VZ_ID_IBASE); }

int IBASE::type_code() const { return VZ_TYPE_IBASE; }

int IBASE::define(const char* name, U32 record_size, U32 overhead, U32 page_size) {
  if (is_open()) {
    set_error(vzerr::kPageAlreadyOpen);
    return FALSE;
  }
  // Summed wide, so that no pair of sizes wraps below the limit.
  if (record_size == 0 || static_cast<uint64_t>(record_size) + overhead > kMaxSlot)
    vz_exit_fatal(vzerr::kIbaseRecordSize, name, 0);
  clear_header();
  set_hdr_records(0);
  set_hdr_flag_bytes(static_cast<U16>(overhead));
  set_hdr_record_length(static_cast<U16>(record_size));
  set_hdr_records_per_page(0);
  return define_layer(name, page_size);
}

int IBASE::open(const char* name, int kb) {
  if (is_open()) vz_exit_fatal(vzerr::kIbaseAlreadyOpen, file_name(), 0);
  if (!DLAY::open(name, kb)) return FALSE;
  U16 size = hdr_record_length();
  U16 overhead = hdr_flag_bytes();
  U32 records = hdr_records();
  U32 slot = static_cast<U32>(size) + overhead;
  // Every record occupies a slot of the layer's data bytes.
  int64_t data = data_bytes() > 0 ? data_bytes() : 0;
  // Data beyond the last slot is accepted here, whereas vz_check_ibase demands an exact fit: 10
  // slots of 100 bytes open with 1200 data bytes, but not with 999.
  if (slot == 0 || slot > kMaxSlot || static_cast<int64_t>(records) * slot > data) {
    clear_base();
    return refuse_layer(vzerr::kIbaseBadFields);
  }
  record_size_ = static_cast<S16>(size);
  overhead_ = static_cast<S16>(overhead);
  further_ = static_cast<S16>(hdr_records_per_page());
  slot_size_ = static_cast<S16>(slot);
  num_records_ = records;
  slot_.assign(slot, 0);
  return TRUE;
}

void IBASE::save_state() {
  DLAY::save_state();
  set_hdr_records(num_records_);
  set_hdr_flag_bytes(static_cast<U16>(overhead_));
  set_hdr_record_length(static_cast<U16>(record_size_));
  set_hdr_records_per_page(static_cast<U16>(further_));
}

int IBASE::close() {
  if (!is_open()) return FALSE;
  // The layer must close before the members are cleared, because save_state copies them into the
  // header; the other order would store zeros.
  DLAY::close();
  clear_base();
  return TRUE;
}

void IBASE::print_info() {
  print_stamp_line("\n   IBASE created at......:  ", sj_created(), hdr_created_time());
  print_stamp_line("\n   IBASE last updated at.:  ", sj_updated(), hdr_updated_time());
  std::printf("\n   Number of records.....:  %lu       ", static_cast<unsigned long>(num_records_));
  std::printf("\n   Record size...........:  %u bytes  ", static_cast<unsigned>(static_cast<U16>(record_size_)));
  std::printf("\n   Number of pages.......:  %lu       ", static_cast<unsigned long>(page_count()));
  std::printf("\n   Page size.............:  %u bytes  ", static_cast<unsigned>(page_size()));
}
