// The test machinery of the platform layer: fault counters that make reads,
// writes, seeks and opens fail, and the power-loss recorder that cuts a
// writer at a chosen call or takes crash images along the way. The
// definitions (vzos_faults.cpp) are compiled only into the test library
// vzdb_faults, with VZ_FAULT_INJECTION set; vzos.cpp calls them through the
// seams below, which in the installed library are empty inline functions
// that the compiler removes, so it has neither the counters nor the
// recorder. A new seam goes here, in both halves.
#ifndef VZOS_FAULTS_H
#define VZOS_FAULTS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vzos {

#ifdef VZ_FAULT_INJECTION
// ---- what tests set --------------------------------------------------------
// A count of -1 means unlimited. When a count reaches 0 every later call of
// that kind fails (reads and writes transfer nothing, seeks fail).
// short_write_bytes > 0 makes the next failing write transfer that many
// bytes first.
struct FAULTS {
  long reads_left = -1;
  long writes_left = -1;
  long seeks_left = -1;
  long opens_left = -1;
  // The journal's transfers (read_at, write_at on the raw route), counted apart.
  long raw_reads_left = -1;
  long raw_writes_left = -1;
  size_t short_write_bytes = 0;
  // Syncs of files (sync): each takes one permit; a refused one fails
  // without syncing. Counts syncs in tests as the others count transfers.
  long syncs_left = -1;
  // Syncs succeed without waiting for the disk (tests that make many
  // files and never lose power).
  bool skip_syncs = false;
  // Syncs asked for so far (sync, sync_dir_of; a sync_all round counts
  // once): what a commit costs.
  long syncs = 0;
};
FAULTS& faults();
void reset_faults();

// From this call on, every write, new length and sync of a stream that
// open_file opens for writing is recorded per file (files opened before are
// not followed; removals count as durable at once). The calls-th recorded
// call (from 1) does not happen: instead each followed file is given what
// it held at its last sync plus a random subset of the writes since, each
// kept whole, torn (a prefix) or lost, chosen from seed, and the process
// ends at once with exit code kPowerLossExit.
constexpr int kPowerLossExit = 77;
void simulate_power_loss(long calls, unsigned seed);

// What a power loss would leave of one followed file.
struct CRASH_FILE {
  std::string name;
  bool exists;          // false: removed (or never made durable)
  std::string content;  // what it would hold
};
// Crash images instead of one cut: the same files are followed as for
// simulate_power_loss, and before every recorded call take gets what a
// power loss at that moment would leave of every followed file (writes
// since the last sync kept whole, torn or lost, chosen from seed); the
// writer goes on. stop_crash_images ends the recording and forgets the
// files.
void record_crash_images(unsigned seed, std::function<void(const std::vector<CRASH_FILE>&)> take);
void stop_crash_images();
#endif

// ---- the seams vzos.cpp calls ------------------------------------------------
namespace seam {
#ifdef VZ_FAULT_INJECTION
// One permit of a kind each; false: the call fails.
bool may_open();
bool may_read();
bool may_write();
bool may_seek();
bool may_raw_read();   // the journal's transfers
bool may_raw_write();
size_t take_short_write();  // the bytes a failing write still transfers (once)
bool syncs_skipped();
void count_sync();  // one more sync asked for
bool may_sync();
// The recorder: on while it follows files (then syncs are its to judge).
bool recording();
// A stream just opened for writing on fd (its content counts as durable),
// and one about to be closed.
void follow(FILE* f, const char* name, int fd);
void unfollow(FILE* f);
// A write, a new length and a sync of a followed stream, before they happen
// (the chosen one never does).
void record_write(FILE* f, int64_t offset, const void* p, size_t n);
void record_length(FILE* f, int64_t length);
void record_sync(FILE* f);
// The file at name was removed or renamed away: gone at once.
void record_gone(const char* name);
#else
constexpr bool may_open() { return true; }
constexpr bool may_read() { return true; }
constexpr bool may_write() { return true; }
constexpr bool may_seek() { return true; }
constexpr bool may_raw_read() { return true; }
constexpr bool may_raw_write() { return true; }
constexpr size_t take_short_write() { return 0; }
constexpr bool syncs_skipped() { return false; }
inline void count_sync() {}
constexpr bool may_sync() { return true; }
constexpr bool recording() { return false; }
inline void follow(FILE*, const char*, int) {}
inline void unfollow(FILE*) {}
inline void record_write(FILE*, int64_t, const void*, size_t) {}
inline void record_length(FILE*, int64_t) {}
inline void record_sync(FILE*) {}
inline void record_gone(const char*) {}
#endif
}  // namespace seam

}  // namespace vzos

#endif
