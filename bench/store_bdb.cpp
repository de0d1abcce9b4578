// Berkeley DB 5.3 without an environment (so without transactions or
// logging): a btree database for W1-W4 and a recno database of fixed-length
// records for W5. The cache budget goes to set_cachesize (Berkeley DB adds
// about a quarter to caches this small for its own bookkeeping). Read-only
// opens say DB_NOMMAP: by default Berkeley DB maps read-only files of up to
// 10 MB into memory instead of reading them through its cache, and the
// budget would not bind.
// Durable (vzbench_durable), the database lives in a transactional
// environment in its file's directory (locking, logging, the pool and
// transactions; the budget goes to the environment's cache): changes run
// in a transaction and a commit is its commit, which syncs the log.
#include <db.h>

#include <cstring>

#include "bench.h"

namespace vzbench {
namespace {

class BdbBase {
 protected:
  ~BdbBase() {
    if (txn_) txn_->abort(txn_);
    if (db_) db_->close(db_, 0);
    if (env_) env_->close(env_, 0);
  }
  bool start(const std::string& path, int cache_kb, DBTYPE type, OpenMode mode, Durability how,
             std::string& error) {
    const bool create = mode == OpenMode::kCreate, durable = how != Durability::kNone;
    const u_int32_t cache = static_cast<u_int32_t>(cache_kb) * 1024u;
    std::string file = path;
    int rc = 0;
    if (durable) {
      size_t slash = path.rfind('/');
      std::string home = slash == std::string::npos ? "." : path.substr(0, slash);
      if (slash != std::string::npos) file = path.substr(slash + 1);
      rc = db_env_create(&env_, 0);
      if (rc == 0) rc = env_->set_cachesize(env_, 0, cache, 1);
      if (rc == 0)
        rc = env_->open(env_, home.c_str(),
                        DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN, 0644);
    }
    if (rc == 0) rc = db_create(&db_, env_, 0);
    if (rc == 0 && !durable) rc = db_->set_cachesize(db_, 0, cache, 1);
    if (rc == 0 && type == DB_RECNO && create) rc = db_->set_re_len(db_, kRecordSize);
    u_int32_t flags = create ? DB_CREATE : mode == OpenMode::kRead ? DB_RDONLY | DB_NOMMAP : 0;
    if (durable) flags |= DB_AUTO_COMMIT;
    if (rc == 0) rc = db_->open(db_, nullptr, file.c_str(), nullptr, type, flags, 0644);
    if (rc == 0 && durable) rc = env_->txn_begin(env_, nullptr, &txn_, 0);
    if (rc != 0) error = std::string("open: ") + db_strerror(rc);
    return rc == 0;
  }
  bool commit_txn(std::string& error) {
    if (!txn_) {
      error = "no durable commits";
      return false;
    }
    int rc = txn_->commit(txn_, 0);
    txn_ = nullptr;
    if (rc == 0) rc = env_->txn_begin(env_, nullptr, &txn_, 0);
    if (rc != 0) error = std::string("commit: ") + db_strerror(rc);
    return rc == 0;
  }
  bool stop(std::string& error) {
    int rc = txn_ ? txn_->commit(txn_, 0) : 0;
    txn_ = nullptr;
    int rc2 = db_->close(db_, 0);
    db_ = nullptr;
    if (rc == 0) rc = rc2;
    if (env_) {
      rc2 = env_->close(env_, 0);
      env_ = nullptr;
      if (rc == 0) rc = rc2;
    }
    if (rc != 0) error = std::string("close: ") + db_strerror(rc);
    return rc == 0;
  }
  DB_ENV* env_ = nullptr;  // durable only
  DB_TXN* txn_ = nullptr;  // the open transaction (durable only)
  DB* db_ = nullptr;
};

class BdbKv : public KvStore, BdbBase {
 public:
  bool create(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, DB_BTREE, OpenMode::kCreate, durability, error);
  }
  bool open_read(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, DB_BTREE, OpenMode::kRead, durability, error);
  }
  bool open_write(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, DB_BTREE, OpenMode::kWrite, durability, error);
  }
  bool put(const char* key, uint32_t value) override {
    DBT k, v;
    std::memset(&k, 0, sizeof k);
    std::memset(&v, 0, sizeof v);
    k.data = const_cast<char*>(key);
    k.size = kKeyLetters;
    v.data = &value;
    v.size = 4;
    int rc = db_->put(db_, txn_, &k, &v, 0);
    if (rc != 0) error = std::string("put: ") + db_strerror(rc);
    return rc == 0;
  }
  bool get(const char* key, uint32_t* value, bool* found) override {
    DBT k, v;
    std::memset(&k, 0, sizeof k);
    std::memset(&v, 0, sizeof v);
    k.data = const_cast<char*>(key);
    k.size = kKeyLetters;
    v.data = value;
    v.ulen = 4;
    v.flags = DB_DBT_USERMEM;
    int rc = db_->get(db_, txn_, &k, &v, 0);
    *found = rc == 0 && v.size == 4;
    if (rc != 0 && rc != DB_NOTFOUND) error = std::string("get: ") + db_strerror(rc);
    return rc == 0 || rc == DB_NOTFOUND;
  }
  bool walk(Visitor& vis, long* count) override {
    DBC* c = nullptr;
    int rc = db_->cursor(db_, txn_, &c, 0);
    long n = 0;
    if (rc == 0) {
      DBT k, v;
      std::memset(&k, 0, sizeof k);
      std::memset(&v, 0, sizeof v);
      while ((rc = c->get(c, &k, &v, DB_NEXT)) == 0) {
        uint32_t value = 0;
        if (v.size == 4) std::memcpy(&value, v.data, 4);
        ++n;
        if (!vis.visit(static_cast<const char*>(k.data), k.size, value)) break;
      }
      if (rc == DB_NOTFOUND) rc = 0;
      int rc2 = c->close(c);
      if (rc == 0) rc = rc2;
    }
    *count = n;
    if (rc != 0) error = std::string("cursor: ") + db_strerror(rc);
    return rc == 0;
  }
  bool commit() override { return commit_txn(error); }
  bool close() override { return stop(error); }
};

class BdbRec : public RecStore, BdbBase {
 public:
  bool create(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, DB_RECNO, OpenMode::kCreate, durability, error);
  }
  bool open_read(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, DB_RECNO, OpenMode::kRead, durability, error);
  }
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
    int rc = db_->put(db_, txn_, &k, &v, DB_APPEND);
    if (rc != 0) error = std::string("put: ") + db_strerror(rc);
    return rc == 0;
  }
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
    int rc = db_->get(db_, txn_, &k, &v, 0);
    if (rc != 0) error = std::string("get: ") + db_strerror(rc);
    return rc == 0 && v.size == kRecordSize;
  }
  bool commit() override { return commit_txn(error); }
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
