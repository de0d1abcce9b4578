// Berkeley DB 5.3 without an environment (so without transactions or
// logging): a btree database for W1-W4 and a recno database of fixed-length
// records for W5. The cache budget goes to set_cachesize (Berkeley DB adds
// about a quarter to caches this small for its own bookkeeping). Read-only
// opens say DB_NOMMAP: by default Berkeley DB maps read-only files of up to
// 10 MB into memory instead of reading them through its cache, and the
// budget would not bind.
#include <db.h>

#include <cstring>

#include "bench.h"

namespace vzbench {
namespace {

// Owns one database handle. start creates and opens it, and stop closes it and reports the result.
// The destructor closes a handle that stop never reached, including one whose open failed, since
// Berkeley DB wants a close in that case too.
class BdbBase {
 protected:
  ~BdbBase() {
    if (db_) db_->close(db_, 0);
  }
  // Each step is skipped once rc is non-zero, so error tells of the first failure. Cache size and
  // record length have to be set between db_create and open.
  bool start(const std::string& path, int cache_kb, DBTYPE type, OpenMode mode, std::string& error) {
    const bool create = mode == OpenMode::kCreate;
    int rc = db_create(&db_, nullptr, 0);
    // The size goes in as 0 gigabytes plus a byte count, in one piece: 1024 kB becomes 1048576
    // bytes. The product is 32 bits wide, so cache_kb must stay below 4194304.
    if (rc == 0) rc = db_->set_cachesize(db_, 0, static_cast<u_int32_t>(cache_kb) * 1024u, 1);
    // A set length makes the records fixed-length. It is given at creation; a later open finds it
    // in the file.
    if (rc == 0 && type == DB_RECNO && create) rc = db_->set_re_len(db_, kRecordSize);
    if (rc == 0)
      rc = db_->open(db_, nullptr, path.c_str(), nullptr, type,
                     create ? DB_CREATE : mode == OpenMode::kRead ? DB_RDONLY | DB_NOMMAP : 0, 0644);
    if (rc != 0) error = std::string("open: ") + db_strerror(rc);
    return rc == 0;
  }
  // Needs a handle from start. The handle is gone after close even if close fails, so db_ is
  // cleared either way and the destructor does not close it twice.
  bool stop(std::string& error) {
    int rc = db_->close(db_, 0);
    db_ = nullptr;
    if (rc != 0) error = std::string("close: ") + db_strerror(rc);
    return rc == 0;
  }
  DB* db_ = nullptr;
};

class BdbKv : public KvStore, BdbBase {
 public:
  bool create(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, DB_BTREE, OpenMode::kCreate, error);
  }
  bool open_read(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, DB_BTREE, OpenMode::kRead, error);
  }
  bool open_write(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, DB_BTREE, OpenMode::kWrite, error);
  }
  bool put(const char* key, uint32_t value) override {
    // Berkeley DB reads the flags and other fields of a DBT, so both are zeroed before use.
    DBT k, v;
    std::memset(&k, 0, sizeof k);
    std::memset(&v, 0, sizeof v);
    k.data = const_cast<char*>(key);
    k.size = kKeyLetters;
    v.data = &value;
    v.size = 4;
    int rc = db_->put(db_, nullptr, &k, &v, 0);
    if (rc != 0) error = std::string("put: ") + db_strerror(rc);
    return rc == 0;
  }
  // A missing key is a normal answer: the result is true with *found false. False is kept for real
  // errors.
  bool get(const char* key, uint32_t* value, bool* found) override {
    DBT k, v;
    std::memset(&k, 0, sizeof k);
    std::memset(&v, 0, sizeof v);
    k.data = const_cast<char*>(key);
    k.size = kKeyLetters;
    v.data = value;
    v.ulen = 4;
    // Makes the library copy the value straight into the caller's four bytes. A longer value does
    // not fit ulen and comes back as an error.
    v.flags = DB_DBT_USERMEM;
    int rc = db_->get(db_, nullptr, &k, &v, 0);
    *found = rc == 0 && v.size == 4;
    if (rc != 0 && rc != DB_NOTFOUND) error = std::string("get: ") + db_strerror(rc);
    return rc == 0 || rc == DB_NOTFOUND;
  }
  bool walk(Visitor& vis, long* count) override {
    DBC* c = nullptr;
    int rc = db_->cursor(db_, nullptr, &c, 0);
    long n = 0;
    if (rc == 0) {
      DBT k, v;
      std::memset(&k, 0, sizeof k);
      std::memset(&v, 0, sizeof v);
      // DB_NEXT on a fresh cursor starts at the first key. The loop ends with DB_NOTFOUND after
      // the last record, or with rc 0 when the visitor stops it; both count as success.
      while ((rc = c->get(c, &k, &v, DB_NEXT)) == 0) {
        uint32_t value = 0;
        if (v.size == 4) std::memcpy(&value, v.data, 4);
        ++n;
        if (!vis.visit(static_cast<const char*>(k.data), k.size, value)) break;
      }
      if (rc == DB_NOTFOUND) rc = 0;
      // The cursor must be closed before the database is. Its own error is reported only if the
      // walk had none.
      int rc2 = c->close(c);
      if (rc == 0) rc = rc2;
    }
    *count = n;
    if (rc != 0) error = std::string("cursor: ") + db_strerror(rc);
    return rc == 0;
  }
  bool close() override { return stop(error); }
};

class BdbRec : public RecStore, BdbBase {
 public:
  bool create(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, DB_RECNO, OpenMode::kCreate, error);
  }
  bool open_read(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, DB_RECNO, OpenMode::kRead, error);
  }
  // The key is an output here: DB_APPEND picks the next record number, from 1 in an empty
  // database, and stores it in r.
  bool append(const char* rec) override {
    db_recno_t r = 0;
    DBT k, v;
    std::memset(&k, 0, sizeof k);
    std::memset(&v, 0, sizeof v);
    k.data = &r;
    k.ulen = sizeof r;
    k.flags = DB_DBT_USERMEM;
    v.data = const_cast<char*>(rec);
    v.size = kRecordSize;
    int rc = db_->put(db_, nullptr, &k, &v, DB_APPEND);
    if (rc != 0) error = std::string("put: ") + db_strerror(rc);
    return rc == 0;
  }
  // Record numbers start at 1. The key is input, so it sets size, while the data buffer is output
  // and sets ulen.
  bool read(uint32_t recno, char* out) override {
    db_recno_t r = recno;
    DBT k, v;
    std::memset(&k, 0, sizeof k);
    std::memset(&v, 0, sizeof v);
    k.data = &r;
    k.size = sizeof r;
    v.data = out;
    v.ulen = kRecordSize;
    v.flags = DB_DBT_USERMEM;
    int rc = db_->get(db_, nullptr, &k, &v, 0);
    if (rc != 0) error = std::string("get: ") + db_strerror(rc);
    return rc == 0 && v.size == kRecordSize;
  }
  bool close() override { return stop(error); }
};

}  // namespace

void register_bdb(std::vector<Store>& out) {
  Store s;
  s.name = "bdb";
  s.label = "Berkeley DB 5.3 btree";
  s.rec_label = "Berkeley DB 5.3 recno";
  s.kv = [] { return std::unique_ptr<KvStore>(new BdbKv); };
  s.rec = [] { return std::unique_ptr<RecStore>(new BdbRec); };
  out.push_back(s);
}

}  // namespace vzbench
