// LMDB with MDB_NOSYNC (and MDB_NOMETASYNC): it has no cache of its own
// and reads through its memory map, that is through the operating
// system's cache. A write workload is one write transaction, a read
// workload one read transaction. W5 uses MDB_INTEGERKEY with appends.
// Durable (vzbench_durable), it runs with its default flags, which sync
// at every commit, and a commit ends the write transaction and begins the
// next.
#include <lmdb.h>

#include <cstring>

#include "bench.h"

namespace vzbench {
namespace {

// Runs the ordered-map and the record workloads over one LMDB environment, its unnamed database
// and a single open transaction. LmKv and LmRec turn each call into an operation on that
// transaction and pass their own error string down, so the shared helpers can fill it. start must
// succeed before any operation, commit_txn swaps the write transaction for a new one, and stop
// commits and closes the environment. An object dropped without stop has its transaction aborted
// by the destructor.
class LmBase {
 protected:
  ~LmBase() {
    if (txn_) mdb_txn_abort(txn_);
    if (env_) mdb_env_close(env_);
  }
  // Each step runs only while rc is still 0, so the first failure is the one reported. Whatever
  // was opened by then stays in env_ and txn_ for the destructor to release.
  bool start(const std::string& path, OpenMode mode, Durability how, unsigned db_flags,
             std::string& error) {
    const bool create = mode == OpenMode::kCreate, read = mode == OpenMode::kRead;
    int rc = mdb_env_create(&env_);
    // The map only reserves address space; the file grows as pages are used.
    if (rc == 0) rc = mdb_env_set_mapsize(env_, size_t(1) << 36);
    // MDB_NOSUBDIR makes path the data file itself instead of a directory; LMDB then names its
    // lock file path + "-lock".
    unsigned flags = MDB_NOSUBDIR | (read ? MDB_RDONLY : 0u);
    if (how == Durability::kNone) flags |= MDB_NOSYNC | MDB_NOMETASYNC;
    if (rc == 0) rc = mdb_env_open(env_, path.c_str(), flags, 0644);
    if (rc == 0) rc = mdb_txn_begin(env_, nullptr, read ? MDB_RDONLY : 0u, &txn_);
    // The null name selects the unnamed database. MDB_CREATE goes in only for a new file.
    if (rc == 0) rc = mdb_dbi_open(txn_, nullptr, create ? db_flags | MDB_CREATE : db_flags, &dbi_);
    return check(rc, "open", error);
  }
  bool commit_txn(std::string& error) {
    int rc = mdb_txn_commit(txn_);
    // LMDB frees the transaction even when the commit fails, so the pointer is cleared at once;
    // otherwise the destructor would abort a freed handle.
    txn_ = nullptr;
    // Flags of 0 begin a write transaction, so this path belongs to the write workloads. dbi_
    // stays usable across the commit.
    if (rc == 0) rc = mdb_txn_begin(env_, nullptr, 0, &txn_);
    return check(rc, "commit", error);
  }
  bool stop(std::string& error) {
    // For a read transaction the commit merely ends it. The environment is closed afterwards
    // whatever the commit returned, and check reports that result last.
    int rc = mdb_txn_commit(txn_);
    txn_ = nullptr;
    mdb_env_close(env_);
    env_ = nullptr;
    return check(rc, "commit", error);
  }
  static bool check(int rc, const char* what, std::string& error) {
    if (rc != 0) error = std::string(what) + ": " + mdb_strerror(rc);
    return rc == 0;
  }
  MDB_env* env_ = nullptr;
  MDB_txn* txn_ = nullptr;
  MDB_dbi dbi_ = 0;
};

class LmKv : public KvStore, LmBase {
 public:
  bool create(const std::string& path, int) override {
    return start(path, OpenMode::kCreate, durability, 0, error);
  }
  bool open_read(const std::string& path, int) override {
    return start(path, OpenMode::kRead, durability, 0, error);
  }
  bool open_write(const std::string& path, int) override {
    return start(path, OpenMode::kWrite, durability, 0, error);
  }
  bool put(const char* key, uint32_t value) override {
    // MDB_val holds non-const pointers, hence the cast. The value is stored as its four native
    // bytes.
    MDB_val k{kKeyLetters, const_cast<char*>(key)}, v{4, &value};
    return check(mdb_put(txn_, dbi_, &k, &v, 0), "put", error);
  }
  bool get(const char* key, uint32_t* value, bool* found) override {
    MDB_val k{kKeyLetters, const_cast<char*>(key)}, v{0, nullptr};
    int rc = mdb_get(txn_, dbi_, &k, &v);
    *found = rc == 0 && v.mv_size == 4;
    // Copied with memcpy because data inside the map need not be aligned for a uint32_t.
    if (*found) std::memcpy(value, v.mv_data, 4);
    // A missing key is a successful call with *found false; other nonzero codes are errors.
    return rc == MDB_NOTFOUND || check(rc, "get", error);
  }
  bool walk(Visitor& vis, long* count) override {
    MDB_cursor* c = nullptr;
    long n = 0;
    int rc = mdb_cursor_open(txn_, dbi_, &c);
    if (rc == 0) {
      MDB_val k, v;
      // MDB_NEXT on a fresh cursor starts at the first key, so no separate positioning is needed.
      while ((rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) == 0) {
        uint32_t value = 0;
        if (v.mv_size == 4) std::memcpy(&value, v.mv_data, 4);
        ++n;
        // The entry the visitor stops at is already counted, and rc is 0 on this way out.
        if (!vis.visit(static_cast<const char*>(k.mv_data), k.mv_size, value)) break;
      }
      // Running off the end is the normal finish, also for an empty database, which gives a count
      // of 0.
      if (rc == MDB_NOTFOUND) rc = 0;
      mdb_cursor_close(c);
    }
    *count = n;
    return check(rc, "cursor", error);
  }
  bool commit() override { return commit_txn(error); }
  bool close() override { return stop(error); }
};

class LmRec : public RecStore, LmBase {
 public:
  bool create(const std::string& path, int) override {
    return start(path, OpenMode::kCreate, durability, MDB_INTEGERKEY, error);
  }
  bool open_read(const std::string& path, int) override {
    return start(path, OpenMode::kRead, durability, MDB_INTEGERKEY, error);
  }
  bool append(const char* rec) override {
    // Numbers start at 1 on a newly created file. MDB_INTEGERKEY needs keys of one native integer
    // size, hence an unsigned and not raw bytes.
    unsigned r = ++last_;
    MDB_val k{sizeof r, &r}, v{kRecordSize, const_cast<char*>(rec)};
    // MDB_APPEND skips the search for the position and fails unless the key is above all stored
    // ones, which the rising last_ ensures.
    return check(mdb_put(txn_, dbi_, &k, &v, MDB_APPEND), "put", error);
  }
  bool read(uint32_t recno, char* out) override {
    unsigned r = recno;
    MDB_val k{sizeof r, &r}, v{0, nullptr};
    int rc = mdb_get(txn_, dbi_, &k, &v);
    if (rc == 0 && v.mv_size == kRecordSize) {
      std::memcpy(out, v.mv_data, kRecordSize);
      return true;
    }
    // A record of the wrong size arrives with rc 0, so it is turned into MDB_CORRUPTED to make
    // check report a failure.
    return check(rc ? rc : MDB_CORRUPTED, "get", error);
  }
  bool commit() override { return commit_txn(error); }
  bool close() override { return stop(error); }

 private:
  unsigned last_ = 0;  // number of the last appended record
};

}  // namespace

void register_lmdb(std::vector<Store>& out) {
  Store s;
  s.name = "lmdb";
  s.label = "LMDB";
  s.rec_label = "LMDB integer keys";
  s.kv = [] { return std::unique_ptr<KvStore>(new LmKv); };
  s.rec = [] { return std::unique_ptr<RecStore>(new LmRec); };
  s.extra_suffixes = {"-lock"};
  s.has_cache = false;
  out.push_back(s);
}

}  // namespace vzbench
