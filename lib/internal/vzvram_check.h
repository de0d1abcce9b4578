// The heap scan of a VRAM file (vzvram.h) for the structure checks: the
// file's own check, and the data file of a VBAXE pair.
#ifndef VZVRAM_CHECK_H
#define VZVRAM_CHECK_H

#include <functional>

#include "vzchunks_check.h"

// Reads the heap of a VRAM file for the structure checks (the file's own
// check, and the index file of a pair for its data file): the live chunks
// go to scan.used and the heap pages are claimed, every fault to c.out.
// False when the heap could not be walked at all.
bool vz_scan_vram(vzcheck::CHECK& c, CHUNK_SCAN& scan);
// The same for the named file, read through the checker kit (its layout
// and empty-page chain first); when the heap was walked, then runs while
// the file is still open (to read chunks at their place). scan.file is
// null afterwards.
bool vz_scan_vram(const char* name, CHUNK_SCAN& scan, VZ_FINDINGS& out,
                  const std::function<void(CHUNK_SCAN&)>& then = nullptr);

#endif
