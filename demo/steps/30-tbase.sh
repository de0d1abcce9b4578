# Builds a small program against the installed library: it makes a record
# file of fixed-length records, fills it, deletes every tenth record, packs
# it and reads a record back; then vzinfo describes the file.
set -euo pipefail
cat > tbase_demo.cpp <<'PROG'
#include <cstdio>
#include <cstring>
#include <vzfname.h>
#include <vztbase.h>

struct Customer {   // the record as the program sees it: 48 bytes
  char name[40];
  S32 number;
  S32 balance;
};

int main() {
  TBASE db;
  // define() creates the file anew, emptying one that exists: only when
  // there is none yet.
  if (!file_exist("customers.dat") && !db.define("customers.dat", sizeof(Customer))) {
    std::printf("define failed: %d\n", db.error_nr());
    return 1;
  }
  if (!db.open("customers.dat", 64)) {
    std::printf("open failed: %d\n", db.error_nr());
    return 1;
  }
  for (S32 i = 1; i <= 3000; ++i) {
    Customer c;
    std::memset(&c, 0, sizeof c);
    std::snprintf(c.name, sizeof c.name, "customer %d", static_cast<int>(i));
    c.number = i;
    c.balance = i * 7 % 1000;
    db.append_rec(&c);
  }
  for (S32 n = 10; n <= db.numrec(); n += 10) db.delet(n);
  std::printf("appended 3000 records of %u bytes, deleted %d\n",
              static_cast<unsigned>(db.lengthrec()), 300);
  db.pack();
  Customer c;
  std::memcpy(&c, db.locate_rec(10), sizeof c);  // record 10 is now number 11
  std::printf("after pack: %ld records, record 10 is \"%s\"\n",
              static_cast<long>(db.numrec()), c.name);
  db.close();
  return 0;
}
PROG
# The demo installs into its own prefix: tell pkg-config where that is.
pc=(pkg-config)
[ -n "${VZ_PREFIX:-}" ] && pc+=(--define-variable=prefix="$VZ_PREFIX")
g++ -std=c++17 -O2 tbase_demo.cpp $("${pc[@]}" --cflags --libs vzdb) -o tbase_demo
./tbase_demo
ls -l customers.dat
if command -v vzinfo >/dev/null; then
  vzinfo customers.dat
else
  echo "(vzinfo is not built yet)"
fi
