// vzbench_runs: the byte runs and shiftable records (W10-W12).
//   W10 build a run of N x 100 bytes by inserting 100-byte pieces at random
//       positions into a fresh file
//   W11 read 100 bytes at N random positions (read-only open)
//   W12 remove N/2 random 100-byte ranges
// Stores: DLAY and OLAY (byte positions), IBASE with 100-byte records
// (insert_rec / remove_rec / read_rec at random numbers), a plain file whose
// tail is moved with pread/pwrite (what a user would otherwise write), and
// Berkeley DB recno with renumbering (when its development package is
// installed; records renumber on insert and delete, as IBASE's do).
//
//   I1  IBASE beside Berkeley DB recno with renumbering: N inserts at random
//       numbers into a fresh file, N/2 removals at random numbers, then all
//       records read in number order (100-byte records)
//   B1  byte-run edits of DLAY and OLAY: append 1 MB, then N inserts of 1 to
//       64 bytes, then N/2 removals of 1 to 64 bytes at random positions
//       (IBASE: 1 MB of 100-byte records, then N inserts and N/2 removals
//       of one record at random numbers)
//   B1m the same edits in a random mix of inserts and removals
// I1 and B1 also print how much of the file the data fills (bytes or
// records held / file size).
//
// Usage: vzbench_runs [-w W10,I1,B1,B1m] [-n N,N,...] [-k cache kB,...] [-d dir]
//                     [-s store,...] [-f max N of the plain file] [-r runs]
// Quick defaults: W10-W12 at N = 10000,100000; cache 4096 kB; the plain file
// only up to N = 20000 (its W10 moves on average half the file per insert).
// I1 and B1 default to N = 50000,200000 (I1) and 100000 (B1) at 100 and
// 8192 kB.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>
#include <algorithm>

#ifdef VZ_HAVE_BDB
#include <db.h>
#endif

#include "vzdlay.h"
#include "vzibase.h"
#include "vzmess.h"
#include "vzolay.h"

namespace {

const U32 kPiece = 100;

// The random positions of one run, the same for every store: W10 inserts at
// 1 + ins[i] % (units so far + 1); W11 reads at 1 + reads[i] % (units -
// piece + 1) bytes (or records); W12 removes at 1 + rem[i] % (units left).
struct PLAN {
  long n;
  std::vector<U32> ins, reads, rem;
};

PLAN make_plan(long n) {
  PLAN p;
  p.n = n;
  std::mt19937 rng(static_cast<unsigned>(n) * 2654435761u);
  for (long i = 0; i < n; ++i) p.ins.push_back(rng());
  for (long i = 0; i < n; ++i) p.reads.push_back(rng());
  for (long i = 0; i < n / 2; ++i) p.rem.push_back(rng());
  return p;
}

void piece(U32 i, char* out) {
  for (U32 j = 0; j < kPiece; ++j) out[j] = static_cast<char>('a' + (i * 31 + j) % 26);
}

// One store: whether it counts in bytes (positions) or in records.
class RUNS {
 public:
  virtual ~RUNS() = default;
  virtual bool records() const { return false; }
  virtual bool create(const std::string& path, int kb) = 0;
  virtual bool open_read(const std::string& path, int kb) = 0;
  virtual bool open_write(const std::string& path, int kb) = 0;
  virtual bool insert(U32 at, const char* p) = 0;   // at: byte position or record number
  virtual bool read(U32 at, char* out) = 0;         // kPiece bytes
  virtual bool remove(U32 at) = 0;                  // kPiece bytes or one record
  virtual bool close() = 0;
};

template <class T>
class BYTE_STORE : public RUNS {
 public:
  bool create(const std::string& path, int kb) override {
    std::remove(path.c_str());
    return s_.define(path.c_str(), 2048) && s_.open(path.c_str(), kb);
  }
  bool open_read(const std::string& path, int kb) override {
    s_.read_only(TRUE);
    return s_.open(path.c_str(), kb);
  }
  bool open_write(const std::string& path, int kb) override {
    s_.read_only(FALSE);
    return s_.open(path.c_str(), kb);
  }
  bool insert(U32 at, const char* p) override { return s_.insert_bytes(at, p, kPiece); }
  bool read(U32 at, char* out) override { return s_.read_bytes(at, out, kPiece) == kPiece; }
  bool remove(U32 at) override { return s_.remove_bytes(at, kPiece); }
  bool close() override { return s_.close(); }

 private:
  T s_;
};

class IBASE_STORE : public RUNS {
 public:
  bool records() const override { return true; }
  bool create(const std::string& path, int kb) override {
    std::remove(path.c_str());
    return b_.define(path.c_str(), kPiece, 0, 2048) && b_.open(path.c_str(), kb);
  }
  bool open_read(const std::string& path, int kb) override {
    b_.read_only(TRUE);
    return b_.open(path.c_str(), kb);
  }
  bool open_write(const std::string& path, int kb) override {
    b_.read_only(FALSE);
    return b_.open(path.c_str(), kb);
  }
  bool insert(U32 at, const char* p) override { return b_.insert_rec(at, p); }
  bool read(U32 at, char* out) override { return b_.read_rec(at, out); }
  bool remove(U32 at) override { return b_.remove_rec(at); }
  bool close() override { return b_.close(); }

 private:
  IBASE b_;
};

// A plain file: an insert moves the tail up with pread/pwrite from the end
// backwards, a removal moves it down and shortens the file.
class FILE_STORE : public RUNS {
 public:
  bool create(const std::string& path, int) override {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    size_ = 0;
    buf_.resize(1 << 20);
    return fd_ >= 0;
  }
  bool open_read(const std::string& path, int) override { return reopen(path, O_RDONLY); }
  bool open_write(const std::string& path, int) override { return reopen(path, O_RDWR); }
  bool insert(U32 at, const char* p) override {
    off_t from = at - 1;
    for (off_t end = size_; end > from;) {
      off_t len = std::min<off_t>(static_cast<off_t>(buf_.size()), end - from);
      off_t src = end - len;
      if (::pread(fd_, buf_.data(), len, src) != len || ::pwrite(fd_, buf_.data(), len, src + kPiece) != len)
        return false;
      end = src;
    }
    if (::pwrite(fd_, p, kPiece, from) != kPiece) return false;
    size_ += kPiece;
    return true;
  }
  bool read(U32 at, char* out) override { return ::pread(fd_, out, kPiece, at - 1) == kPiece; }
  bool remove(U32 at) override {
    off_t to = at - 1;
    for (off_t src = to + kPiece; src < size_;) {
      off_t len = std::min<off_t>(static_cast<off_t>(buf_.size()), size_ - src);
      if (::pread(fd_, buf_.data(), len, src) != len || ::pwrite(fd_, buf_.data(), len, src - kPiece) != len)
        return false;
      src += len;
    }
    size_ -= kPiece;
    return ::ftruncate(fd_, size_) == 0;
  }
  bool close() override { return fd_ < 0 || ::close(fd_) == 0; }

 private:
  bool reopen(const std::string& path, int flags) {
    fd_ = ::open(path.c_str(), flags);
    size_ = fd_ >= 0 ? ::lseek(fd_, 0, SEEK_END) : 0;
    buf_.resize(1 << 20);
    return fd_ >= 0;
  }
  int fd_ = -1;
  off_t size_ = 0;
  std::vector<char> buf_;
};

#ifdef VZ_HAVE_BDB
// Berkeley DB recno, fixed-length 100-byte records, DB_RENUMBER: a cursor
// put DB_BEFORE inserts before a record, a delete moves the later ones down.
class BDB_STORE : public RUNS {
 public:
  ~BDB_STORE() override { close(); }
  bool records() const override { return true; }
  bool create(const std::string& path, int kb) override {
    std::remove(path.c_str());
    count_ = 0;
    return start(path, kb, DB_CREATE);
  }
  bool open_read(const std::string& path, int kb) override { return start(path, kb, DB_RDONLY | DB_NOMMAP); }
  bool open_write(const std::string& path, int kb) override { return start(path, kb, 0); }
  bool insert(U32 at, const char* p) override {
    DBT k, v;
    set(k, &at, 4);
    set(v, const_cast<char*>(p), kPiece);
    int rc;
    if (at > count_) {
      rc = db_->put(db_, nullptr, &k, &v, DB_APPEND);
    } else {
      DBC* c;
      DBT cur;
      set(cur, nullptr, 0);
      cur.flags = DB_DBT_PARTIAL;  // position only
      rc = db_->cursor(db_, nullptr, &c, 0);
      if (rc == 0) rc = c->get(c, &k, &cur, DB_SET);
      if (rc == 0) rc = c->put(c, &k, &v, DB_BEFORE);
      if (c) c->close(c);
    }
    if (rc == 0) ++count_;
    return rc == 0;
  }
  bool read(U32 at, char* out) override {
    DBT k, v;
    set(k, &at, 4);
    set(v, out, kPiece);
    v.ulen = kPiece;
    v.flags = DB_DBT_USERMEM;
    return db_->get(db_, nullptr, &k, &v, 0) == 0;
  }
  bool remove(U32 at) override {
    DBT k;
    set(k, &at, 4);
    if (db_->del(db_, nullptr, &k, 0) != 0) return false;
    --count_;
    return true;
  }
  bool close() override {
    if (!db_) return true;
    int rc = db_->close(db_, 0);
    db_ = nullptr;
    return rc == 0;
  }

 private:
  static void set(DBT& d, void* p, U32 n) {
    std::memset(&d, 0, sizeof d);
    d.data = p;
    d.size = n;
  }
  bool start(const std::string& path, int kb, u_int32_t flags) {
    int rc = db_create(&db_, nullptr, 0);
    if (rc == 0) rc = db_->set_cachesize(db_, 0, static_cast<u_int32_t>(kb) * 1024u, 1);
    if (rc == 0) rc = db_->set_flags(db_, DB_RENUMBER);
    if (rc == 0) rc = db_->set_re_len(db_, kPiece);
    if (rc == 0) rc = db_->open(db_, nullptr, path.c_str(), nullptr, DB_RECNO, flags, 0644);
    if (rc == 0 && !(flags & DB_CREATE)) {
      DB_BTREE_STAT* st = nullptr;
      if (db_->stat(db_, nullptr, &st, DB_FAST_STAT) == 0 && st) {
        count_ = st->bt_nkeys;
        std::free(st);
      }
    }
    return rc == 0;
  }
  DB* db_ = nullptr;
  U32 count_ = 0;
};
#endif

struct STORE {
  std::string name, label;
  std::function<std::unique_ptr<RUNS>()> make;
};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs W10-W12 for one store and N; prints one line per workload.
void run(const STORE& s, const PLAN& p, int kb, const std::string& dir) {
  std::string path = dir + "/runs_" + s.name + ".dat";
  std::unique_ptr<RUNS> r = s.make();
  const bool rec = r->records();
  char buf[kPiece], got[kPiece];
  auto line = [&](const char* w, long ops, double secs, bool ok) {
    if (!ok)
      std::printf("%-4s %-30s %9ld  FAILED\n", w, s.label.c_str(), p.n);
    else
      std::printf("%-4s %-30s %9ld  %9.3f s  %8.2f us/op\n", w, s.label.c_str(), p.n, secs, secs * 1e6 / ops);
    std::fflush(stdout);
  };
  // W10
  bool ok = r->create(path, kb);
  double t0 = now();
  for (long i = 0; ok && i < p.n; ++i) {
    U32 units = static_cast<U32>(rec ? i : i * kPiece);
    piece(static_cast<U32>(i), buf);
    ok = r->insert(1 + p.ins[i] % (units + 1), buf);
  }
  ok = ok && r->close();
  line("W10", p.n, now() - t0, ok);
  if (!ok) return;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0)
    std::printf("     %-30s file %lld bytes for %ld data bytes\n", s.label.c_str(), static_cast<long long>(st.st_size),
                p.n * static_cast<long>(kPiece));
  // W11: read-only
  const U32 total = static_cast<U32>(rec ? p.n : p.n * kPiece);
  r = s.make();
  ok = r->open_read(path, kb);
  t0 = now();
  for (long i = 0; ok && i < p.n; ++i)
    ok = r->read(1 + p.reads[i] % (rec ? total : total - kPiece + 1), got);
  ok = ok && r->close();
  line("W11", p.n, now() - t0, ok);
  if (!ok) return;
  // W12
  r = s.make();
  ok = r->open_write(path, kb);
  t0 = now();
  U32 left = total;
  for (long i = 0; ok && i < p.n / 2; ++i) {
    ok = r->remove(1 + p.rem[i] % (rec ? left : left - kPiece + 1));
    left -= rec ? 1 : kPiece;
  }
  ok = ok && r->close();
  line("W12", p.n / 2, now() - t0, ok);
  std::remove(path.c_str());
}

long long file_bytes(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// One timed I1 or B1 run: its time, the file's size and the bytes the data
// fills.
struct TIMED {
  bool ok;
  double secs;
  long long file;
  double held;
};

int g_runs = 1;  // -r: runs of each I1 and B1 figure, the median printed

// Runs body g_runs times and prints the median time (all runs behind it),
// the time per operation and how much of the file the data fills.
template <class F>
void print_median(const char* w, const std::string& label, long n, int kb, long ops, F body) {
  std::vector<double> secs;
  TIMED t = {true, 0, 0, 0};
  for (int i = 0; i < g_runs && t.ok; ++i) {
    t = body();
    secs.push_back(t.secs);
  }
  if (!t.ok) {
    std::printf("%-4s %-30s %9ld  %6d kB  FAILED\n", w, label.c_str(), n, kb);
  } else {
    std::vector<double> sorted = secs;
    std::sort(sorted.begin(), sorted.end());
    double median = sorted[sorted.size() / 2];
    std::printf("%-4s %-30s %9ld  %6d kB  %8.3f s  %6.2f us/op  file %lld bytes, %.0f %% used  runs", w,
                label.c_str(), n, kb, median, median * 1e6 / ops, t.file, 100.0 * t.held / static_cast<double>(t.file));
    for (double x : secs) std::printf(" %.3f", x);
    std::printf("\n");
  }
  std::fflush(stdout);
}

// I1 for one records store (IBASE or Berkeley DB): N inserts at random
// numbers, N/2 removals, then every record read in number order. Each
// record carries the number of its insert in its first 4 bytes; the read
// checks that every survivor comes back exactly once.
void run_i1(const STORE& s, long n, int kb, const std::string& dir) {
  std::string path = dir + "/i1_" + s.name + ".dat";
  long ops = n + n / 2 + (n - n / 2);
  print_median("I1", s.label, n, kb, ops, [&]() {
    std::unique_ptr<RUNS> r = s.make();
    std::mt19937 rng(static_cast<unsigned>(n) * 40503u + 7u);
    char buf[kPiece], got[kPiece];
    double t0 = now();
    bool ok = r->create(path, kb);
    U32 count = 0;
    for (long i = 0; ok && i < n; ++i, ++count) {
      piece(static_cast<U32>(i), buf);
      U32 id = static_cast<U32>(i);
      std::memcpy(buf, &id, 4);
      ok = r->insert(1 + rng() % (count + 1), buf);
    }
    for (long i = 0; ok && i < n / 2; ++i, --count) ok = r->remove(1 + rng() % count);
    std::vector<bool> seen(static_cast<size_t>(n), false);
    for (U32 k = 1; ok && k <= count; ++k) {
      ok = r->read(k, got);
      U32 id;
      std::memcpy(&id, got, 4);
      ok = ok && id < static_cast<U32>(n) && !seen[id];
      if (ok) seen[id] = true;
    }
    ok = ok && r->close();
    TIMED t = {ok, now() - t0, file_bytes(path), static_cast<double>(count) * kPiece};
    std::remove(path.c_str());
    return t;
  });
}

// B1 for a byte store: 1 MB appended, then N inserts and N/2 removals of 1
// to 64 bytes at random positions, the removals after the inserts or
// (mixed, B1m) in a random mix with them, so that what removals free, later
// inserts can use; the run's length is checked at the end. IBASE does the
// same with 100-byte records: 1 MB of them, then N inserts and N/2
// removals at random numbers.
template <class T>
bool b1_insert(T& st, U32 at, const char* p, U32 len) { return st.insert_bytes(at, p, len); }
template <class T>
bool b1_remove(T& st, U32 at, U32 len) { return st.remove_bytes(at, len); }
template <class T>
U32 b1_size(T& st) { return st.size(); }
template <class T>
bool b1_start(T& st, const std::string& path, int kb, const std::vector<char>& mb) {
  return st.define(path.c_str(), 2048) && st.open(path.c_str(), kb) &&
         st.append_bytes(mb.data(), static_cast<U32>(mb.size()));
}
template <>
bool b1_insert(IBASE& st, U32 at, const char* p, U32) { return st.insert_rec(at, p); }
template <>
bool b1_remove(IBASE& st, U32 at, U32) { return st.remove_rec(at); }
template <>
U32 b1_size(IBASE& st) { return st.num_records(); }
template <>
bool b1_start(IBASE& st, const std::string& path, int kb, const std::vector<char>& mb) {
  bool ok = st.define(path.c_str(), kPiece, 0, 2048) && st.open(path.c_str(), kb);
  for (size_t i = 0; ok && i + kPiece <= mb.size(); i += kPiece) ok = st.append_rec(mb.data() + i) != 0;
  return ok;
}

template <class T>
void run_b1(const char* label, const char* name, long n, int kb, const std::string& dir, bool mixed) {
  const bool rec = std::is_same<T, IBASE>::value;
  const U32 unit = rec ? kPiece : 1;  // bytes per position
  std::string path = dir + "/b1_" + name + ".dat";
  print_median(mixed ? "B1m" : "B1", label, n, kb, n + n / 2, [&]() {
    std::remove(path.c_str());
    std::mt19937 rng(static_cast<unsigned>(n) * 69069u + 3u);
    std::vector<char> mb(1 << 20);
    for (size_t i = 0; i < mb.size(); ++i) mb[i] = static_cast<char>('a' + i % 26);
    char bytes[kPiece];
    for (U32 i = 0; i < kPiece; ++i) bytes[i] = static_cast<char>('A' + i % 26);
    std::vector<char> remove_step(static_cast<size_t>(n + n / 2), 0);
    for (long i = 0; i < n / 2; ++i) remove_step[static_cast<size_t>(i)] = 1;
    if (mixed)
      std::shuffle(remove_step.begin(), remove_step.end(), rng);
    else
      std::reverse(remove_step.begin(), remove_step.end());  // every insert first
    double t0 = now();
    T st;
    bool ok = b1_start(st, path, kb, mb);
    U32 size = ok ? b1_size(st) : 0;
    for (size_t i = 0; ok && i < remove_step.size(); ++i) {
      U32 len = rec ? 1 : 1 + rng() % 64;
      if (!remove_step[i]) {
        ok = b1_insert(st, 1 + rng() % (size + 1), bytes, len);
        size += len;
      } else if (size > 0) {
        U32 at = 1 + rng() % size;
        if (len > size - at + 1) len = size - at + 1;
        ok = b1_remove(st, at, len);
        size -= len;
      }
    }
    ok = ok && b1_size(st) == size;
    ok = st.close() && ok;
    TIMED t = {ok, now() - t0, file_bytes(path), static_cast<double>(size) * unit};
    std::remove(path.c_str());
    return t;
  });
}

std::vector<long> numbers(const char* text) {
  std::vector<long> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(std::atol(item.c_str()));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  vzmess_print(FALSE);
  vz_set_journal_default(0);  // no durability in these rows, like the peers
  std::vector<long> ns = {10000, 100000};
  std::vector<long> kbs = {4096};
  bool own_ns = false, own_kbs = false;
  std::string works = ",W10,";
  long file_max = 20000;
  std::string dir = ".", only;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "-n") ns = numbers(argv[i + 1]), own_ns = true;
    else if (a == "-k") kbs = numbers(argv[i + 1]), own_kbs = true;
    else if (a == "-w") works = std::string(",") + argv[i + 1] + ",";
    else if (a == "-r") g_runs = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "-d") dir = argv[i + 1];
    else if (a == "-s") only = std::string(",") + argv[i + 1] + ",";
    else if (a == "-f") file_max = std::atol(argv[i + 1]);
  }
  std::vector<STORE> stores = {
      {"dlay", "DLAY", [] { return std::unique_ptr<RUNS>(new BYTE_STORE<DLAY>); }},
      {"olay", "OLAY", [] { return std::unique_ptr<RUNS>(new BYTE_STORE<OLAY>); }},
      {"ibase", "IBASE (100-byte records)", [] { return std::unique_ptr<RUNS>(new IBASE_STORE); }},
      {"file", "plain file (pread/pwrite)", [] { return std::unique_ptr<RUNS>(new FILE_STORE); }},
#ifdef VZ_HAVE_BDB
      {"bdb", "Berkeley DB recno renumber", [] { return std::unique_ptr<RUNS>(new BDB_STORE); }},
#endif
  };
  auto only_has = [&](const std::string& name) {
    return only.empty() || only.find("," + name + ",") != std::string::npos;
  };
  std::printf("2048-byte pages; times are wall clock\n");
  if (works.find(",W10,") != std::string::npos)
    for (long kb : kbs)
      for (long n : ns)
        for (const STORE& s : stores) {
          if (!only_has(s.name)) continue;
          if (s.name == "file" && n > file_max) {
            std::printf("W10  %-30s %9ld  skipped (above -f %ld)\n", s.label.c_str(), n, file_max);
            continue;
          }
          std::printf("cache %ld kB\n", kb);
          run(s, make_plan(n), static_cast<int>(kb), dir);
        }
  const std::vector<long> both = {100, 8192};
  if (works.find(",I1,") != std::string::npos)
    for (long kb : own_kbs ? kbs : both)
      for (long n : own_ns ? ns : std::vector<long>{50000, 200000})
        for (const STORE& s : stores)
          if (only_has(s.name) && s.make()->records()) run_i1(s, n, static_cast<int>(kb), dir);
  for (bool mixed : {false, true}) {
    if (works.find(mixed ? ",B1m," : ",B1,") == std::string::npos) continue;
    for (long kb : own_kbs ? kbs : both)
      for (long n : own_ns ? ns : std::vector<long>{100000}) {
        int k = static_cast<int>(kb);
        if (only_has("dlay")) run_b1<DLAY>("DLAY", "dlay", n, k, dir, mixed);
        if (only_has("olay")) run_b1<OLAY>("OLAY", "olay", n, k, dir, mixed);
        if (only_has("ibase")) run_b1<IBASE>("IBASE (100-byte records)", "ibase", n, k, dir, mixed);
      }
  }
  return 0;
}
