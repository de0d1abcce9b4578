// Dump and load: every store class goes to text and back without a byte of
// its content changing (vzdump a | vzload b, then vzdump b equals vzdump a),
// the new file checks clean; a malformed dump makes nothing and names its
// line; an existing file stays unless it is to be replaced; the page and
// node size of a load can differ from the dump's; a dump changes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testutil.h"
#include "vzavld.h"
#include "vzbtree.h"
#include "vzcheck.h"
#include "vzdlay.h"
#include "vzdump.h"
#include "vzerr.h"
#include "vzibase.h"
#include "vzmess.h"
#include "vzolay.h"
#include "vzos.h"
#include "vztbase.h"
#include "vzvbase.h"
#include "vzvbaxe.h"
#include "vzvram.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Random bytes, every value 0-255 possible.
Bytes random_bytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// Returns the dump text of the store called name. A dump that fails is recorded as a test failure
// but does not end the test, so the caller still gets whatever text was written before the
// failure.
std::string dump_of(const char* name, VZ_DUMP_ERROR* err = nullptr) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  VZ_DUMP_ERROR own;
  const int ok = vz_dump(name, out, err ? err : &own);
  // The stream must be closed before text and size are read, because open_memstream brings both up
  // to date only on a flush or close. The buffer belongs to the caller, hence the free after the
  // copy.
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  if (!ok) ADD_FAILURE() << "vz_dump " << name << ": " << (err ? err : &own)->text;
  return s;
}

// Feeds the text to vz_load through a stream and hands back its result, 1 for a loaded file and 0
// for a refusal. Unlike dump_of it records no failure itself, since many callers expect the
// refusal.
int load_from(const std::string& text, const char* name, VZ_DUMP_ERROR* err,
              const VZ_LOAD_OPTIONS& options = VZ_LOAD_OPTIONS()) {
  FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  // fmemopen may refuse a buffer of size zero, so an empty dump is read from /dev/null, which
  // gives end of file at once.
  if (text.empty()) in = std::fopen("/dev/null", "r");
  const int r = vz_load(name, in, options, err);
  std::fclose(in);
  return r;
}

// ---- the stores with random content ------------------------------------------------

void make_tbase(const char* name, std::mt19937& rng) {
  TBASE t;
  ASSERT_EQ(1, t.define(name, 13));
  ASSERT_EQ(1, t.open(name, 16));
  const Bytes zero(13, 0);
  t.append_rec(zero.data());
  for (int i = 0; i < 120; ++i) t.append_rec(random_bytes(rng, 13).data());
  // Record numbers start at 1. The same number may be drawn twice, so up to 30 records end up
  // deleted, and the dump has to carry their D flag.
  for (int i = 0; i < 30; ++i) t.delet(1 + static_cast<S32>(rng() % t.numrec()));
  t.close();
}

// Keys of the type's own kind: any bytes for binary keys, numbers that are
// no NaN for the float types, NUL-ended text for text keys.
Bytes tree_key(int type, int size, std::mt19937& rng) {
  Bytes k = random_bytes(rng, static_cast<size_t>(size));
  if (type == VZ_TYPE_BTREEF) {
    // Gives multiples of 1/8 from -125.0 to 124.875, which a float holds exactly; a draw of 1999
    // becomes 999 / 8 = 124.875.
    float f = static_cast<float>(static_cast<int>(rng() % 2000) - 1000) / 8.0f;
    std::memcpy(k.data(), &f, 4);
  } else if (type == VZ_TYPE_BTREED) {
    // Dividing by 2 to the 7th gives multiples of 1/128 from -390.625 up, again exact in binary.
    double d = std::ldexp(static_cast<double>(static_cast<int>(rng() % 100000) - 50000), -7);
    std::memcpy(k.data(), &d, 8);
  } else if (type == VZ_TYPE_BTREEA) {
    // First every zero byte goes, then exactly one is set at a random place. The text can thus be
    // empty, when the place is 0, and the bytes behind the terminator are random and not zero.
    for (auto& c : k)
      if (c == 0) c = 'x';
    k[rng() % k.size()] = 0;
  } else if (type != VZ_TYPE_BTREEC && type != VZ_TYPE_BTREEB) {
    k[0] = static_cast<unsigned char>(rng() % 64);  // repeats come up
  }
  return k;
}

// Fills a tree with 400 inserts and then deletes by key up to 60 times. The same routine serves
// trees with and without duplicates; multi decides which, and it is set before define.
template <class TREE>
void make_tree(const char* name, int type, int key_size, int data_size, int multi,
               std::mt19937& rng) {
  TREE t;
  t.multiple_keys(multi);
  ASSERT_EQ(1, t.define(name, key_size, data_size));
  ASSERT_EQ(1, t.open(name, 16));
  std::vector<Bytes> keys;
  for (int i = 0; i < 400; ++i) {
    // About every third insert takes a key that was used before. The insert has to return 1 for it
    // even when multi is 0, as the assert below makes no difference between the two kinds of tree.
    Bytes k = (!keys.empty() && rng() % 3 == 0) ? keys[rng() % keys.size()]
                                                : tree_key(type, key_size, rng);
    keys.push_back(k);
    // The spare byte keeps the vector from being empty when data_size is 0, so that data() is a
    // real address.
    Bytes v = random_bytes(rng, static_cast<size_t>(data_size) + 1);
    ASSERT_EQ(1, t.insert(k.data(), v.data()));
  }
  // A key can be drawn again after it is gone, so the result of the delete is not checked.
  for (int i = 0; i < 60; ++i) t.delet(keys[rng() % keys.size()].data(), nullptr);
  t.close();
}

// Drives the heap through a random mix of allocating, freeing and resizing, so that the dump meets
// gaps and moved chunks. The list live holds the handles in use; free and resize draw only from
// it.
void make_vram(const char* name, std::mt19937& rng) {
  VRAM v;
  ASSERT_EQ(1, v.define(name, 400, 3));
  ASSERT_EQ(1, v.open(name, 16));
  std::vector<U32> live;
  for (int i = 0; i < 300; ++i) {
    // Of six values three allocate, one frees and two resize, so the heap tends to grow. With
    // nothing live the step always allocates, which also keeps the modulo below from dividing by
    // zero.
    const unsigned pick = rng() % 6;
    if (live.empty() || pick < 3) {
      const U16 size = static_cast<U16>(1 + rng() % 400);
      const U32 h = v.alloc_chunk(size);
      ASSERT_NE(0u, h);
      v.write_chunk(h, random_bytes(rng, size).data(), size);
      live.push_back(h);
    } else {
      const size_t at = rng() % live.size();
      if (pick == 3) {
        v.free_chunk(live[at]);
        // A freed handle must leave the list, or a later step would free or resize it a second
        // time.
        live.erase(live.begin() + static_cast<long>(at));
      } else {
        const U32 h = v.realloc_chunk(live[at], static_cast<U16>(1 + rng() % 400));
        // A resize may return a new handle, which then replaces the old one. On 0 the old handle
        // is kept.
        if (h) live[at] = h;
      }
    }
  }
  // A negative value shows that the sign also survives the way through the switch line of the
  // dump.
  v.set_switch(-7);
  v.close();
}

// Records of 0 to 300 bytes, some rewritten, some deleted.
template <class DB>
void variable_records(DB& db, std::mt19937& rng) {
  for (int i = 0; i < 150; ++i) {
    // Every 17th record, starting with the first, is empty, which makes nine certain empty ones;
    // the others have 0 to 299 bytes, below the 300 given to define.
    const U16 len = static_cast<U16>(i % 17 == 0 ? 0 : rng() % 300);
    db.append_rec(random_bytes(rng, len).data(), len);
  }
  for (int i = 0; i < 40; ++i) {
    // The number may be that of a record deleted in an earlier round, so a deleted record can be
    // deleted or written again.
    const U32 n = 1 + static_cast<U32>(rng() % db.records());
    if (rng() % 2) {
      db.delet(n);
    } else {
      const U16 len = static_cast<U16>(rng() % 300);
      db.write_rec(n, random_bytes(rng, len).data(), len);
    }
  }
}

void make_vbase(const char* name, std::mt19937& rng) {
  VBASE v;
  ASSERT_EQ(1, v.define(name, 300));
  ASSERT_EQ(1, v.open(name, 16));
  variable_records(v, rng);
  v.set_relocate(0);
  v.close();
}

void make_vbaxe(const char* name, std::mt19937& rng) {
  VBAXE x;
  ASSERT_EQ(1, x.define(name, 300, 2));
  ASSERT_EQ(1, x.open(name, 32));
  variable_records(x, rng);
  x.close();
}

void make_avld(const char* name, std::mt19937& rng) {
  AVLd t;
  ASSERT_EQ(1, t.define(name, 512));
  ASSERT_EQ(1, t.open(name, 16));
  std::vector<U32> keys;
  for (int i = 0; i < 300; ++i) {
    const U32 k = static_cast<U32>(rng());
    // Only keys the tree accepted are kept, so the removals below draw from keys that were once in
    // it. One of them may still be drawn twice.
    if (t.insert_pos(k, static_cast<S32>(rng()))) keys.push_back(k);
  }
  for (int i = 0; i < 50; ++i) t.remove_pos(keys[rng() % keys.size()]);
  t.close();
}

// A run that grew at both ends and in the middle and lost bytes again.
template <class RUN>
void make_run(const char* name, std::mt19937& rng) {
  RUN d;
  ASSERT_EQ(1, d.define(name, 512));
  ASSERT_EQ(1, d.open(name, 16));
  for (int i = 0; i < 60; ++i) {
    const U32 n = 1 + static_cast<U32>(rng() % 300);
    const Bytes b = random_bytes(rng, n);
    // Positions start at 1, and size() + 1 is the place just behind the last byte. In an empty run
    // the only draw is 1.
    const U32 at = 1 + static_cast<U32>(rng() % (d.size() + 1));
    // Two rounds of three insert 1 to 300 bytes and the third removes up to 150, so the run grows
    // on the whole. The removed range may reach past the end, and for n of 1 it is empty.
    if (i % 3 == 2) d.remove_bytes(at, n / 2);
    else d.insert_bytes(at, b.data(), n);
  }
  d.close();
}

void make_ibase(const char* name, std::mt19937& rng) {
  IBASE b;
  ASSERT_EQ(1, b.define(name, 21, 3, 512));
  ASSERT_EQ(1, b.open(name, 16));
  for (int i = 0; i < 200; ++i) {
    const Bytes r = random_bytes(rng, 21);
    // Every fourth record from the fifth on goes in front of an existing one, the others go to the
    // end. The first must be appended, because an empty base has no number to draw.
    if (i > 0 && i % 4 == 0) b.insert_rec(1 + static_cast<U32>(rng() % b.num_records()), r.data());
    else b.append_rec(r.data());
  }
  for (int i = 0; i < 30; ++i) b.remove_rec(1 + static_cast<U32>(rng() % b.num_records()));
  b.close();
}

// One row of the table behind the round trip test: make builds the store under the name file, and
// cls is what the dump must call it.
struct Store {
  const char* what;
  const char* cls;   // the class line of its dump
  const char* file;  // the name it is made under, and the one loaded
  std::function<void(const char*, std::mt19937&)> make;
  std::vector<const char*> files;  // the files a load makes (default: file)
};

template <class TREE>
Store tree(const char* what, const char* cls, int type, int key_size, int data_size, int multi) {
  // The lambda copies its parameters, because it is called long after this function has returned;
  // references to them would dangle.
  return Store{what, cls, "t.db",
               [=](const char* n, std::mt19937& rng) {
                 make_tree<TREE>(n, type, key_size, data_size, multi, rng);
               },
               {}};
}

// Lists the stores to be taken through the round trip, trees both with and without duplicates and
// VBAXE by either name of its pair. A new class needs a row here and its name in the set at the
// end of that test.
std::vector<Store> every_store() {
  return {
      {"TBASE", "TBASE", "r.dat", make_tbase, {}},
      tree<BTREEa>("BTREEa", "BTREEa", VZ_TYPE_BTREEA, 10, 5, 0),
      tree<BTREEa>("BTREEa with duplicates", "BTREEa", VZ_TYPE_BTREEA, 10, 5, 1),
      tree<BTREEb>("BTREEb", "BTREEb", VZ_TYPE_BTREEB, 6, 5, 0),
      tree<BTREEb>("BTREEb with duplicates", "BTREEb", VZ_TYPE_BTREEB, 6, 5, 1),
      tree<BTREEb>("BTREEb without data", "BTREEb", VZ_TYPE_BTREEB, 6, 0, 0),
      tree<BTREEc>("BTREEc", "BTREEc", VZ_TYPE_BTREEC, 1, 5, 0),
      tree<BTREEc>("BTREEc with duplicates", "BTREEc", VZ_TYPE_BTREEC, 1, 5, 1),
      tree<BTREEd>("BTREEd", "BTREEd", VZ_TYPE_BTREED, 8, 5, 0),
      tree<BTREEd>("BTREEd with duplicates", "BTREEd", VZ_TYPE_BTREED, 8, 5, 1),
      tree<BTREEf>("BTREEf", "BTREEf", VZ_TYPE_BTREEF, 4, 5, 0),
      tree<BTREEf>("BTREEf with duplicates", "BTREEf", VZ_TYPE_BTREEF, 4, 5, 1),
      tree<BTREEi>("BTREEi", "BTREEi", VZ_TYPE_BTREEI, 4, 5, 0),
      tree<BTREEi>("BTREEi with duplicates", "BTREEi", VZ_TYPE_BTREEI, 4, 5, 1),
      tree<BTREEl>("BTREEl", "BTREEl", VZ_TYPE_BTREEL, 8, 5, 0),
      tree<BTREEl>("BTREEl with duplicates", "BTREEl", VZ_TYPE_BTREEL, 8, 5, 1),
      {"VRAM", "VRAM", "v.dat", make_vram, {}},
      {"VBASE", "VBASE", "vb.dat", make_vbase, {}},
      {"VBAXE by its index file", "VBAXE", "x.vbi", make_vbaxe, {"x.vbi", "x.vbd"}},
      {"VBAXE by its data file", "VBAXE", "y.vbd", make_vbaxe, {"y.vbi", "y.vbd"}},
      {"AVLd", "AVLd", "a.dat", make_avld, {}},
      {"DLAY", "DLAY", "d.dat", make_run<DLAY>, {}},
      {"IBASE", "IBASE", "i.dat", make_ibase, {}},
      {"OLAY", "OLAY", "o.dat", make_run<OLAY>, {}},
  };
}

std::string class_line(const std::string& dump) {
  // The search includes the newline in front, so only a line that starts with class= matches. In
  // "VZDUMP=1\nclass=TBASE\n" it is found at 8, the value starts 7 further at 15, the next newline
  // is at 20, and 20 - 8 - 7 gives the 5 letters.
  const size_t at = dump.find("\nclass=");
  return at == std::string::npos ? "" : dump.substr(at + 7, dump.find('\n', at + 1) - at - 7);
}

class DumpTest : public ::testing::Test {
 protected:
  // The tests use bare file names, and those that list the directory count on it being empty at
  // the start.
  vztest::ScratchDir dir_;
};

TEST_F(DumpTest, EveryStoreRoundTripsByteForByteAndLoadsCleanFiles) {
  std::set<std::string> classes;
  int seed = 1;
  for (const Store& s : every_store()) {
    SCOPED_TRACE(s.what);
    // Each row has a generator of its own, so a change in how one store is filled leaves the
    // content of the others alone. The seed follows the position in the table; a row put in
    // between shifts those behind it.
    std::mt19937 rng(static_cast<unsigned>(seed++));
    ASSERT_NO_FATAL_FAILURE(s.make(s.file, rng));
    const std::string a = dump_of(s.file);
    classes.insert(class_line(a));
    EXPECT_EQ(s.cls, class_line(a));
    EXPECT_GT(a.size(), 2000u) << a;  // the content came along
    const std::string b_name = std::string("b.") + (s.files.empty() ? "dat" : "vbi");
    VZ_DUMP_ERROR err;
    ASSERT_EQ(1, load_from(a, b_name.c_str(), &err)) << err.text;
    const std::string b = dump_of(b_name.c_str());
    // Comparing the two texts covers content, flags, order and header values at once, with no need
    // for the files themselves to be equal.
    EXPECT_EQ(a, b);
    std::vector<std::string> made = {b_name};
    if (!s.files.empty()) made = {"b.vbi", "b.vbd"};
    for (const std::string& f : made) {
      VZ_FINDINGS found;
      EXPECT_EQ(VZ_CHECK_CLEAN, vz_check_file(f.c_str(), found)) << f << ": " << found.lines.size()
                                                                 << " " << (found.lines.empty() ? "" : found.lines[0]);
    }
    // The next row loads under the same name again, and a load refuses a name that exists.
    for (const std::string& f : made) vzos::remove(f.c_str());
  }
  // A class left out of the table fails here.
  const std::set<std::string> every = {"TBASE", "BTREEa", "BTREEb", "BTREEc", "BTREEd", "BTREEf",
                                       "BTREEi", "BTREEl", "VRAM",   "VBASE",  "VBAXE",  "AVLd",
                                       "DLAY",   "IBASE",  "OLAY"};
  EXPECT_EQ(every, classes);
}


// A small sound dump that the malformed cases change.
const std::string kRecords =
    "VZDUMP=1\n"
    "class=TBASE\n"
    "type_code=7\n"
    "page_size=2048\n"
    "record_size=3\n"
    "records=2\n"
    "HEADER=END\n"
    "1 - \"ab\\00\"\n"
    "2 D \"xyz\"\n"
    "DATA=END\n";

// The names in the working directory.
std::vector<std::string> directory() {
  // With its output not on a terminal ls prints one name per line, and -A adds hidden files but
  // not the two directory entries, so an empty directory gives an empty list.
  vztest::RunResult r = vztest::run("ls -A");
  std::vector<std::string> names;
  size_t at = 0;
  for (size_t nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    names.push_back(r.out.substr(at, nl - at));
  return names;
}

// Changes the first occurrence only. A pattern that is not found is a failure, since the case
// would otherwise test an unchanged dump.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  if (at == std::string::npos) ADD_FAILURE() << "no " << from;
  else s.replace(at, from.size(), to);
  return s;
}

TEST_F(DumpTest, AMalformedDumpNamesItsLineAndMakesNothing) {
  VZ_DUMP_ERROR err;
  // The unchanged dump must load and come back the same, or the refusals below would prove nothing
  // about the single change made in each case.
  ASSERT_EQ(1, load_from(kRecords, "sound.dat", &err)) << err.text;
  EXPECT_EQ(kRecords, dump_of("sound.dat"));
  vzos::remove("sound.dat");

  const std::string vram =
      "VZDUMP=1\nclass=VRAM\ntype_code=1\npage_size=2048\nmax_chunk_size=100\nbasket_shift=3\n"
      "switch=1\nchunks=2\nHEADER=END\n8 \"abc\"\n16 \"d\"\nDATA=END\n";
  const std::string run =
      "VZDUMP=1\nclass=DLAY\ntype_code=6\npage_size=512\nbytes=2\nHEADER=END\n1 \"ab\"\nDATA=END\n";
  const std::string tree =
      "VZDUMP=1\nclass=BTREEb\ntype_code=12\nkey_size=2\ndata_size=1\nmultiple_keys=0\n"
      "node_size=512\nkeys=1\nHEADER=END\n\"ab\" \"c\"\nDATA=END\n";
  struct Case {
    const char* what;
    std::string dump;
    long line;
  };
  const Case cases[] = {
      {"not a dump", "hello\n", 1},
      {"empty input", "", 1},
      {"a class that does not exist", replaced(kRecords, "class=TBASE", "class=TBASX"), 2},
      {"the type code of another class", replaced(kRecords, "type_code=7", "type_code=12"), 3},
      {"a missing parameter", replaced(kRecords, "record_size=3\n", ""), 6},
      {"a parameter the class does not have", replaced(kRecords, "records=2\n", "records=2\nkey_size=4\n"), 7},
      {"a parameter that is no number", replaced(kRecords, "page_size=2048", "page_size=2k"), 4},
      {"a record size a record file cannot have", replaced(kRecords, "record_size=3", "record_size=40000"), 5},
      {"cut short before its end line", replaced(kRecords, "DATA=END\n", ""), 10},
      {"cut short in a line", kRecords.substr(0, kRecords.size() - 14), 9},
      {"a bad escape", replaced(kRecords, "ab\\00", "ab\\0g"), 8},
      {"an upper-case escape", replaced(kRecords, "ab\\00", "a\\4B\\00"), 8},
      {"a byte that must be escaped", replaced(kRecords, "ab\\00", "ab\x01"), 8},
      {"no closing quote", replaced(kRecords, "\"xyz\"", "\"xyz"), 9},
      {"more records announced than given", replaced(kRecords, "records=2", "records=3"), 10},
      {"fewer records announced than given", replaced(kRecords, "records=2", "records=1"), 10},
      {"a record of another length", replaced(kRecords, "\"xyz\"", "\"xy\""), 9},
      {"a record out of its order", replaced(kRecords, "2 D", "3 D"), 9},
      {"a record without its flag", replaced(kRecords, "2 D ", "2 "), 9},
      {"two spaces between fields", replaced(kRecords, "2 D ", "2  D "), 9},
      {"text behind the end", kRecords + "1 - \"abc\"\n", 11},
      {"a page too small for the class", replaced(run, "page_size=512", "page_size=26"), 4},
      {"a chunk overlapping the one before", replaced(vram, "16 \"d\"", "24 \"d\""), 11},
      {"a value of another length", replaced(tree, "\"c\"", "\"cd\""), 10},
      {"a key without its value", replaced(tree, " \"c\"", ""), 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VZ_DUMP_ERROR e;
    EXPECT_EQ(0, load_from(c.dump, "new.dat", &e));
    EXPECT_EQ(vzerr::kLoadMalformed, e.number) << e.text;
    EXPECT_EQ(c.line, e.line) << e.text;
    EXPECT_NE(std::string::npos, e.text.find("line " + std::to_string(e.line))) << e.text;
    // Checked after every case, so a file left behind is charged to the case that made it. It is
    // also why sound.dat is removed above.
    EXPECT_EQ(std::vector<std::string>{}, directory());
  }
}

// Faults that only storing shows: the file made so far goes again.
TEST_F(DumpTest, AStoreThatRefusesTheContentLeavesNoFile) {
  // Each line is well formed, but the key ab comes twice while multiple_keys is 0, so only the
  // tree itself can object. The error is therefore kLoadStore and not kLoadMalformed.
  const std::string twice =
      "VZDUMP=1\nclass=BTREEb\ntype_code=12\nkey_size=2\ndata_size=1\nmultiple_keys=0\n"
      "node_size=512\nkeys=2\nHEADER=END\n\"ab\" \"c\"\n\"ab\" \"d\"\nDATA=END\n";
  // No heap gives its first block a handle 8 bytes behind the start.
  const std::string late =
      "VZDUMP=1\nclass=VRAM\ntype_code=1\npage_size=2048\nmax_chunk_size=100\nbasket_shift=3\n"
      "switch=1\nchunks=1\nHEADER=END\n16 \"abc\"\nDATA=END\n";
  for (const std::string& dump : {twice, late}) {
    VZ_DUMP_ERROR err;
    EXPECT_EQ(0, load_from(dump, "new.dat", &err));
    EXPECT_EQ(vzerr::kLoadStore, err.number) << err.text;
    EXPECT_EQ(std::vector<std::string>{}, directory());
  }
}

TEST_F(DumpTest, AnExistingFileIsReplacedOnlyWhenAsked) {
  VZ_DUMP_ERROR err;
  ASSERT_EQ(1, load_from(kRecords, "r.dat", &err));
  const Bytes before = vztest::read_file("r.dat");
  // Differs from the first dump in both the bytes and the flag of record 2, so either one staying
  // behind after the replacement would show.
  const std::string other = replaced(replaced(kRecords, "\"xyz\"", "\"XYZ\""), "2 D", "2 -");
  EXPECT_EQ(0, load_from(other, "r.dat", &err));
  EXPECT_EQ(vzerr::kLoadExists, err.number);
  EXPECT_EQ(before, vztest::read_file("r.dat"));

  VZ_LOAD_OPTIONS replace;
  replace.overwrite = 1;
  ASSERT_EQ(1, load_from(other, "r.dat", &err, replace)) << err.text;
  EXPECT_EQ(other, dump_of("r.dat"));

  // Either file of a pair that exists keeps the pair from being made.
  std::mt19937 rng(5);
  make_vbaxe("p.vbi", rng);
  const std::string pair = dump_of("p.vbd");
  vzos::remove("p.vbi");
  const Bytes data = vztest::read_file("p.vbd");
  // Only the data file is left, and the load names the pair without an extension. It must refuse
  // before it makes the index file, and leave the data file as it was.
  EXPECT_EQ(0, load_from(pair, "p", &err));
  EXPECT_EQ(vzerr::kLoadExists, err.number);
  EXPECT_FALSE(vzos::exists("p.vbi"));
  EXPECT_EQ(data, vztest::read_file("p.vbd"));
}

// Content moves to another geometry: only the size lines differ.
TEST_F(DumpTest, ALoadTakesAnotherPageOrNodeSize) {
  std::mt19937 rng(9);
  make_vbase("v.dat", rng);
  make_tree<BTREEl>("t.db", VZ_TYPE_BTREEL, 8, 5, 1, rng);
  const std::string v = dump_of("v.dat");
  const std::string t = dump_of("t.db");
  VZ_DUMP_ERROR err;
  VZ_LOAD_OPTIONS pages;
  pages.page_size = 8192;
  ASSERT_EQ(1, load_from(v, "v2.dat", &err, pages)) << err.text;
  // Replacing the one header line in the old text gives the whole expected dump, so any other
  // difference, in the header or in the records, fails.
  EXPECT_EQ(replaced(v, "page_size=2048", "page_size=8192"), dump_of("v2.dat"));
  VZ_LOAD_OPTIONS nodes;
  nodes.node_size = 4096;
  ASSERT_EQ(1, load_from(t, "t2.db", &err, nodes)) << err.text;
  EXPECT_EQ(replaced(t, "node_size=512", "node_size=4096"), dump_of("t2.db"));
  for (const char* f : {"v2.dat", "t2.db"}) {
    VZ_FINDINGS found;
    EXPECT_EQ(VZ_CHECK_CLEAN, vz_check_file(f, found)) << f;
  }

  // Sizes the class cannot take make nothing.
  nodes.node_size = 1000;
  EXPECT_EQ(0, load_from(t, "t3.db", &err, nodes));
  EXPECT_EQ(vzerr::kLoadGeometry, err.number) << err.text;
  nodes.node_size = 4096;
  EXPECT_EQ(0, load_from(v, "v3.dat", &err, nodes));
  EXPECT_EQ(vzerr::kLoadGeometry, err.number) << err.text;
  pages.page_size = 3000;  // a VBASE page is a power of two
  EXPECT_EQ(0, load_from(v, "v3.dat", &err, pages));
  EXPECT_EQ(vzerr::kLoadCreate, err.number) << err.text;
  EXPECT_FALSE(vzos::exists("t3.db"));
  EXPECT_FALSE(vzos::exists("v3.dat"));
}

TEST_F(DumpTest, ADumpChangesNoByteAndLeavesNoLockFile) {
  std::mt19937 rng(3);
  make_vram("v.dat", rng);
  make_tbase("r.dat", rng);
  for (const char* f : {"v.dat", "r.dat"}) {
    const Bytes before = vztest::read_file(f);
    // The text is not needed here; a failing dump is still recorded inside dump_of.
    dump_of(f);
    EXPECT_EQ(before, vztest::read_file(f)) << f;
  }
  // The list follows the sorted order of ls, so r.dat comes first although it was made second.
  // Anything a dump left behind would be an extra name.
  EXPECT_EQ((std::vector<std::string>{"r.dat", "v.dat"}), directory());
}

TEST_F(DumpTest, AFileOfNoStoreIsNotDumped) {
  vztest::write_file("text.txt", Bytes(400, 'x'));
  for (const char* f : {"text.txt", "missing.dat"}) {
    SCOPED_TRACE(f);
    char* text = nullptr;
    size_t size = 0;
    // Calls vz_dump directly, because dump_of would record the expected refusal as a failure.
    FILE* out = open_memstream(&text, &size);
    VZ_DUMP_ERROR err;
    EXPECT_EQ(0, vz_dump(f, out, &err));
    std::fclose(out);
    std::free(text);
    EXPECT_EQ(vzerr::kDumpUnknown, err.number);
    EXPECT_NE(std::string::npos, err.text.find(f)) << err.text;
  }
}

}  // namespace
