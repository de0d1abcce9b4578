// Structure check of an overlay store: the saved index in the tail (whole
// entries, ascending keys, pages of the file), the chain of data pages
// against it, the byte count, the empty-page chain, and every page a data
// page or an empty page.
#include <string>

#include "vzbase.h"
#include "vzendian.h"
#include "vzdpage_check.h"
#include "vzfindings.h"

void vz_check_olay(vzcheck::CHECK& c) {
  vzcheck::RAW_FILE& f = c.file;
  VZ_FINDINGS& out = c.out;
  const int kEntryBytes = 8;
  S32 tail = static_cast<S32>(f.hdr_u32(base_fmt::kTailLength));
  uint64_t tail_at = f.tail_at();
  if (tail < 0 || tail % kEntryBytes != 0) out.add("the saved index is not a whole number of entries");
  std::vector<vzcheck::ENTRY> entries;
  if (tail > 0) {
    // Whole entries only; read in one go (the paged file has checked that
    // the tail ends inside the file).
    std::vector<unsigned char> bytes(static_cast<size_t>(tail) / kEntryBytes * kEntryBytes);
    if (!f.read_at(tail_at, bytes.data(), bytes.size())) {
      out.add("the saved index cannot be read");
      return;
    }
    for (size_t i = 0; i + kEntryBytes <= bytes.size(); i += kEntryBytes) {
      vzcheck::ENTRY e = {load_u32(&bytes[i]), load_s32(&bytes[i + 4])};
      if (!entries.empty() && e.key <= entries.back().key)
        out.add("the saved index is out of order at key " + std::to_string(e.key));
      entries.push_back(e);
    }
  }
  if (f.pages() > 0) vzcheck::check_data_pages(c, entries, false);
  c.roles.report_unclaimed();
}
