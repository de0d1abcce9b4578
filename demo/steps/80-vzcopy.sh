# A copy of a file that a program is writing: a writer appends records to a
# TBASE and commits after every 200, while vzcopy takes copies of it. Each
# copy is the file at one of its commits (a whole number of batches),
# vzcheck finds it clean, and the writer never waits for a copy.
set -euo pipefail
mkdir -p copy && cd copy
cat > writer.cpp <<'PROG'
#include <cstdio>
#include <cstring>
#include <vzdb.h>

int main() {
  TBASE t;
  if (!t.define("live.dat", 64) || !t.open("live.dat", 64)) return 1;
  char rec[64];
  for (int batch = 1; batch <= 400; ++batch) {
    for (int i = 0; i < 200; ++i) {
      std::memset(rec, 0, sizeof rec);
      std::snprintf(rec, sizeof rec, "batch %d record %d", batch, i);
      t.append_rec(rec);
    }
    if (!t.flush()) return 1;  // a commit: 200 more records
  }
  return t.close() ? 0 : 1;
}
PROG
g++ -std=c++17 -O2 -Wall -Wextra writer.cpp -o writer $(pkg-config --cflags --libs vzdb)
./writer &
writer=$!
sleep 0.2
for i in 1 2 3; do
  rm -f "copy$i.dat"
  vzcopy live.dat "copy$i.dat"
  n=$(vzinfo "copy$i.dat" | sed -n 's/.*[Rr]ecords[^0-9]*\([0-9][0-9]*\).*/\1/p' | head -1)
  printf 'copy%d.dat: %s records (%s whole batches of 200)\n' "$i" "$n" \
    "$([ -n "$n" ] && [ $((n % 200)) -eq 0 ] && echo yes || echo NO)"
  sleep 0.1
done
wait "$writer"
echo "writer done; vzcheck of the copies:"
vzcheck copy1.dat copy2.dat copy3.dat
