// Structure check of a disk AVL tree file: the tree (links, parents,
// balance, key order), its free-slot chain, the empty-page chain, and
// every page a node page or an empty page.
#include "vzdpage_check.h"
#include "vzfindings.h"

void vz_check_avld(const char* name, VZ_FINDINGS& out) {
  vzcheck::RAW_FILE f(name, out);
  if (!f.ok()) return;
  vzcheck::ROLES roles(f.pages(), out);
  std::vector<vzcheck::ENTRY> entries;
  vzcheck::check_tree(f, roles, entries, out);
  vzcheck::check_empty_chain(f, roles, out);
  roles.report_unclaimed();
}
