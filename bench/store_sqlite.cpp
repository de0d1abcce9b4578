// SQLite 3 with the journal off and synchronous=OFF; the cache budget goes
// to cache_size (in KiB). Each workload runs inside one transaction: with
// the journal off that costs nothing, and without it every statement would
// be a transaction of its own that writes its pages out at once.
// W1-W4: a WITHOUT ROWID table keyed by the 9-byte key, the layout SQLite
// offers for a plain ordered map. W5: a rowid table, the rowid being the
// record number.
#include <sqlite3.h>

#include <cstring>

#include "bench.h"

namespace vzbench {
namespace {

// Holds the connection and up to three prepared statements, compiled once and reused for each
// call. Statements are finalized before the connection is closed, here and in stop, because
// sqlite3_close refuses while any are left.
class SqlBase {
 protected:
  ~SqlBase() {
    for (sqlite3_stmt*& s : stmts_)
      if (s) sqlite3_finalize(s);
    if (db_) sqlite3_close(db_);
  }
  bool start(const std::string& path, int cache_kb, OpenMode mode, const char* schema,
             std::string& error) {
    const bool create = mode == OpenMode::kCreate;
    int flags = create                     ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                : mode == OpenMode::kWrite ? SQLITE_OPEN_READWRITE
                                           : SQLITE_OPEN_READONLY;
    // A failed open usually still yields a handle, which carries the message and is closed by the
    // destructor.
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) return fail("open", error);
    // The minus sign makes SQLite read the number as KiB: a budget of 1024 gives cache_size=-1024.
    // A positive number would count pages.
    std::string setup = "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-" +
                        std::to_string(cache_kb) + ";";
    if (create) setup += schema;
    setup += "BEGIN;";
    if (sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      return fail("setup", error);
    return true;
  }
  // Needs the tables to exist, so it follows start. The index i is the slot in stmts_; slots not
  // prepared stay null, and the method that uses such a slot must not be called.
  bool prepare(int i, const char* sql, std::string& error) {
    if (sqlite3_prepare_v2(db_, sql, -1, &stmts_[i], nullptr) == SQLITE_OK) return true;
    return fail("prepare", error);
  }
  bool stop(std::string& error) {
    for (sqlite3_stmt*& s : stmts_) {
      if (s) sqlite3_finalize(s);
      s = nullptr;
    }
    bool ok = sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) fail("commit", error);
    // close stands left of && so that it runs even after a failed commit.
    ok = sqlite3_close(db_) == SQLITE_OK && ok;
    db_ = nullptr;
    return ok;
  }
  bool fail(const char* what, std::string& error) {
    // db_ is null when SQLite could not allocate the connection, and then there is no handle to
    // ask for a message.
    error = std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory");
    return false;
  }
  // Runs a prepared statement that returns no row.
  bool run(sqlite3_stmt* s, std::string& error) {
    // The reset makes the statement ready for new bindings. After a failed step it returns the
    // same error again, so fail still finds the right message.
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE || fail("step", error);
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmts_[3] = {nullptr, nullptr, nullptr};  // put, get, walk
};

class SqlKv : public KvStore, SqlBase {
 public:
  // Prepares the put statement alone: a store just created takes puts, and get and walk need one
  // of the two opens.
  bool create(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, OpenMode::kCreate,
                 "CREATE TABLE kv(k BLOB PRIMARY KEY, v INTEGER) WITHOUT ROWID;", error) &&
           prepare(0, "INSERT OR REPLACE INTO kv VALUES(?,?)", error);
  }
  bool open_read(const std::string& path, int cache_kb) override {
    return open(path, cache_kb, OpenMode::kRead);
  }
  bool open_write(const std::string& path, int cache_kb) override {
    return open(path, cache_kb, OpenMode::kWrite) &&
           prepare(0, "INSERT OR REPLACE INTO kv VALUES(?,?)", error);
  }
  bool put(const char* key, uint32_t value) override {
    sqlite3_stmt* s = stmts_[0];
    // SQLITE_STATIC makes SQLite use the caller's bytes without a copy. They have to stay valid
    // through the step in run, and the next put binds new ones.
    sqlite3_bind_blob(s, 1, key, kKeyLetters, SQLITE_STATIC);
    // 64 bits, because values from 2147483648 up do not fit the signed 32-bit bind.
    sqlite3_bind_int64(s, 2, value);
    return run(s, error);
  }
  bool get(const char* key, uint32_t* value, bool* found) override {
    sqlite3_stmt* s = stmts_[1];
    sqlite3_bind_blob(s, 1, key, kKeyLetters, SQLITE_STATIC);
    // The key is unique, so one step gives either the row or SQLITE_DONE, which means not found
    // and is no error. The column is read before the reset, which ends the row.
    int rc = sqlite3_step(s);
    *found = rc == SQLITE_ROW;
    if (*found) *value = static_cast<uint32_t>(sqlite3_column_int64(s, 0));
    sqlite3_reset(s);
    return rc == SQLITE_ROW || rc == SQLITE_DONE || fail("step", error);
  }
  bool walk(Visitor& vis, long* count) override {
    sqlite3_stmt* s = stmts_[2];
    long n = 0;
    int rc;
    // The key pointer is valid until the next step, so a visitor that keeps a key must copy it. If
    // the visitor stops early, rc is still SQLITE_ROW, which the return below accepts.
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      ++n;
      const char* k = static_cast<const char*>(sqlite3_column_blob(s, 0));
      size_t len = static_cast<size_t>(sqlite3_column_bytes(s, 0));
      if (!vis.visit(k, len, static_cast<uint32_t>(sqlite3_column_int64(s, 1)))) break;
    }
    sqlite3_reset(s);
    *count = n;
    return rc == SQLITE_ROW || rc == SQLITE_DONE || fail("step", error);
  }
  bool close() override { return stop(error); }

 private:
  bool open(const std::string& path, int cache_kb, OpenMode mode) {
    // The && chain stops at the first failure and leaves its message in error.
    return start(path, cache_kb, mode, "", error) &&
           prepare(1, "SELECT v FROM kv WHERE k=?", error) &&
           prepare(2, "SELECT k, v FROM kv ORDER BY k", error);
  }
};

class SqlRec : public RecStore, SqlBase {
 public:
  bool create(const std::string& path, int cache_kb) override {
    // An INTEGER PRIMARY KEY is the rowid itself. The insert leaves it out, so SQLite assigns one
    // more than the largest: 1, 2, 3 from an empty table, the same numbers read looks up.
    return start(path, cache_kb, OpenMode::kCreate, "CREATE TABLE r(id INTEGER PRIMARY KEY, d BLOB);",
                 error) &&
           prepare(0, "INSERT INTO r(d) VALUES(?)", error);
  }
  bool open_read(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, OpenMode::kRead, "", error) &&
           prepare(1, "SELECT d FROM r WHERE id=?", error);
  }
  bool append(const char* rec) override {
    sqlite3_stmt* s = stmts_[0];
    sqlite3_bind_blob(s, 1, rec, kRecordSize, SQLITE_STATIC);
    return run(s, error);
  }
  bool read(uint32_t recno, char* out) override {
    sqlite3_stmt* s = stmts_[1];
    sqlite3_bind_int64(s, 1, recno);
    int rc = sqlite3_step(s);
    // A missing row and a blob of another size both count as failure. The size is checked first
    // because the copy takes kRecordSize bytes whatever the blob holds.
    bool ok = rc == SQLITE_ROW && sqlite3_column_bytes(s, 0) == kRecordSize;
    if (ok) std::memcpy(out, sqlite3_column_blob(s, 0), kRecordSize);
    sqlite3_reset(s);
    return ok || fail("read", error);
  }
  bool close() override { return stop(error); }
};

}  // namespace

void register_sqlite(std::vector<Store>& out) {
  Store s;
  s.name = "sqlite";
  s.label = std::string("SQLite ") + sqlite3_libversion();
  // Built from label, so label has to be set first.
  s.rec_label = s.label + " rowid";
  s.kv = [] { return std::unique_ptr<KvStore>(new SqlKv); };
  s.rec = [] { return std::unique_ptr<RecStore>(new SqlRec); };
  out.push_back(s);
}

}  // namespace vzbench
