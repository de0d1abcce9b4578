// VBAXE: the index file and data file pair, opened and closed together.
#include "vzvbaxe.h"

#include <cstdio>

#include "vzdate.h"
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
  explicit PAIR_NAMES(const char* name) {
    pair_name(name, "vbi", index);
    pair_name(name, "vbd", data);
  }
};
}  // namespace

int VBAXE::refuse_when_open() {
  if (!index_.is_open() && !data_.is_open()) return FALSE;
  index_.set_error(9585);
  return TRUE;
}

int VBAXE::define(const char* name, U16 max_record_size, U8 basket_shift) {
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
  if (!index_.open(names.index, half)) return 0;
  if (!data_.open(names.data, half)) {
    index_.close();
    index_.set_error(static_cast<U16>(data_.error_nr()));
    return 0;
  }
  return 1;
}

int VBAXE::close() {
  int d = data_.close();
  int i = index_.close();
  return d && i;
}

int VBAXE::read_only(int flag) {
  if (index_.is_open()) {
    index_.report_error(7060);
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
  std::printf("\n   Number of pages....................:  %lu       ",
              static_cast<unsigned long>(data_.page_count()));
  std::printf("\n\n     ");
}
