// WAL: the log's layout, scanning it, the writer's view and commits,
// checkpoints, recovery and the reader's view.
#include "vzwal.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "vzbase.h"
#include "vzendian.h"
#include "vzerr.h"
#include "vzjournal.h"
#include "vzjournal_file.h"
#include "vzsystab.h"

using vz_detail::VZ_RESULT;

namespace {

// The log's byte layout (docs/format.md, "The write-ahead log").
namespace wal_fmt {
constexpr char kMagic[8] = {'V', 'Z', 'W', 'L', 'O', 'G', '0', '2'};    // frames: word sums
constexpr char kMagicFnv[8] = {'V', 'Z', 'W', 'L', 'O', 'G', '0', '1'};  // frames: FNV-1a (read only)
constexpr int kHeaderSize = 8;    // u32: the data file's header size
constexpr int kPageSize = 12;     // u32: its page size
constexpr int kClassId = 16;      // u32: its class identifier
constexpr int kTypeCode = 20;     // s16: its type code
constexpr int kCreatedDate = 24;  // s32: its creation date
constexpr int kCreatedTime = 28;  // s32: its creation time
constexpr int kFixedSum = 32;     // u64: over bytes 0..31
constexpr int kFixedBytes = 40;
constexpr int kSlotA = 40;        // two slots, kSlotBytes each
constexpr int kSlotBytes = 40;
constexpr int kSlotSeq = 0;       // u32: the valid slot with the higher one holds
constexpr int kSlotSalt = 4;      // u32: random, new at every restart
constexpr int kSlotBase = 8;      // u64: the commit the data file held at the restart
constexpr int kSlotGroup = 16;    // u64: the last group commit the data file includes
constexpr int kSlotMark = 24;     // u64: a synced commit frame of this salt (0: none)
constexpr int kSlotSum = 32;      // u64: over the slot's bytes 0..31
constexpr int kFirstFrame = 128;
// A frame: its header, then the payload.
constexpr int kFrameKind = 0;     // u32: block number, or a kind
constexpr int kFrameBytes = 4;    // u32: payload length
constexpr int kFrameSum = 8;      // u64: chained (the one before, bytes 0..7, payload)
constexpr int kFrameHeader = 16;
// Commit payload.
constexpr int kCommitLength = 0;  // u64: the file's length
constexpr int kCommitSeq = 8;     // u64: the commit's sequence
constexpr int kCommitGroup = 16;  // u64: the group's id, 0 alone
constexpr int kCommitMembers = 24;  // u32: count; then per member a u16 length and the name
constexpr int kCommitFixed = 28;
// Length payload: u64, the file's new (shorter) length.
constexpr int kLengthBytes = 8;
constexpr U32 kMaxPayload = 1u << 20;
}  // namespace wal_fmt

int64_t g_checkpoint_bytes = 0;
constexpr int64_t kDefaultCheckpointBytes = 4 << 20;
int g_log_default = -1;

int64_t checkpoint_bytes() { return g_checkpoint_bytes > 0 ? g_checkpoint_bytes : kDefaultCheckpointBytes; }

// The open writers of this process (invariant 7: settling a group's doubt).
std::vector<vzwal::WAL*>& open_writers() {
  static std::vector<vzwal::WAL*>* w = new std::vector<vzwal::WAL*>();
  return *w;
}

void seal_slot(U8* slot, U32 seq, U32 salt, uint64_t base, uint64_t group, int64_t mark) {
  std::memset(slot, 0, wal_fmt::kSlotBytes);
  store_u32(slot + wal_fmt::kSlotSeq, seq);
  store_u32(slot + wal_fmt::kSlotSalt, salt);
  store_u64(slot + wal_fmt::kSlotBase, base);
  store_u64(slot + wal_fmt::kSlotGroup, group);
  store_u64(slot + wal_fmt::kSlotMark, static_cast<uint64_t>(mark));
  store_u64(slot + wal_fmt::kSlotSum, fnv64(fnv_seed(0), slot, wal_fmt::kSlotSum));
}
bool slot_checks(const U8* slot) {
  return fnv64(fnv_seed(0), slot, wal_fmt::kSlotSum) == load_u64(slot + wal_fmt::kSlotSum);
}
// Where the slot of sequence seq goes: odd ones in A, even ones in B.
int64_t slot_at(U32 seq) { return wal_fmt::kSlotA + (seq % 2 == 1 ? 0 : wal_fmt::kSlotBytes); }
// Whether slot sequence a is later than b (the two differ by one, also
// where the count wraps).
bool later(U32 a, U32 b) { return static_cast<int32_t>(a - b) > 0; }

// The data file's identity as the log's header keeps it.
void identity_of(const U8* d, U8* h) {
  journal_file::put_identity(d, h,
                             {wal_fmt::kClassId, wal_fmt::kTypeCode, wal_fmt::kCreatedDate, wal_fmt::kCreatedTime,
                              wal_fmt::kHeaderSize, wal_fmt::kPageSize});
}

// The frames' checksum of a log of this build: per 8-byte word (little
// endian) FNV's step and a fold of the high half into the low one (every
// step a bijection: one changed word always changes the sum), the last
// bytes one by one; a fraction of FNV-1a's cost per byte, which a
// writer pays for every page and a reader for what follows the mark.
uint64_t word_sum(uint64_t h, const U8* p, size_t n) {
  constexpr uint64_t kPrime = 1099511628211ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    h = (h ^ load_u64(p + i)) * kPrime;
    h ^= h >> 32;
  }
  for (; i < n; ++i) h = (h ^ p[i]) * kPrime;
  return h;
}

// wide: the log's frames carry word sums (VZWLOG02), else FNV-1a (VZWLOG01).
uint64_t frame_sum(uint64_t before, const U8* head, const U8* payload, size_t n, bool wide) {
  if (!wide) return fnv64(fnv64(before, head, wal_fmt::kFrameSum), payload, n);
  return word_sum(word_sum(before, head, wal_fmt::kFrameSum), payload, n);
}

// The frame at at of the given kind and payload (its members aside), the
// chain's checksum after it sum.
vzwal::FRAME frame_of(int64_t at, U32 kind, const U8* payload, U32 n, uint64_t sum) {
  vzwal::FRAME f;
  f.kind = kind;
  f.at = at;
  f.bytes_at = at + wal_fmt::kFrameHeader;
  f.bytes = n;
  f.sum = sum;
  if (kind == vzwal::kLength) f.length = static_cast<int64_t>(load_u64(payload));
  if (kind == vzwal::kCommit) {
    f.length = static_cast<int64_t>(load_u64(payload + wal_fmt::kCommitLength));
    f.seq = load_u64(payload + wal_fmt::kCommitSeq);
    f.group = load_u64(payload + wal_fmt::kCommitGroup);
  }
  return f;
}

// Reads a log in large pieces for a scan.
class LOG_READER {
 public:
  LOG_READER(FILE* f, int64_t size) : f_(f), size_(size) {}
  // The n bytes at at, in the reader's buffer until the next call: 1, 0
  // past the end, -1 a read failed.
  int view(int64_t at, size_t n, const U8** p) {
    if (at + static_cast<int64_t>(n) > size_) return 0;
    if (at < from_ || at + static_cast<int64_t>(n) > from_ + static_cast<int64_t>(buf_.size())) {
      size_t want = std::max<size_t>(n, 1 << 18);
      if (at + static_cast<int64_t>(want) > size_) want = static_cast<size_t>(size_ - at);
      buf_.resize(want);
      if (vzos::read_at(f_, at, buf_.data(), want, vzos::kRaw) != VZ_RESULT::kOk) return -1;
      from_ = at;
    }
    *p = buf_.data() + (at - from_);
    return 1;
  }

 private:
  FILE* f_;
  int64_t size_;
  int64_t from_ = 0;
  std::vector<U8> buf_;
};

bool same_text(const std::string& a, const std::string& b) { return a == b; }

}  // namespace

namespace vzwal {

void set_default(int on) { g_log_default = on < 0 ? -1 : on ? 1 : 0; }
int log_default() {
  if (g_log_default < 0) {
    const char* e = vzos::getenv("VZ_LOG");
    g_log_default = e && e[0] == '0' ? 0 : 1;
  }
  return g_log_default;
}
void set_checkpoint_bytes(int64_t bytes) { g_checkpoint_bytes = bytes; }

std::string name_of(const char* data_name) {
  std::string full = vzos::real_path(data_name);
  if (full.empty()) return full;
  size_t slash = full.rfind('/');
  return full.substr(0, slash + 1) + "." + full.substr(slash + 1) + ".vzw";
}

// ---- the state at a point of the log -----------------------------------------------

int64_t STATE::block_start(U32 b) const {
  return b == 0 ? 0 : header_size + static_cast<int64_t>(b - 1) * page_size;
}

U32 STATE::block_of(int64_t at) const {
  return at < header_size ? 0 : static_cast<U32>(1 + (at - header_size) / page_size);
}

void STATE::apply(const FRAME& f) {
  if (f.kind != kCommit && f.kind != kLength) {
    blocks[f.kind] = ENTRY{f.bytes_at, f.bytes};
    return;
  }
  if (f.length < length || f.kind == kLength) {
    // A cut: blocks behind it go, the one it cuts keeps its front.
    for (auto it = blocks.begin(); it != blocks.end();) {
      int64_t start = block_start(it->first);
      if (start >= f.length) {
        it = blocks.erase(it);
        continue;
      }
      if (start + it->second.cut > f.length) it->second.cut = static_cast<U32>(f.length - start);
      ++it;
    }
    if (f.length < zero_from) zero_from = f.length;
  }
  length = f.length;
}

int64_t STATE::read(FILE* data, FILE* log, int64_t offset, char* p, size_t n, const std::vector<U8>* tail,
                    int64_t tail_at) const {
  if (offset < 0) return -1;
  if (offset >= length || n == 0) return 0;
  if (static_cast<int64_t>(n) > length - offset) n = static_cast<size_t>(length - offset);
  const int64_t end = offset + static_cast<int64_t>(n);
  for (int64_t at = offset; at < end;) {
    U32 b = block_of(at);
    int64_t start = block_start(b);
    int64_t stop = std::min(end, start + block_size(b));
    char* out = p + (at - offset);
    size_t k = static_cast<size_t>(stop - at);
    auto it = blocks.find(b);
    if (it != blocks.end()) {
      int64_t keep = std::min(stop, start + it->second.cut);
      const int64_t from = it->second.at + (at - start);
      if (keep > at && tail && it->second.at >= tail_at)
        std::memcpy(out, tail->data() + (from - tail_at), static_cast<size_t>(keep - at));
      else if (keep > at && vzos::read_at(log, from, out, static_cast<size_t>(keep - at), vzos::kRaw) != VZ_RESULT::kOk)
        return -1;
      if (keep < stop) std::memset(p + (std::max(keep, at) - offset), 0, static_cast<size_t>(stop - std::max(keep, at)));
    } else {
      // The data file's bytes, as far as no cut reached them.
      int64_t keep = std::min(stop, zero_from);
      int64_t got = 0;
      if (keep > at) {
        size_t some = 0;
        const VZ_RESULT r = vzos::read_at(data, at, out, static_cast<size_t>(keep - at), vzos::kRaw, &some);
        if (r != VZ_RESULT::kOk && r != VZ_RESULT::kEndOfFile) return -1;
        got = static_cast<int64_t>(some);
      }
      if (static_cast<size_t>(got) < k) std::memset(out + got, 0, k - static_cast<size_t>(got));
    }
    at = stop;
  }
  return static_cast<int64_t>(n);
}

// ---- scanning ------------------------------------------------------------------------

int refusal_number(VERDICT v) {
  switch (v) {
    case kForeign: return vzerr::kPageJournalForeign;
    case kDamaged: return vzerr::kPageJournalDamaged;
    case kNotRegular: return vzerr::kPageJournalNotFile;
    default: return vzerr::kPageRollBack;
  }
}

namespace {
// The frames of a scan (s: salt and base sequence set), those up to the
// one at trust_to taken unchecked (-1: none); without blocks only the
// commit frames are kept. 1 done; 0 the frames taken unchecked do not end
// in a commit frame at trust_to; -1 a read failed.
int read_frames(LOG_READER& r, SCAN* s, U32 header_size, U32 page_size, int64_t trust_to, bool blocks) {
  s->frames.clear();
  s->committed = 0;
  uint64_t sum = fnv_seed(s->salt);
  uint64_t seq = s->base_seq;
  int64_t at = wal_fmt::kFirstFrame;
  for (;;) {
    const int64_t here = at;
    const bool trusted = here <= trust_to;
    // A frame's header and payload lie in the reader's buffer together.
    const U8* fh = nullptr;
    int got = r.view(at, wal_fmt::kFrameHeader, &fh);
    if (got < 0) return -1;
    if (got == 0) break;
    U32 kind = load_u32(fh + wal_fmt::kFrameKind), n = load_u32(fh + wal_fmt::kFrameBytes);
    U32 want = kind == kCommit ? 0 : kind == kLength ? wal_fmt::kLengthBytes : kind == 0 ? header_size : page_size;
    if (kind == kCommit ? (n < wal_fmt::kCommitFixed || n > wal_fmt::kMaxPayload) : n != want) break;
    got = r.view(at, wal_fmt::kFrameHeader + static_cast<size_t>(n), &fh);
    if (got < 0) return -1;
    if (got == 0) break;
    const U8* payload = fh + wal_fmt::kFrameHeader;
    const uint64_t stored = load_u64(fh + wal_fmt::kFrameSum);
    uint64_t next = trusted ? stored : frame_sum(sum, fh, payload, n, s->wide);
    if (next != stored) break;
    FRAME f = frame_of(at, kind, payload, n, next);
    if (kind == kCommit) {
      U32 count = load_u32(payload + wal_fmt::kCommitMembers);
      size_t p = wal_fmt::kCommitFixed;
      bool ok = f.seq == seq + 1;
      for (U32 i = 0; i < count && ok; ++i) {
        ok = p + 2 <= n;
        size_t len = ok ? load_u16(payload + p) : 0;
        ok = ok && p + 2 + len <= n;
        if (ok) f.members.emplace_back(reinterpret_cast<const char*>(payload) + p + 2, len);
        p += 2 + len;
      }
      if (!ok) break;
      seq = f.seq;
    }
    if (f.length < 0 || f.length > (static_cast<int64_t>(1) << 50)) break;
    if (blocks || kind == kCommit) s->frames.push_back(std::move(f));
    if (kind == kCommit) s->committed = s->frames.size();
    sum = next;
    at += wal_fmt::kFrameHeader + n;
    if (trusted && at > trust_to && (here != trust_to || kind != kCommit)) return 0;  // no commit frame at the mark
  }
  // Every frame taken unchecked must have been read, the last a commit.
  return trust_to >= 0 && at <= trust_to ? 0 : 1;
}
}  // namespace

VERDICT scan(FILE* log, FILE* data, SCAN* s, bool blocks, bool every_frame) {
  *s = SCAN();
  auto say = [s](VERDICT v, const char* why) {
    s->verdict = v;
    s->why = why;
    return v;
  };
  int64_t size = vzos::raw_size(log);
  if (size < 0) return say(kUnreadable, "its length cannot be read");
  U8 h[wal_fmt::kFirstFrame];
  bool whole = size >= wal_fmt::kFirstFrame;
  if (whole && vzos::read_at(log, 0, h, sizeof h, vzos::kRaw) != VZ_RESULT::kOk) return say(kUnreadable, "its header cannot be read");
  s->wide = whole && std::memcmp(h, wal_fmt::kMagic, sizeof wal_fmt::kMagic) == 0;
  bool fixed = whole && (s->wide || std::memcmp(h, wal_fmt::kMagicFnv, sizeof wal_fmt::kMagicFnv) == 0) &&
               fnv64(fnv_seed(0), h, wal_fmt::kFixedSum) == load_u64(h + wal_fmt::kFixedSum);
  const U8* a = h + wal_fmt::kSlotA;
  const U8* b = a + wal_fmt::kSlotBytes;
  bool a_ok = fixed && slot_checks(a), b_ok = fixed && slot_checks(b);
  // Invariant 1: a header that never checked was never synced, and no
  // frame was written behind it.
  if (!a_ok && !b_ok)
    return size <= wal_fmt::kFirstFrame ? say(kUnfinished, "")
                                        : say(kDamaged, fixed ? "neither of its slots checks" : "its header does not check");
  U8 d[base_fmt::kPageSize + 2];
  if (vzos::read_at(data, 0, d, sizeof d, vzos::kRaw) != VZ_RESULT::kOk) return say(kUnreadable, "the file's header cannot be read");
  U8 id[wal_fmt::kFixedBytes] = {};
  identity_of(d, id);
  if (std::memcmp(id + wal_fmt::kHeaderSize, h + wal_fmt::kHeaderSize, wal_fmt::kFixedSum - wal_fmt::kHeaderSize) != 0)
    return say(kForeign, "it is another file's (creation stamp, class or page layout differ)");
  const U8* slot = !b_ok || (a_ok && later(load_u32(a + wal_fmt::kSlotSeq), load_u32(b + wal_fmt::kSlotSeq))) ? a : b;
  s->slot_seq = load_u32(slot + wal_fmt::kSlotSeq);
  s->salt = load_u32(slot + wal_fmt::kSlotSalt);
  s->base_seq = load_u64(slot + wal_fmt::kSlotBase);
  s->last_group = load_u64(slot + wal_fmt::kSlotGroup);
  const U32 header_size = load_u32(h + wal_fmt::kHeaderSize), page_size = load_u32(h + wal_fmt::kPageSize);
  if (page_size == 0) return say(kDamaged, "its header holds an impossible page size");
  // Invariant 2: the chain ends at the first frame that does not check.
  // Frames up to the slot's mark (a commit frame synced before the slot
  // was written) are taken as they are, unchecked; when they do not lead
  // to a commit frame at the mark, every frame is checked after all.
  const int64_t mark = static_cast<int64_t>(load_u64(slot + wal_fmt::kSlotMark));
  s->marked = (a_ok && load_u64(a + wal_fmt::kSlotMark) != 0) || (b_ok && load_u64(b + wal_fmt::kSlotMark) != 0);
  LOG_READER r(log, size);
  int got = mark >= wal_fmt::kFirstFrame && !every_frame ? read_frames(r, s, header_size, page_size, mark, blocks) : 0;
  if (got == 0) got = read_frames(r, s, header_size, page_size, -1, blocks);
  if (got < 0) return say(kUnreadable, "a frame cannot be read");
  s->verdict = kSound;
  return kSound;
}

VERDICT look(const std::string& name, FILE* data, FILE** log, SCAN* s, bool blocks) {
  *log = nullptr;
  *s = SCAN();
  switch (vzos::own_kind(name.c_str())) {
    case vzos::kPathMissing: return s->verdict = kNoLog;
    case vzos::kPathRegular: break;
    case vzos::kPathOther:
      s->why = "a symbolic link or no regular file stands at its name";
      return s->verdict = kNotRegular;
    default:
      s->why = "its name cannot be looked at";
      return s->verdict = kUnreadable;
  }
  int why = 0;
  FILE* f = vzos::open_own_file(name.c_str(), "rb", &why);
  if (!f) {
    if (why == vzos::kOpenMissing) return s->verdict = kNoLog;
    s->why = why == vzos::kOpenNotRegular ? "a symbolic link or no regular file stands at its name" : "it cannot be opened";
    return s->verdict = why == vzos::kOpenNotRegular ? kNotRegular : kUnreadable;
  }
  VERDICT v = scan(f, data, s, blocks);
  if (v == kSound) *log = f;
  else vzos::fclose(f);
  return v;
}

namespace {
// Whether the log of a member (its data file's name) holds group id.
bool member_holds(const std::string& member, uint64_t id) {
  FILE* data = vzos::open_file(member.c_str(), "rb", false, nullptr);
  if (!data) return false;
  FILE* log = nullptr;
  SCAN s;
  bool holds = false;
  if (look(name_of(member.c_str()), data, &log, &s, false) == kSound) {
    holds = s.last_group == id;
    for (size_t i = 0; i < s.committed && !holds; ++i)
      holds = s.frames[i].kind == kCommit && s.frames[i].group == id;
  }
  if (log) vzos::fclose(log);
  vzos::fclose(data);
  return holds;
}
}  // namespace

bool group_committed(const FRAME& commit, const std::string& self) {
  if (commit.group == 0) return true;
  for (const std::string& m : commit.members)
    if (!same_text(m, self) && !member_holds(m, commit.group)) return false;
  return true;
}

namespace {
// The committed frames of a scan, a group in doubt at its end resolved
// (invariant 7): how many frames count.
size_t committed_frames(const SCAN& s, const std::string& self, bool* doubt_settled_committed) {
  size_t n = s.committed;
  *doubt_settled_committed = false;
  if (n == 0) return 0;
  const FRAME& last = s.frames[n - 1];
  if (last.group == 0) return n;
  if (group_committed(last, self)) {
    *doubt_settled_committed = true;
    return n;
  }
  // Not committed: back to the commit before it.
  for (size_t i = n - 1; i > 0; --i)
    if (s.frames[i - 1].kind == kCommit) return i;
  return 0;
}

// The state after frames [0, upto) replayed onto a data file of
// data_length bytes (invariant 4: onto any checkpointed state alike).
STATE state_of(const std::vector<FRAME>& frames, size_t upto, U32 header_size, U32 page_size,
               int64_t data_length) {
  STATE st;
  st.header_size = header_size;
  st.page_size = page_size ? page_size : 1;
  st.length = data_length;
  st.zero_from = data_length;
  for (size_t i = 0; i < upto; ++i) st.apply(frames[i]);
  return st;
}
}  // namespace

// ---- the reader's view ----------------------------------------------------------------

namespace {
class WAL_READER : public vzos::ReadSource {
 public:
  ~WAL_READER() override {
    if (log_) vzos::fclose(log_);
    if (data_) vzos::fclose(data_);  // drops the registration with it
  }
  int64_t read_at(int64_t offset, void* p, size_t n) override {
    return state_.read(data_, log_, offset, static_cast<char*>(p), n);
  }
  int64_t size() const override { return state_.length; }
  FILE* file() const override { return data_; }

  FILE* data_ = nullptr;
  FILE* log_ = nullptr;
  STATE state_;
  int64_t end_ = 0;       // behind the commit frame read
  uint64_t sum_ = 0;      // the chain there
  U32 salt_ = 0;
  U32 header_size_ = 0;
  bool wide_ = true;      // the log's frame sums
};
}  // namespace

FILE* WAL::open_reader(FILE* data, const std::string& path, int* error) {
  *error = 0;
  const std::string name = name_of(path.c_str());
  U8 d[base_fmt::kPageSize + 2];
  if (name.empty() || vzos::read_at(data, 0, d, sizeof d, vzos::kRaw) != VZ_RESULT::kOk || load_u32(d + base_fmt::kMagic) != VZ_MAGIC)
    return data;
  // Invariant 6: the gate is held from before the look at the log until
  // the registration.
  if (vzos::share_range(data, reader_lock::kGate, true) != 0) return data;
  if (vzos::own_kind(name.c_str()) == vzos::kPathMissing) return data;
  FILE* log = nullptr;
  SCAN s;
  VERDICT v = look(name, data, &log, &s);
  if (v == kNoLog || v == kUnfinished) return data;
  if (v != kSound) {
    vzos::unshare_range(data, reader_lock::kGate);
    *error = v == kUnreadable ? vzerr::kPageHotJournal : refusal_number(v);
    return nullptr;
  }
  U32 header_size = load_u16(d + base_fmt::kHeaderSize), page_size = load_u16(d + base_fmt::kPageSize);
  // A last group commit is judged by its members, read only, as the
  // writer's recovery judges it.
  bool settled = false;
  size_t upto = committed_frames(s, vzos::real_path(path.c_str()), &settled);
  uint64_t seq = upto > 0 ? s.frames[upto - 1].seq : s.base_seq;
  bool registered = vzos::share_range(data, wal_lock::of(seq)) == 0;
  int64_t data_length = vzos::raw_size(data);
  vzos::unshare_range(data, reader_lock::kGate);
  if (!registered || data_length < 0) {
    vzos::fclose(log);
    *error = vzerr::kPageHotJournal;
    return nullptr;
  }
  WAL_READER* r = new (std::nothrow) WAL_READER();
  if (!r) {
    vzos::fclose(log);
    return data;
  }
  r->data_ = data;
  r->log_ = log;
  r->state_ = state_of(s.frames, upto, header_size, page_size, data_length);
  r->end_ = upto > 0 ? s.frames[upto - 1].bytes_at + s.frames[upto - 1].bytes : wal_fmt::kFirstFrame;
  r->sum_ = upto > 0 ? s.frames[upto - 1].sum : fnv_seed(s.salt);
  r->salt_ = s.salt;
  r->wide_ = s.wide;
  r->header_size_ = header_size;
  FILE* view = vzos::open_source(r);
  if (!view) *error = vzerr::kPageStreamBuffer;
  return view;
}

int WAL::reader_current(FILE* stream) {
  WAL_READER* r = dynamic_cast<WAL_READER*>(vzos::source_of_stream(stream));
  if (!r) return -1;
  // A later commit frame chained to the one read.
  int64_t size = vzos::raw_size(r->log_);
  if (size < 0) return 0;
  uint64_t sum = r->sum_;
  std::vector<U8> payload;
  for (int64_t at = r->end_;;) {
    U8 fh[wal_fmt::kFrameHeader];
    if (at + wal_fmt::kFrameHeader > size || vzos::read_at(r->log_, at, fh, sizeof fh, vzos::kRaw) != VZ_RESULT::kOk) return 1;
    U32 n = load_u32(fh + wal_fmt::kFrameBytes);
    if (n > wal_fmt::kMaxPayload || at + wal_fmt::kFrameHeader + n > size) return 1;
    payload.resize(n);
    if (vzos::read_at(r->log_, at + wal_fmt::kFrameHeader, payload.data(), n, vzos::kRaw) != VZ_RESULT::kOk) return 1;
    uint64_t next = frame_sum(sum, fh, payload.data(), n, r->wide_);
    if (next != load_u64(fh + wal_fmt::kFrameSum)) return 1;
    if (load_u32(fh + wal_fmt::kFrameKind) == kCommit) return 0;
    sum = next;
    at += wal_fmt::kFrameHeader + n;
  }
}

// ---- the writer ----------------------------------------------------------------------

FILE* WAL::open_writer(FILE* data, const std::string& path, int* error, WAL** wal) {
  *error = 0;
  *wal = nullptr;
  WAL* w = new (std::nothrow) WAL();
  if (!w) {
    vzos::fclose(data);  // gone, as with a view that cannot be made
    *error = vzerr::kPageStreamBuffer;
    return nullptr;
  }
  int number = w->begin(data, path);
  if (number != 0) {
    w->data_ = nullptr;  // stays the caller's
    delete w;
    *error = number;
    return nullptr;
  }
  FILE* view = vzos::open_source(w);
  if (!view) {
    *error = vzerr::kPageStreamBuffer;
    return nullptr;
  }
  *wal = w;
  return view;
}

int WAL::begin(FILE* data, const std::string& path) {
  data_ = data;
  path_ = vzos::real_path(path.c_str());
  name_ = name_of(path.c_str());
  if (name_.empty() || vzos::read_at(data, 0, ident_, sizeof ident_, vzos::kRaw) != VZ_RESULT::kOk) return vzerr::kPageRollBack;
  state_.header_size = load_u16(ident_ + base_fmt::kHeaderSize);
  state_.page_size = load_u16(ident_ + base_fmt::kPageSize);
  if (state_.page_size == 0) state_.page_size = 1;
  FILE* log = nullptr;
  SCAN s;
  VERDICT v = look(name_, data, &log, &s);
  if (v == kUnfinished) {
    vzos::remove(name_.c_str());
    v = kNoLog;
  }
  if (v != kNoLog && v != kSound) return refusal_number(v);
  int64_t data_length = vzos::raw_size(data);
  if (data_length < 0) {
    if (log) vzos::fclose(log);
    return vzerr::kPageRollBack;
  }
  state_.length = length_ = data_length;
  state_.zero_from = data_length;
  open_writers().push_back(this);
  if (v == kNoLog) return 0;
  // Recovery: the committed frames count, the rest is overwritten.
  bool settled = false;
  size_t upto = committed_frames(s, path_, &settled);
  log_ = log;
  salt_ = s.salt;
  slot_seq_ = s.slot_seq;
  marked_ = s.marked;
  wide_ = s.wide;
  base_seq_ = s.base_seq;
  last_group_ = s.last_group;
  s.frames.resize(upto);
  frames_ = std::move(s.frames);
  committed_ = frames_.size();
  seq_ = committed_ > 0 ? frames_[committed_ - 1].seq : base_seq_;
  end_ = committed_ > 0 ? frames_[committed_ - 1].bytes_at + frames_[committed_ - 1].bytes : wal_fmt::kFirstFrame;
  sum_ = committed_ > 0 ? frames_[committed_ - 1].sum : fnv_seed(salt_);
  // The log is written from now on.
  FILE* rw = vzos::open_own_file(name_.c_str(), "rb+");
  vzos::fclose(log_);
  log_ = rw;
  if (!log_) return vzerr::kPageRollBack;
  rebuild();
  // The last group commit the log holds: every other member still in
  // doubt about it leaves the doubt now (invariant 7), before this log
  // could lose the evidence; this one, when it is its last commit, with an
  // empty commit of its own.
  const FRAME* group = nullptr;
  for (size_t i = committed_; i-- > 0 && !group;)
    if (frames_[i].kind == kCommit && frames_[i].group != 0) group = &frames_[i];
  if (group) {
    last_group_ = group->group;
    const std::vector<std::string> members = group->members;
    for (const std::string& m : members) {
      if (m == path_) continue;
      FILE* other = vzos::open_file(m.c_str(), "rb+", true, nullptr);
      if (!other) continue;  // gone, or a live writer that settled it at its open
      int e = 0;
      WAL* ow = nullptr;
      FILE* view = open_writer(other, m, &e, &ow);
      if (!view) {
        if (e != vzerr::kPageStreamBuffer) vzos::fclose(other);
        return vzerr::kPageRollBack;
      }
      vzos::fclose(view);
    }
    if (settled && commit() != 0) return vzerr::kPageRollBack;
  }
  if (!checkpoint()) return vzerr::kPageRollBack;
  return 0;
}

int recover(FILE* data, const std::string& path, std::string* said, int* error) {
  *error = 0;
  const std::string name = name_of(path.c_str());
  if (name.empty() || vzos::own_kind(name.c_str()) == vzos::kPathMissing) {
    vzos::fclose(data);
    *said = "no log: nothing to recover";
    return 0;
  }
  WAL* w = nullptr;
  FILE* view = WAL::open_writer(data, path, error, &w);
  if (!view) {
    if (*error != vzerr::kPageStreamBuffer) vzos::fclose(data);
    *said = "refused the log " + name + ": the file and the log are left as they are";
    return -1;
  }
  w->close_log();
  bool gone = !vzos::exists(name.c_str());
  vzos::fclose(view);
  *said = "recovered the log " + name + ": the file is at its last commit" +
          (gone ? std::string() : std::string(" (the log stays for the readers still open)"));
  return 1;
}

WAL::~WAL() {
  auto& w = open_writers();
  w.erase(std::remove(w.begin(), w.end(), this), w.end());
  if (log_) vzos::fclose(log_);
  if (data_) vzos::fclose(data_);
}

void WAL::rebuild() {
  STATE st = state_of(frames_, committed_, state_.header_size, state_.page_size, vzos::raw_size(data_));
  state_ = st;
  length_ = st.length;
  pending_.clear();
}

int64_t WAL::read_at(int64_t offset, void* p, size_t n) {
  if (offset < 0) return -1;
  if (offset >= length_ || n == 0) return 0;
  if (static_cast<int64_t>(n) > length_ - offset) n = static_cast<size_t>(length_ - offset);
  STATE& st = state_;
  st.length = length_;
  char* out = static_cast<char*>(p);
  const int64_t out_at = end_ - static_cast<int64_t>(out_.size());
  if (pending_.empty()) return st.read(data_, log_, offset, out, n, &out_, out_at);
  const int64_t end = offset + static_cast<int64_t>(n);
  for (int64_t at = offset; at < end;) {
    U32 b = st.block_of(at);
    int64_t start = st.block_start(b);
    int64_t stop = std::min(end, start + st.block_size(b));
    auto it = pending_.find(b);
    if (it != pending_.end()) {
      std::memcpy(out + (at - offset), it->second.data() + (at - start), static_cast<size_t>(stop - at));
    } else if (st.read(data_, log_, at, out + (at - offset), static_cast<size_t>(stop - at), &out_, out_at) !=
               stop - at) {
      return -1;
    }
    at = stop;
  }
  return static_cast<int64_t>(n);
}

bool WAL::create_log() {
  if (log_) return true;
  // Invariant 1: the header and its directory entry are durable before
  // any frame.
  log_ = vzos::create_own_file(name_.c_str());
  if (!log_) return false;
  U8 h[wal_fmt::kFirstFrame] = {};
  std::memcpy(h, wal_fmt::kMagic, sizeof wal_fmt::kMagic);
  wide_ = true;
  identity_of(ident_, h);
  store_u64(h + wal_fmt::kFixedSum, fnv64(fnv_seed(0), h, wal_fmt::kFixedSum));
  salt_ = static_cast<U32>(group_journal::new_id());
  slot_seq_ = 1;
  base_seq_ = seq_;
  seal_slot(h + wal_fmt::kSlotA, slot_seq_, salt_, base_seq_, last_group_, 0);
  if (vzos::write_at(log_, 0, h, sizeof h, vzos::kRaw) != VZ_RESULT::kOk || vzos::sync(log_) != 0 ||
      vzos::sync_dir_of(name_.c_str()) != 0) {
    vzos::fclose(log_);
    log_ = nullptr;
    vzos::remove(name_.c_str());
    return false;
  }
  end_ = wal_fmt::kFirstFrame;
  sum_ = fnv_seed(salt_);
  return true;
}

bool WAL::append(U32 kind, const U8* payload, U32 n) {
  if (failed_ || !create_log()) return failed_ = true, false;
  // Into the batch; a full one is written first.
  const size_t frame = wal_fmt::kFrameHeader + static_cast<size_t>(n);
  if (!out_.empty() && out_.size() + frame > kOutBytes && !write_out()) return false;
  const size_t at = out_.size();
  out_.resize(at + frame);
  U8* buf = out_.data() + at;
  store_u32(buf + wal_fmt::kFrameKind, kind);
  store_u32(buf + wal_fmt::kFrameBytes, n);
  if (n) std::memcpy(buf + wal_fmt::kFrameHeader, payload, n);
  uint64_t sum = frame_sum(sum_, buf, buf + wal_fmt::kFrameHeader, n, wide_);
  store_u64(buf + wal_fmt::kFrameSum, sum);
  out_frames_.push_back(frame);
  FRAME f = frame_of(end_, kind, payload, n, sum);
  frames_.push_back(f);
  end_ += static_cast<int64_t>(frame);
  sum_ = sum;
  if (kind != kCommit) {
    state_.length = length_;
    state_.apply(f);
  }
  return true;
}

bool WAL::write_out() {
  if (out_.empty()) return !failed_;
  if (failed_) return false;
  const int64_t at = end_ - static_cast<int64_t>(out_.size());
  bool ok = vzos::write_pieces(log_, at, out_.data(), out_frames_.data(), static_cast<int>(out_frames_.size())) ==
            VZ_RESULT::kOk;
  out_.clear();
  out_frames_.clear();
  if (!ok) failed_ = true;
  return ok;
}

int WAL::write_at(int64_t offset, const void* p, size_t n) {
  // A log that failed takes nothing more, as a failed journal: the writes
  // are dropped and the commit refuses (the file is then failed).
  if (failed_) return 0;
  if (offset < 0) return -1;
  const U8* in = static_cast<const U8*>(p);
  const int64_t end = offset + static_cast<int64_t>(n);
  for (int64_t at = offset; at < end;) {
    U32 b = state_.block_of(at);
    int64_t start = state_.block_start(b);
    U32 size = state_.block_size(b);
    int64_t stop = std::min(end, start + size);
    if (at == start && stop == start + size) {
      // A whole block goes to the log at once.
      if (stop > length_) length_ = stop;
      pending_.erase(b);
      if (!append(b, in + (at - offset), size)) return 0;
    } else {
      auto it = pending_.find(b);
      if (it == pending_.end()) {
        std::vector<U8> image(size, 0);
        if (read_at(start, image.data(), size) < 0) return failed_ = true, 0;
        it = pending_.emplace(b, std::move(image)).first;
      }
      std::memcpy(it->second.data() + (at - start), in + (at - offset), static_cast<size_t>(stop - at));
      if (stop > length_) length_ = stop;
    }
    at = stop;
  }
  return 0;
}

int WAL::set_size(int64_t size) {
  if (failed_) return 0;
  if (size < 0) return -1;
  if (size >= length_) {
    length_ = size;  // what lies behind reads as zeros
    return 0;
  }
  // A cut is a frame of its own: replayed in order, it zeroes what it cut.
  U8 p[wal_fmt::kLengthBytes];
  store_u64(p, static_cast<uint64_t>(size));
  for (auto it = pending_.begin(); it != pending_.end();) {
    int64_t start = state_.block_start(it->first);
    if (start >= size) {
      it = pending_.erase(it);
      continue;
    }
    int64_t keep = size - start;
    if (keep < static_cast<int64_t>(it->second.size()))
      std::fill(it->second.begin() + keep, it->second.end(), 0);
    ++it;
  }
  length_ = size;
  append(kLength, p, sizeof p);  // a failure fails the log
  return 0;
}

bool WAL::flush_pending() {
  std::vector<U32> blocks;
  for (auto& e : pending_) blocks.push_back(e.first);
  std::sort(blocks.begin(), blocks.end());
  for (U32 b : blocks) {
    std::vector<U8> image = std::move(pending_[b]);
    pending_.erase(b);
    if (!append(b, image.data(), static_cast<U32>(image.size()))) return false;
  }
  return true;
}

int WAL::prepare(uint64_t group, const std::vector<std::string>& members) {
  if (failed_ || !flush_pending()) return failed_ = true, -1;
  std::vector<U8> p(wal_fmt::kCommitFixed, 0);
  store_u64(&p[wal_fmt::kCommitLength], static_cast<uint64_t>(length_));
  store_u64(&p[wal_fmt::kCommitSeq], seq_ + 1);
  store_u64(&p[wal_fmt::kCommitGroup], group);
  store_u32(&p[wal_fmt::kCommitMembers], static_cast<U32>(members.size()));
  for (const std::string& m : members) {
    U8 len[2];
    store_u16(len, static_cast<U16>(std::min<size_t>(m.size(), 0xFFFF)));
    p.insert(p.end(), len, len + 2);
    p.insert(p.end(), m.begin(), m.begin() + std::min<size_t>(m.size(), 0xFFFF));
  }
  if (!append(kCommit, p.data(), static_cast<U32>(p.size()))) return -1;
  frames_.back().members = members;
  // The batch's last write carries the commit frame (invariant 2: it
  // counts only with every frame before it).
  return write_out() ? 0 : -1;
}

int WAL::sync_log() {
  if (failed_) return -1;
  // Invariant 3: this sync is the commit point.
  if (vzos::sync(log_) != 0) return failed_ = true, -1;
  return 0;
}

void WAL::committed() {
  committed_ = frames_.size();
  seq_ = frames_.back().seq;
  if (frames_.back().group != 0) last_group_ = frames_.back().group;
  state_.length = length_;
  if (!mark()) return;
  if (end_ - wal_fmt::kFirstFrame >= checkpoint_bytes()) checkpoint(false, true);
}

int WAL::commit() {
  if (prepare(0, {}) != 0 || sync_log() != 0) return -1;
  committed();
  return 0;
}

void WAL::abandon() {
  out_.clear();
  out_frames_.clear();
  if (!log_) {
    pending_.clear();
    length_ = state_.length = vzos::raw_size(data_);
    return;
  }
  frames_.resize(committed_);
  end_ = committed_ > 0 ? frames_[committed_ - 1].bytes_at + frames_[committed_ - 1].bytes : wal_fmt::kFirstFrame;
  sum_ = committed_ > 0 ? frames_[committed_ - 1].sum : fnv_seed(salt_);
  rebuild();
}

bool WAL::settle_group() {
  if (last_group_ == 0 || committed_ == 0) return true;
  for (WAL* other : open_writers()) {
    if (other == this || other->failed_ || other->committed_ == 0) continue;
    const FRAME& last = other->frames_[other->committed_ - 1];
    if (last.group == 0 || other->frames_.size() != other->committed_ || !other->pending_.empty()) continue;
    if (std::find(last.members.begin(), last.members.end(), path_) == last.members.end()) continue;
    if (other->prepare(0, {}) != 0 || other->sync_log() != 0) return false;
    other->committed_ = other->frames_.size();
    other->seq_ = other->frames_.back().seq;
  }
  return true;
}

bool WAL::checkpoint(bool closing, bool lazy) {
  if (!log_ || failed_ || frames_.size() != committed_) return true;
  if (!write_out()) return false;  // nothing is left after a commit
  // Invariant 4: only up to the oldest registered reader's commit; a
  // reader through the rollback journals stops it.
  if (vzos::hold_range(data_, reader_lock::kGate) != 0) return true;
  int64_t journal_reader = vzos::range_holder(data_, reader_lock::kFirst, reader_lock::kLast);
  int64_t reader = vzos::range_holder(data_, wal_lock::kFirst, wal_lock::kLast);
  vzos::unshare_range(data_, reader_lock::kGate);
  if (journal_reader != -1 || reader == -2) return true;
  size_t upto = committed_;
  if (reader >= 0) {
    uint64_t oldest = static_cast<uint64_t>(reader - wal_lock::kFirst);
    upto = 0;
    for (size_t i = 0; i < committed_; ++i)
      if (frames_[i].kind == kCommit && frames_[i].seq <= oldest) upto = i + 1;
  }
  if (lazy && upto < committed_ && end_ - copied_end_ < checkpoint_bytes()) return true;
  if (upto > copied_) {
    int64_t data_length = vzos::raw_size(data_);
    if (data_length < 0) return failed_ = true, false;
    STATE st = state_of(frames_, upto, state_.header_size, state_.page_size, data_length);
    // A cut: the file is cut first and every block copied again.
    bool cut = st.zero_from < data_length;
    const int64_t copied_end = copied_ > 0 ? frames_[copied_ - 1].at : -1;
    struct COPY {
      U32 block;
      int64_t at;  // its bytes in the log
      U32 cut;     // of them that count
    };
    std::vector<COPY> copies;
    for (auto& e : st.blocks)
      if (cut || e.second.at > copied_end) copies.push_back({e.first, e.second.at, e.second.cut});
    if (cut && vzos::set_length(data_, st.zero_from, vzos::kRaw) != VZ_RESULT::kOk) return failed_ = true, false;
    // The log is read a window at a time (in frame order, one read each);
    // a window's blocks go to the file in runs of adjacent blocks, one
    // write each.
    std::sort(copies.begin(), copies.end(), [](const COPY& a, const COPY& b) { return a.at < b.at; });
    std::vector<U8> window, run;
    for (size_t i = 0; i < copies.size();) {
      const int64_t lo = copies[i].at;
      size_t j = i;
      while (j < copies.size() &&
             (j == i || copies[j].at + st.block_size(copies[j].block) - lo <= kCheckpointWindow))
        ++j;
      window.resize(static_cast<size_t>(copies[j - 1].at + st.block_size(copies[j - 1].block) - lo));
      if (vzos::read_at(log_, lo, window.data(), window.size(), vzos::kRaw) != VZ_RESULT::kOk) return failed_ = true, false;
      std::sort(copies.begin() + static_cast<std::ptrdiff_t>(i), copies.begin() + static_cast<std::ptrdiff_t>(j),
                [](const COPY& a, const COPY& b) { return a.block < b.block; });
      for (size_t k = i; k < j;) {
        const int64_t start = st.block_start(copies[k].block);
        size_t m = k;
        run.clear();
        while (m < j && (m == k || copies[m].block == copies[m - 1].block + 1) && run.size() < kOutBytes) {
          const size_t at = run.size();
          run.resize(at + st.block_size(copies[m].block), 0);
          std::memcpy(run.data() + at, window.data() + (copies[m].at - lo), copies[m].cut);
          ++m;
        }
        if (vzos::write_at(data_, start, run.data(), run.size(), vzos::kRaw) != VZ_RESULT::kOk) return failed_ = true, false;
        k = m;
      }
      i = j;
    }
    if (vzos::set_length(data_, st.length, vzos::kRaw) != VZ_RESULT::kOk || vzos::sync(data_) != 0) return failed_ = true, false;
    copied_ = upto;
    copied_end_ = end_;
  }
  if (committed_ > 0 && copied_ == committed_) restart(!closing);
  return true;
}

bool WAL::mark() {
  if (!log_ || committed_ == 0) return true;
  // Only readers gain from it: without one registered, the slot stays.
  if (vzos::range_holder(data_, wal_lock::kFirst, wal_lock::kLast) == -1) return true;
  // Invariant 2: the commit frame is synced; a slot that is lost or torn
  // leaves the other one, of the same salt with an earlier mark.
  U8 slot[wal_fmt::kSlotBytes];
  seal_slot(slot, slot_seq_ + 1, salt_, base_seq_, last_group_, frames_[committed_ - 1].at);
  if (vzos::write_at(log_, slot_at(slot_seq_ + 1), slot, sizeof slot, vzos::kRaw) != VZ_RESULT::kOk) return failed_ = true, false;
  slot_seq_ += 1;
  marked_ = true;
  return true;
}

bool WAL::restart(bool sync) {
  if (!settle_group()) return false;
  // Invariant 4: with no reader and the gate held. The new slot is synced
  // before any new frame overwrites the old ones when a mark of the old
  // salt vouches for them.
  if (vzos::hold_range(data_, reader_lock::kGate) != 0) return false;
  bool readers = vzos::range_holder(data_, reader_lock::kFirst, wal_lock::kLast) != -1;
  bool ok = !readers;
  if (ok) {
    U32 salt = static_cast<U32>(group_journal::new_id());
    U8 slot[wal_fmt::kSlotBytes];
    seal_slot(slot, slot_seq_ + 1, salt, seq_, last_group_, 0);
    sync = sync && marked_;
    ok = vzos::write_at(log_, slot_at(slot_seq_ + 1), slot, sizeof slot, vzos::kRaw) == VZ_RESULT::kOk && (!sync || vzos::sync(log_) == 0);
    unsynced_slot_ = ok && !sync && marked_;
    if (ok) {
      slot_seq_ += 1;
      marked_ = false;
      salt_ = salt;
      base_seq_ = seq_;
      frames_.clear();
      committed_ = copied_ = 0;
      copied_end_ = 0;
      end_ = wal_fmt::kFirstFrame;
      sum_ = fnv_seed(salt_);
      rebuild();
    } else {
      failed_ = true;
    }
  }
  vzos::unshare_range(data_, reader_lock::kGate);
  return ok;
}

FILE* WAL::leave() {
  close_log();
  if (log_ || failed_ || dirty()) return nullptr;
  FILE* data = data_;
  data_ = nullptr;
  return data;
}

void WAL::close_log() {
  if (failed_ || !log_ || dirty()) return;
  // A restart here syncs its slot only when the log stays.
  bool done = checkpoint(true) && copied_ == committed_ && frames_.empty() && settle_group();
  if (done && vzos::hold_range(data_, reader_lock::kGate) == 0) {
    // Nothing is left for anyone: the log goes (under the gate, with no
    // reader registered).
    if (vzos::range_holder(data_, reader_lock::kFirst, wal_lock::kLast) == -1) {
      vzos::fclose(log_);
      log_ = nullptr;
      vzos::remove(name_.c_str());
    }
    vzos::unshare_range(data_, reader_lock::kGate);
  }
  if (log_ && unsynced_slot_ && vzos::sync(log_) == 0) unsynced_slot_ = false;
}

}  // namespace vzwal
