// Syncing made a no-op for every store alike. The benchmark measures the
// stores' own work, not the disk: SQLite and LMDB are told not to sync, but
// Berkeley DB calls fdatasync when a database closes whatever its flags, and
// Kyoto Cabinet may msync. The executable defines these functions, and
// because it exports them (ENABLE_EXPORTS) the shared libraries of the
// peers bind to them instead of the C library's. vzdb never syncs. The
// calls are counted so the report can show what was skipped.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "bench.h"

namespace {
std::atomic<long> g_syncs{0};
}

extern "C" {
int fsync(int) {
  ++g_syncs;
  return 0;
}
int fdatasync(int) {
  ++g_syncs;
  return 0;
}
int msync(void*, size_t, int) {
  ++g_syncs;
  return 0;
}
}

namespace vzbench {
long skipped_syncs() { return g_syncs.load(); }
}  // namespace vzbench
