// Structure check of a disk AVL tree file: the tree (links, parents,
// balance, key order), its free-slot chain, and every page a node page or
// an empty page.
#include "vzdpage_check.h"
#include "vzfindings.h"

void vz_check_avld(vzcheck::CHECK& c) {
  if (vzcheck::check_tree(c, nullptr)) c.roles.report_unclaimed();
}
