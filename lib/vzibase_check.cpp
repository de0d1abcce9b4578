// Structure check of an indexed record base: its data layer, and the
// number of records times the slot size against the layer's data bytes.
#include <string>

#include "vzbase.h"
#include "vzdpage_check.h"
#include "vzfindings.h"

void vz_check_ibase(vzcheck::CHECK& c) {
  uint64_t bytes = 0;
  if (!vzcheck::check_layer(c, &bytes)) return;
  vzcheck::RAW_FILE& f = c.file;
  U32 length = f.hdr_u16(base_fmt::kRecordLength);
  U32 flags = f.hdr_u16(base_fmt::kFlagBytes);
  uint64_t slot = static_cast<uint64_t>(flags) + length;
  uint64_t records = f.hdr_u32(base_fmt::kRecords);
  if (length == 0)
    c.out.add("records of 0 bytes cannot be kept");
  else if (records * slot != bytes)
    c.out.add(std::to_string(records) + " records of " + std::to_string(slot) + " bytes do not fill the " +
              std::to_string(bytes) + " data bytes");
}
