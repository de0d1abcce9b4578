// vzbench_var: variable-length records, vzdb's VBASE and VBAXE beside the
// peers, on the same data:
//   W7  append N records of random length 10 to 1000 bytes (fixed seed),
//       fresh file;
//   W8  read all N by number in random order (read-only open);
//   W9  rewrite every record in random order with a new random length;
//   and the size of the files after W9.
// Peers: Berkeley DB recno with variable-length records, SQLite rowid table
// with a blob, LMDB with integer keys, Kyoto Cabinet with 4-byte keys, each
// set up as in vzbench (no journals, no syncs; see the store files there).
// Every record carries its number and length in its first bytes, so a wrong
// read is caught.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "bench.h"
#include "vzvbase.h"
#include "vzvbaxe.h"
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

// Longest record in bytes. It sizes the record buffers in main, is the limit given to the vzdb
// define calls, and caps what the read methods copy out.
constexpr uint32_t kMaxLen = 1000;

// A store of variable-length records numbered 1, 2, ... in append order.
class VarStore {
 public:
  virtual ~VarStore() = default;
  // create also leaves the store open for writing, so append can follow at once.
  virtual bool create(const std::string& path, int cache_kb) = 0;
  virtual bool open_write(const std::string& path, int cache_kb) = 0;
  virtual bool open_read(const std::string& path, int cache_kb) = 0;
  // The caller passes no number: the nth append must become record n. Some stores count appends in
  // a member that starts at 0 in every new object, so append belongs after create, not after
  // open_write.
  virtual bool append(const char* rec, uint32_t len) = 0;
  // *len gets the record's length; out holds kMaxLen bytes.
  virtual bool read(uint32_t recno, char* out, uint32_t* len) = 0;
  // The new length may differ from the old one, and the record keeps its number.
  virtual bool rewrite(uint32_t recno, const char* rec, uint32_t len) = 0;
  // Stores that keep one transaction per workload commit here, so a workload has succeeded only
  // when close returns true.
  virtual bool close() = 0;
  std::string error;
};

// The record of number r and length len: r and len in the first 8 bytes
// (len >= 10), then bytes that depend on both.
void make_var(uint32_t r, uint32_t len, char* out) {
  std::memcpy(out, &r, 4);
  std::memcpy(out + 4, &len, 4);
  // The cast keeps the low 8 bits of the sum. For r = 1 and len = 10, byte 8 is 31 + 10 + 8 = 49
  // and byte 9 is 50.
  for (uint32_t i = 8; i < len; ++i) out[i] = static_cast<char>(r * 31 + len + i);
}

// Only the two header fields and the last byte are compared, which keeps the check cheap and still
// notices a record cut short. For r = 1 and len = 10 the last byte must be 31 + 10 + 9 = 50. The
// header is copied before len is tested, so rec must have 8 readable bytes whatever len is.
bool check_var(uint32_t r, const char* rec, uint32_t len) {
  uint32_t a, b;
  std::memcpy(&a, rec, 4);
  std::memcpy(&b, rec + 4, 4);
  return len >= 10 && a == r && b == len && rec[len - 1] == static_cast<char>(r * 31 + len + len - 1);
}

std::string vz_failed(const char* what, int number) {
  return std::string(what) + " failed (error " + std::to_string(number) + ")";
}

// vzdb: one file of records (VBASE) or an index file and a chunk file
// (VBAXE); the same six operations.
template <class T>
class VzVar : public VarStore {
 public:
  bool create(const std::string& path, int cache_kb) override {
    if (!define(path)) return fail("define");
    return open_write(path, cache_kb);
  }
  bool open_write(const std::string& path, int cache_kb) override {
    // fail stores the message and returns false, so the right side of the || runs only on an error
    // and the whole expression is then false.
    return f_.open(path.c_str(), cache_kb) || fail("open");
  }
  bool open_read(const std::string& path, int cache_kb) override {
    f_.read_only(1);
    return f_.open(path.c_str(), cache_kb) || fail("open");
  }
  bool append(const char* rec, uint32_t len) override {
    // The length fits in a U16 because main draws none above kMaxLen, which is 1000.
    return f_.append_rec(rec, static_cast<U16>(len)) != 0 || fail("append_rec");
  }
  bool read(uint32_t recno, char* out, uint32_t* len) override {
    // read_rec gives the length on success and a negative number on failure, so the sign is tested
    // before the value is turned into an unsigned length.
    int n = f_.read_rec(recno, out, kMaxLen);
    if (n < 0) return fail("read_rec");
    *len = static_cast<uint32_t>(n);
    return true;
  }
  bool rewrite(uint32_t recno, const char* rec, uint32_t len) override {
    return f_.write_rec(recno, rec, static_cast<U16>(len)) || fail("write_rec");
  }
  bool close() override { return f_.close() || fail("close"); }

 private:
  // There is no general body, only the two specializations below. Another record class as T needs
  // its own, or the program will not link.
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
// VBAXE's define takes one more argument than VBASE's. That difference is why define is
// specialized while the other operations are shared.
template <>
bool VzVar<VBAXE>::define(const std::string& path) {
  return f_.define(path.c_str(), kMaxLen, 3);
}

#ifdef VZ_HAVE_BDB
// Berkeley DB recno, variable-length records, no environment.
class BdbVar : public VarStore {
 public:
  // The handle is still set here when a workload returned early without calling close.
  ~BdbVar() override {
    if (db_) db_->close(db_, 0);
  }
  bool create(const std::string& path, int cache_kb) override { return start(path, cache_kb, DB_CREATE); }
  bool open_write(const std::string& path, int cache_kb) override { return start(path, cache_kb, 0); }
  bool open_read(const std::string& path, int cache_kb) override {
    // DB_NOMMAP keeps Berkeley DB from mapping the read-only file into memory, so reads go through
    // the cache whose size is being compared.
    return start(path, cache_kb, DB_RDONLY | DB_NOMMAP);
  }
  bool append(const char* rec, uint32_t len) override {
    db_recno_t r = 0;
    DBT k = key(&r), v = val(rec, len);
    // With DB_APPEND the library picks the record number and writes it back through the key.
    // DB_DBT_USERMEM and ulen make it use r for that. The number itself is not needed, since recno
    // counts from 1 in append order.
    k.ulen = sizeof r;
    k.flags = DB_DBT_USERMEM;
    return check(db_->put(db_, nullptr, &k, &v, DB_APPEND), "put");
  }
  bool read(uint32_t recno, char* out, uint32_t* len) override {
    db_recno_t r = recno;
    DBT k = key(&r), v = val(out, 0);
    // The library copies the record straight into out, and ulen tells it how much room there is. A
    // longer record makes get fail instead of overrunning the buffer.
    v.ulen = kMaxLen;
    v.flags = DB_DBT_USERMEM;
    bool ok = check(db_->get(db_, nullptr, &k, &v, 0), "get");
    *len = v.size;
    return ok;
  }
  bool rewrite(uint32_t recno, const char* rec, uint32_t len) override {
    db_recno_t r = recno;
    DBT k = key(&r), v = val(rec, len);
    return check(db_->put(db_, nullptr, &k, &v, 0), "put");
  }
  bool close() override {
    int rc = db_->close(db_, 0);
    // Berkeley DB forbids any use of a handle after close, even a failed one, so it is cleared
    // before the result is checked. The destructor then leaves it alone.
    db_ = nullptr;
    return check(rc, "close");
  }

 private:
  static DBT key(db_recno_t* r) {
    DBT k;
    // Berkeley DB requires the unused fields of a DBT to be zero, so the whole struct is cleared
    // before any field is set.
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
    // The cache size has to be set before the database is opened. The arguments are gigabytes,
    // bytes and number of caches: 100 kB gives 0, 102400 and 1. Each step runs only if the one
    // before succeeded, so rc keeps the first error.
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
  // Statements go before the connection, because sqlite3_close refuses to close while any are
  // unfinalized. After a normal close all the pointers are null and nothing happens here.
  ~SqlVar() override {
    for (sqlite3_stmt*& s : st_)
      if (s) sqlite3_finalize(s);
    if (db_) sqlite3_close(db_);
  }
  bool create(const std::string& path, int cache_kb) override { return start(path, cache_kb, 2); }
  bool open_write(const std::string& path, int cache_kb) override { return start(path, cache_kb, 1); }
  bool open_read(const std::string& path, int cache_kb) override { return start(path, cache_kb, 0); }
  bool append(const char* rec, uint32_t len) override {
    // The id is bound explicitly, so the first append gets 1 and ids follow append order.
    sqlite3_bind_int64(st_[0], 1, ++last_);
    // SQLITE_STATIC means SQLite keeps the caller's pointer and makes no copy. That holds because
    // done() steps the statement before append returns.
    sqlite3_bind_blob(st_[0], 2, rec, static_cast<int>(len), SQLITE_STATIC);
    return done(st_[0]);
  }
  bool read(uint32_t recno, char* out, uint32_t* len) override {
    sqlite3_bind_int64(st_[1], 1, recno);
    bool ok = sqlite3_step(st_[1]) == SQLITE_ROW;
    if (ok) {
      *len = static_cast<uint32_t>(sqlite3_column_bytes(st_[1], 0));
      // The copy is capped at kMaxLen but *len keeps the true size, so an overlong blob cannot
      // overrun out and still shows up as a wrong length.
      std::memcpy(out, sqlite3_column_blob(st_[1], 0), std::min(*len, kMaxLen));
    }
    // The blob pointer is valid only until the statement is stepped again or reset, so the reset
    // comes after the copy.
    sqlite3_reset(st_[1]);
    return ok || fail("select");
  }
  bool rewrite(uint32_t recno, const char* rec, uint32_t len) override {
    // Parameter 1 is the blob and 2 the id, the reverse of append, following the order of the
    // question marks in the UPDATE text.
    sqlite3_bind_blob(st_[2], 1, rec, static_cast<int>(len), SQLITE_STATIC);
    sqlite3_bind_int64(st_[2], 2, recno);
    return done(st_[2]);
  }
  bool close() override {
    for (sqlite3_stmt*& s : st_) {
      if (s) sqlite3_finalize(s);
      s = nullptr;
    }
    // This ends the transaction begun in start(), in read mode too. The connection is closed even
    // if the commit fails, and the result is true only if both succeed.
    bool ok = sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK || fail("commit");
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
    const char* sql[3] = {"INSERT INTO r(id, b) VALUES(?, ?)", "SELECT b FROM r WHERE id = ?",
                          "UPDATE r SET b = ? WHERE id = ?"};
    // All three statements are prepared in every mode. Preparing an INSERT or UPDATE writes
    // nothing, so this also works on a read-only connection.
    for (int i = 0; i < 3; ++i)
      if (sqlite3_prepare_v2(db_, sql[i], -1, &st_[i], nullptr) != SQLITE_OK) return fail("prepare");
    return true;
  }
  bool done(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    // The reset makes the statement ready for the next binding. The outcome is already kept in rc.
    sqlite3_reset(s);
    return rc == SQLITE_DONE || fail("step");
  }
  bool fail(const char* what) {
    // sqlite3_open_v2 leaves the handle null only when it cannot allocate one, and there is then
    // no connection to ask for a message.
    error = std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory");
    return false;
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_[3] = {nullptr, nullptr, nullptr};  // insert, select, update
  int64_t last_ = 0;
};
#endif

#ifdef VZ_HAVE_LMDB
// LMDB with integer keys, no syncs; one transaction per workload.
class LmVar : public VarStore {
 public:
  // A transaction left open by an early return is aborted first, since it must not outlive its
  // environment.
  ~LmVar() override {
    if (txn_) mdb_txn_abort(txn_);
    if (env_) mdb_env_close(env_);
  }
  // The cache size is ignored here and in the two opens below: LMDB has no page cache of its own
  // and reads through the memory map.
  bool create(const std::string& path, int) override { return start(path, false, true); }
  bool open_write(const std::string& path, int) override { return start(path, false, false); }
  bool open_read(const std::string& path, int) override { return start(path, true, false); }
  bool append(const char* rec, uint32_t len) override {
    // MDB_INTEGERKEY requires keys in native byte order and all of one size, either unsigned int
    // or size_t, so the number is held in an unsigned here and in the other operations.
    unsigned r = ++last_;
    MDB_val k{sizeof r, &r}, v{len, const_cast<char*>(rec)};
    // MDB_APPEND puts the pair at the end without a search and fails if the key is not greater
    // than the last one. The rising counter meets that condition.
    return check(mdb_put(txn_, dbi_, &k, &v, MDB_APPEND), "put");
  }
  bool read(uint32_t recno, char* out, uint32_t* len) override {
    unsigned r = recno;
    MDB_val k{sizeof r, &r}, v{0, nullptr};
    if (!check(mdb_get(txn_, dbi_, &k, &v), "get")) return false;
    *len = static_cast<uint32_t>(v.mv_size);
    // mv_data points into the map and is valid only within the transaction, so the bytes are
    // copied out. *len keeps the uncapped size.
    std::memcpy(out, v.mv_data, std::min<size_t>(v.mv_size, kMaxLen));
    return true;
  }
  bool rewrite(uint32_t recno, const char* rec, uint32_t len) override {
    unsigned r = recno;
    MDB_val k{sizeof r, &r}, v{len, const_cast<char*>(rec)};
    return check(mdb_put(txn_, dbi_, &k, &v, 0), "put");
  }
  bool close() override {
    int rc = mdb_txn_commit(txn_);
    // mdb_txn_commit frees the transaction whether or not it succeeds, so the pointer is cleared
    // at once to keep the destructor from aborting it again.
    txn_ = nullptr;
    mdb_env_close(env_);
    env_ = nullptr;
    return check(rc, "commit");
  }

 private:
  bool start(const std::string& path, bool read_only, bool create) {
    int rc = mdb_env_create(&env_);
    // The map size is the upper limit of the database, here 2^36 bytes or 64 GiB. It reserves
    // address space, and a put beyond it would fail.
    if (rc == 0) rc = mdb_env_set_mapsize(env_, size_t(1) << 36);
    // MDB_NOSUBDIR makes path the data file itself instead of a directory. The lock file then gets
    // the same name plus "-lock", which is why peers() lists ".db-lock".
    unsigned flags = MDB_NOSUBDIR | MDB_NOSYNC | MDB_NOMETASYNC | (read_only ? MDB_RDONLY : 0u);
    if (rc == 0) rc = mdb_env_open(env_, path.c_str(), flags, 0644);
    if (rc == 0) rc = mdb_txn_begin(env_, nullptr, read_only ? MDB_RDONLY : 0u, &txn_);
    unsigned db_flags = MDB_INTEGERKEY | (create ? MDB_CREATE : 0u);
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
    return start(path, cache_kb, kyotocabinet::TreeDB::OWRITER | kyotocabinet::TreeDB::OCREATE |
                                     kyotocabinet::TreeDB::OTRUNCATE);
  }
  bool open_write(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, kyotocabinet::TreeDB::OWRITER);
  }
  bool open_read(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, kyotocabinet::TreeDB::OREADER);
  }
  bool append(const char* rec, uint32_t len) override {
    char k[4];
    number(++last_, k);
    return db_.set(k, 4, rec, len) || fail("set");
  }
  bool read(uint32_t recno, char* out, uint32_t* len) override {
    char k[4];
    number(recno, k);
    // get returns the size of the value, or -1 if the key is missing or the read fails. It copies
    // at most kMaxLen bytes.
    int32_t n = db_.get(k, 4, out, kMaxLen);
    if (n < 0) return fail("get");
    *len = static_cast<uint32_t>(n);
    return true;
  }
  bool rewrite(uint32_t recno, const char* rec, uint32_t len) override {
    char k[4];
    number(recno, k);
    return db_.set(k, 4, rec, len) || fail("set");
  }
  bool close() override { return db_.close() || fail("close"); }

 private:
  bool start(const std::string& path, int cache_kb, uint32_t mode) {
    // Tuning has to come before open. The size is in bytes, so 100 kB becomes 102400.
    db_.tune_page_cache(static_cast<int64_t>(cache_kb) * 1024);
    return db_.open(path, mode) || fail("open");
  }
  // The high byte comes first, so the tree's byte-by-byte key order is also numeric order and
  // appends land at the end. For example, 258 becomes 0, 0, 1, 2.
  static void number(uint32_t r, char* k) {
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
  // Each call makes a new, unopened store, so no workload inherits an object's state from the one
  // before.
  std::function<std::unique_ptr<VarStore>()> make;
  std::vector<std::string> files;  // suffixes of the files it keeps (base name + suffix)
};

// The order here is the order of the rows in each table, and name is what -s matches.
std::vector<VarPeer> peers() {
  std::vector<VarPeer> out;
  out.push_back({"vbase", "vzdb VBASE", [] { return std::unique_ptr<VarStore>(new VzVar<VBASE>); },
                 {".db"}});
  // The suffixes are joined to the base name without ".db". Both files must be listed, or cleanup
  // and the size column would miss one.
  out.push_back({"vbaxe", "vzdb VBAXE (index + chunk file)",
                 [] { return std::unique_ptr<VarStore>(new VzVar<VBAXE>); }, {".vbi", ".vbd"}});
#ifdef VZ_HAVE_BDB
  out.push_back({"bdb", "Berkeley DB 5.3 recno", [] { return std::unique_ptr<VarStore>(new BdbVar); },
                 {".db"}});
#endif
#ifdef VZ_HAVE_SQLITE
  out.push_back({"sqlite", "SQLite rowid + blob", [] { return std::unique_ptr<VarStore>(new SqlVar); },
                 {".db"}});
#endif
#ifdef VZ_HAVE_KC
  out.push_back({"kc", "Kyoto Cabinet TreeDB", [] { return std::unique_ptr<VarStore>(new KcVar); },
                 {".db"}});
#endif
#ifdef VZ_HAVE_LMDB
  out.push_back({"lmdb", "LMDB integer keys", [] { return std::unique_ptr<VarStore>(new LmVar); },
                 {".db", ".db-lock"}});
#endif
  return out;
}

struct Options {
  long n = 1000000;
  int runs = 3;
  std::vector<int> caches{100, 8192};
  std::vector<std::string> stores;
  std::string dir = "vzbench_var.tmp";
  uint64_t seed = 20240229;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string v = i + 1 < argc ? argv[i + 1] : "";
    // Empty items are dropped, so "100,,8192" gives two entries.
    auto list = [](const std::string& s) {
      std::vector<std::string> out;
      std::stringstream ss(s);
      std::string item;
      while (std::getline(ss, item, ','))
        if (!item.empty()) out.push_back(item);
      return out;
    };
    // --quick takes no value, so it is handled before the test that demands one. Options apply
    // from left to right, so a later -n overrides it.
    if (a == "--quick") {
      o.n = 100000;
      continue;
    }
    if (i + 1 >= argc) return false;
    ++i;
    if (a == "-n") {
      o.n = std::atol(v.c_str());
    } else if (a == "-r") {
      o.runs = std::atoi(v.c_str());
    } else if (a == "-c") {
      // The given sizes replace the defaults. atoi turns text that is not a number into 0, which
      // the range check at the end rejects.
      o.caches.clear();
      for (const std::string& c : list(v)) o.caches.push_back(std::atoi(c.c_str()));
    } else if (a == "-s") {
      o.stores = list(v);
    } else if (a == "-d") {
      o.dir = v;
    } else if (a == "--seed") {
      o.seed = std::strtoull(v.c_str(), nullptr, 10);
    } else {
      return false;
    }
  }
  // The upper bound also lets main hold the count in a uint32_t.
  if (o.n < 1000 || o.n > 20000000 || o.runs < 1 || o.caches.empty()) return false;
  for (int c : o.caches)
    if (c < 1 || c > 32767) return false;
  return true;
}

// The vector is taken by value, so sorting leaves the caller's order alone. With an even count the
// upper middle is returned: 1, 2, 3, 4 gives 3. An empty vector gives -1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace
}  // namespace vzbench

int main(int argc, char** argv) {
  using namespace vzbench;
  Options o;
  if (!parse(argc, argv, o)) {
    std::printf(
        "usage: vzbench_var [--quick] [-n N] [-r RUNS] [-c KB,KB] [-s vbase,vbaxe,bdb,sqlite,kc,lmdb]\n"
        "                   [-d DIR] [--seed S]\n");
    return 1;
  }
  // The data: lengths of W7 and W9, the orders of W8 and W9.
  std::mt19937_64 rng(o.seed);
  const uint32_t n = static_cast<uint32_t>(o.n);
  std::vector<uint16_t> len7(n), len9(n);
  // The remainder is 0 to 990, so lengths run from 10 to 1000, both included.
  for (auto& l : len7) l = static_cast<uint16_t>(10 + rng() % (kMaxLen - 9));
  for (auto& l : len9) l = static_cast<uint16_t>(10 + rng() % (kMaxLen - 9));
  std::vector<uint32_t> order8(n), order9(n);
  // Record numbers start at 1, so the length of record r is at index r - 1 throughout.
  for (uint32_t i = 0; i < n; ++i) order8[i] = order9[i] = i + 1;
  std::shuffle(order8.begin(), order8.end(), rng);
  std::shuffle(order9.begin(), order9.end(), rng);
  // W9 rewrites each record exactly once, so the W9 lengths alone give the live data to set
  // against the file sizes.
  long long live = 0;
  for (uint32_t i = 0; i < n; ++i) live += len9[i];

  ::mkdir(o.dir.c_str(), 0755);
  std::printf("vzbench_var: N = %ld, %d run(s), median wall seconds; live bytes after W9: %.1f MB\n",
              o.n, o.runs, live / 1e6);
  for (int cache : o.caches) {
    std::printf("\ncache %d kB\n%-34s %9s %9s %9s %12s\n", cache, "store", "W7", "W8", "W9",
                "MB after W9");
    for (const VarPeer& p : peers()) {
      // An empty list means all stores.
      if (!o.stores.empty() && std::find(o.stores.begin(), o.stores.end(), p.name) == o.stores.end())
        continue;
      std::string base = o.dir + "/var_" + p.name, path = base + ".db";
      std::vector<double> t7, t8, t9;
      long long bytes = -1;
      std::string why;
      // The first failure fills why and ends the remaining runs of this store.
      for (int run = 0; run < o.runs && why.empty(); ++run) {
        // Leftovers of an earlier or interrupted run are removed, so W7 starts on a fresh file.
        for (const std::string& s : p.files) remove_file(base + s);
        Sample a = run_isolated([&](std::string& msg) {
          auto st = p.make();
          // The comma expression copies the store's message into msg and then returns false.
          if (!st->create(path, cache)) return msg = st->error, false;
          std::vector<char> rec(kMaxLen);
          for (uint32_t r = 1; r <= n; ++r) {
            make_var(r, len7[r - 1], rec.data());
            if (!st->append(rec.data(), len7[r - 1])) return msg = st->error, false;
          }
          return st->close() || (msg = st->error, false);
        });
        // W8 needs the file W7 left. If W7 failed, its sample is passed on, and W9 does the same
        // below, so c carries the first failure and its message.
        Sample b = a.ok ? run_isolated([&](std::string& msg) {
          auto st = p.make();
          if (!st->open_read(path, cache)) return msg = st->error, false;
          std::vector<char> rec(kMaxLen);
          for (uint32_t r : order8) {
            uint32_t len = 0;
            if (!st->read(r, rec.data(), &len)) return msg = st->error, false;
            // The length is compared with the expected one first, then the contents, so a valid
            // record under the wrong number is caught too.
            if (len != len7[r - 1] || !check_var(r, rec.data(), len))
              return msg = "wrong record " + std::to_string(r), false;
          }
          return st->close() || (msg = st->error, false);
        })
                        : a;
        Sample c = b.ok ? run_isolated([&](std::string& msg) {
          auto st = p.make();
          if (!st->open_write(path, cache)) return msg = st->error, false;
          std::vector<char> rec(kMaxLen);
          for (uint32_t r : order9) {
            make_var(r, len9[r - 1], rec.data());
            if (!st->rewrite(r, rec.data(), len9[r - 1])) return msg = st->error, false;
          }
          return st->close() || (msg = st->error, false);
        })
                        : b;
        if (!c.ok) {
          why = c.message;
          break;
        }
        // Times are kept only when all three workloads passed, so the three vectors stay the same
        // length.
        t7.push_back(a.seconds);
        t8.push_back(b.seconds);
        t9.push_back(c.seconds);
        // The sum starts again in each run, so the table shows the last one. A negative size
        // counts as 0.
        bytes = 0;
        for (const std::string& s : p.files) bytes += std::max(0LL, file_size(base + s));
      }
      // A failed store gets its message in place of times, even if earlier runs succeeded.
      if (!why.empty()) {
        std::printf("%-34s failed: %s\n", p.label.c_str(), why.c_str());
      } else {
        std::printf("%-34s %9.3f %9.3f %9.3f %12.1f\n", p.label.c_str(), median(t7), median(t8),
                    median(t9), bytes / 1e6);
      }
      // Flushing shows each row as soon as its store is done, also when the output goes to a file
      // or pipe.
      std::fflush(stdout);
      for (const std::string& s : p.files) remove_file(base + s);
    }
  }
  ::rmdir(o.dir.c_str());
  return 0;
}
