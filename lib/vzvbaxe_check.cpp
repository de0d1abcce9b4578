// Structure check of a VBAXE from its index file: the index records against
// the chunks of the data file beside it (name.vbd). Each present record
// leads to a chunk of its own and of its length, deleted and empty records
// to none, and every chunk belongs to a record. The data file's own
// structure is checked with it.
#include <algorithm>
#include <string>

#include "vzbase.h"
#include "vzcheck_kit.h"
#include "vzchunks.h"
#include "vzendian.h"
#include "vzfindings.h"
#include "vzfname.h"
#include "vzvbaxe.h"
#include "vzvram.h"

namespace {

// The data file's own check, its findings marked as the data file's.
bool scan_data_file(const char* index_name, CHUNK_SCAN& data, VZ_FINDINGS& out) {
  FILE_NAME fn;
  fn.set_name(index_name);
  fn.set_ext("vbd");
  char data_name[VZ_PATH_MAX + 1];
  fn.full_name(data_name);
  VZ_FINDINGS data_out;
  const bool walked = vz_scan_vram(data_name, data, data_out);
  for (const std::string& l : data_out.lines) out.add("data file: " + l);
  return walked;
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
  CHUNK_SCAN data;
  if (!scan_data_file(f.name().c_str(), data, out)) return;

  std::vector<char> owned(data.used.size(), 0);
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
    size_t k = static_cast<size_t>(
        std::lower_bound(data.used.begin(), data.used.end(), std::make_pair(handle, U32{0})) -
        data.used.begin());
    if (owned[k]) out.add(rec + " shares its chunk with another record");
    owned[k] = 1;
  }
  for (size_t k = 0; k < data.used.size(); ++k)
    if (!owned[k]) out.add("the chunk of handle " + std::to_string(data.used[k].first) + " belongs to no record");
}
