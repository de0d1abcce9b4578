// Structure check of a data layer: the position tree and its free slots,
// the chain of data pages against the tree's keys (each key the position
// of its page's first byte), the byte count, and every page exactly one of
// node page, data page or empty page.
#include "vzdpage_check.h"
#include "vzfindings.h"

namespace vzcheck {

// Shared with the indexed record base, which keeps its records in a layer.
bool check_layer(CHECK& c, uint64_t* bytes) {
  DATA_CHAIN chain(c, true);
  *bytes = 0;
  // Pages of a tree that cannot be walked whole would only repeat that.
  if (!check_tree(c, [&chain](const ENTRY& e) { chain.entry(e); })) return false;
  *bytes = chain.finish();
  c.roles.report_unclaimed();
  return true;
}

}  // namespace vzcheck

void vz_check_dlay(vzcheck::CHECK& c) {
  uint64_t bytes = 0;
  vzcheck::check_layer(c, &bytes);
}
