// Structure check of a record file: the record layout the class reads its
// records with (a record of 1 to the longest length, its flag bytes, whole
// slots in a page) and the record count against the pages, whose record
// pages must not be on the empty-page chain. The bytes of the records and
// their flags are the user's: any value reads.
#include <string>

#include "vzbase.h"
#include "vzcheck_kit.h"
#include "vzfindings.h"
#include "vztbase.h"

void vz_check_tbase(vzcheck::CHECK& c) {
  using vzcheck::num;
  vzcheck::RAW_FILE& f = c.file;
  const U32 records = f.hdr_u32(base_fmt::kRecords);
  const U32 length = f.hdr_u16(base_fmt::kRecordLength);
  const U32 flags = f.hdr_u16(base_fmt::kFlagBytes);
  const U32 per_page = f.hdr_u16(base_fmt::kRecordsPerPage);
  const uint64_t slot = static_cast<uint64_t>(length) + flags;
  const size_t before = c.out.lines.size();
  if (length < 1 || length > tbase_fmt::kMaxRecord)
    c.out.add("the record length " + num(length) + " is outside 1 to " + num(tbase_fmt::kMaxRecord));
  if (flags < 1) c.out.add("records without a flag byte cannot be deleted or told present");
  if (per_page < 1 || per_page * slot > f.usable())
    c.out.add(num(per_page) + " records of " + num(slot) + " bytes with their flags do not fit a page of " +
              num(f.usable()) + " usable bytes");
  if (c.out.lines.size() > before) return;
  const uint64_t pages_needed = (static_cast<uint64_t>(records) + per_page - 1) / per_page;
  if (records > 0x7FFFFFFFu || pages_needed > f.pages()) {
    c.out.add("the header counts " + num(records) + " records, which " + num(f.pages()) + " pages of " +
              num(per_page) + " do not hold");
    return;
  }
  c.roles.set_names("a node page", "a record page", "an empty page");
  for (U32 n = 1; n <= pages_needed; ++n)
    if (!c.roles.claim(n, vzcheck::kDataPage, "the records")) return;
}
