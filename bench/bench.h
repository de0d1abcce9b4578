// vzbench: vzdb and the embedded stores users pick instead, run side by
// side on the same data. This header holds what the parts share: the data
// set, the two store interfaces (ordered key/value for W1-W4, numbered
// records for W5), the store registry and the measurement of one timed step.
#ifndef VZBENCH_BENCH_H
#define VZBENCH_BENCH_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vzbench {

constexpr int kKeyLetters = 9;   // letters per key (W1-W4)
constexpr int kKeySlot = 10;     // bytes per key in Data::keys: letters and a NUL
constexpr int kRecordSize = 100; // bytes per record (W5)

// The input of every workload, built once in the parent process so that
// every store gets the same keys in the same orders.
struct Data {
  long n = 0;                       // number of keys and of records
  std::vector<char> keys;           // key i at i * kKeySlot: 9 letters, NUL
  std::vector<uint32_t> lookup;     // key indices in a second random order (W2)
  std::vector<uint32_t> ascending;  // key indices in ascending key order (W3, W4)
  std::vector<char> sorted;         // the keys in ascending order, one after the other (W3)
  std::vector<uint32_t> recnos;     // record numbers 1..n in random order (W5)
  const char* key(uint32_t i) const { return &keys[static_cast<size_t>(i) * kKeySlot]; }
};

// Builds the data set from a seed: n distinct random keys of 9 lower-case
// letters (the value of key i is i), the orders, and the record order.
void make_data(long n, uint64_t seed, Data& d);

// The record of number r (W5): its number in the first 4 bytes, then bytes
// that depend on r, so that a wrong record is caught.
void make_record(uint32_t r, char* out);
bool check_record(uint32_t r, const char* rec);

// Writes an allocation log of n lines to path: a simulated allocator whose
// allocations reuse the most recently freed block of their size or take
// fresh memory, and whose releases hit a random live block; `unmatched`
// allocations are never released. Their addresses, sorted, go to *left.
bool make_malloc_log(const std::string& path, long n, int unmatched, uint64_t seed,
                     std::vector<std::string>* left);

// Called for each entry of an ordered walk; false stops the walk.
class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual bool visit(const char* key, size_t len, uint32_t value) = 0;
};

// How a store opens its file: a fresh one to fill, an existing one
// read-only, or an existing one open for writing (W2w: looked up only).
enum class OpenMode { kCreate, kRead, kWrite };

// How a store commits, chosen before create. kNone (W1-W5): it never syncs
// and writes in one transaction from create to close; commit() is not
// called. kDurable (vzbench_durable): each commit() makes the changes since
// the one before durable with real syncs, the way the store's users get it
// (each store's source says how). kRollback: SQLite only, its rollback
// journal (journal_mode=DELETE) instead of its write-ahead log.
enum class Durability { kNone, kDurable, kRollback };

// An ordered key/value store: keys are 9 letters (passed NUL-terminated),
// values 32-bit. Every call returns false on failure with a text in error().
class KvStore {
 public:
  virtual ~KvStore() = default;
  // Creates a fresh store at path (nothing is there) and opens it to write.
  virtual bool create(const std::string& path, int cache_kb) = 0;
  // Opens an existing store read-only.
  virtual bool open_read(const std::string& path, int cache_kb) = 0;
  // Opens an existing store for reading and writing.
  virtual bool open_write(const std::string& path, int cache_kb) = 0;
  virtual bool put(const char* key, uint32_t value) = 0;
  // *found tells whether the key is there (then *value holds its value).
  virtual bool get(const char* key, uint32_t* value, bool* found) = 0;
  // Walks all entries in key order; *count gets the number visited.
  virtual bool walk(Visitor& v, long* count) = 0;
  // Commits what changed since create or the last commit (kDurable only).
  virtual bool commit() {
    error = "no durable commits";
    return false;
  }
  virtual bool close() = 0;
  Durability durability = Durability::kNone;
  std::string error;  // what failed
};

// A store of fixed-size records numbered 1, 2, ... in append order.
class RecStore {
 public:
  virtual ~RecStore() = default;
  virtual bool create(const std::string& path, int cache_kb) = 0;
  virtual bool open_read(const std::string& path, int cache_kb) = 0;
  virtual bool append(const char* rec) = 0;  // kRecordSize bytes, numbered in order
  virtual bool read(uint32_t recno, char* out) = 0;
  virtual bool commit() {  // as KvStore::commit
    error = "no durable commits";
    return false;
  }
  virtual bool close() = 0;
  Durability durability = Durability::kNone;
  std::string error;
};

// The orders of the group-commit rows (D3 of vzbench_durable): a table of
// a number, a name of up to 16 letters and an amount, with an index on the
// number and one on the name.
class OrderStore {
 public:
  virtual ~OrderStore() = default;
  virtual bool create(const std::string& path, int cache_kb) = 0;
  virtual bool append(long id, const char* name, double amount) = 0;
  virtual bool commit() = 0;  // durable, real syncs
  virtual bool close() = 0;
  std::string error;
};

// One store of the comparison, as the registry lists it.
struct Store {
  std::string name;                           // command-line name, e.g. "bdb"
  std::string label;                          // table text, e.g. "Berkeley DB 5.3 btree"
  std::function<std::unique_ptr<KvStore>()> kv;    // null: no key/value workloads
  std::function<std::unique_ptr<RecStore>()> rec;  // null: no record workload
  std::string rec_label;                      // table text of its record store
  std::vector<std::string> extra_suffixes;    // files besides path that it leaves
  bool has_cache = true;                      // takes a cache budget
};

// The stores that were built in (each peer only when its library was found).
void register_vzdb(std::vector<Store>& out);
void register_file(std::vector<Store>& out);
void register_bdb(std::vector<Store>& out);
void register_sqlite(std::vector<Store>& out);
void register_kc(std::vector<Store>& out);
void register_lmdb(std::vector<Store>& out);
// All of them, as the program's target found its peers (VZ_HAVE_<ID>).
inline void register_built_in(std::vector<Store>& out) {
  register_vzdb(out);
#ifdef VZ_HAVE_BDB
  register_bdb(out);
#endif
#ifdef VZ_HAVE_SQLITE
  register_sqlite(out);
#endif
#ifdef VZ_HAVE_KC
  register_kc(out);
#endif
#ifdef VZ_HAVE_LMDB
  register_lmdb(out);
#endif
  register_file(out);
}
// SQLite's orders, in WAL mode with synchronous=FULL (store_sqlite.cpp).
std::unique_ptr<OrderStore> sqlite_orders();
// The class vzdbgen writes from orders.def (orders_vzdb.cpp): create
// ignores the path (the class names its files, in the working directory),
// the budget goes to its open, and a commit is its flush(), which commits
// its three files as one.
std::unique_ptr<OrderStore> vzdb_orders();

// Order i of the group-commit rows: the key of its name, its name ("n"
// and the key in nine digits, shorter than the field) and its amount.
long order_name_key(long i);
void order_name(long i, char (&out)[12]);
double order_amount(long i);

// ---- measurement -----------------------------------------------------------
struct Sample {
  bool ok = false;
  double seconds = 0;   // wall time of the timed body
  double cpu = 0;       // processor time (user and system) of the body
  long peak_kb = 0;     // peak resident memory the body added (kB)
  long long file_bytes = -1;  // size of the store's file afterwards
  long syncs = 0;       // sync calls the body made (all no-ops)
  std::string message;  // why it failed
};

// Runs body in a forked child, so that each store starts from the same
// clean heap and its peak memory is its own: the child resets its
// high-water mark, times body, and reports time and the peak above the
// resident size it started with. body returns false with a message.
Sample run_isolated(const std::function<bool(std::string& message)>& body);

// W2 and W2w: opens the store at path (read-only or for writing), looks up
// every key in the lookup order, checks each value and closes, timed by
// run_isolated.
Sample lookup_step(const Data& d, const Store& st, const std::string& path, int cache,
                   OpenMode mode);

// Starts the small process that runs the programs of W6 (see measure.cpp);
// called first in main, before the data set makes this process large.
void start_launcher();

// Runs a program (argv[0] a path, else looked up in PATH) with stdout to
// out_path and stdin from /dev/null, timing it from start to exit; peak_kb
// is its whole peak resident size. ok when it exited with status 0.
Sample run_program(const std::vector<std::string>& argv, const std::string& out_path,
                   const std::vector<std::string>& env);

// Syncs that the stores asked for and that the benchmark turned into no-ops
// (see nosync.cpp); counted per process.
long skipped_syncs();

// The items of a comma-separated option value, empty ones dropped.
std::vector<std::string> split_list(const std::string& s);

long long file_size(const std::string& path);  // -1 when absent
void remove_file(const std::string& path);

}  // namespace vzbench

#endif
