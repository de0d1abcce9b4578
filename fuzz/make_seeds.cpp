// Writes the seed corpora of the fuzz harnesses: small real files made by
// the library itself, definition files, logs, and operation sequences.
//
//   vzfuzz_seeds <corpus directory>     (normally fuzz/corpus)
//
// Each harness gets <corpus directory>/<harness>/<seed>. The files are kept
// small (few pages, small page sizes) so that the fuzzer mutates them fast.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "vzavld.h"
#include "vzbtree.h"
#include "vzdlay.h"
#include "vzibase.h"
#include "vzolay.h"
#include "vzpage.h"
#include "vztbase.h"
#include "vzvbase.h"
#include "vzvbaxe.h"
#include "vzvram.h"

namespace {

std::string g_root;  // the corpus directory, absolute

std::vector<unsigned char> slurp(const char* name) {
  std::vector<unsigned char> out;
  FILE* f = std::fopen(name, "rb");
  if (!f) return out;
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<unsigned char>(c));
  std::fclose(f);
  return out;
}

void put(const std::string& harness, const std::string& seed, const void* data, size_t n) {
  std::string dir = g_root + "/" + harness;
  ::mkdir(dir.c_str(), 0777);
  std::string path = dir + "/" + seed;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (n && std::fwrite(data, 1, n, f) != n) || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void put_text(const std::string& harness, const std::string& seed, const std::string& text) {
  put(harness, seed, text.data(), text.size());
}

// Moves a file made in the working directory into the corpora of the given
// harnesses.
void take(std::initializer_list<const char*> harnesses, const std::string& seed, const char* made) {
  std::vector<unsigned char> b = slurp(made);
  if (b.empty()) {
    std::fprintf(stderr, "seed %s was not made\n", made);
    std::exit(1);
  }
  for (const char* h : harnesses) put(h, seed, b.data(), b.size());
  std::remove(made);
}

// Store files are read by the stores harness and rewritten by the rewrite
// harness.
const std::initializer_list<const char*> kStores = {"stores_fuzz", "rewrite_fuzz"};

// ---- store files ------------------------------------------------------------

void page_files() {
  PAGE p;
  p.define("p.pg", 64);
  p.open("p.pg", 4);
  for (int i = 0; i < 3; ++i) std::memset(p.locate_page(p.append_page(), 2, BUF_CHANGED), i, 64);
  p.close();
  take(kStores, "page-3x64", "p.pg");
}

void tbase_files() {
  {
    TBASE t;
    t.set_page_size(128);
    t.define("t.db", 20);
    t.open("t.db", 4);
    char rec[20];
    for (int i = 1; i <= 14; ++i) {
      std::snprintf(rec, sizeof rec, "record %d", i);
      t.append_rec(rec);
    }
    t.delet(3);
    t.close();
    take(kStores, "tbase-14x20-128", "t.db");
  }
  {
    TBASE t;
    t.define("e.db", 10);
    take(kStores, "tbase-empty", "e.db");
  }
}

// Files of the variable-length stores, opened once for writing so that
// their tables exist.
void variable_files() {
  {
    VRAM v;
    v.set_page_size(256);
    v.define("v.vr", 200, 4);
    v.open("v.vr", 4);
    v.close();
    take(kStores, "vram-256", "v.vr");
  }
  {
    VBASE v;
    v.set_page_size(256);
    v.define("b.vb", 100);
    v.open("b.vb", 4);
    v.close();
    take(kStores, "vbase-256", "b.vb");
  }
  {
    VBAXE x;
    x.data_file().set_page_size(256);
    x.define("x", 100, 3);
    x.open("x", 8);
    x.close();
    take(kStores, "vbaxe-index", "x.vbi");
    take(kStores, "vbaxe-data-256", "x.vbd");
  }
}

// Files with chunks and records for the writable rounds of vstores_fuzz:
// a mode byte (0 VRAM, 1 VBASE, 2 VBAXE data file), 16 steering bytes, the
// file.
void vstores_seed(uint8_t mode, const std::string& seed, const char* made) {
  std::vector<unsigned char> b = slurp(made);
  std::vector<unsigned char> in = {mode};
  for (int i = 0; i < 16; ++i) in.push_back(static_cast<unsigned char>(i * 37 + mode));
  in.insert(in.end(), b.begin(), b.end());
  put("vstores_fuzz", seed, in.data(), in.size());
  std::remove(made);
}

void vstores_files() {
  char bytes[600];
  std::memset(bytes, 'v', sizeof bytes);
  {
    VRAM v;
    v.set_page_size(256);
    v.define("v.vr", 600, 4);
    v.open("v.vr", 4);
    U32 h[6];
    for (int i = 0; i < 6; ++i) h[i] = v.alloc_chunk(static_cast<U16>(20 + i * 90));
    v.free_chunk(h[1]);
    v.free_chunk(h[4]);
    v.write_chunk(h[5], bytes, 200);
    v.close();
    vstores_seed(0, "vram-chunks-256", "v.vr");
  }
  {
    VBASE v;
    v.set_page_size(256);
    v.define("b.vb", 600);
    v.open("b.vb", 4);
    for (int i = 0; i < 40; ++i) v.append_rec(bytes, static_cast<U16>((i * 41) % 300));
    for (U32 n = 3; n <= 40; n += 7) v.delet(n);
    v.close();
    vstores_seed(1, "vbase-records-256", "b.vb");
  }
  {
    VBAXE x;
    x.data_file().set_page_size(256);
    x.define("x.dat", 100, 3);
    x.open("x.dat", 8);
    for (int i = 0; i < 30; ++i) x.append_rec(bytes, static_cast<U16>((i * 17) % 101));
    x.delet(4);
    x.close();
    std::remove("x.vbi");
    vstores_seed(2, "vbaxe-data-256", "x.vbd");
  }
}

// The AVL-tree stores: a tree of a few dozen nodes on small pages, and the
// data layer, the indexed base and the overlay store after their first
// writable open.
void avl_files() {
  {
    AVLd t;
    t.define("a.avl", 135);
    t.open("a.avl", 4);
    for (U32 k = 1; k <= 40; ++k) t.insert_pos(k * 7 % 41 * 100, static_cast<S32>(k));
    t.shift_keys(1000, 5);
    t.close();
    take(kStores, "avld-40-135", "a.avl");
  }
  {
    DLAY d;
    d.define("d.dl", 128);
    d.open("d.dl", 4);
    d.close();
    take(kStores, "dlay-128", "d.dl");
  }
  {
    IBASE b;
    b.define("i.ib", 20, 2, 128);
    b.open("i.ib", 4);
    b.close();
    take(kStores, "ibase-128", "i.ib");
  }
  {
    OLAY o;
    o.define("o.ol", 128);
    o.open("o.ol", 4);
    o.close();
    take(kStores, "olay-128", "o.ol");
  }
}

// B-trees: text keys over several leaves, long keys with duplicate values
// in rings of cells, binary keys with freed nodes after deletions, and an
// empty tree.
void btree_files() {
  char key[16];
  S32 v;
  {
    BTREEa t;
    t.define("a.idx", 10, 4);
    t.open("a.idx", 16);
    for (v = 0; v < 120; ++v) {
      std::snprintf(key, sizeof key, "k%03d", static_cast<int>(v * 37 % 120));
      t.insert(key, &v);
    }
    t.close();
    take({"btree_fuzz", "stores_fuzz"}, "btreea-120", "a.idx");
  }
  {
    BTREEl t;
    t.multiple_keys(1);
    t.define("l.idx", 4, 4);
    t.open("l.idx", 16);
    for (v = 0; v < 90; ++v) {
      S32 k = v % 13;
      t.insert(&k, &v);
    }
    t.close();
    take({"btree_fuzz", "stores_fuzz"}, "btreel-dups", "l.idx");
  }
  {
    BTREEb t;
    t.define("b.idx", 6, 2);
    t.open("b.idx", 16);
    for (v = 0; v < 100; ++v) {
      std::snprintf(key, sizeof key, "%05d", static_cast<int>(v));
      t.insert(key, &v);
    }
    for (v = 10; v < 80; ++v) {
      std::snprintf(key, sizeof key, "%05d", static_cast<int>(v));
      t.delet(key, nullptr);
    }
    t.close();
    take({"btree_fuzz"}, "btreeb-deleted", "b.idx");
  }
  {
    BTREEi t;
    t.define("i.idx", 4, 0);
    take({"btree_fuzz"}, "btreei-empty", "i.idx");
  }
}

// ---- definition files --------------------------------------------------------

void definitions() {
  put_text("vzdbgen_fuzz", "example.def",
           "class:   NAM           #Name of the generated class.               \n"
           "record:  RecName       #The name of the C-structure used as record.\n"
           "file:    DBfile        #Name of the database file(s) on disk.\n"
           "field:   field1  f     #Field of type 'float'  named 'field1'     \n"
           "field:   field2  F     #Field of type 'double' named 'field2'    \n"
           "field:   field3  d     #Field of type 'date'   named 'field3'     \n"
           "field:   field4  i     #Field of type 'int'    named 'field4'     \n"
           "field:   field5  l  Y  #Field of type 'long'   named 'field5'     \n"
           "                       #The field is indexed because of the 'Y'    \n"
           "field:   field6  s 20  #Field of type 'string' named 'field6'    \n"
           "                       #The field length is 20 positions.  \n"
           "field:   field7  c     #Field of type 'char'   named 'field7'     \n");
  put_text("vzdbgen_fuzz", "alltypes.def",
           "class:   Stock\nrecord:  StockRec\nfile:    c:\\data\\Inventory.dat\n"
           "# Every field type, indexed and not, with a token index.\n"
           "field:   code     s 12 Y\nfield:   descr    s 40 T\nfield:   qty      i Y\n"
           "field:   total    l\nfield:   price    f y\nfield:   weight   F Y\n"
           "field:   kind     c Y\nfield:   added    d Y4MD Y\nfield:   changed  d Y\n"
           "field:   note     s\nfield:   rating   i T\n");
  put_text("vzdbgen_fuzz", "nofields.def", "CLASS: A\nRecord: B\nFILE: x\n");
}

// ---- allocation logs -----------------------------------------------------------

void logs() {
  put_text("vzmalloc_fuzz", "balanced.log",
           "0x00A1B2C3  malloc()  24 bytes\n0x00A1B2C4  calloc()  8\n"
           "0x00A1B2C3  free()\n0X00a1b2c4  free()\n");
  put_text("vzmalloc_fuzz", "unmatched.log",
           "0x10  realloc()\n    0x123456789ABCDEF malloc()\nxyz free()\n"
           "0x0000ffff free()\n0x0000ffff free()\n"
           "a line longer than ninety-nine characters goes on and on and on and on and on and "
           "on and on alloc() free()\n");
}

// ---- exchange files ----------------------------------------------------------

// What the class of fuzz/exchange.def exports: the definition lines, then
// each record after a form feed, one field a line.
void exchange_files() {
  const std::string head =
      "class:  Xchg\nrecord: XchgRec\nfile:   xchg.dat\nfield:  name s 30 Y   \n"
      "field:  words s 600 T   \nfield:  count i Y   \nfield:  big l   \n"
      "field:  ratio f Y   \nfield:  exact F   \nfield:  grade c Y   \n"
      "field:  born d Y4MD Y   \nfield:  seen d DMY4   \nfield:  note s 8   ";
  put_text("import_fuzz", "two-records.txt",
           head +
               "\n\f\nfirst\nsome words to index\n42\n-7000000000\n1.5\n2.25\nA\n"
               "2001-01-07\n07-01-2001\nshort\n"
               "\n\f\nsecond\nmore words\n-1\n0\n3.4e38\n1e300\nz\n1999-12-31\n"
               "31-12-1999\nnote too long for it\n");
  put_text("import_fuzz", "reordered.txt",
           "class: Xchg\nfield: grade c\nfield: count i\nfield: unknown s\nfield: words s\n"
           "\f\nq\n12\nignored\nalpha beta gamma\n\f\nr\n99999999999\n\n\n");
}

// ---- operation sequences -----------------------------------------------------

void sequences() {
  // table_fuzz: ascending run, finds, removals, save/load.
  const unsigned char table[] = {5, 0, 1, 200, 2, 0, 5, 3, 0, 5, 6, 0, 0, 9, 9, 9, 9, 7, 1, 0, 2};
  put("table_fuzz", "run-find-remove-save", table, sizeof table);
  const unsigned char table2[] = {0, 1, 0xff, 0xff, 0xff, 0x7f, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x80,
                                  2, 2, 1, 0xff, 0xff, 0xff, 0x7f, 3, 1, 0, 0, 0, 0x80};
  put("table_fuzz", "extreme-keys", table2, sizeof table2);
  // avlr_fuzz: runs both ways, save/load, a tail, clear.
  const unsigned char avlr[] = {2, 0, 10, 100, 2, 2, 3, 51, 3, 4, 16, 0, 0, 0, 16, 1, 0, 0, 0,
                                5, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0, 5, 0, 1, 7, 1, 1};
  put("avlr_fuzz", "runs-save-tail", avlr, sizeof avlr);
  // avld_fuzz: page size, a run, shifts both ways, a gap, reopen, walk.
  const unsigned char avld[] = {2, 0, 3, 0, 1, 40, 4, 0, 20, 0, 5, 4, 0, 30, 1, 0xF6,
                                5, 0, 9, 20, 6, 0, 0, 77, 1, 0, 0, 0, 7};
  put("avld_fuzz", "run-shift-gap-reopen", avld, sizeof avld);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vzfuzz_seeds <corpus directory>\n");
    return 2;
  }
  ::mkdir(argv[1], 0777);
  char* abs = ::realpath(argv[1], nullptr);
  if (!abs) return 1;
  g_root = abs;
  std::free(abs);
  // The store files are made in a scratch directory.
  char tmpl[] = "/tmp/vzseeds.XXXXXX";
  if (!::mkdtemp(tmpl) || ::chdir(tmpl) != 0) return 1;
  page_files();
  tbase_files();
  variable_files();
  vstores_files();
  avl_files();
  btree_files();
  definitions();
  logs();
  exchange_files();
  sequences();
  if (::chdir("/") != 0 || ::rmdir(tmpl) != 0) std::fprintf(stderr, "scratch %s left\n", tmpl);
  return 0;
}
