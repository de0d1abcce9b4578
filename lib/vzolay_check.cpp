// Structure check of an overlay store: the saved index in the tail (whole
// entries, ascending keys, pages of the file), the chain of data pages
// against it, the byte count, the empty-page chain, and every page a data
// page or an empty page.
#include <string>

#include "vzendian.h"
#include "vzdpage_check.h"
#include "vzfindings.h"

void vz_check_olay(vzcheck::CHECK& c) {
  vzcheck::RAW_FILE& f = c.file;
  VZ_FINDINGS& out = c.out;
  const int kEntryBytes = 8;
  const S32 tail = f.layout().tail;  // not negative: the layout is sound
  if (tail % kEntryBytes != 0) out.add("the saved index is not a whole number of entries");
  if (f.pages() == 0) {
    c.roles.report_unclaimed();
    return;
  }
  vzcheck::DATA_CHAIN chain(c, false);
  // The entries a block at a time, whole entries only.
  const uint64_t entries = static_cast<U32>(tail) / kEntryBytes;
  unsigned char block[512 * kEntryBytes];
  bool have_last = false;
  U32 last = 0;
  for (uint64_t done = 0; done < entries;) {
    const uint64_t n = entries - done < 512 ? entries - done : 512;
    if (!f.read_at(f.tail_at() + done * kEntryBytes, block, static_cast<size_t>(n) * kEntryBytes)) {
      out.add("the saved index cannot be read");
      return;
    }
    for (uint64_t i = 0; i < n; ++i) {
      const vzcheck::ENTRY e = {load_u32(block + i * kEntryBytes), load_s32(block + i * kEntryBytes + 4)};
      if (have_last && e.key <= last) out.add("the saved index is out of order at key " + std::to_string(e.key));
      have_last = true;
      last = e.key;
      chain.entry(e);
    }
    done += n;
  }
  chain.finish();
  c.roles.report_unclaimed();
}
