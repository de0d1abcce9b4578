// Structure check of a data layer: the position tree and its free slots,
// the chain of data pages against the tree's keys (each key the position
// of its page's first byte), the byte count, the empty-page chain, and
// every page exactly one of node page, data page or empty page.
#include "vzdpage_check.h"
#include "vzfindings.h"

namespace vzcheck {

// Shared with the indexed record base, which keeps its records in a layer.
uint64_t check_layer(RAW_FILE& f, VZ_FINDINGS& out) {
  ROLES roles(f.pages(), out);
  std::vector<ENTRY> entries;
  uint64_t bytes = 0;
  if (check_tree(f, roles, entries, out)) bytes = check_data_pages(f, roles, entries, true, out);
  check_empty_chain(f, roles, out);
  roles.report_unclaimed();
  return bytes;
}

}  // namespace vzcheck

void vz_check_dlay(const char* name, VZ_FINDINGS& out) {
  vzcheck::RAW_FILE f(name, out);
  if (f.ok()) vzcheck::check_layer(f, out);
}
