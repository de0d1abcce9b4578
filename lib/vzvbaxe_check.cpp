// Structure check of a VBAXE from its index file: the index records against
// the chunks of the data file beside it (name.vbd). Each present record
// leads to a chunk of its own and of its length, deleted and empty records
// to none, and every chunk belongs to a record. The data file's own
// structure is checked with it.
#include <string>

#include "vzbase.h"
#include "vzcheck_kit.h"
#include "vzchunks.h"
#include "vzendian.h"
#include "vzfindings.h"
#include "vzfname.h"
#include "vzvbaxe.h"
#include "vzvram.h"
#include "vzvram_check.h"

namespace {

// Each present record leads to a chunk of its own and of its length (taken
// off its heap page's summary), deleted and empty records to none.
void check_records(vzcheck::RAW_FILE& f, U32 records, U32 per_page, CHUNK_SCAN& data, VZ_FINDINGS& out) {
  const U32 length = VBAXE::kIndexRecord;
  const U32 slot = length + f.hdr_u16(base_fmt::kFlagBytes);
  for (U32 n = 1; n <= records; ++n) {
    U32 p = (n - 1) / per_page + 1;
    const unsigned char* page = f.page(p);
    if (!page) {
      out.add("index page " + std::to_string(p) + " cannot be read");
      break;
    }
    const unsigned char* r = page + ((n - 1) % per_page) * slot;
    U32 handle = load_u32(r + vbaxe_fmt::kHandle);
    U32 len = load_u16(r + vbaxe_fmt::kLength);
    std::string rec = "record " + std::to_string(n);
    if (r[length] != 0 || len == 0) {
      if (handle != 0 || len != 0)
        out.add(rec + (r[length] ? " is deleted" : " is empty") + " but names a chunk or a length");
      continue;
    }
    long got = vz_scan_length(data, handle);
    if (got < 0) {
      out.add(rec + " points at handle " + std::to_string(handle) + ", which is no chunk");
      continue;
    }
    if (static_cast<U32>(got) != len)
      out.add(rec + " says " + std::to_string(len) + " bytes, its chunk holds " + std::to_string(got));
    vz_scan_own(data, handle);
  }
  vz_scan_owned(data, "record", out);
}

}  // namespace

void vz_check_vbaxe(vzcheck::CHECK& c) {
  vzcheck::RAW_FILE& f = c.file;
  VZ_FINDINGS& out = c.out;
  U32 records = f.hdr_u32(base_fmt::kRecords);
  U32 flag_bytes = f.hdr_u16(base_fmt::kFlagBytes);
  U32 length = f.hdr_u16(base_fmt::kRecordLength);
  U32 per_page = f.hdr_u16(base_fmt::kRecordsPerPage);
  U32 slot = length + flag_bytes;
  if (length != VBAXE::kIndexRecord || flag_bytes == 0 || per_page == 0 || per_page * slot > f.usable()) {
    out.add("the index file's record layout is not that of VBAXE index records");
    return;
  }
  if ((static_cast<uint64_t>(records) + per_page - 1) / per_page > f.pages()) {
    out.add("the index file counts more records than its pages hold");
    return;
  }
  // The data file's own check, its findings marked as the data file's; the
  // records are checked while it is open, their chunks read at their place.
  FILE_NAME fn;
  fn.set_name(f.name().c_str());
  fn.set_ext("vbd");
  char data_name[VZ_PATH_MAX + 1];
  fn.full_name(data_name);
  VZ_FINDINGS data_out, record_out;
  CHUNK_SCAN data;
  vz_scan_vram(data_name, data, data_out, [&](CHUNK_SCAN& heap) {
    check_records(f, records, per_page, heap, record_out);
  });
  for (const std::string& l : data_out.lines) out.add("data file: " + l);
  for (const std::string& l : record_out.lines) out.add(l);
}
