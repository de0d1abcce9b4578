// vzdb in the comparison: a BTREEa index (key size 10: nine letters and
// the NUL, data size 4) for W1-W4, a TBASE of 100-byte records for W5.
// The index runs twice: with the node size define computes (512 bytes
// here) and with 4096-byte nodes. Without durability the rollback journal
// is off, like the peers' settings; durable, it is on (the default) and a
// commit is flush().
#include <cstring>

#include "bench.h"
#include "vztbase.h"
#if __has_include("vzbtree.h")
#include "vzbtree.h"
// Defined where the index header is found. Without it VzKv and both index entries drop out, and
// the record store is still registered.
#define VZBENCH_HAVE_BTREE 1
#endif

namespace vzbench {
namespace {

// Adapts vzdb's index and its record file to the store interfaces of the benchmark, turning error
// numbers into text. The settings (node size, journal, read-only) are applied to the object before
// the file is defined or opened. create defines the file and then opens it through the same
// private open the other modes use. After that come the operations, then flush for a commit and
// close at the end.
std::string failed(const char* what, int number) {
  return std::string(what) + " failed (error " + std::to_string(number) + ")";
}

#ifdef VZBENCH_HAVE_BTREE
class VzKv : public KvStore {
 public:
  // The node size must be set before define lays out the file. 0 leaves the choice to define; the
  // second registered store passes 4096.
  explicit VzKv(U32 node_size) { tree_.set_node_size(node_size); }
  bool create(const std::string& path, int cache_kb) override {
    tree_.set_journal(durability != Durability::kNone);
    // The key size counts the terminating NUL, and 4 is the size of the uint32_t stored with each
    // key.
    if (!tree_.define(path.c_str(), kKeySlot, 4)) {
      error = failed("define", tree_.error_nr());
      return false;
    }
    return open(path, cache_kb);
  }
  bool open_read(const std::string& path, int cache_kb) override {
    // Set ahead of the open, which is the call that acts on the file.
    tree_.read_only(1);
    return open(path, cache_kb);
  }
  bool open_write(const std::string& path, int cache_kb) override {
    tree_.set_journal(durability != Durability::kNone);
    return open(path, cache_kb);
  }
  bool put(const char* key, uint32_t value) override {
    if (tree_.insert(key, &value)) return true;
    error = failed("insert", tree_.error_nr());
    return false;
  }
  bool get(const char* key, uint32_t* value, bool* found) override {
    *found = tree_.find(key, value) != 0;
    return true;
  }
  bool walk(Visitor& v, long* count) override {
    uint32_t value;
    char key[kKeySlot];
    long n = 0;
    // min_dat moves to the smallest key and gives its data; current_key then fetches the key at
    // that same position, so the pair belongs together. If min_dat returns 0, the walk ends with a
    // count of 0.
    if (tree_.min_dat(&value)) {
      do {
        tree_.current_key(key);
        ++n;
        // The key comes back with its NUL, so strlen yields the letters alone, the same length the
        // other stores hand to the visitor.
        if (!v.visit(key, std::strlen(key), value)) break;
      } while (tree_.skip_dat(1, &value) == 1);
    }
    *count = n;
    return true;
  }
  bool commit() override {
    // Success of flush is exactly 1, whereas close and define are tested for any nonzero value.
    if (tree_.flush() == 1) return true;
    error = failed("flush", tree_.error_nr());
    return false;
  }
  bool close() override {
    if (tree_.close()) return true;
    error = failed("close", tree_.error_nr());
    return false;
  }

 private:
  bool open(const std::string& path, int cache_kb) {
    if (tree_.open(path.c_str(), cache_kb)) return true;
    error = failed("open", tree_.error_nr());
    return false;
  }
  BTREEa tree_;
};
#endif

class VzRec : public RecStore {
 public:
  bool create(const std::string& path, int cache_kb) override {
    file_.set_journal(durability != Durability::kNone);
    if (!file_.define(path.c_str(), kRecordSize)) {
      error = failed("define", file_.error_nr());
      return false;
    }
    return open(path, cache_kb);
  }
  bool open_read(const std::string& path, int cache_kb) override {
    file_.read_only(1);
    return open(path, cache_kb);
  }
  bool append(const char* rec) override {
    // A result of 0 or below counts as failure, so this must not become a plain nonzero test.
    if (file_.append_rec(rec) > 0) return true;
    error = failed("append_rec", file_.error_nr());
    return false;
  }
  bool read(uint32_t recno, char* out) override {
    const char* p = file_.locate_rec(static_cast<S32>(recno));
    if (!p) {
      error = failed("locate_rec", file_.error_nr());
      return false;
    }
    // locate_rec returns a pointer instead of filling a buffer, so the record is copied into the
    // caller's memory here.
    std::memcpy(out, p, kRecordSize);
    return true;
  }
  bool commit() override {
    if (file_.flush() == 1) return true;
    error = failed("flush", file_.error_nr());
    return false;
  }
  bool close() override {
    if (file_.close()) return true;
    error = failed("close", file_.error_nr());
    return false;
  }

 private:
  bool open(const std::string& path, int cache_kb) {
    if (file_.open(path.c_str(), cache_kb)) return true;
    error = failed("open", file_.error_nr());
    return false;
  }
  TBASE file_;
};

}  // namespace

void register_vzdb(std::vector<Store>& out) {
  Store s;
  s.name = "vzdb";
  s.label = "vzdb BTREEa";
  s.rec_label = "vzdb TBASE";
#ifdef VZBENCH_HAVE_BTREE
  // The default-sized index and the record file share one entry, so this store takes part in both
  // kinds of workload.
  s.kv = [] { return std::unique_ptr<KvStore>(new VzKv(0)); };
#endif
  s.rec = [] { return std::unique_ptr<RecStore>(new VzRec); };
  out.push_back(s);
#ifdef VZBENCH_HAVE_BTREE
  // This entry sets no rec factory: the larger node size concerns the index alone.
  Store big;
  big.name = "vzdb4k";
  big.label = "vzdb BTREEa, 4096-byte nodes";
  big.kv = [] { return std::unique_ptr<KvStore>(new VzKv(4096)); };
  out.push_back(big);
#endif
}

}  // namespace vzbench
