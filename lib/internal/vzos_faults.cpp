// The fault counters and the power-loss recorder of the test library
// (vzos_faults.h); compiled into vzdb_faults only.
#ifndef VZ_FAULT_INJECTION
#error "vzos_faults.cpp belongs to the test library (VZ_FAULT_INJECTION)"
#endif

#include "vzos_faults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>
#include <unordered_map>

namespace vzos {

namespace {
// Lets a test make file calls fail after a set number, and models what a disk would hold if power
// were lost part way through. The fault half is counters: the seam functions take permits from
// g_faults, and a refused permit tells the caller to fail the call. The recorder half keeps, per
// file name, the durable bytes and the operations since the last sync. Streams enter it through
// follow, and writes, new lengths and syncs then pass through followed, which either ends the
// process or hands out an image before the operation is recorded.
FAULTS g_faults;

// Takes one permit from a counter; false when the counter is exhausted.
bool permit(long& left) {
  if (left < 0) return true;
  if (left == 0) return false;
  --left;
  return true;
}

// ---- the power-loss recorder ------------------------------------------------------
struct PENDING_OP {
  int64_t offset;
  std::string bytes;  // written at offset; empty for a new length
  int64_t length;     // the new length, or -1 for a write
};
struct FOLLOWED {
  bool exists = true;
  std::string durable;  // what a sync made durable
  // Kept in call order, since a later write or length change may overlap an earlier one.
  std::vector<PENDING_OP> pending;
};
struct POWER_LOSS {
  bool on = false;
  long calls_left = 0;
  unsigned seed = 0;
  std::function<void(const std::vector<CRASH_FILE>&)> take;  // crash images, when set
  std::mt19937 image_rng;
  std::map<std::string, FOLLOWED> files;
  // Streams map to names, not to state, so two streams open on one name share one FOLLOWED.
  std::unordered_map<FILE*, std::string> names;
};
POWER_LOSS g_power;

void apply_op(std::string& content, const PENDING_OP& op, size_t keep) {
  if (op.length >= 0) {
    content.resize(static_cast<size_t>(op.length), '\0');
    return;
  }
  size_t at = static_cast<size_t>(op.offset);
  // A write past the end fills the gap with zeros: 2 bytes at offset 5 of a 3-byte content give
  // length 7, with bytes 3 and 4 zero.
  if (content.size() < at + keep) content.resize(at + keep, '\0');
  content.replace(at, keep, op.bytes, 0, keep);
}

bool put_file(const std::string& name, const std::string& content) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return ::close(fd) == 0 && ok;
}

// What a power loss now would leave of every followed file.
std::vector<CRASH_FILE> crash_image(std::mt19937& rng) {
  std::vector<CRASH_FILE> image;
  for (auto& entry : g_power.files) {
    FOLLOWED& fw = entry.second;
    image.push_back({entry.first, fw.exists, std::string()});
    if (!fw.exists) continue;
    std::string& content = image.back().content;
    content = fw.durable;
    for (const PENDING_OP& op : fw.pending) {
      // Each operation draws its own fate, so a later write can survive while an earlier one is
      // lost. A length change has no bytes to tear and is either lost or applied whole.
      unsigned pick = rng() % 3;
      if (pick == 0) continue;  // lost
      size_t keep = op.bytes.size();
      // Keeps a strict prefix: a torn 10-byte write leaves 0 to 9 bytes.
      if (pick == 2 && keep > 0) keep = rng() % keep;  // torn
      apply_op(content, op, keep);
    }
  }
  return image;
}

[[noreturn]] void lose_power() {
  std::mt19937 rng(g_power.seed);
  for (const CRASH_FILE& file : crash_image(rng)) {
    if (file.exists) put_file(file.name, file.content);
    else ::unlink(file.name.c_str());
  }
  ::_exit(kPowerLossExit);
}

// One recorded call on a followed stream; the power goes at the chosen one,
// or an image is taken before each.
FOLLOWED* followed(FILE* f) {
  if (!g_power.on) return nullptr;
  auto it = g_power.names.find(f);
  if (it == g_power.names.end()) return nullptr;
  if (g_power.take) g_power.take(crash_image(g_power.image_rng));
  else if (--g_power.calls_left <= 0) lose_power();
  return &g_power.files[it->second];
}
}  // namespace

FAULTS& faults() { return g_faults; }
void reset_faults() { g_faults = FAULTS(); }

void simulate_power_loss(long calls, unsigned seed) {
  g_power.on = true;
  g_power.calls_left = calls;
  g_power.seed = seed;
}

void record_crash_images(unsigned seed, std::function<void(const std::vector<CRASH_FILE>&)> take) {
  g_power = POWER_LOSS();
  g_power.on = true;
  g_power.take = std::move(take);
  // Seeded once and then drawn from for each image, so successive images differ but the same calls
  // repeat them.
  g_power.image_rng.seed(seed);
}

void stop_crash_images() { g_power = POWER_LOSS(); }

namespace seam {
bool may_open() { return permit(g_faults.opens_left); }
bool may_read() { return permit(g_faults.reads_left); }
bool may_write() { return permit(g_faults.writes_left); }
bool may_seek() { return permit(g_faults.seeks_left); }
bool may_raw_read() { return permit(g_faults.raw_reads_left); }
bool may_raw_write() { return permit(g_faults.raw_writes_left); }
size_t take_short_write() {
  size_t part = g_faults.short_write_bytes;
  // Cleared on reading, so just one failing write is partial.
  g_faults.short_write_bytes = 0;
  return part;
}
bool syncs_skipped() { return g_faults.skip_syncs; }
void count_sync() { ++g_faults.syncs; }
bool may_sync() { return permit(g_faults.syncs_left); }

bool recording() { return g_power.on; }

void follow(FILE* f, const char* name, int fd) {
  if (!g_power.on) return;
  g_power.names[f] = name;
  auto known = g_power.files.find(name);
  // On reopening, the bytes on disk include unsynced writes; reading them as durable would lose
  // the pending list.
  if (known != g_power.files.end() && known->second.exists) return;  // its state is the model's
  FOLLOWED& fw = g_power.files[name];
  fw = FOLLOWED();
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  fw.durable.resize(static_cast<size_t>(st.st_size));
  if (!fw.durable.empty() &&
      ::pread(fd, &fw.durable[0], fw.durable.size(), 0) != static_cast<ssize_t>(fw.durable.size()))
    fw.durable.clear();
}

void unfollow(FILE* f) {
  // Only the stream's name goes: closing is no sync, so pending writes stay at risk.
  if (g_power.on) g_power.names.erase(f);
}

void record_write(FILE* f, int64_t offset, const void* p, size_t n) {
  if (FOLLOWED* fw = followed(f))
    fw->pending.push_back({offset, std::string(static_cast<const char*>(p), n), -1});
}

void record_length(FILE* f, int64_t length) {
  if (FOLLOWED* fw = followed(f)) fw->pending.push_back({0, std::string(), length});
}

void record_sync(FILE* f) {
  if (FOLLOWED* fw = followed(f)) {
    // Reached only after followed has returned, so a power loss at the sync itself still finds
    // these writes pending.
    for (const PENDING_OP& op : fw->pending) apply_op(fw->durable, op, op.bytes.size());
    fw->pending.clear();
  }
}

void record_gone(const char* name) {
  if (!g_power.on) return;
  auto it = g_power.files.find(name);
  // Bypasses followed: a removal uses up no call and takes no image. The entry stays with exists
  // false, so images report the file as gone.
  if (it != g_power.files.end()) it->second = FOLLOWED{false, std::string(), {}};
}
}  // namespace seam

}  // namespace vzos
