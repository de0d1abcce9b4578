// vzbench_var: variable-length records, vzdb's VBASE, VBAXE and VRAM beside
// the peers, on the same data (record lengths 10 to 2000 bytes, mean about
// 300, fixed seed):
//   V1  append N records to a fresh file;
//   V2  read all N by number in random order (read-only open);
//   V3  rewrite min(N, 200,000) distinct random records with a new length;
//   V4  delete half the records (random), then append min(N / 2, 100,000);
//   and the size of the files after V3 and after V4, and the most resident
//   memory each step added in any run (the peers' caches, vzdb's buffer and
//   what its stores hold beside it).
// Peers: Berkeley DB recno with variable-length records, SQLite rowid table
// with a blob, LMDB with integer keys, Kyoto Cabinet TreeDB with 4-byte
// keys, each set up as in vzbench (no journals, no syncs; see the store
// files there). VRAM has no record numbers of its own: its store keeps the
// handle of each number in memory and in a side file (read at open, written
// at close, both timed), as a program that uses VRAM directly would. Every
// record carries its number and length in its first bytes, so a wrong read
// is caught; the first run reads every record back after V4 (untimed).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "bench.h"
#include "vzerr.h"
#include "vzvbase.h"
#include "vzvbaxe.h"
#include "vzvram.h"
#ifdef VZ_HAVE_BDB
#include <db.h>
#endif
#ifdef VZ_HAVE_SQLITE
#include <sqlite3.h>
#endif
#ifdef VZ_HAVE_LMDB
#include <lmdb.h>
#endif
#ifdef VZ_HAVE_KC
#include <kcpolydb.h>
#endif

namespace vzbench {
namespace {

// Times four steps on variable-length records for several storage libraries and prints one row for
// each library and cache size. The input is drawn once from a seed into VarData, so each store
// gets the same records in the same order. Every step makes a new VarStore, opens it, works and
// closes it under run_isolated, so data passes from step to step through the files alone. The
// steps build on each other: reads need the appended file, and the deletes expect the rewritten
// one. A step returns its system-call counts, or its error text, as a message.
constexpr uint32_t kMinLen = 10;
// Also the size of the record buffers in main and the limit the read methods respect, so a larger
// maximum has to change here.
constexpr uint32_t kMaxLen = 2000;
constexpr uint32_t kRewrites = 200000;  // V3, at most
constexpr uint32_t kAppends = 100000;   // V4, at most

// A store of variable-length records numbered 1, 2, ... in append order.
class VarStore {
 public:
  virtual ~VarStore() = default;
  // An object is opened once, by one of these three calls, then used and closed. create leaves the
  // store open for appending.
  virtual bool create(const std::string& path, int cache_kb) = 0;
  virtual bool open_write(const std::string& path, int cache_kb) = 0;
  virtual bool open_read(const std::string& path, int cache_kb) = 0;
  // Appends a record; *recno gets its number.
  virtual bool append(const char* rec, uint32_t len, uint32_t* recno) = 0;
  // *len gets the record's length; out holds kMaxLen bytes. *found false
  // (and true returned) for a deleted record.
  virtual bool read(uint32_t recno, char* out, uint32_t* len, bool* found) = 0;
  // The record keeps its number while its length may grow or shrink. The number must belong to a
  // record that is present.
  virtual bool rewrite(uint32_t recno, const char* rec, uint32_t len) = 0;
  // The number is not given out again: later appends continue after the highest one ever used.
  virtual bool remove(uint32_t recno) = 0;
  virtual bool close() = 0;
  // The highest number given so far, for the peers whose appends number
  // the records themselves (called after open_write).
  virtual void set_last(uint32_t) {}
  // Set when a method returns false; main passes it on as the reason for the failed step.
  std::string error;
};

// The record of number r and length len: r and len in the first 8 bytes
// (len >= 10), then bytes that depend on both.
void make_var(uint32_t r, uint32_t len, char* out) {
  std::memcpy(out, &r, 4);
  std::memcpy(out + 4, &len, 4);
  // For r = 1 and len = 10 the bytes 8 and 9 become 31 + 10 + 8 = 49 and 50. The sum is unsigned
  // and keeps its low byte, so large numbers wrap harmlessly.
  for (uint32_t i = 8; i < len; ++i) out[i] = static_cast<char>(r * 31 + len + i);
}

// Compares the stored number, the stored length and the last byte, which is enough to notice
// another record's data or a lost tail without scanning the body. For r = 1 and len = 10 the last
// byte must be 50. The first 8 bytes are read before len is tested, so rec must hold at least 8.
bool check_var(uint32_t r, const char* rec, uint32_t len) {
  uint32_t a, b;
  std::memcpy(&a, rec, 4);
  std::memcpy(&b, rec + 4, 4);
  return len >= kMinLen && a == r && b == len && rec[len - 1] == static_cast<char>(r * 31 + len + len - 1);
}

std::string vz_failed(const char* what, int number) {
  return std::string(what) + " failed (error " + std::to_string(number) + ")";
}

// vzdb VBASE or VBAXE: records by number; the same operations.
template <class T>
class VzVar : public VarStore {
 public:
  // define makes the file and open_write then opens it, so a created store is in the same state as
  // a reopened one.
  bool create(const std::string& path, int cache_kb) override {
    if (!define(path)) return fail("define");
    return open_write(path, cache_kb);
  }
  bool open_write(const std::string& path, int cache_kb) override {
    return f_.open(path.c_str(), cache_kb) || fail("open");
  }
  bool open_read(const std::string& path, int cache_kb) override {
    // Must precede the open, which is where the mode takes effect.
    f_.read_only(1);
    return f_.open(path.c_str(), cache_kb) || fail("open");
  }
  bool append(const char* rec, uint32_t len, uint32_t* recno) override {
    *recno = f_.append_rec(rec, len);
    // Record numbers start at 1, so a 0 from append_rec can stand for failure.
    return *recno != 0 || fail("append_rec");
  }
  bool read(uint32_t recno, char* out, uint32_t* len, bool* found) override {
    // A negative result signals an error; 0 and above is the record's length.
    int n = f_.read_rec(recno, out, kMaxLen);
    *found = n >= 0;
    if (n < 0) {
      int e = f_.error_nr();
      // A deleted record is an expected answer: true, with *found already false. For other errors
      // the comma expression stores the text and then yields false.
      return e == vzerr::kVbaseDeleted || (error = vz_failed("read_rec", e), false);
    }
    *len = static_cast<uint32_t>(n);
    return true;
  }
  bool rewrite(uint32_t recno, const char* rec, uint32_t len) override {
    return f_.write_rec(recno, rec, len) || fail("write_rec");
  }
  bool remove(uint32_t recno) override { return f_.delet(recno) || fail("delet"); }
  bool close() override { return f_.close() || fail("close"); }

 private:
  // Specialized below for each type, since the two define calls take different arguments.
  bool define(const std::string& path);
  bool fail(const char* what) {
    error = vz_failed(what, f_.error_nr());
    return false;
  }
  T f_;
};

template <>
bool VzVar<VBASE>::define(const std::string& path) {
  return f_.define(path.c_str(), kMaxLen);
}
template <>
bool VzVar<VBAXE>::define(const std::string& path) {
  return f_.define(path.c_str(), kMaxLen, 3);
}

// vzdb VRAM: chunks by handle; the handle of each record number lives in a
// vector, saved beside the file (path + ".vrh", native u32 values).
class VramVar : public VarStore {
 public:
  bool create(const std::string& path, int cache_kb) override {
    if (!f_.define(path.c_str(), kMaxLen, 3)) return fail("define");
    return open_write(path, cache_kb);
  }
  bool open_write(const std::string& path, int cache_kb) override {
    // The handles are loaded only once the open has succeeded, and load also sets the side file's
    // name that close needs.
    return f_.open(path.c_str(), cache_kb) ? load(path) : fail("open");
  }
  bool open_read(const std::string& path, int cache_kb) override {
    f_.read_only(1);
    return f_.open(path.c_str(), cache_kb) ? load(path) : fail("open");
  }
  bool append(const char* rec, uint32_t len, uint32_t* recno) override {
    // A handle of 0 asks for a new chunk; rewrite passes the existing one instead.
    U32 h = f_.store_chunk(0, rec, len);
    if (h == 0) return fail("store_chunk");
    // The position in the vector is the record number less one: the first handle pushed gives
    // number 1.
    handles_.push_back(h);
    *recno = static_cast<uint32_t>(handles_.size());
    changed_ = true;
    return true;
  }
  bool read(uint32_t recno, char* out, uint32_t* len, bool* found) override {
    // Numbers out of range and freed ones both come out as 0, which is reported as a deleted
    // record.
    U32 h = recno >= 1 && recno <= handles_.size() ? handles_[recno - 1] : 0;
    *found = h != 0;
    if (!*found) return true;
    int n = f_.read_chunk(h, out, kMaxLen);
    if (n < 0) return fail("read_chunk");
    *len = static_cast<uint32_t>(n);
    return true;
  }
  bool rewrite(uint32_t recno, const char* rec, uint32_t len) override {
    // recno must lie between 1 and the number of handles; unlike read, this does not test it. The
    // same holds for remove.
    U32& h = handles_[recno - 1];
    U32 out = f_.store_chunk(h, rec, len);
    if (out == 0) return fail("store_chunk");
    // The store may answer with another handle than the one passed in, so the slot takes the
    // returned value, and only after success.
    h = out;
    changed_ = true;
    return true;
  }
  bool remove(uint32_t recno) override {
    U32& h = handles_[recno - 1];
    if (!f_.free_chunk(h)) return fail("free_chunk");
    // The slot is kept and zeroed instead of erased. Erasing it would shift the numbers of all
    // later records and make the next append reuse one.
    h = 0;
    changed_ = true;
    return true;
  }
  bool close() override {
    bool ok = true;
    // A run that only reads leaves the side file untouched and pays nothing for it at close.
    if (changed_) {
      FILE* f = std::fopen(side_.c_str(), "wb");
      ok = f && std::fwrite(handles_.data(), 4, handles_.size(), f) == handles_.size();
      // The result of fclose counts as well, because buffered data may fail to reach the file as
      // late as here.
      if (f) ok = std::fclose(f) == 0 && ok;
      if (!ok) error = "cannot write " + side_;
    }
    // The chunk file is closed even if the side file could not be written; either failure makes
    // the result false.
    return (f_.close() || fail("close")) && ok;
  }

 private:
  bool load(const std::string& path) {
    side_ = path + ".vrh";
    handles_.clear();
    changed_ = false;
    FILE* f = std::fopen(side_.c_str(), "rb");
    // After create there is no side file yet, because main removes every file of the peer before
    // each run. The store then starts with no handles.
    if (!f) return true;  // a fresh file
    U32 buf[4096];
    size_t k;
    while ((k = std::fread(buf, 4, 4096, f)) > 0) handles_.insert(handles_.end(), buf, buf + k);
    std::fclose(f);
    return true;
  }
  bool fail(const char* what) {
    error = vz_failed(what, f_.error_nr());
    return false;
  }
  VRAM f_;
  std::vector<U32> handles_;
  std::string side_;
  bool changed_ = false;
};

#ifdef VZ_HAVE_BDB
// Berkeley DB recno, variable-length records, no environment; a delete
// leaves the number unused (no renumbering).
class BdbVar : public VarStore {
 public:
  ~BdbVar() override {
    // Reached with an open handle when a step returns early on an error; a completed close has set
    // db_ to null.
    if (db_) db_->close(db_, 0);
  }
  bool create(const std::string& path, int cache_kb) override { return start(path, cache_kb, DB_CREATE); }
  bool open_write(const std::string& path, int cache_kb) override { return start(path, cache_kb, 0); }
  bool open_read(const std::string& path, int cache_kb) override {
    // DB_NOMMAP keeps Berkeley DB from mapping a read-only file into memory, so the reads go
    // through the cache whose size is being compared.
    return start(path, cache_kb, DB_RDONLY | DB_NOMMAP);
  }
  bool append(const char* rec, uint32_t len, uint32_t* recno) override {
    db_recno_t r = 0;
    DBT k = key(&r), v = val(rec, len);
    k.ulen = sizeof r;
    // With DB_APPEND the library picks the number and writes it back into the key. User memory
    // with ulen set makes it land directly in r.
    k.flags = DB_DBT_USERMEM;
    bool ok = check(db_->put(db_, nullptr, &k, &v, DB_APPEND), "put");
    *recno = r;
    return ok;
  }
  bool read(uint32_t recno, char* out, uint32_t* len, bool* found) override {
    db_recno_t r = recno;
    DBT k = key(&r), v = val(out, 0);
    v.ulen = kMaxLen;
    // The library copies the record straight into the caller's buffer of kMaxLen bytes and sets
    // v.size to its length.
    v.flags = DB_DBT_USERMEM;
    // Two codes mean absent: DB_KEYEMPTY for a number whose record was deleted, DB_NOTFOUND for
    // one that was never used.
    int rc = db_->get(db_, nullptr, &k, &v, 0);
    *found = rc != DB_NOTFOUND && rc != DB_KEYEMPTY;
    *len = v.size;
    return !*found || check(rc, "get");
  }
  bool rewrite(uint32_t recno, const char* rec, uint32_t len) override {
    db_recno_t r = recno;
    DBT k = key(&r), v = val(rec, len);
    return check(db_->put(db_, nullptr, &k, &v, 0), "put");
  }
  bool remove(uint32_t recno) override {
    db_recno_t r = recno;
    DBT k = key(&r);
    return check(db_->del(db_, nullptr, &k, 0), "del");
  }
  bool close() override {
    int rc = db_->close(db_, 0);
    // The handle is gone after close whatever it returned, so it is cleared to keep the destructor
    // from closing it again.
    db_ = nullptr;
    return check(rc, "close");
  }

 private:
  static DBT key(db_recno_t* r) {
    DBT k;
    // Berkeley DB requires unused DBT fields to be zero; stray flags would change how the memory
    // is handled.
    std::memset(&k, 0, sizeof k);
    k.data = r;
    k.size = sizeof *r;
    return k;
  }
  static DBT val(const char* p, uint32_t len) {
    DBT v;
    std::memset(&v, 0, sizeof v);
    v.data = const_cast<char*>(p);
    v.size = len;
    return v;
  }
  bool start(const std::string& path, int cache_kb, u_int32_t flags) {
    int rc = db_create(&db_, nullptr, 0);
    // The cache size must be set before the open. It is passed as 0 gigabytes plus bytes in one
    // region: 100 kB becomes 102400.
    if (rc == 0) rc = db_->set_cachesize(db_, 0, static_cast<u_int32_t>(cache_kb) * 1024u, 1);
    if (rc == 0) rc = db_->open(db_, nullptr, path.c_str(), nullptr, DB_RECNO, flags, 0644);
    return check(rc, "open");
  }
  bool check(int rc, const char* what) {
    if (rc != 0) error = std::string(what) + ": " + db_strerror(rc);
    return rc == 0;
  }
  DB* db_ = nullptr;
};
#endif

#ifdef VZ_HAVE_SQLITE
// SQLite: a rowid table with a blob, journal off, synchronous off, one
// transaction per workload.
class SqlVar : public VarStore {
 public:
  ~SqlVar() override {
    for (sqlite3_stmt*& s : st_)
      if (s) sqlite3_finalize(s);
    if (db_) sqlite3_close(db_);
  }
  bool create(const std::string& path, int cache_kb) override { return start(path, cache_kb, 2); }
  bool open_write(const std::string& path, int cache_kb) override { return start(path, cache_kb, 1); }
  bool open_read(const std::string& path, int cache_kb) override { return start(path, cache_kb, 0); }
  // Needed before the first append to a reopened file; otherwise last_ would start from 0 and the
  // inserts would collide with existing ids.
  void set_last(uint32_t last) override { last_ = last; }
  // The id is given explicitly. Left to itself SQLite takes the highest present rowid plus one, so
  // if record n was among those deleted, its number would be used again.
  bool append(const char* rec, uint32_t len, uint32_t* recno) override {
    *recno = static_cast<uint32_t>(++last_);
    sqlite3_bind_int64(st_[0], 1, last_);
    sqlite3_bind_blob(st_[0], 2, rec, static_cast<int>(len), SQLITE_STATIC);
    return done(st_[0]);
  }
  bool read(uint32_t recno, char* out, uint32_t* len, bool* found) override {
    sqlite3_bind_int64(st_[1], 1, recno);
    int rc = sqlite3_step(st_[1]);
    *found = rc == SQLITE_ROW;
    if (*found) {
      *len = static_cast<uint32_t>(sqlite3_column_bytes(st_[1], 0));
      // The copy is capped at the buffer while *len keeps the full size, so an oversized record
      // shows up as a wrong length and not as an overrun.
      std::memcpy(out, sqlite3_column_blob(st_[1], 0), std::min(*len, kMaxLen));
    }
    sqlite3_reset(st_[1]);
    // No row is the normal answer for a deleted record; anything but SQLITE_ROW or SQLITE_DONE is
    // an error.
    return *found || rc == SQLITE_DONE || fail("select");
  }
  bool rewrite(uint32_t recno, const char* rec, uint32_t len) override {
    // The parameters follow the text of the UPDATE: the blob is the first, the id the second, the
    // reverse of the INSERT.
    sqlite3_bind_blob(st_[2], 1, rec, static_cast<int>(len), SQLITE_STATIC);
    sqlite3_bind_int64(st_[2], 2, recno);
    return done(st_[2]);
  }
  bool remove(uint32_t recno) override {
    sqlite3_bind_int64(st_[3], 1, recno);
    return done(st_[3]);
  }
  bool close() override {
    for (sqlite3_stmt*& s : st_) {
      // All statements have to be finalized before sqlite3_close, which refuses while one is left.
      if (s) sqlite3_finalize(s);
      s = nullptr;
    }
    bool ok = sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK || fail("commit");
    // Closes even after a failed COMMIT, and keeps that failure in the result.
    ok = sqlite3_close(db_) == SQLITE_OK && ok;
    db_ = nullptr;
    return ok;
  }

 private:
  // mode 2: create, 1: write, 0: read.
  bool start(const std::string& path, int cache_kb, int mode) {
    int flags = mode == 2 ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                          : mode == 1 ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) return fail("open");
    std::string setup = "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-" +
                        std::to_string(cache_kb) + ";";
    if (mode == 2) setup += "CREATE TABLE r(id INTEGER PRIMARY KEY, b BLOB);";
    setup += "BEGIN;";
    if (sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail("setup");
    const char* sql[4] = {"INSERT INTO r(id, b) VALUES(?, ?)", "SELECT b FROM r WHERE id = ?",
                          "UPDATE r SET b = ? WHERE id = ?", "DELETE FROM r WHERE id = ?"};
    // All four are prepared in each mode. A read-only connection accepts the writing ones too and
    // would refuse them only when they are stepped.
    for (int i = 0; i < 4; ++i)
      if (sqlite3_prepare_v2(db_, sql[i], -1, &st_[i], nullptr) != SQLITE_OK) return fail("prepare");
    return true;
  }
  bool done(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    // Resets on failure as well, so the statement can be bound again.
    sqlite3_reset(s);
    return rc == SQLITE_DONE || fail("step");
  }
  bool fail(const char* what) {
    error = std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory");
    return false;
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_[4] = {nullptr, nullptr, nullptr, nullptr};  // insert, select, update, delete
  int64_t last_ = 0;
};
#endif

#ifdef VZ_HAVE_LMDB
// LMDB with integer keys, no syncs; one transaction per workload.
class LmVar : public VarStore {
 public:
  ~LmVar() override {
    if (txn_) mdb_txn_abort(txn_);
    if (env_) mdb_env_close(env_);
  }
  bool create(const std::string& path, int) override { return start(path, false, true); }
  bool open_write(const std::string& path, int) override { return start(path, false, false); }
  bool open_read(const std::string& path, int) override { return start(path, true, false); }
  // Lets V4's appends go on at n + 1. MDB_APPEND rejects a key that is not above the highest
  // stored one.
  void set_last(uint32_t last) override { last_ = last; }
  bool append(const char* rec, uint32_t len, uint32_t* recno) override {
    unsigned r = ++last_;
    *recno = r;
    MDB_val k{sizeof r, &r}, v{len, const_cast<char*>(rec)};
    return check(mdb_put(txn_, dbi_, &k, &v, MDB_APPEND), "put");
  }
  bool read(uint32_t recno, char* out, uint32_t* len, bool* found) override {
    unsigned r = recno;
    // The key is a native unsigned, as MDB_INTEGERKEY demands; its bytes are compared as a number
    // and not as a string.
    MDB_val k{sizeof r, &r}, v{0, nullptr};
    int rc = mdb_get(txn_, dbi_, &k, &v);
    *found = rc != MDB_NOTFOUND;
    if (!*found) return true;
    if (!check(rc, "get")) return false;
    *len = static_cast<uint32_t>(v.mv_size);
    // The data lies in LMDB's map and is copied out, at most kMaxLen bytes, while *len reports the
    // true size.
    std::memcpy(out, v.mv_data, std::min<size_t>(v.mv_size, kMaxLen));
    return true;
  }
  bool rewrite(uint32_t recno, const char* rec, uint32_t len) override {
    unsigned r = recno;
    MDB_val k{sizeof r, &r}, v{len, const_cast<char*>(rec)};
    // Flags of 0 let the put replace the existing record, where an append would fail for a number
    // already used.
    return check(mdb_put(txn_, dbi_, &k, &v, 0), "put");
  }
  bool remove(uint32_t recno) override {
    unsigned r = recno;
    MDB_val k{sizeof r, &r};
    // An absent key gives MDB_NOTFOUND, which counts as a failure here, unlike in read.
    return check(mdb_del(txn_, dbi_, &k, nullptr), "del");
  }
  bool close() override {
    int rc = mdb_txn_commit(txn_);
    // The commit frees the transaction in any case, so the pointer must not reach the destructor.
    txn_ = nullptr;
    mdb_env_close(env_);
    env_ = nullptr;
    return check(rc, "commit");
  }

 private:
  bool start(const std::string& path, bool read_only, bool create) {
    int rc = mdb_env_create(&env_);
    // 2^36 bytes, 64 GiB, is an upper limit on the file and a reservation of address space, not
    // memory in use.
    if (rc == 0) rc = mdb_env_set_mapsize(env_, size_t(1) << 36);
    // With MDB_NOSUBDIR the path is the data file and the lock file gets the suffix "-lock", which
    // the peer list names for removal and size.
    unsigned flags = MDB_NOSUBDIR | MDB_NOSYNC | MDB_NOMETASYNC | (read_only ? MDB_RDONLY : 0u);
    if (rc == 0) rc = mdb_env_open(env_, path.c_str(), flags, 0644);
    if (rc == 0) rc = mdb_txn_begin(env_, nullptr, read_only ? MDB_RDONLY : 0u, &txn_);
    unsigned db_flags = MDB_INTEGERKEY | (create ? MDB_CREATE : 0u);
    // Opening the database needs the transaction begun just before, and dbi_ then serves the whole
    // workload.
    if (rc == 0) rc = mdb_dbi_open(txn_, nullptr, db_flags, &dbi_);
    return check(rc, "open");
  }
  bool check(int rc, const char* what) {
    if (rc != 0) error = std::string(what) + ": " + mdb_strerror(rc);
    return rc == 0;
  }
  MDB_env* env_ = nullptr;
  MDB_txn* txn_ = nullptr;
  MDB_dbi dbi_ = 0;
  unsigned last_ = 0;
};
#endif

#ifdef VZ_HAVE_KC
// Kyoto Cabinet TreeDB with 4-byte big-endian keys and the budget as its
// page cache.
class KcVar : public VarStore {
 public:
  bool create(const std::string& path, int cache_kb) override {
    // OTRUNCATE empties a file that already exists, so create starts from an empty tree.
    return start(path, cache_kb, kyotocabinet::TreeDB::OWRITER | kyotocabinet::TreeDB::OCREATE |
                                     kyotocabinet::TreeDB::OTRUNCATE);
  }
  bool open_write(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, kyotocabinet::TreeDB::OWRITER);
  }
  bool open_read(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, kyotocabinet::TreeDB::OREADER);
  }
  void set_last(uint32_t last) override { last_ = last; }
  bool append(const char* rec, uint32_t len, uint32_t* recno) override {
    char k[4];
    *recno = ++last_;
    number(last_, k);
    return db_.set(k, 4, rec, len) || fail("set");
  }
  bool read(uint32_t recno, char* out, uint32_t* len, bool* found) override {
    char k[4];
    number(recno, k);
    // get returns the value's size and copies at most kMaxLen bytes; a negative result is a
    // failure.
    int32_t n = db_.get(k, 4, out, kMaxLen);
    *found = n >= 0;
    // NOREC means a deleted record, which is a success with *found false; the other codes are
    // errors.
    if (n < 0) return db_.error().code() == kyotocabinet::BasicDB::Error::NOREC || fail("get");
    *len = static_cast<uint32_t>(n);
    return true;
  }
  bool rewrite(uint32_t recno, const char* rec, uint32_t len) override {
    char k[4];
    number(recno, k);
    // set overwrites an existing key, so the same call serves append and rewrite.
    return db_.set(k, 4, rec, len) || fail("set");
  }
  bool remove(uint32_t recno) override {
    char k[4];
    number(recno, k);
    return db_.remove(k, 4) || fail("remove");
  }
  bool close() override { return db_.close() || fail("close"); }

 private:
  bool start(const std::string& path, int cache_kb, uint32_t mode) {
    // The page cache must be tuned before the open. The budget in kB is turned into bytes: 100
    // becomes 102400.
    db_.tune_page_cache(static_cast<int64_t>(cache_kb) * 1024);
    return db_.open(path, mode) || fail("open");
  }
  static void number(uint32_t r, char* k) {
    // The lowest byte goes last: 258 becomes 0, 0, 1, 2. Byte order then equals numeric order, so
    // each append falls at the right end of the tree.
    for (int i = 3; i >= 0; --i, r >>= 8) k[i] = static_cast<char>(r & 0xFF);
  }
  bool fail(const char* what) {
    error = std::string(what) + ": " + db_.error().name();
    return false;
  }
  kyotocabinet::TreeDB db_;
  uint32_t last_ = 0;
};
#endif

struct VarPeer {
  std::string name, label;
  // Called for every step anew, so no step inherits an object or a cache from the one before.
  std::function<std::unique_ptr<VarStore>()> make;
  // Drives both the removal between runs and the size figures; a file left out here would survive
  // into the next run and be missing from the sums.
  std::vector<std::string> files;  // suffixes of the files it keeps (base name + suffix)
};

// Gives a factory for T, so that the table of peers can hold different store classes behind one
// type.
template <class T>
std::function<std::unique_ptr<VarStore>()> maker() {
  return [] { return std::unique_ptr<VarStore>(new T); };
}

// The order here is the order of the printed rows. The name is what -s selects and also part of
// the file names.
std::vector<VarPeer> peers() {
  std::vector<VarPeer> out;
  out.push_back({"vbase", "vzdb VBASE", maker<VzVar<VBASE>>(), {".db"}});
  // Keeps its data in two files with suffixes of their own, although it is handed the same path
  // ending in .db as the others.
  out.push_back({"vbaxe", "vzdb VBAXE (index + chunk file)", maker<VzVar<VBAXE>>(), {".vbi", ".vbd"}});
  out.push_back({"vram", "vzdb VRAM (+ handle file)", maker<VramVar>(), {".db", ".db.vrh"}});
#ifdef VZ_HAVE_BDB
  out.push_back({"bdb", "Berkeley DB 5.3 recno", maker<BdbVar>(), {".db"}});
#endif
#ifdef VZ_HAVE_SQLITE
  out.push_back({"sqlite", "SQLite rowid + blob", maker<SqlVar>(), {".db"}});
#endif
#ifdef VZ_HAVE_KC
  out.push_back({"kc", "Kyoto Cabinet TreeDB", maker<KcVar>(), {".db"}});
#endif
#ifdef VZ_HAVE_LMDB
  out.push_back({"lmdb", "LMDB integer keys (no cache)", maker<LmVar>(), {".db", ".db-lock"}});
#endif
  return out;
}

struct Options {
  long n = 200000;
  int runs = 3;
  std::vector<int> caches{100, 8192};
  std::vector<std::string> stores;
  std::string dir = "vzbench_var.tmp";
  uint64_t seed = 20240229;
  bool calls = false;  // -x: read and write system calls per operation of each step
};

// Options apply from left to right, so "--quick -n 1000" ends with 1000 records. Returns false for
// an unknown option, a missing value or a number out of range.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--quick") {
      o.n = 50000;
      continue;
    }
    if (a == "-x") {
      o.calls = true;
      continue;
    }
    // Past the two plain switches every option takes a value, so one at the very end is an error.
    if (i + 1 >= argc) return false;
    ++i;
    if (a == "-n") {
      // Text that is no number gives 0, which the range check at the end rejects.
      o.n = std::atol(v.c_str());
    } else if (a == "-r") {
      o.runs = std::atoi(v.c_str());
    } else if (a == "-c") {
      // The list replaces the default sizes instead of adding to them; an empty list is rejected
      // below.
      o.caches.clear();
      for (const std::string& c : split_list(v)) o.caches.push_back(std::atoi(c.c_str()));
    } else if (a == "-s") {
      o.stores = split_list(v);
    } else if (a == "-d") {
      o.dir = v;
    } else if (a == "--seed") {
      o.seed = std::strtoull(v.c_str(), nullptr, 10);
    } else {
      return false;
    }
  }
  // The bounds also keep n, and n plus the appended records, well inside the uint32_t used for
  // record numbers.
  if (o.n < 1000 || o.n > 20000000 || o.runs < 1 || o.caches.empty()) return false;
  for (int c : o.caches)
    if (c < 1 || c > 32767) return false;
  return true;
}

// Takes a copy, so the caller's order is kept. For an even count it gives the upper of the two
// middle values: 1, 2, 3, 4 gives 3. An empty list gives -1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// The input of the four steps, the same for every store.
struct VarData {
  uint32_t n = 0;
  std::vector<uint16_t> len;        // current length of record r at r - 1 (after V1, then V3)
  std::vector<uint16_t> len1;       // V1 lengths
  std::vector<uint32_t> order2;     // V2: every number, random order
  std::vector<uint32_t> rewrite3;   // V3: the numbers rewritten
  std::vector<uint16_t> len3;       // V3: their new lengths
  std::vector<uint32_t> delete4;    // V4: the numbers deleted
  std::vector<uint16_t> len4;       // V4: lengths of the appended records
  long long live3 = 0, live4 = 0;   // record bytes held after V3 and after V4
};

uint16_t draw_length(std::mt19937_64& rng) {
  // 10 + 1990 u^6: mean 10 + 1990 / 7, about 294 bytes; a few near 2000.
  double u = static_cast<double>(rng() >> 11) / 9007199254740992.0;
  // u is a 53-bit fraction in [0, 1), and the next line squares its cube. For u = 0.5, x is 0.125
  // and the length 10 + 31 = 41; the largest possible is 1999.
  double x = u * u * u;
  return static_cast<uint16_t>(kMinLen + static_cast<uint32_t>((kMaxLen - kMinLen) * x * x));
}

// All draws come from one generator in a fixed order, so moving or adding a draw changes all later
// data for the same seed. With n = 200000 it plans 200000 rewrites, 100000 deletes and 100000
// appends.
void make_var_data(uint32_t n, uint64_t seed, VarData& d) {
  std::mt19937_64 rng(seed);
  d.n = n;
  d.len1.resize(n);
  for (auto& l : d.len1) l = draw_length(rng);
  d.order2.resize(n);
  for (uint32_t i = 0; i < n; ++i) d.order2[i] = i + 1;
  std::shuffle(d.order2.begin(), d.order2.end(), rng);
  // A permutation of 1 to n, so any prefix of it holds distinct numbers. This is how the rewrites
  // and the deletes avoid duplicates.
  std::vector<uint32_t> all(d.order2);
  std::shuffle(all.begin(), all.end(), rng);
  d.rewrite3.assign(all.begin(), all.begin() + std::min(n, kRewrites));
  d.len3.resize(d.rewrite3.size());
  for (auto& l : d.len3) l = draw_length(rng);
  // Shuffled again so that the deleted records are not simply the first ones rewritten.
  std::shuffle(all.begin(), all.end(), rng);
  d.delete4.assign(all.begin(), all.begin() + n / 2);
  d.len4.resize(std::min(n / 2, kAppends));
  for (auto& l : d.len4) l = draw_length(rng);
  d.len = d.len1;
  // Brings the lengths to their state after V3, which the check after V4 compares against; records
  // not rewritten keep their V1 length.
  for (size_t i = 0; i < d.rewrite3.size(); ++i) d.len[d.rewrite3[i] - 1] = d.len3[i];
  for (uint16_t l : d.len) d.live3 += l;
  d.live4 = d.live3;
  // Deleted records are subtracted with the length they have after V3, since the rewrites come
  // first.
  for (uint32_t r : d.delete4) d.live4 -= d.len[r - 1];
  for (uint16_t l : d.len4) d.live4 += l;
}

// Read and write system calls of this process so far (/proc/self/io;
// zeros where it is missing).
struct Calls {
  long long reads = 0, writes = 0;
};

Calls io_calls() {
  Calls c;
  FILE* f = std::fopen("/proc/self/io", "r");
  // Without the file both counts stay 0, so the differences become 0 and the run goes on.
  if (!f) return c;
  char line[128];
  while (std::fgets(line, sizeof line, f)) {
    long long v = 0;
    // Each line is tried against both names; the literal prefix lets only the fitting one match.
    if (std::sscanf(line, "syscr: %lld", &v) == 1) c.reads = v;
    if (std::sscanf(line, "syscw: %lld", &v) == 1) c.writes = v;
  }
  std::fclose(f);
  return c;
}

// A step's body that, when it succeeds, leaves "calls R W" (its read and
// write system calls) as its message for the parent.
std::function<bool(std::string&)> counted(std::function<bool(std::string&)> body) {
  // The first sample is taken before the body and the second after it, so opening and closing the
  // store are part of the count.
  return [body](std::string& msg) {
    Calls a = io_calls();
    // On failure the body's error text stays in msg, where main picks it up as the reason.
    if (!body(msg)) return false;
    Calls b = io_calls();
    msg = "calls " + std::to_string(b.reads - a.reads) + " " + std::to_string(b.writes - a.writes);
    return true;
  };
}

bool parse_calls(const std::string& msg, double* reads, double* writes) {
  long long r = 0, w = 0;
  // Leaves the outputs alone and returns false for a message of another form, so such a step adds
  // no counts.
  if (std::sscanf(msg.c_str(), "calls %lld %lld", &r, &w) != 2) return false;
  *reads = static_cast<double>(r);
  *writes = static_cast<double>(w);
  return true;
}

long long files_size(const VarPeer& p, const std::string& base) {
  long long bytes = 0;
  // A negative size is counted as 0, so one unavailable file does not reduce the sum of the
  // others.
  for (const std::string& s : p.files) bytes += std::max(0LL, file_size(base + s));
  return bytes;
}

}  // namespace
}  // namespace vzbench

int main(int argc, char** argv) {
  using namespace vzbench;
  // Set before a vzdb store is made, because the stores in this program do not choose a journal
  // mode themselves.
  vz_set_journal_default(0);  // no durability in these rows, like the peers
  Options o;
  if (!parse(argc, argv, o)) {
    std::printf(
        "usage: vzbench_var [--quick] [-x] [-n N] [-r RUNS] [-c KB,KB] [-s vbase,vbaxe,vram,bdb,sqlite,kc,lmdb]\n"
        "                   [-d DIR] [--seed S]\n");
    return 1;
  }
  VarData d;
  make_var_data(static_cast<uint32_t>(o.n), o.seed, d);
  const uint32_t n = d.n;

  ::mkdir(o.dir.c_str(), 0755);
  std::printf("vzbench_var: N = %ld, %d run(s), median wall seconds; V3 rewrites %zu, V4 deletes %zu"
              " and appends %zu; live MB after V3 %.1f, after V4 %.1f\n",
              o.n, o.runs, d.rewrite3.size(), d.delete4.size(), d.len4.size(), d.live3 / 1e6,
              d.live4 / 1e6);
  for (int cache : o.caches) {
    std::printf("\ncache %d kB\n%-34s %8s %8s %8s %8s %9s %9s   %s\n", cache, "store", "V1", "V2", "V3",
                "V4", "MB af V3", "MB af V4", "cpu s V1 V2 V3 V4   peak MB V1 V2 V3 V4");
    for (const VarPeer& p : peers()) {
      // Without -s all peers run. A name that matches no peer selects nothing and prints no row.
      if (!o.stores.empty() && std::find(o.stores.begin(), o.stores.end(), p.name) == o.stores.end())
        continue;
      // All peers get the path ending in .db, while removal and size work from base plus each
      // suffix.
      std::string base = o.dir + "/var_" + p.name, path = base + ".db";
      // One list for each step, with one entry from each run, for the medians.
      std::vector<double> t[4], cpu[4], rd[4], wr[4];
      long peak_kb[4] = {0, 0, 0, 0};  // the most each step added in any run
      long long bytes3 = -1, bytes4 = -1;
      std::string why;
      for (int run = 0; run < o.runs && why.empty(); ++run) {
        // Each run starts without files. This also removes VRAM's handle file, whose leftover
        // handles would otherwise be loaded by the next create.
        for (const std::string& s : p.files) remove_file(base + s);
        Sample s[4];
        s[0] = run_isolated(counted([&](std::string& msg) {
          auto st = p.make();
          // The comma expression stores the error and then returns false; the same form is used in
          // all the steps.
          if (!st->create(path, cache)) return msg = st->error, false;
          std::vector<char> rec(kMaxLen);
          for (uint32_t r = 1; r <= n; ++r) {
            make_var(r, d.len1[r - 1], rec.data());
            uint32_t got = 0;
            if (!st->append(rec.data(), d.len1[r - 1], &got)) return msg = st->error, false;
            // The later steps address records by number, so a store that numbers differently must
            // fail here.
            if (got != r) return msg = "append gave number " + std::to_string(got), false;
          }
          // close is inside the timed body, so what a store still has to write out at the end
          // counts towards its time.
          return st->close() || (msg = st->error, false);
        }));
        // A step runs only if the one before it succeeded. The chain relies on a Sample that was
        // never run reading as not ok.
        if (s[0].ok) s[1] = run_isolated(counted([&](std::string& msg) {
          auto st = p.make();
          if (!st->open_read(path, cache)) return msg = st->error, false;
          std::vector<char> rec(kMaxLen);
          for (uint32_t r : d.order2) {
            uint32_t len = 0;
            bool found = false;
            if (!st->read(r, rec.data(), &len, &found)) return msg = st->error, false;
            // Checks the length against the plan as well as the content, so a record that is
            // consistent in itself but stale is noticed.
            if (!found || len != d.len1[r - 1] || !check_var(r, rec.data(), len))
              return msg = "wrong record " + std::to_string(r), false;
          }
          return st->close() || (msg = st->error, false);
        }));
        if (s[1].ok) s[2] = run_isolated(counted([&](std::string& msg) {
          auto st = p.make();
          if (!st->open_write(path, cache)) return msg = st->error, false;
          std::vector<char> rec(kMaxLen);
          for (size_t i = 0; i < d.rewrite3.size(); ++i) {
            make_var(d.rewrite3[i], d.len3[i], rec.data());
            if (!st->rewrite(d.rewrite3[i], rec.data(), d.len3[i])) return msg = st->error, false;
          }
          return st->close() || (msg = st->error, false);
        }));
        if (s[2].ok) {
          // Taken between the steps, because V4 changes the files.
          bytes3 = files_size(p, base);
          s[3] = run_isolated(counted([&](std::string& msg) {
            auto st = p.make();
            if (!st->open_write(path, cache)) return msg = st->error, false;
            // Has to come after the open and before the first append, for the peers that count the
            // numbers themselves.
            st->set_last(n);
            for (uint32_t r : d.delete4)
              if (!st->remove(r)) return msg = st->error, false;
            std::vector<char> rec(kMaxLen);
            for (size_t i = 0; i < d.len4.size(); ++i) {
              // Deleted numbers stay unused: with n = 200000 the first append must get 200001,
              // however many records were removed.
              uint32_t want = n + 1 + static_cast<uint32_t>(i), got = 0;
              make_var(want, d.len4[i], rec.data());
              if (!st->append(rec.data(), d.len4[i], &got)) return msg = st->error, false;
              if (got != want) return msg = "append gave number " + std::to_string(got), false;
            }
            return st->close() || (msg = st->error, false);
          }));
        }
        if (s[3].ok) bytes4 = files_size(p, base);
        // One run is enough for the check, as all runs use the same input. Its body is not wrapped
        // by counted, so no call counts are taken.
        if (s[3].ok && run == 0) {
          // Every record as V3 and V4 left it (untimed).
          Sample v = run_isolated([&](std::string& msg) {
            auto st = p.make();
            if (!st->open_read(path, cache)) return msg = st->error, false;
            // Indexed directly by record number, hence n + 1 entries with the first unused.
            std::vector<char> gone(n + 1, 0);
            for (uint32_t r : d.delete4) gone[r] = 1;
            std::vector<char> rec(kMaxLen);
            for (uint32_t r = 1; r <= n + d.len4.size(); ++r) {
              uint32_t len = 0;
              bool found = false;
              if (!st->read(r, rec.data(), &len, &found)) return msg = st->error, false;
              bool want = r > n || !gone[r];
              // Appended records take their length from len4: number n + 1 uses index 0. Older
              // ones use the length after V3.
              uint32_t wlen = r > n ? d.len4[r - n - 1] : d.len[r - 1];
              // A deleted record must be absent and the others present; length and content are
              // compared only where a record was found.
              if (found != want || (found && (len != wlen || !check_var(r, rec.data(), len))))
                return msg = "after V4: wrong record " + std::to_string(r), false;
            }
            return st->close() || (msg = st->error, false);
          });
          // A failed check takes the place of V4's sample, so the loop below reports it like a
          // failed step.
          if (!v.ok) s[3] = v;
        }
        // The first failing step supplies the reason; those after it were not run.
        for (const Sample& x : s) {
          if (!x.ok) {
            why = x.message.empty() ? "a step failed" : x.message;
            break;
          }
        }
        // Leaves before the figures are stored, and the store gets a failure line in place of its
        // row of medians.
        if (!why.empty()) break;
        for (int i = 0; i < 4; ++i) {
          t[i].push_back(s[i].seconds);
          cpu[i].push_back(s[i].cpu);
          // A maximum over the runs, while the times are medians.
          peak_kb[i] = std::max(peak_kb[i], s[i].peak_kb);
          double r = 0, w = 0;
          if (parse_calls(s[i].message, &r, &w)) {
            rd[i].push_back(r);
            wr[i].push_back(w);
          }
        }
      }
      if (!why.empty()) {
        std::printf("%-34s failed: %s\n", p.label.c_str(), why.c_str());
      } else {
        // The two sizes are those of the last run; the times and the memory figures draw on all
        // the runs.
        std::printf("%-34s %8.3f %8.3f %8.3f %8.3f %9.1f %9.1f   %.3f %.3f %.3f %.3f   %.1f %.1f %.1f %.1f\n",
                    p.label.c_str(), median(t[0]), median(t[1]), median(t[2]), median(t[3]), bytes3 / 1e6,
                    bytes4 / 1e6, median(cpu[0]), median(cpu[1]), median(cpu[2]), median(cpu[3]),
                    peak_kb[0] / 1024.0, peak_kb[1] / 1024.0, peak_kb[2] / 1024.0, peak_kb[3] / 1024.0);
        if (o.calls) {
          // Per operation: V1 and V2 N each, V3 its rewrites, V4 deletes plus appends.
          const double ops[4] = {double(n), double(n), double(d.rewrite3.size()),
                                 double(d.delete4.size() + d.len4.size())};
          std::printf("%-34s", "  read + write calls per op");
          for (int i = 0; i < 4; ++i)
            std::printf("  V%d %.2f + %.2f", i + 1, median(rd[i]) / ops[i], median(wr[i]) / ops[i]);
          std::printf("\n");
        }
      }
      // Pushes the row out at once, since the next store may take long.
      std::fflush(stdout);
      // Removed before the next store or cache size, which also leaves the directory empty for the
      // rmdir at the end.
      for (const std::string& s : p.files) remove_file(base + s);
    }
  }
  ::rmdir(o.dir.c_str());
  return 0;
}
