# A copy of a file that a program is writing: a writer appends records to a
# TBASE and commits after every 200 until it is told to stop, while vzcopy
# takes copies of it. Each
# copy is the file at one of its commits (a whole number of batches),
# vzcheck finds it clean, and the writer never waits for a copy.
set -euo pipefail
mkdir -p copy && cd copy
cat > writer.cpp <<'PROG'
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vzdb.h>

int main() {
  TBASE t;
  if (!t.define("live.dat", 64) || !t.open("live.dat", 64)) return 1;
  char rec[64];
  // Until the demo leaves a file named "stop" (at most 5000 commits).
  for (int batch = 1; batch <= 5000 && access("stop", F_OK) != 0; ++batch) {
    for (int i = 0; i < 200; ++i) {
      std::memset(rec, 0, sizeof rec);
      std::snprintf(rec, sizeof rec, "batch %d record %d", batch, i);
      t.append_rec(rec);
    }
    if (!t.flush()) return 1;  // a commit: 200 more records
    usleep(2000);
  }
  return t.close() ? 0 : 1;
}
PROG
g++ -std=c++17 -O2 -Wall -Wextra writer.cpp -o writer $(pkg-config --cflags --libs vzdb)
rm -f stop
./writer &
writer=$!
sleep 0.2
for i in 1 2 3; do
  rm -f "copy$i.dat"
  vzcopy live.dat "copy$i.dat"
  n=$(vzinfo "copy$i.dat" | sed -n 's/.*Number of records[^0-9]*\([0-9]*\).*/\1/p')
  whole=NO
  [ -n "$n" ] && [ $((n % 200)) -eq 0 ] && whole=yes
  printf 'copy%d.dat: %s records (whole batches of 200: %s)\n' "$i" "$n" "$whole"
  [ "$whole" = yes ] || { touch stop; exit 1; }
  sleep 0.1
done
touch stop
wait "$writer"
echo "writer stopped at $(vzinfo live.dat | sed -n 's/.*Number of records[^0-9]*\([0-9]*\).*/\1/p') records; vzcheck of the copies:"
vzcheck copy1.dat copy2.dat copy3.dat
