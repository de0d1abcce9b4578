// Every store class as a writer sees it, for the tests that run one table
// over all of them (a class left out of stores() fails them): how to make
// its files, and a writer that makes random changes and commits them.
// Files are made in the working directory under fixed names.
#ifndef VZ_EVERY_STORE_H
#define VZ_EVERY_STORE_H

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crashdb.h"
#include "vzavld.h"
#include "vzbase.h"
#include "vzbtree.h"
#include "vzdlay.h"
#include "vzdump.h"
#include "vzendian.h"
#include "vzibase.h"
#include "vzolay.h"
#include "vzos.h"
#include "vzsystab.h"
#include "vztbase.h"
#include "vzvbase.h"
#include "vzvbaxe.h"
#include "vzvram.h"

namespace {

constexpr int kBufferKb = 2;  // two slots: pages leave the buffer mid-transaction
constexpr U16 kPage = 256;

// An open store as the writer and the recovery see it.
struct Writer {
  virtual ~Writer() = default;
  virtual void change(std::mt19937& rng, int transaction) = 0;
  virtual int flush() = 0;
  virtual void close() = 0;
};

template <class T>
struct Open : Writer {
  using Change = void (*)(T&, std::mt19937&, int);
  using Flush = int (*)(T&);
  Open(Change c, Flush f) : change_(c), flush_(f) {}
  void change(std::mt19937& rng, int transaction) override { change_(t, rng, transaction); }
  int flush() override { return flush_(t); }
  void close() override { t.close(); }
  T t;
  Change change_;
  Flush flush_;
};

template <class T>
int own_flush(T& t) {
  return t.flush();
}

// Opens name writable as T; null when the open fails.
template <class T>
std::unique_ptr<Writer> open_as(const char* name, typename Open<T>::Change c,
                                typename Open<T>::Flush f = own_flush<T>) {
  auto w = std::make_unique<Open<T>>(c, f);
  if (!w->t.open(name, kBufferKb)) return nullptr;
  return w;
}

struct Store {
  std::string what;
  int type_code;                   // the class's; 0 for the generated class
  std::vector<std::string> files;  // its files: the members of one commit
  std::function<void()> define;   // makes the files (and opens them once)
  std::function<std::unique_ptr<Writer>()> open;
};

// ---- the changes of each class ----------------------------------------------

void tbase_change(TBASE& t, std::mt19937& rng, int tr) {
  char rec[24] = {};
  std::snprintf(rec, sizeof rec, "r%u t%d", static_cast<unsigned>(rng()), tr);
  S32 n = t.numrec();
  if (n > 0 && rng() % 2 == 0) t.write_rec(1 + static_cast<S32>(rng() % n), rec);
  else t.append_rec(rec);
}

// A key of each B-tree type made from a number.
struct KEY {
  unsigned char b[8];
};
using MakeKey = KEY (*)(S32);
KEY key_a(S32 n) {
  KEY k = {};
  std::snprintf(reinterpret_cast<char*>(k.b), sizeof k.b, "k%04d", static_cast<int>(n));
  return k;
}
KEY key_b(S32 n) {
  KEY k = {};
  store_u32(k.b, static_cast<U32>(n) * 2654435761u);
  return k;
}
KEY key_c(S32 n) {
  KEY k = {};
  k.b[0] = static_cast<unsigned char>(n % 120);
  return k;
}
KEY key_d(S32 n) {
  KEY k = {};
  double d = n * 0.5;
  std::memcpy(k.b, &d, sizeof d);
  return k;
}
KEY key_f(S32 n) {
  KEY k = {};
  float f = static_cast<float>(n) * 0.25f;
  std::memcpy(k.b, &f, sizeof f);
  return k;
}
KEY key_i(S32 n) {
  KEY k = {};
  int i = static_cast<int>(n) - 100;
  std::memcpy(k.b, &i, sizeof i);
  return k;
}
KEY key_l(S32 n) {
  KEY k = {};
  std::memcpy(k.b, &n, sizeof n);
  return k;
}

template <MakeKey MAKE>
void tree_change(BTREE& t, std::mt19937& rng, int) {
  KEY key = MAKE(static_cast<S32>(rng() % 300));
  S32 value = static_cast<S32>(rng() % 1000);
  if (rng() % 4 == 0) t.delet(key.b, nullptr);
  else t.insert(key.b, &value);
}

void vram_change(VRAM& v, std::mt19937& rng, int tr) {
  char data[200];
  std::memset(data, 'a' + tr, sizeof data);
  U32 size = 1 + rng() % 180;
  U32 h = v.alloc_chunk(size);
  if (h == 0) return;
  v.write_chunk(h, data, size);
  if (rng() % 3 == 0) v.free_chunk(h);
  else if (rng() % 3 == 0) v.realloc_chunk(h, 1 + rng() % 180);
}

template <class T>
void records_change(T& v, std::mt19937& rng, int tr) {
  char rec[120];
  std::memset(rec, 'A' + tr, sizeof rec);
  U32 len = 1 + rng() % 100;
  U32 n = v.records();
  unsigned pick = rng() % 3;
  if (n == 0 || pick == 0) v.append_rec(rec, len);
  else if (pick == 1) v.write_rec(1 + rng() % n, rec, len);
  else v.delet(1 + rng() % n);
}

void avld_change(AVLd& t, std::mt19937& rng, int) {
  U32 x = 1 + rng() % 500;
  switch (rng() % 4) {
    case 0: t.remove_pos(x); break;
    case 1: t.shift_keys(x, 3); break;
    default: t.insert_pos(x, static_cast<S32>(rng() % 1000));
  }
}

template <class T>
void run_change(T& s, std::mt19937& rng, int tr) {
  char data[300];
  std::memset(data, 'a' + tr, sizeof data);
  U32 size = static_cast<U32>(s.data_bytes());
  U32 pos = 1 + rng() % (size + 1);
  U32 n = 1 + rng() % 280;
  switch (rng() % 4) {
    case 0: s.remove_bytes(pos, n); break;
    case 1: s.write_bytes(pos, data, n); break;
    case 2: s.append_bytes(data, n); break;
    default: s.insert_bytes(pos, data, n);
  }
}

void ibase_change(IBASE& b, std::mt19937& rng, int tr) {
  // The whole record is stored: bytes past the text are zero, so that a
  // writer run again writes the same bytes.
  char rec[16] = {};
  std::snprintf(rec, sizeof rec, "r%u.%d", static_cast<unsigned>(rng() % 10000), tr);
  U32 n = b.num_records();
  switch (n == 0 ? 0 : rng() % 4) {
    case 0: b.append_rec(rec); break;
    case 1: b.insert_rec(1 + rng() % (n + 1), rec); break;
    case 2: b.remove_rec(1 + rng() % n); break;
    default: b.write_rec(1 + rng() % n, rec);
  }
}

// The generated class keeps fixed file names and opens from the working
// directory.
struct Generated : Writer {
  void change(std::mt19937& rng, int tr) override {
    if (db.numrec() == 0 || rng() % 2 == 0) db.append_blank();
    else db.go_to(1 + static_cast<long>(rng() % db.numrec()));
    db.num(static_cast<long>(rng() % 200));
    char name[13];
    std::snprintf(name, sizeof name, "n%u.%d", static_cast<unsigned>(rng() % 500), tr);
    db.name(name);
    db.count(tr);
  }
  int flush() override { return db.flush(); }
  void close() override { db.close(); }
  CrashDb db;
};


template <class TREE, MakeKey MAKE>
Store tree_store(const char* what, int key_size, bool dup) {
  return {std::string(what) + (dup ? " with duplicates" : ""),
          TREE().type_code(),
          {"crash.idx"},
          [key_size, dup] {
            TREE t;
            t.set_page_size(512);
            t.multiple_keys(dup ? TRUE : FALSE);
            ASSERT_EQ(t.define("crash.idx", key_size, 4), 1);
          },
          [] {
            auto w = std::make_unique<Open<TREE>>(
                [](TREE& t, std::mt19937& rng, int tr) { tree_change<MAKE>(t, rng, tr); }, own_flush<TREE>);
            if (!w->t.open("crash.idx", kBufferKb)) return std::unique_ptr<Writer>();
            return std::unique_ptr<Writer>(std::move(w));
          }};
}

// Defines with define, then opens and closes once: the first writable
// open of a new data layer makes its first page, that of an empty record
// file its first page.
template <class T>
std::function<void()> made(const char* name, std::function<int(T&)> define) {
  return [name, define] {
    {
      T t;
      t.set_page_size(kPage);
      ASSERT_EQ(define(t), 1);
    }
    T t;
    ASSERT_EQ(t.open(name, kBufferKb), 1);
    t.close();
  };
}

std::vector<Store> stores() {
  std::vector<Store> s;
  s.push_back({"TBASE", VZ_TYPE_TBASE, {"crash.dat"},
               made<TBASE>("crash.dat", [](TBASE& t) { return t.define("crash.dat", 24); }),
               [] { return open_as<TBASE>("crash.dat", tbase_change); }});
  for (bool dup : {false, true}) {
    s.push_back(tree_store<BTREEa, key_a>("BTREEa", 8, dup));
    s.push_back(tree_store<BTREEb, key_b>("BTREEb", 4, dup));
    s.push_back(tree_store<BTREEc, key_c>("BTREEc", 1, dup));
    s.push_back(tree_store<BTREEd, key_d>("BTREEd", 8, dup));
    s.push_back(tree_store<BTREEf, key_f>("BTREEf", 4, dup));
    s.push_back(tree_store<BTREEi, key_i>("BTREEi", 4, dup));
    s.push_back(tree_store<BTREEl, key_l>("BTREEl", 4, dup));
  }
  s.push_back({"VRAM", VZ_TYPE_VRAM, {"crash.vrm"},
               made<VRAM>("crash.vrm", [](VRAM& v) { return v.define("crash.vrm", 200, 4); }),
               [] { return open_as<VRAM>("crash.vrm", vram_change); }});
  s.push_back({"VBASE", VZ_TYPE_VBASE, {"crash.vb"},
               made<VBASE>("crash.vb", [](VBASE& v) { return v.define("crash.vb", 100); }),
               [] { return open_as<VBASE>("crash.vb", records_change<VBASE>); }});
  s.push_back({"VBAXE", VZ_TYPE_VBAXE, {"crash.vbi", "crash.vbd"},
               [] {
                 VBAXE v;
                 v.data_file().set_page_size(kPage);
                 ASSERT_EQ(v.define("crash", 100, 4), 1);
                 ASSERT_EQ(v.open("crash", kBufferKb), 1);
                 v.close();
               },
               [] { return open_as<VBAXE>("crash", records_change<VBAXE>); }});
  s.push_back({"AVLd", VZ_TYPE_AVLD, {"crash.avl"},
               made<AVLd>("crash.avl", [](AVLd& t) { return t.define("crash.avl", kPage); }),
               [] { return open_as<AVLd>("crash.avl", avld_change); }});
  s.push_back({"DLAY", VZ_TYPE_DLAY, {"crash.lay"},
               made<DLAY>("crash.lay", [](DLAY& d) { return d.define("crash.lay", kPage); }),
               [] { return open_as<DLAY>("crash.lay", run_change<DLAY>); }});
  s.push_back({"IBASE", VZ_TYPE_IBASE, {"crash.ib"},
               made<IBASE>("crash.ib", [](IBASE& b) { return b.define("crash.ib", 16, 0, kPage); }),
               [] { return open_as<IBASE>("crash.ib", ibase_change); }});
  s.push_back({"OLAY", VZ_TYPE_OLAY, {"crash.ol"},
               made<OLAY>("crash.ol", [](OLAY& o) { return o.define("crash.ol", kPage); }),
               [] { return open_as<OLAY>("crash.ol", run_change<OLAY>); }});
  s.push_back({"generated class with two indexes", 0, {"crashdb.dat", "crashd01.idx", "crashd02.idx"},
               [] {
                 CrashDb db;
                 ASSERT_TRUE(db.define());
                 ASSERT_TRUE(db.open(kBufferKb * 3));
                 db.close();
               },
               [] {
                 auto g = std::make_unique<Generated>();
                 if (!g->db.open(kBufferKb * 3)) return std::unique_ptr<Writer>();
                 return std::unique_ptr<Writer>(std::move(g));
               }});
  return s;
}

// ---- what a read-only open shows --------------------------------------------

inline std::string hex(const std::string& text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// Every record of the generated class and whether its indexes agree.
inline std::string generated_text(CrashDb& db) {
  std::string t;
  for (long i = 1; i <= db.numrec(); ++i) {
    db.go_to(i);
    t += std::to_string(db.num()) + "|" + db.name() + "|" + std::to_string(db.count()) + "|" +
         std::to_string(db.is_delet()) + "\n";
  }
  return t + "check " + std::to_string(db.check());
}

// The lines of a writer's log of its commits (the empty ones left out).
inline std::vector<std::string> lines_of(const char* name) {
  std::vector<std::string> lines;
  std::ifstream in(name);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  return lines;
}

// The digest of the dump of the file called name (a VBAXE pair by either
// of its files); "" when it cannot be dumped, and then *why (if given)
// holds the dump's message.
inline std::string dump_digest(const std::string& name, std::string* why = nullptr) {
  vzos::MemoryStream m;
  VZ_DUMP_ERROR err;
  if (!m.stream() || !vz_dump(name.c_str(), m.stream(), &err)) {
    if (why) *why = err.text;
    return std::string();
  }
  return hex(m.take());
}

}  // namespace

#endif
