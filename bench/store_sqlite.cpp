// SQLite 3 with the journal off and synchronous=OFF; the cache budget goes
// to cache_size (in KiB). Each workload runs inside one transaction: with
// the journal off that costs nothing, and without it every statement would
// be a transaction of its own that writes its pages out at once.
// W1-W4: a WITHOUT ROWID table keyed by the 9-byte key, the layout SQLite
// offers for a plain ordered map. W5: a rowid table, the rowid being the
// record number.
// Durable (vzbench_durable): journal_mode=WAL (or DELETE, its rollback
// journal) with synchronous=FULL, and a commit is COMMIT and BEGIN. The
// orders of D3 are a rowid table with an index on the number and one on
// the name, in WAL mode.
#include <sqlite3.h>

#include <cstring>

#include "bench.h"

namespace vzbench {
namespace {

// Runs the map, record and order workloads over one SQLite connection with up to three prepared
// statements. start opens the file, applies the settings and leaves a transaction open; the
// derived classes then prepare the statements their mode needs. Each operation binds, steps and
// resets its statement, so the same one serves the next call. commit_txn closes one transaction
// and opens the next, and stop must come last, since it finalizes the statements, commits and
// closes.
class SqlBase {
 protected:
  ~SqlBase() {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    for (sqlite3_stmt*& s : stmts_)
      if (s) sqlite3_finalize(s);
    if (db_) sqlite3_close(db_);
  }
  bool start(const std::string& path, int cache_kb, OpenMode mode, Durability how,
             const char* schema, std::string& error) {
    const bool create = mode == OpenMode::kCreate;
    int flags = create                     ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                : mode == OpenMode::kWrite ? SQLITE_OPEN_READWRITE
                                           : SQLITE_OPEN_READONLY;
    // A failed open usually still yields a connection handle, which holds the message fail reads
    // and which the destructor closes.
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) return fail("open", error);
    // The journal and sync settings must come before BEGIN, because SQLite does not change them
    // inside a transaction.
    std::string setup = how == Durability::kNone     ? "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                        : how == Durability::kRollback ? "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                                                       : "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;";
    setup += "PRAGMA cache_size=-" + std::to_string(cache_kb) + ";";
    // The schema runs before BEGIN, so the tables are committed on their own and the statements
    // prepared afterwards find them.
    if (create) setup += schema;
    setup += "BEGIN;";
    if (sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      return fail("setup", error);
    return true;
  }
  bool prepare(int i, const char* sql, std::string& error) {
    // The caller must prepare into a slot its mode uses: 0 writes, 1 looks up by key or number, 2
    // walks.
    if (sqlite3_prepare_v2(db_, sql, -1, &stmts_[i], nullptr) == SQLITE_OK) return true;
    return fail("prepare", error);
  }
  bool commit_txn(std::string& error) {
    // Prepared statements survive the COMMIT, so the workload goes on with the same ones.
    return sqlite3_exec(db_, "COMMIT; BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK ||
           fail("commit", error);
  }
  bool stop(std::string& error) {
    for (sqlite3_stmt*& s : stmts_) {
      if (s) sqlite3_finalize(s);
      // Cleared so that the destructor does not finalize the statement a second time.
      s = nullptr;
    }
    bool ok = sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) fail("commit", error);
    // The close stands before "&& ok", so it runs even when the COMMIT failed, and either failure
    // makes the result false.
    ok = sqlite3_close(db_) == SQLITE_OK && ok;
    db_ = nullptr;
    return ok;
  }
  // Returns false in every case, which lets callers write "condition || fail(...)". The text is
  // the connection's latest error, so no other call on db_ should come in between. A null db_
  // means that SQLite could not allocate the connection.
  bool fail(const char* what, std::string& error) {
    error = std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory");
    return false;
  }
  // Runs a prepared statement that returns no row.
  bool run(sqlite3_stmt* s, std::string& error) {
    int rc = sqlite3_step(s);
    // The reset comes before the result is judged, so the statement can be bound again after a
    // failure too.
    sqlite3_reset(s);
    return rc == SQLITE_DONE || fail("step", error);
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmts_[3] = {nullptr, nullptr, nullptr};  // put, get, walk
};

class SqlKv : public KvStore, SqlBase {
 public:
  // Prepares slot 0 alone: a map opened this way takes puts, while get and walk need open_read or
  // open_write.
  bool create(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, OpenMode::kCreate, durability,
                 "CREATE TABLE kv(k BLOB PRIMARY KEY, v INTEGER) WITHOUT ROWID;", error) &&
           prepare(0, "INSERT OR REPLACE INTO kv VALUES(?,?)", error);
  }
  bool open_read(const std::string& path, int cache_kb) override {
    return open(path, cache_kb, OpenMode::kRead);
  }
  // Adds the insert to the lookup and walk statements that open prepares.
  bool open_write(const std::string& path, int cache_kb) override {
    return open(path, cache_kb, OpenMode::kWrite) &&
           prepare(0, "INSERT OR REPLACE INTO kv VALUES(?,?)", error);
  }
  bool put(const char* key, uint32_t value) override {
    sqlite3_stmt* s = stmts_[0];
    // SQLITE_STATIC makes SQLite use the caller's bytes without a copy. They must stay unchanged
    // until the step, which run does before put returns.
    sqlite3_bind_blob(s, 1, key, kKeyLetters, SQLITE_STATIC);
    sqlite3_bind_int64(s, 2, value);
    return run(s, error);
  }
  bool get(const char* key, uint32_t* value, bool* found) override {
    sqlite3_stmt* s = stmts_[1];
    sqlite3_bind_blob(s, 1, key, kKeyLetters, SQLITE_STATIC);
    int rc = sqlite3_step(s);
    *found = rc == SQLITE_ROW;
    // The column must be read before the reset, which ends the row.
    if (*found) *value = static_cast<uint32_t>(sqlite3_column_int64(s, 0));
    sqlite3_reset(s);
    // SQLITE_DONE without a row means the key is absent: success, with *found false.
    return rc == SQLITE_ROW || rc == SQLITE_DONE || fail("step", error);
  }
  bool walk(Visitor& vis, long* count) override {
    sqlite3_stmt* s = stmts_[2];
    long n = 0;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      ++n;
      // The blob pointer is good until the next step or reset, so a visitor that keeps the key has
      // to copy it.
      const char* k = static_cast<const char*>(sqlite3_column_blob(s, 0));
      size_t len = static_cast<size_t>(sqlite3_column_bytes(s, 0));
      // A visitor that stops leaves rc at SQLITE_ROW, which the return below accepts beside the
      // normal SQLITE_DONE.
      if (!vis.visit(k, len, static_cast<uint32_t>(sqlite3_column_int64(s, 1)))) break;
    }
    // Rewinds the statement, so a later walk begins at the first key again even if this one
    // stopped early.
    sqlite3_reset(s);
    *count = n;
    return rc == SQLITE_ROW || rc == SQLITE_DONE || fail("step", error);
  }
  bool commit() override { return commit_txn(error); }
  bool close() override { return stop(error); }

 private:
  bool open(const std::string& path, int cache_kb, OpenMode mode) {
    return start(path, cache_kb, mode, durability, "", error) &&
           prepare(1, "SELECT v FROM kv WHERE k=?", error) &&
           prepare(2, "SELECT k, v FROM kv ORDER BY k", error);
  }
};

class SqlRec : public RecStore, SqlBase {
 public:
  // The insert names no id, so SQLite assigns the highest rowid plus one, starting at 1 in the
  // empty table. That makes the rowid the record number.
  bool create(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, OpenMode::kCreate, durability,
                 "CREATE TABLE r(id INTEGER PRIMARY KEY, d BLOB);", error) &&
           prepare(0, "INSERT INTO r(d) VALUES(?)", error);
  }
  bool open_read(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, OpenMode::kRead, durability, "", error) &&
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
    // A missing row and a row of another size are both failures here; out is written only for
    // exactly kRecordSize bytes.
    bool ok = rc == SQLITE_ROW && sqlite3_column_bytes(s, 0) == kRecordSize;
    if (ok) std::memcpy(out, sqlite3_column_blob(s, 0), kRecordSize);
    sqlite3_reset(s);
    return ok || fail("read", error);
  }
  bool commit() override { return commit_txn(error); }
  bool close() override { return stop(error); }
};

class SqlOrders : public OrderStore, SqlBase {
 public:
  // Takes Durability::kDurable whatever the durability member says; in start that value selects
  // WAL with synchronous=FULL.
  bool create(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, OpenMode::kCreate, Durability::kDurable,
                 "CREATE TABLE orders(id INTEGER, name TEXT, amount REAL);"
                 "CREATE INDEX orders_id ON orders(id); CREATE INDEX orders_name ON orders(name);",
                 error) &&
           prepare(0, "INSERT INTO orders VALUES(?,?,?)", error);
  }
  bool append(long id, const char* name, double amount) override {
    sqlite3_stmt* s = stmts_[0];
    sqlite3_bind_int64(s, 1, id);
    // A length of -1 makes SQLite read the name up to its NUL.
    sqlite3_bind_text(s, 2, name, -1, SQLITE_STATIC);
    sqlite3_bind_double(s, 3, amount);
    return run(s, error);
  }
  bool commit() override { return commit_txn(error); }
  bool close() override { return stop(error); }
};

}  // namespace

std::unique_ptr<OrderStore> sqlite_orders() { return std::unique_ptr<OrderStore>(new SqlOrders); }

void register_sqlite(std::vector<Store>& out) {
  Store s;
  s.name = "sqlite";
  s.label = std::string("SQLite ") + sqlite3_libversion();
  s.rec_label = s.label + " rowid";
  s.kv = [] { return std::unique_ptr<KvStore>(new SqlKv); };
  s.rec = [] { return std::unique_ptr<RecStore>(new SqlRec); };
  out.push_back(s);
}

}  // namespace vzbench
