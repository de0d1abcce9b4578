# Every other storage class at work, with a small program built against the
# installed library: it writes to a VRAM, a VBASE, a VBAXE, a DLAY, an IBASE
# and an OLAY, changes what it wrote, closes them, opens them again and
# reads back what they hold; then vzdir lists the files and vzinfo
# describes two of them.
set -euo pipefail
mkdir -p stores && cd stores
cat > stores_demo.cpp <<'PROG'
#include <cstdio>
#include <cstring>
#include <string>
#include <vzdb.h>

// Ends the demo when a call fails, with the store's error number.
template <typename STORE>
void must(STORE& s, bool ok, const char* what) {
  if (ok) return;
  std::printf("%s failed: error %d\n", what, s.error_nr());
  std::exit(1);
}

void vram() {
  std::printf("--- VRAM chunks.vrm: a heap of chunks in a file\n");
  VRAM v;
  must(v, v.define("chunks.vrm", 4000, 4) && v.open("chunks.vrm", 64), "define/open");
  const char* words[] = {"first chunk", "second chunk", "third chunk"};
  U32 h[3];
  for (int i = 0; i < 3; ++i) {
    h[i] = v.alloc_chunk(static_cast<U32>(std::strlen(words[i]) + 1));
    must(v, h[i] && v.write_chunk(h[i], words[i], static_cast<U32>(std::strlen(words[i]) + 1)), "alloc");
  }
  const char grown[] = "second chunk, grown to hold more";
  h[1] = v.realloc_chunk(h[1], sizeof grown);  // the handle may change
  must(v, h[1] && v.write_chunk(h[1], grown, sizeof grown), "realloc");
  must(v, v.free_chunk(h[2]), "free");
  v.close();
  must(v, v.open("chunks.vrm", 64), "reopen");
  std::printf("reopened: %u live chunks\n", static_cast<unsigned>(v.allocations()));
  for (int i = 0; i < 2; ++i) {
    char buf[64] = {};
    int n = v.read_chunk(h[i], buf, sizeof buf);
    std::printf("  handle %u: %d bytes \"%s\"\n", static_cast<unsigned>(h[i]), n, buf);
  }
  v.close();
}

void vbase() {
  std::printf("--- VBASE notes.vbs: variable-length records\n");
  VBASE v;
  must(v, v.define("notes.vbs", 4092) && v.open("notes.vbs", 64), "define/open");
  const char* notes[] = {"buy milk", "call the bank", "a note to drop"};
  for (const char* n : notes) must(v, v.append_rec(n, static_cast<U32>(std::strlen(n))) != 0, "append");
  std::string longer(300, '.');
  longer = "call the bank about the letter" + longer;
  must(v, v.write_rec(2, longer.data(), static_cast<U32>(longer.size())), "write");
  must(v, v.delet(3), "delete");
  v.close();
  must(v, v.open("notes.vbs", 64), "reopen");
  std::printf("reopened: %u records\n", static_cast<unsigned>(v.records()));
  for (U32 n = 1; n <= v.records(); ++n) {
    if (v.is_delet(n)) {
      std::printf("  record %u: deleted\n", static_cast<unsigned>(n));
      continue;
    }
    char buf[40] = {};
    int len = v.read_rec(n, buf, sizeof buf - 1);
    std::printf("  record %u: %d bytes \"%.30s\"\n", static_cast<unsigned>(n), len, buf);
  }
  v.close();
}

void vbaxe() {
  std::printf("--- VBAXE memo.vbi + memo.vbd: records in an index file and a data file\n");
  VBAXE v;
  must(v, v.define("memo", 4092, 4) && v.open("memo", 64), "define/open");
  for (int i = 1; i <= 5; ++i) {
    std::string m = "memo " + std::to_string(i) + std::string(static_cast<size_t>(i * 100), '*');
    must(v, v.append_rec(m.data(), static_cast<U32>(m.size())) != 0, "append");
  }
  must(v, v.write_rec(4, "memo 4, rewritten short", 23), "write");
  v.close();
  must(v, v.open("memo", 64), "reopen");
  std::printf("reopened: %u records, lengths", static_cast<unsigned>(v.records()));
  for (U32 n = 1; n <= v.records(); ++n) std::printf(" %d", v.rec_length(n));
  char buf[32] = {};
  v.read_rec(4, buf, sizeof buf - 1);
  std::printf("\n  record 4: \"%s\"\n", buf);
  v.close();
}

// DLAY and OLAY keep one run of bytes: inserting in the middle moves the
// bytes behind without rewriting them.
template <typename RUN>
void byte_run(const char* name, const char* what) {
  std::printf("--- %s %s\n", what, name);
  RUN r;
  must(r, r.define(name) && r.open(name, 64), "define/open");
  const char text[] = "The quick fox jumps over the dog.";
  must(r, r.append_bytes(text, sizeof text - 1), "append");
  must(r, r.insert_bytes(11, "brown ", 6), "insert");     // before "fox"
  must(r, r.insert_bytes(36, "lazy ", 5), "insert");      // before "dog"
  must(r, r.remove_bytes(5, 6), "remove");                // "quick "
  must(r, r.write_bytes(1, "A", 1) && r.remove_bytes(2, 2), "write");  // "The" -> "A"
  r.close();
  must(r, r.open(name, 64), "reopen");
  char buf[64] = {};
  U32 n = r.read_bytes(1, buf, sizeof buf - 1);
  std::printf("reopened: %u bytes \"%s\"\n", static_cast<unsigned>(n), buf);
  r.close();
}

void ibase() {
  std::printf("--- IBASE items.ibs: fixed-size records that can be inserted anywhere\n");
  IBASE b;
  must(b, b.define("items.ibs", 16, 0) && b.open("items.ibs", 64), "define/open");
  const char* items[] = {"apples", "bread", "cheese", "dates"};
  char rec[16];
  for (const char* it : items) {
    std::memset(rec, 0, sizeof rec);
    std::snprintf(rec, sizeof rec, "%s", it);
    must(b, b.append_rec(rec) != 0, "append");
  }
  std::memset(rec, 0, sizeof rec);
  std::snprintf(rec, sizeof rec, "bananas");
  must(b, b.insert_rec(2, rec), "insert");  // records 2.. move up
  must(b, b.remove_rec(4), "remove");       // "bread"
  b.close();
  must(b, b.open("items.ibs", 64), "reopen");
  std::printf("reopened: %u records:", static_cast<unsigned>(b.num_records()));
  for (U32 n = 1; n <= b.num_records(); ++n) {
    b.read_rec(n, rec);
    std::printf(" %s", rec);
  }
  std::printf("\n");
  b.close();
}

int main() {
  vram();
  vbase();
  vbaxe();
  byte_run<DLAY>("layer.dly", "DLAY");
  ibase();
  byte_run<OLAY>("overlay.olv", "OLAY");
  return 0;
}
PROG
g++ -std=c++17 -O2 stores_demo.cpp $(pkg-config --cflags --libs vzdb) -o stores_demo
./stores_demo
echo "--- vzdir"
vzdir
for f in notes.vbs layer.dly; do
  echo "--- vzinfo $f"
  vzinfo "$f"
done
