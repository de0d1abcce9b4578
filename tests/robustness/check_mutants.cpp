// vzcheck against the reading of every store class: a sound file of each
// class with content, and hundreds of mutants of it (bits flipped, bytes
// set, small numbers written where links live, pages zeroed or copied over
// others, the file cut short). For each mutant vzcheck runs first, then the
// class's full read and walk (both ways where the class walks backward).
// Neither may crash, hang or trip a sanitizer, and a mutant vzcheck calls
// clean must read without an error number and agree with itself. A class
// of the library left out of the table fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "example.h"
#include "testutil.h"
#include "vzavld.h"
#include "vzbase.h"
#include "vzbtree.h"
#include "vzcheck.h"
#include "vzdlay.h"
#include "vzendian.h"
#include "vzibase.h"
#include "vzmess.h"
#include "vzolay.h"
#include "vzreaders.h"
#include "vzsystab.h"
#include "vztbase.h"
#include "vzvbase.h"
#include "vzvbaxe.h"
#include "vzvram.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The reading of a class: "" when it reads without an error number and
// agrees with itself, else what went wrong.
using Reading = std::function<std::string(const char* name)>;

struct StoreClass {
  std::string what;
  std::vector<std::string> files;             // the class's files; the first is the one checked
  std::function<void()> make;                 // writes the sound files with content
  Reading read;                               // the full read and walk
  Reading own_check = nullptr;                // the class's own check beside vzcheck, if any
};

constexpr long kMaxSteps = 100000;  // a walk longer than any sound file's

std::string error_text(const char* what, int nr) {
  return nr == 0 ? "" : std::string(what) + " reports error " + std::to_string(nr);
}

// Opens obj read-only with a small buffer: "" or why it refused.
template <class T, class N>
std::string open_read_only(T& obj, N name) {
  obj.read_only(TRUE);
  return obj.open(name, 8) ? "" : error_text("open", obj.error_nr());
}

// ---- record files ----------------------------------------------------------------------------

void make_tbase(const char* n) {
  TBASE t;
  t.set_page_size(256);
  t.define(n, 40);
  t.open(n, 8);
  char rec[40] = "record";
  for (int i = 0; i < 25; ++i) {
    rec[10] = static_cast<char>(i);
    t.append_rec(rec);
  }
  t.delet(3);
  t.close();
}

std::string read_tbase(const char* n) {
  TBASE t;
  if (std::string e = open_read_only(t, n); !e.empty()) return e;
  for (S32 i = 1; i <= t.numrec(); ++i) {
    if (!t.locate_rec(i)) return "record " + std::to_string(i) + " cannot be read";
    t.is_delet(i);
  }
  return error_text("reading", t.error_nr());
}

// ---- B-trees ---------------------------------------------------------------------------------

// The stored key of key number i for a key class (K bytes).
using KeyMaker = std::function<std::string(int i)>;

template <class T>
std::string bytes_of(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

template <class C>
StoreClass btree_class(const std::string& what, int key_size, const KeyMaker& key, bool multi) {
  const std::string file = "t.idx";
  StoreClass s;
  s.what = what + (multi ? " with duplicates" : "");
  s.files = {file};
  s.make = [file, key_size, key, multi] {
    C t;
    t.multiple_keys(multi ? TRUE : FALSE);
    t.set_node_size(512);
    t.define(file.c_str(), key_size, 4);
    t.open(file.c_str(), 8);
    const int keys = multi ? 12 : 90;
    for (S32 i = 0; i < (multi ? 150 : 90); ++i) {
      std::string k = key(i % keys);
      t.insert(k.data(), &i);
    }
    for (int i = 0; i < keys; i += 7) {
      std::string k = key(i);
      t.delet(k.data(), nullptr);
    }
    t.close();
  };
  s.read = [multi](const char* n) -> std::string {
    C t;
    if (std::string e = open_read_only(t, n); !e.empty()) return e;
    const size_t k = static_cast<size_t>(t.key_size());
    using Walk = std::vector<std::pair<std::string, S32>>;
    // The values from the first (step 1) or the last (step -1) on; false
    // when the walk does not end.
    auto walk = [&t, k](int step, Walk& out) {
      S32 v = 0;
      if (!(step > 0 ? t.min_dat(&v) : t.max_dat(&v))) return true;
      do {
        std::string kb(k, '\0');
        t.current_key(&kb[0]);
        out.emplace_back(kb, v);
        if (out.size() > kMaxSteps) return false;
      } while (t.skip_dat(step, &v) == step);
      return true;
    };
    Walk forward, backward;
    if (!walk(1, forward) || !walk(-1, backward)) return "a walk does not end";
    if (int e = t.error_nr()) return error_text("the walks", e);
    std::reverse(backward.begin(), backward.end());
    if (forward != backward) return "the walks forward and backward differ";
    long distinct = 0;
    for (size_t i = 0; i < forward.size(); ++i) {
      const bool first = i == 0 || forward[i - 1].first != forward[i].first;
      if (i > 0 && t.compare_key(forward[i - 1].first.data(), forward[i].first.data()) > 0)
        return "the walk meets the keys out of order";
      if (!first && !multi) return "a key without duplicates comes twice";
      if (!first) continue;
      ++distinct;
      S32 found = 0;
      if (t.find(forward[i].first.data(), &found) != 1 || found != forward[i].second)
        return "a key of the walk is not found with its first value";
    }
    if (distinct != t.numkeys()) return "the tree counts other keys than the walk meets";
    return error_text("the finds", t.error_nr());
  };
  return s;
}

std::string text_key(int i) {
  std::string s(12, '\0');
  std::snprintf(&s[0], s.size(), "key%05d", i * 37);
  return s;
}

// ---- chunk heaps -----------------------------------------------------------------------------

// The handles the sound file was made with (the same for every mutant).
std::vector<U32>& vram_handles() {
  static std::vector<U32> h;
  return h;
}

void make_vram(const char* n) {
  VRAM v;
  v.set_page_size(256);
  v.define(n, 200, 4);
  v.open(n, 8);
  std::vector<U32>& handles = vram_handles();
  handles.clear();
  char buf[200];
  for (int i = 0; i < 40; ++i) {
    std::memset(buf, i, sizeof buf);
    handles.push_back(v.alloc_chunk(static_cast<U16>(10 + (i * 37) % 180)));
    v.write_chunk(handles.back(), buf, 10);
  }
  for (int i = 0; i < 40; i += 3) v.free_chunk(handles[static_cast<size_t>(i)]);
  v.close();
}

std::string read_vram(const char* n) {
  VRAM v;
  if (std::string e = open_read_only(v, n); !e.empty()) return e;
  char buf[256];
  const std::vector<U32>& handles = vram_handles();
  for (size_t i = 0; i < handles.size(); ++i) {
    if (i % 3 == 0) continue;  // freed
    if (v.read_chunk(handles[i], buf, sizeof buf) <= 0) return "a chunk cannot be read";
  }
  return error_text("reading", v.error_nr());
}

template <class V>
void fill_records(V& v) {
  char rec[100];
  for (int i = 0; i < 40; ++i) {
    std::memset(rec, 'a' + i % 26, sizeof rec);
    v.append_rec(rec, static_cast<U16>(1 + (i * 29) % 99));
  }
  for (U32 n = 2; n <= 40; n += 5) v.delet(n);
  v.write_rec(4, rec, 77);
}

template <class V>
std::string read_records(V& v) {
  char buf[256];
  for (U32 n = 1; n <= v.records(); ++n) {
    if (v.is_delet(n)) continue;
    const int len = v.rec_length(n);
    if (len < 0 || v.read_rec(n, buf, sizeof buf) < 0) return "record " + std::to_string(n) + " cannot be read";
  }
  return error_text("reading", v.error_nr());
}

// ---- position trees and byte runs ------------------------------------------------------------

void make_avld(const char* n) {
  AVLd t;
  t.define(n, 135);
  t.open(n, 8);
  for (U32 k = 1; k <= 60; ++k) t.insert_pos(k * 11 % 61, static_cast<S32>(k));
  for (U32 k = 5; k <= 60; k += 9) t.remove_pos(k);
}

std::string read_avld(const char* n) {
  AVLd t;
  if (std::string e = open_read_only(t, n); !e.empty()) return e;
  std::vector<std::pair<U32, S32>> forward, backward;
  U32 k = 0;
  S32 p = 0;
  for (int r = t.first_pos(&k, &p); r == 1; r = t.next_pos(&k, &p)) {
    if (!forward.empty() && forward.back().first >= k) return "the walk meets the keys out of order";
    forward.emplace_back(k, p);
    if (forward.size() > kMaxSteps) return "the forward walk does not end";
  }
  for (int r = t.last_pos(&k, &p); r == 1; r = t.prev_pos(&k, &p)) {
    backward.emplace_back(k, p);
    if (backward.size() > kMaxSteps) return "the backward walk does not end";
  }
  std::reverse(backward.begin(), backward.end());
  if (forward != backward) return "the walks forward and backward differ";
  for (const auto& e : forward) {
    U32 key = 0;
    S32 payload = 0;
    if (t.find_pos(e.first, &key, &payload) != 1 || key != e.first || payload != e.second)
      return "a key of the walk is not found";
  }
  return error_text("reading", t.error_nr());
}

template <class R>
std::string read_run(const char* n) {
  R r;
  if (std::string e = open_read_only(r, n); !e.empty()) return e;
  std::vector<unsigned char> all(r.size());
  if (!all.empty() && r.read_bytes(1, all.data(), r.size()) != r.size()) return "the bytes cannot be read";
  // Read again in pieces that cross the pages: the same bytes.
  std::vector<unsigned char> piece(97);
  for (U32 pos = 1; pos <= r.size(); pos += 97) {
    const U32 len = std::min<U32>(97, r.size() - pos + 1);
    if (r.read_bytes(pos, piece.data(), len) != len ||
        std::memcmp(piece.data(), all.data() + pos - 1, len) != 0)
      return "a piece reads other bytes than the whole";
  }
  return error_text("reading", r.error_nr());
}

template <class R>
void make_run(const char* n) {
  R r;
  r.define(n, 128);
  r.open(n, 8);
  std::vector<unsigned char> b(1500);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 7);
  r.append_bytes(b.data(), static_cast<U32>(b.size()));
  r.insert_bytes(300, b.data(), 400);
  r.remove_bytes(900, 350);
  r.close();
}

// ---- bare pages ------------------------------------------------------------------------------

void make_page(const char* n) {
  PAGE p;
  p.define(n, 128);
  p.open(n, 8);
  for (int i = 0; i < 6; ++i) std::memset(p.locate_page(p.append_page(), 2, BUF_CHANGED), i, 128);
}

std::string read_page(const char* n) {
  PAGE p;
  if (std::string e = open_read_only(p, n); !e.empty()) return e;
  for (U32 i = 1; i <= p.page_count(); ++i)
    if (!p.locate_page(i, 2, 0)) return "page " + std::to_string(i) + " cannot be read";
  return error_text("reading", p.error_nr());
}

// ---- the generated class ---------------------------------------------------------------------

void make_generated() {
  NAM db;
  db.define();
  db.open(8);
  for (int i = 0; i < 40; ++i) {
    db.append_blank();
    db.field5(static_cast<long>((i * 37) % 23));
    db.field6(("name" + std::to_string(i)).c_str());
  }
  db.close();
}

std::string read_generated(const char*) {
  NAM db;
  db.read_only(TRUE);
  if (!db.open(8)) return error_text("open", db.error_nr());
  for (int order : {UNSORTED, NAM_FIELD5_INDEX}) {
    db.order(order);
    std::vector<long> forward, backward;
    if (db.top()) {
      do {
        forward.push_back(db.curr_rec());
        if (forward.size() > kMaxSteps) return "the forward walk does not end";
      } while (db.skip(1) == 1);
    }
    if (db.bottom()) {
      do {
        backward.push_back(db.curr_rec());
        if (backward.size() > kMaxSteps) return "the backward walk does not end";
      } while (db.skip(-1) == -1);
    }
    std::reverse(backward.begin(), backward.end());
    if (forward != backward) return "the walks forward and backward differ in order " + std::to_string(order);
    if (order == UNSORTED) continue;
    // The index's order is that of the records' keys.
    long last = 0;
    for (size_t i = 0; i < forward.size(); ++i) {
      db.go_to(forward[i]);
      if (i > 0 && db.field5() < last) return "the index walks the records out of their keys' order";
      last = db.field5();
    }
  }
  return error_text("reading", db.error_nr());
}

// vzcheck sees each file alone; whether the indexes agree with the
// records is the class's own check.
std::string check_generated(const char*) {
  NAM db;
  db.read_only(TRUE);
  if (!db.open(8)) return error_text("open", db.error_nr());
  const int disagreements = db.check();
  return disagreements == 0 ? "" : std::to_string(disagreements) + " disagreements of indexes and records";
}

// ---- the table -------------------------------------------------------------------------------

StoreClass single(const std::string& what, const std::string& file, void (*make)(const char*), Reading read) {
  return StoreClass{what, {file}, [make, file] { make(file.c_str()); }, std::move(read)};
}

const std::vector<StoreClass>& store_classes() {
  static const std::vector<StoreClass> classes = [] {
    std::vector<StoreClass> c;
    c.push_back(single("TBASE", "r.dat", make_tbase, read_tbase));
    for (bool multi : {false, true}) {
      c.push_back(btree_class<BTREEa>("BTREEa", 12, text_key, multi));
      c.push_back(btree_class<BTREEb>("BTREEb", 4, [](int i) { return bytes_of<S32>(i * 1000); }, multi));
      c.push_back(btree_class<BTREEc>("BTREEc", 1, [](int i) { return bytes_of<char>(static_cast<char>(i - 60)); },
                                      multi));
      c.push_back(btree_class<BTREEd>("BTREEd", 8, [](int i) { return bytes_of<double>(i * 0.5 - 10); }, multi));
      c.push_back(btree_class<BTREEf>("BTREEf", 4, [](int i) { return bytes_of<float>(i * 0.25f - 3); }, multi));
      c.push_back(btree_class<BTREEi>("BTREEi", 4, [](int i) { return bytes_of<S32>(i * 3 - 100); }, multi));
      c.push_back(btree_class<BTREEl>("BTREEl", 4, [](int i) { return bytes_of<S32>(i * 11 - 7); }, multi));
    }
    c.push_back(single("VRAM", "h.vrm", make_vram, read_vram));
    c.push_back(single(
        "VBASE", "v.vba",
        [](const char* n) {
          VBASE v;
          v.set_page_size(256);
          v.define(n, 100);
          v.open(n, 8);
          fill_records(v);
          v.close();
        },
        [](const char* n) -> std::string {
          VBASE v;
          if (std::string e = open_read_only(v, n); !e.empty()) return e;
          return read_records(v);
        }));
    c.push_back(StoreClass{"VBAXE",
                           {"x.vbi", "x.vbd"},
                           [] {
                             VBAXE x;
                             x.define("x.dat", 100, 4);
                             x.open("x.dat", 8);
                             fill_records(x);
                             x.close();
                           },
                           [](const char*) -> std::string {
                             VBAXE x;
                             if (std::string e = open_read_only(x, "x.dat"); !e.empty()) return e;
                             return read_records(x);
                           }});
    c.push_back(single("AVLd", "a.avl", make_avld, read_avld));
    c.push_back(single("DLAY", "d.lay", make_run<DLAY>, read_run<DLAY>));
    c.push_back(single("OLAY", "o.lay", make_run<OLAY>, read_run<OLAY>));
    c.push_back(single(
        "IBASE", "i.ib",
        [](const char* n) {
          IBASE b;
          b.define(n, 20, 2, 128);
          b.open(n, 8);
          char rec[20];
          for (int i = 0; i < 60; ++i) {
            std::memset(rec, i, sizeof rec);
            b.append_rec(rec);
          }
          b.remove_rec(7);
          b.insert_rec(3, rec);
          b.close();
        },
        [](const char* n) -> std::string {
          IBASE b;
          if (std::string e = open_read_only(b, n); !e.empty()) return e;
          char rec[20];
          for (U32 i = 1; i <= b.num_records(); ++i)
            if (!b.read_rec(i, rec)) return "record " + std::to_string(i) + " cannot be read";
          return error_text("reading", b.error_nr());
        }));
    c.push_back(single("PAGE", "p.pag", make_page, read_page));
    c.push_back(StoreClass{"generated class", {"DBfile.dbf", "DBfile01.idx"}, make_generated, read_generated,
                           check_generated});
    return c;
  }();
  return classes;
}

// ---- mutants ---------------------------------------------------------------------------------

// One mutant of bytes (the header's common fields are the paged file's,
// swept elsewhere: mostly the class fields and the pages change).
Bytes mutant(const Bytes& good, std::mt19937& rng) {
  Bytes b = good;
  auto pick = [&rng](size_t lo, size_t hi) { return lo + rng() % (hi - lo); };
  const size_t header = base_fmt::kDefaultHeaderSize <= b.size() ? load_u16(&b[base_fmt::kHeaderSize]) : 0;
  const size_t page = load_u16(&b[base_fmt::kPageSize]);
  const size_t pages = header < b.size() && page ? (b.size() - header) / page : 0;
  const size_t start = rng() % 8 == 0 || pages == 0 ? base_fmt::kRecords : header;
  switch (rng() % 7) {
    case 0: b[pick(start, b.size())] ^= static_cast<unsigned char>(1u << (rng() % 8)); break;
    case 1: b[pick(start, b.size())] = rng() % 2 ? 0x00 : 0xFF; break;
    case 2: {  // a small number where links and counts live
      size_t at = pick(start, b.size() - 4) & ~size_t{1};
      store_u32(&b[at], static_cast<U32>(rng() % (pages + 3)));
      break;
    }
    case 3: b[pick(start, b.size())] = static_cast<unsigned char>(rng()); break;
    case 4:
      if (pages > 0) {
        const size_t p = rng() % pages;
        std::fill(b.begin() + static_cast<long>(header + p * page), b.begin() + static_cast<long>(header + (p + 1) * page), 0);
      }
      break;
    case 5:
      if (pages > 1) {
        const size_t from = rng() % pages, to = rng() % pages;
        std::copy(good.begin() + static_cast<long>(header + from * page),
                  good.begin() + static_cast<long>(header + (from + 1) * page),
                  b.begin() + static_cast<long>(header + to * page));
      }
      break;
    default: b.resize(pick(base_fmt::kRecords, b.size())); break;
  }
  return b;
}

class CheckMutants : public ::testing::Test {
 protected:
  void SetUp() override { vzmess_print(0); }
  void TearDown() override { vzmess_print(1); }
  vztest::ScratchDir dir;
};

std::string findings(const VZ_FINDINGS& f) {
  std::string s;
  for (const std::string& l : f.lines) s += "\n  " + l;
  return s;
}

// vzcheck of every file of the class, and the class's own check: true
// when all call it clean.
bool checked_clean(const StoreClass& s, VZ_FINDINGS& found) {
  for (const std::string& f : s.files)
    if (vz_check_file(f.c_str(), found) != VZ_CHECK_CLEAN) return false;
  if (s.own_check) {
    std::string why = s.own_check(s.files[0].c_str());
    if (!why.empty()) found.add(why);
  }
  return found.clean();
}

TEST_F(CheckMutants, TheTableHoldsEveryClassOfTheLibrary) {
  // The type codes of the files the table's classes make must be every
  // code the reader registry reads, but for the codes no class writes any
  // more (bare B-trees, pairs, older record files, unknown key types).
  const std::set<int> never_written = {VZ_TYPE_BTREE, VZ_TYPE_VBAXE, VZ_TYPE_RBASE, VZ_TYPE_BTREE_OTHER};
  // A B-tree's code counts twice: without (code) and with duplicates (-code).
  std::set<int> made, read;
  for (const StoreClass& s : store_classes()) {
    s.make();
    for (const std::string& f : s.files) {
      const int code = vz_probe_type_code(f.c_str());
      const Bytes b = vztest::read_file(f);
      const bool multi = vz_reader(code) && std::string(vz_reader(code)->class_name).rfind("BTREE", 0) == 0 &&
                         load_u16(&b[btree_fmt::kHdrMulti]) != 0;
      made.insert(multi ? -code : code);
    }
  }
  for (int code = 0; code <= VZ_TYPE_BTREE_OTHER; ++code) {
    if (!vz_reader(code) || never_written.count(code)) continue;
    read.insert(code);
    if (std::string(vz_reader(code)->class_name).rfind("BTREE", 0) == 0) read.insert(-code);
  }
  EXPECT_EQ(made, read);
}

TEST_F(CheckMutants, NoMutantThatVzcheckCallsCleanFailsItsClassesReading) {
  // VZ_MUTANTS and VZ_MUTANT_SEED run a longer or another sweep by hand.
  const char* count = std::getenv("VZ_MUTANTS");
  const char* seed = std::getenv("VZ_MUTANT_SEED");
  const int kMutants = count ? std::atoi(count) : 300;
  for (const StoreClass& s : store_classes()) {
    SCOPED_TRACE(s.what);
    s.make();
    std::vector<Bytes> good;
    for (const std::string& f : s.files) good.push_back(vztest::read_file(f));
    VZ_FINDINGS sound;
    ASSERT_TRUE(checked_clean(s, sound)) << findings(sound);
    ASSERT_EQ(s.read(s.files[0].c_str()), "");
    std::mt19937 rng(seed ? static_cast<unsigned>(std::atol(seed)) : 1234u);
    int clean = 0;
    for (int m = 0; m < kMutants; ++m) {
      const size_t which = rng() % s.files.size();
      const Bytes bad = mutant(good[which], rng);
      vztest::write_file(s.files[which], bad);
      VZ_FINDINGS found;
      const bool checked = checked_clean(s, found);
      const std::string reading = s.read(s.files[0].c_str());
      if (checked) {
        ++clean;
        EXPECT_EQ(reading, "") << "mutant " << m << " of " << s.files[which] << " is called clean";
      }
      vztest::write_file(s.files[which], good[which]);
      if (HasFailure()) return;
    }
    // Most mutants change bytes the check can see.
    EXPECT_LT(clean, kMutants) << "no mutant was found damaged";
  }
}

// The B-tree of the first report: three keys with 20 values each, every
// byte of its nodes set to 0xFF, to 0x00 and its low bit flipped.
TEST_F(CheckMutants, EveryByteOfASmallTreeWithDuplicatesChangedIsCheckedWithinWhatWasRead) {
  const char* name = "dup.idx";
  {
    BTREEl t;
    t.multiple_keys(TRUE);
    ASSERT_EQ(t.define(name, 4, 4), 1);
    ASSERT_EQ(t.open(name, 8), 1);
    for (S32 v = 0; v < 60; ++v) {
      S32 k = v % 3;
      t.insert(&k, &v);
    }
  }
  const Reading read = btree_class<BTREEl>("BTREEl", 4, [](int i) { return bytes_of<S32>(i); }, true).read;
  const Bytes good = vztest::read_file(name);
  VZ_FINDINGS sound;
  ASSERT_EQ(vz_check_file(name, sound), VZ_CHECK_CLEAN) << findings(sound);
  const size_t first = load_u16(&good[base_fmt::kHeaderSize]);
  int clean = 0, files = 0;
  for (size_t at = first; at < good.size(); ++at) {
    for (int how = 0; how < 3; ++how) {
      Bytes b = good;
      b[at] = how == 0 ? 0xFF : how == 1 ? 0x00 : static_cast<unsigned char>(b[at] ^ 1);
      if (b[at] == good[at]) continue;
      ++files;
      vztest::write_file(name, b);
      VZ_FINDINGS found;
      if (vz_check_file(name, found) != VZ_CHECK_CLEAN) continue;
      ++clean;
      EXPECT_EQ(read(name), "") << "byte " << at << " set to " << static_cast<int>(b[at]) << " is called clean";
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(files, 1000);
  EXPECT_LT(clean, files);
}

}  // namespace
