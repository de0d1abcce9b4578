// JOURNAL: beginning, filling, committing and rolling back the rollback
// journal of a paged file.
#include "vzjournal.h"

#include <cstring>
#include <random>

#include "vzendian.h"

namespace {

namespace jfmt {
// Exactly eight characters with no closing zero, so sizeof gives 8 both where the magic is copied
// and where it is compared.
constexpr char kMagic[8] = {'V', 'Z', 'J', 'R', 'N', 'L', '0', '1'};
constexpr int kOldLength = 8;    // u64
constexpr int kHeaderSize = 16;  // u32
constexpr int kPageSize = 20;    // u32
constexpr int kSalt = 24;        // u32
// The sum lies directly behind the bytes it covers, so it never includes itself.
constexpr int kHeaderSum = 32;   // u64 over 0..31
constexpr int kHeaderBytes = 40;
constexpr int kRecOffset = 0;    // u64
constexpr int kRecLength = 8;    // u32
constexpr int kRecSum = 12;      // u64 over 0..11 and the old bytes
constexpr int kRecBytes = 20;
}  // namespace jfmt

// The largest block: a header of up to 65535 bytes or a page.
constexpr U32 kMaxBlock = 65535;

// The low half goes first, which keeps the full eight bytes little-endian like the 32-bit fields.
void store_u64(U8* p, uint64_t v) {
  store_u32(p, static_cast<U32>(v));
  store_u32(p + 4, static_cast<U32>(v >> 32));
}
uint64_t load_u64(const U8* p) {
  return static_cast<uint64_t>(load_u32(p)) | static_cast<uint64_t>(load_u32(p + 4)) << 32;
}

// Takes the running hash as h, so nested calls over separate pieces give the same sum as one call
// over the pieces joined. Record sums rely on this: first the record's head, then its old bytes.
uint64_t fnv(uint64_t h, const void* p, size_t n) {
  const U8* c = static_cast<const U8*>(p);
  for (size_t i = 0; i < n; ++i) {
    h ^= c[i];
    h *= 1099511628211ull;
  }
  return h;
}
// Hashes the salt before anything else, so a record made under another journal's salt does not
// match even when its own bytes are intact.
uint64_t seed_of(U32 salt) {
  U8 s[4];
  store_u32(s, salt);
  return fnv(14695981039346656037ull, s, 4);
}

}  // namespace

JOURNAL::JOURNAL()
    : data_(nullptr), journal_(nullptr), old_length_(0), end_(0), header_size_(0),
      page_size_(0), salt_(0) {}

JOURNAL::~JOURNAL() { detach(); }

// "/a/b.db" gives "/a/.b.db.vzj". Without a slash, rfind returns npos and npos + 1 wraps to 0, so
// the directory part is empty and the whole name is kept.
std::string JOURNAL::name_of(const char* data_name) {
  std::string full = vzos::real_path(data_name);
  if (full.empty()) return full;
  size_t slash = full.rfind('/');
  return full.substr(0, slash + 1) + "." + full.substr(slash + 1) + ".vzj";
}

namespace {
// Reads and checks a journal header from f: true with the fields filled.
bool read_journal_header(FILE* f, int64_t* old_length, U32* salt) {
  // The stored header size and page size are not looked at here, because a rollback works from the
  // file offsets in the records alone.
  U8 h[jfmt::kHeaderBytes];
  if (vzos::raw_read_at(f, 0, h, sizeof h) != 0) return false;
  if (std::memcmp(h, jfmt::kMagic, sizeof jfmt::kMagic) != 0) return false;
  *salt = load_u32(h + jfmt::kSalt);
  if (fnv(seed_of(*salt), h, jfmt::kHeaderSum) != load_u64(h + jfmt::kHeaderSum)) return false;
  uint64_t len = load_u64(h + jfmt::kOldLength);
  // The limit keeps the length positive when it is cast to a signed 64-bit number.
  if (len > (static_cast<uint64_t>(1) << 62)) return false;
  *old_length = static_cast<int64_t>(len);
  return true;
}
}  // namespace

// Judges by the header alone. A journal without any record is still hot, since the file may have
// grown by appended pages.
int JOURNAL::is_hot(const std::string& journal_name) {
  if (journal_name.empty() || !vzos::exists(journal_name.c_str())) return 0;
  FILE* f = vzos::open_own_file(journal_name.c_str(), "rb");
  if (!f) return 1;  // there, but unreadable: take it as hot
  int64_t len;
  U32 salt;
  int hot = read_journal_header(f, &len, &salt) ? 1 : 0;
  vzos::fclose(f);
  return hot;
}

int JOURNAL::roll_back(const std::string& journal_name, FILE* data) {
  if (journal_name.empty() || !vzos::exists(journal_name.c_str())) return 0;
  FILE* f = vzos::open_own_file(journal_name.c_str(), "rb");
  if (!f) return -1;
  int64_t old_length;
  U32 salt;
  if (!read_journal_header(f, &old_length, &salt)) {
    // Never synced: the file was not written after this journal was begun.
    vzos::fclose(f);
    return vzos::remove(journal_name.c_str()) == 0 ? 0 : -1;
  }
  int64_t size = vzos::raw_size(f);
  int64_t at = jfmt::kHeaderBytes;
  std::vector<U8> block;
  bool ok = true;
  // ok turns false only when a write to the data file fails, which returns -1 and keeps the
  // journal. A record that does not check leaves by break with ok still true, so the old length is
  // still restored.
  while (ok && at + jfmt::kRecBytes <= size) {
    U8 r[jfmt::kRecBytes];
    if (vzos::raw_read_at(f, at, r, sizeof r) != 0) break;
    uint64_t offset = load_u64(r + jfmt::kRecOffset);
    U32 length = load_u32(r + jfmt::kRecLength);
    // Outside input: a record must fit the journal and the old file.
    if (length == 0 || length > kMaxBlock || at + jfmt::kRecBytes + length > size ||
        offset + length > static_cast<uint64_t>(old_length))
      break;
    block.resize(length);
    if (vzos::raw_read_at(f, at + jfmt::kRecBytes, block.data(), length) != 0) break;
    uint64_t sum = fnv(fnv(seed_of(salt), r, jfmt::kRecSum), block.data(), length);
    if (sum != load_u64(r + jfmt::kRecSum)) break;  // the torn end
    ok = vzos::raw_write_at(data, static_cast<int64_t>(offset), block.data(), length) == 0;
    // A record with 78 old bytes at 40 puts the next one at 40 + 20 + 78 = 138.
    at += jfmt::kRecBytes + length;
  }
  vzos::fclose(f);
  // The data must be synced before the journal is removed. If the process stops in between, the
  // next rollback writes the same old bytes again with the same result.
  if (!ok || vzos::raw_set_length(data, old_length) != 0 || vzos::sync(data) != 0) return -1;
  if (vzos::remove(journal_name.c_str()) != 0) return -1;
  vzos::sync_dir_of(journal_name.c_str());
  return 1;
}

void JOURNAL::attach(FILE* data, const std::string& journal_name, U32 header_size,
                     U32 page_size) {
  detach();
  data_ = data;
  name_ = journal_name;
  header_size_ = header_size;
  // begin and before_write divide by the page size, so it must not be 0.
  page_size_ = page_size ? page_size : 1;
  vzos::set_write_guard(data_, this);
}

void JOURNAL::detach() {
  if (data_) vzos::set_write_guard(data_, nullptr);
  data_ = nullptr;
  if (journal_) vzos::fclose(journal_);
  journal_ = nullptr;
  done_.clear();
}

// With a 130-byte header and 4096-byte pages, block 3 starts at 130 + 2 * 4096 = 8322. The cast
// makes the product 64 bits wide, so large files do not wrap.
int64_t JOURNAL::block_start(U32 block) const {
  return block == 0 ? 0 : header_size_ + static_cast<int64_t>(block - 1) * page_size_;
}

bool JOURNAL::begin() {
  old_length_ = vzos::raw_size(data_);
  if (old_length_ < 0) return false;
  // Mode "wb" empties a journal already there, so a hot one has to be rolled back before the first
  // guarded write.
  journal_ = vzos::open_own_file(name_.c_str(), "wb");
  if (!journal_) return false;
  static std::random_device rd;
  salt_ = rd();
  // Zeroed first because the reserved bytes 28 to 31 are under the checksum too.
  U8 h[jfmt::kHeaderBytes] = {};
  std::memcpy(h, jfmt::kMagic, sizeof jfmt::kMagic);
  store_u64(h + jfmt::kOldLength, static_cast<uint64_t>(old_length_));
  store_u32(h + jfmt::kHeaderSize, header_size_);
  store_u32(h + jfmt::kPageSize, page_size_);
  store_u32(h + jfmt::kSalt, salt_);
  store_u64(h + jfmt::kHeaderSum, fnv(seed_of(salt_), h, jfmt::kHeaderSum));
  end_ = jfmt::kHeaderBytes;
  // Synced with its directory entry before the file changes at all: even
  // pages that are only appended need the old length back.
  if (vzos::raw_write_at(journal_, 0, h, sizeof h) != 0 || vzos::sync(journal_) != 0 ||
      vzos::sync_dir_of(name_.c_str()) != 0) {
    vzos::fclose(journal_);
    // Back to null, so the next write tries to begin again instead of using a closed stream.
    journal_ = nullptr;
    vzos::remove(name_.c_str());
    return false;
  }
  // Rounds up so that a partial last block counts. Header 130, page 4096 and old length 8400 give
  // 1 + (8270 + 4095) / 4096 = 4, blocks 0 to 3.
  int64_t blocks = old_length_ <= header_size_
                       ? 1
                       : 1 + (old_length_ - header_size_ + page_size_ - 1) / page_size_;
  done_.assign(static_cast<size_t>(blocks), false);
  return true;
}

bool JOURNAL::add_block(U32 block) {
  if (block >= done_.size() || done_[block]) return true;  // appended, or journaled already
  int64_t start = block_start(block);
  int64_t end = block == 0 ? header_size_ : start + page_size_;
  // The last block may be short: block 3 of an 8400-byte file runs from 8322 to 8400, so 78 bytes
  // are saved instead of 4096.
  if (end > old_length_) end = old_length_;
  // Happens for block 0 when the old file was empty.
  if (end <= start) return true;
  U32 length = static_cast<U32>(end - start);
  std::vector<U8> rec(jfmt::kRecBytes + length);
  if (vzos::raw_read_at(data_, start, rec.data() + jfmt::kRecBytes, length) != 0) return false;
  store_u64(rec.data() + jfmt::kRecOffset, static_cast<uint64_t>(start));
  store_u32(rec.data() + jfmt::kRecLength, length);
  uint64_t sum = fnv(fnv(seed_of(salt_), rec.data(), jfmt::kRecSum),
                     rec.data() + jfmt::kRecBytes, length);
  store_u64(rec.data() + jfmt::kRecSum, sum);
  // On a failure neither end_ nor done_ has moved, so another try writes the record at the same
  // place.
  if (vzos::raw_write_at(journal_, end_, rec.data(), rec.size()) != 0) return false;
  end_ += static_cast<int64_t>(rec.size());
  done_[block] = true;
  return true;
}

// Begins the journal even when the blocks turn out to need no record, because the old length must
// be on disk before the file grows.
bool JOURNAL::cover(const std::vector<U32>& blocks) {
  if (!data_) return true;
  if (!journal_ && !begin()) return false;
  int64_t before = end_;
  for (U32 b : blocks)
    if (!add_block(b)) return false;
  return end_ == before || vzos::sync(journal_) == 0;
}

bool JOURNAL::before_write(int64_t offset, int64_t n) {
  if (!data_) return true;
  if (!journal_ && !begin()) return false;
  if (offset < 0) return false;
  // A negative n means everything from offset to the old end.
  int64_t end = n < 0 ? old_length_ : offset + n;
  if (end > old_length_) end = old_length_;
  if (offset >= end) return true;
  auto block_of = [&](int64_t at) -> U32 {
    return at < header_size_ ? 0 : static_cast<U32>(1 + (at - header_size_) / page_size_);
  };
  int64_t before = end_;
  // end is exclusive, hence end - 1. With header 130 and page 4096, 500 bytes at 4000 touch blocks
  // 1 and 2, while a write ending at 4226 stays in block 1.
  for (U32 b = block_of(offset), last = block_of(end - 1); b <= last; ++b)
    if (!add_block(b)) return false;
  if (end_ == before) return true;
  // This write needs a sync anyway: the blocks that will follow share it.
  if (pending_) {
    std::vector<U32> more;
    pending_(more);
    // The header block joins the same sync. Repeats in the list do no harm, since add_block
    // returns at once for a block marked in done_.
    more.push_back(0);
    for (U32 b : more)
      if (!add_block(b)) return false;
  }
  return vzos::sync(journal_) == 0;
}

int JOURNAL::commit() {
  if (!data_ || !journal_) return 0;
  // The new data must be on disk before the journal goes, as after the removal nothing can bring
  // the old state back. If this sync fails, the journal stays open and begun.
  if (vzos::sync(data_) != 0) return -1;
  vzos::fclose(journal_);
  journal_ = nullptr;
  done_.clear();
  if (vzos::remove(name_.c_str()) != 0) return -1;
  return vzos::sync_dir_of(name_.c_str());
}

int JOURNAL::abandon() {
  if (!data_ || !journal_) return 0;
  // Closed first because roll_back opens the journal again by name. Its result 1, rolled back,
  // becomes 0 here.
  vzos::fclose(journal_);
  journal_ = nullptr;
  done_.clear();
  return roll_back(name_, data_) < 0 ? -1 : 0;
}
