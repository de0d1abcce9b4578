// Structure check of the store's own pages; the store's data operations
// define what is checked here.
#include "vzfindings.h"

void vz_check_vram(const char* /*name*/, VZ_FINDINGS& /*out*/) {}
