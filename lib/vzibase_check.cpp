// Structure check of an indexed record base: its data layer, and the
// number of records times the slot size against the layer's data bytes.
#include <string>

#include "vzbase.h"
#include "vzdpage_check.h"
#include "vzfindings.h"

void vz_check_ibase(const char* name, VZ_FINDINGS& out) {
  vzcheck::RAW_FILE f(name, out);
  if (!f.ok()) return;
  uint64_t bytes = vzcheck::check_layer(f, out);
  uint64_t slot = static_cast<uint64_t>(f.hdr_u16(base_fmt::kFlagBytes)) + f.hdr_u16(base_fmt::kRecordLength);
  uint64_t records = f.hdr_u32(base_fmt::kRecords);
  if (slot == 0 || records * slot != bytes)
    out.add(std::to_string(records) + " records of " + std::to_string(slot) + " bytes do not fill the " +
            std::to_string(bytes) + " data bytes");
}
