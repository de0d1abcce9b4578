# Creates one empty file of every other storage class with a small program
# built against the installed library, then lists them with vzdir and
# describes each with vzinfo.
set -euo pipefail
mkdir -p stores && cd stores
cat > stores_demo.cpp <<'PROG'
#include <cstdio>
#include <vzdb.h>

static int check(const char* what, int ok) {
  std::printf("%-28s %s\n", what, ok ? "created" : "FAILED");
  return ok ? 0 : 1;
}

int main() {
  int bad = 0;
  { VRAM v;  bad += check("chunks.vrm (VRAM)", v.define("chunks.vrm", 4000, 4)); }
  { VBASE v; bad += check("notes.vbs (VBASE)", v.define("notes.vbs", 4092)); }
  { VBAXE v; bad += check("memo.vbi + memo.vbd (VBAXE)", v.define("memo", 4092, 4)); }
  { DLAY d;  bad += check("layer.dly (DLAY)", d.define("layer.dly")); }
  { IBASE i; bad += check("items.ibs (IBASE)", i.define("items.ibs", 64, 2)); }
  { OLAY o;  bad += check("overlay.olv (OLAY)", o.define("overlay.olv")); }
  return bad;
}
PROG
g++ -std=c++17 -O2 stores_demo.cpp $(pkg-config --cflags --libs vzdb) -o stores_demo
./stores_demo
vzdir
for f in chunks.vrm notes.vbs memo.vbi memo.vbd layer.dly items.ibs overlay.olv; do
  echo "--- vzinfo $f"
  vzinfo "$f"
done
