// Kyoto Cabinet's TreeDB (a B+ tree on its hash database file) with the
// cache budget as its page cache; opened without auto-transactions and
// without auto-sync. W5 keeps the records under 4-byte big-endian record
// numbers, so that they sort in number order.
#include <kcpolydb.h>

#include <cstring>

#include "bench.h"

namespace vzbench {
namespace {

using kyotocabinet::TreeDB;

// Shares opening, closing and error text between the two stores. It needs no destructor of its
// own, because TreeDB closes an open database when it is destroyed.
class KcBase {
 protected:
  bool start(const std::string& path, int cache_kb, OpenMode mode, std::string& error) {
    // Has to come before open to take effect. The cast comes before the multiplication, so budgets
    // of 2 GiB and more do not overflow an int.
    db_.tune_page_cache(static_cast<int64_t>(cache_kb) * 1024);
    // OTRUNCATE empties a file left at the same path, so a create starts with no records.
    uint32_t how = mode == OpenMode::kCreate  ? TreeDB::OWRITER | TreeDB::OCREATE | TreeDB::OTRUNCATE
                   : mode == OpenMode::kWrite ? TreeDB::OWRITER
                                              : TreeDB::OREADER;
    if (db_.open(path, how)) return true;
    return fail("open", error);
  }
  bool stop(std::string& error) { return db_.close() || fail("close", error); }
  // Returns false so that callers can write "call || fail(...)": the text is built only when the
  // call failed. It must run before another call on db_ replaces the last error.
  bool fail(const char* what, std::string& error) {
    error = std::string(what) + ": " + db_.error().name();
    return false;
  }
  TreeDB db_;
};

class KcKv : public KvStore, KcBase {
 public:
  bool create(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, OpenMode::kCreate, error);
  }
  bool open_read(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, OpenMode::kRead, error);
  }
  bool open_write(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, OpenMode::kWrite, error);
  }
  bool put(const char* key, uint32_t value) override {
    return db_.set(key, kKeyLetters, reinterpret_cast<const char*>(&value), 4) || fail("set", error);
  }
  bool get(const char* key, uint32_t* value, bool* found) override {
    // get returns the size of the value, or -1 on failure. For an absent key got is -1 and the
    // code is NOREC, so the result is true with *found false.
    int32_t got = db_.get(key, kKeyLetters, reinterpret_cast<char*>(value), 4);
    *found = got == 4;
    return got >= 0 || db_.error().code() == kyotocabinet::BasicDB::Error::NOREC || fail("get", error);
  }
  bool walk(Visitor& vis, long* count) override {
    // Adapts Kyoto Cabinet's visitor to the benchmark's. Inside this struct the plain name Visitor
    // means the library's class, hence the qualified type of the pointer.
    struct Walker : TreeDB::Visitor {
      vzbench::Visitor* to;
      long n = 0;
      bool more = true;
      const char* visit_full(const char* k, size_t ks, const char* v, size_t vs, size_t*) override {
        uint32_t value = 0;
        if (vs == 4) std::memcpy(&value, v, 4);
        ++n;
        // iterate cannot be stopped from here. Once the visitor declines, more keeps later records
        // from it, though n still counts them.
        if (more) more = to->visit(k, ks, value);
        return NOP;
      }
    } w;
    w.to = &vis;
    // false asks for a read-only pass, which a database opened with OREADER needs.
    bool ok = db_.iterate(&w, false);
    *count = w.n;
    return ok || fail("iterate", error);
  }
  bool close() override { return stop(error); }
};

class KcRec : public RecStore, KcBase {
 public:
  bool create(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, OpenMode::kCreate, error);
  }
  bool open_read(const std::string& path, int cache_kb) override {
    return start(path, cache_kb, OpenMode::kRead, error);
  }
  bool append(const char* rec) override {
    char k[4];
    // Counts up first, so the first record is number 1. The count lives in this object and starts
    // at 0, which fits a database just made by create.
    number(++last_, k);
    return db_.set(k, 4, rec, kRecordSize) || fail("set", error);
  }
  bool read(uint32_t recno, char* out) override {
    char k[4];
    number(recno, k);
    return db_.get(k, 4, out, kRecordSize) == kRecordSize || fail("get", error);
  }
  bool close() override { return stop(error); }

 private:
  // Fills the key from its last byte backwards: 258 gives 0, 0, 1, 2. The tree compares keys byte
  // by byte, and with the low byte first 256 would sort before 1.
  static void number(uint32_t r, char* k) {
    for (int i = 3; i >= 0; --i, r >>= 8) k[i] = static_cast<char>(r & 0xFF);
  }
  uint32_t last_ = 0;  // number of the last appended record
};

}  // namespace

void register_kc(std::vector<Store>& out) {
  Store s;
  s.name = "kc";
  s.label = "Kyoto Cabinet TreeDB";
  s.rec_label = "Kyoto Cabinet TreeDB";
  s.kv = [] { return std::unique_ptr<KvStore>(new KcKv); };
  s.rec = [] { return std::unique_ptr<RecStore>(new KcRec); };
  out.push_back(s);
}

}  // namespace vzbench
