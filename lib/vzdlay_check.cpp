// Structure check of a data layer: the position tree and its free slots,
// the chain of data pages against the tree's keys (each key the position
// of its page's first byte), the byte count, and every page exactly one of
// node page, data page or empty page.
#include "vzdpage_check.h"
#include "vzfindings.h"

namespace vzcheck {

// Shared with the indexed record base, which keeps its records in a layer.
uint64_t check_layer(CHECK& c) {
  std::vector<ENTRY> entries;
  uint64_t bytes = 0;
  if (check_tree(c, entries)) bytes = check_data_pages(c, entries, true);
  c.roles.report_unclaimed();
  return bytes;
}

}  // namespace vzcheck

void vz_check_dlay(vzcheck::CHECK& c) { vzcheck::check_layer(c); }
