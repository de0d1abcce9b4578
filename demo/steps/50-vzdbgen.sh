# From a definition file to a working program: vzdbgen writes the example
# database class, a small program is compiled against the installed library,
# fills the database, walks it by its index, and writes a text export and a
# dBASE table; vzdir lists the files and vzinfo shows them.
set -euo pipefail
mkdir -p vzdbgen && cd vzdbgen

echo "--- vzdbgen -example > nam.def (exit code 4: a screen)"
vzdbgen -example > nam.def || test $? -eq 4
cat nam.def
echo "--- vzdbgen nam.def"
vzdbgen nam.def
ls -l nam.h nam.cpp

cat > app.cpp <<'CPP'
// Fills the NAM database of the example definition and shows it by field5.
#include <cstdio>

#include "nam.h"
#include "vzfname.h"

int main() {
  NAM db;
  // define() creates the files anew, emptying any that exist: only the
  // first run defines, later runs open what is there and add to it.
  if (!file_exist("DBfile.dbf") && !db.define()) return db.display_error() ? 1 : 2;
  if (!db.open()) return db.display_error() ? 1 : 2;
  const struct { long key; const char* name; const char* date; } rows[] = {
      {30, "thirty", "01.03.2001"}, {10, "ten", "15.10.1999"}, {20, "twenty", "29.02.2000"}};
  for (const auto& r : rows) {
    db.append_blank();  // indexes are kept up to date
    db.field5(r.key);
    db.field6(r.name);
    db.field3(r.date);
    db.field2(r.key / 3.0);
    db.field7(r.name[0]);
  }
  db.order(NAM_FIELD5_INDEX);
  for (int more = db.top(); more; more = db.next() == 1)
    std::printf("record %ld: field5=%ld field6=%s field3=%s field2=%g\n", db.curr_rec(),
                db.field5(), db.field6(), db.field3(), db.field2());
  if (!db.export_file("nam.txt") || !db.to_DBASE("nam.dbf")) return 3;
  return db.close() ? 0 : 4;
}
CPP
# --define-prefix: the prefix is taken from where vzdb.pc lies, so an
# installed tree works wherever it was installed or moved to.
echo "--- g++ -std=c++17 -Wall -Wextra app.cpp nam.cpp \$(pkg-config --cflags --libs vzdb)"
g++ -std=c++17 -Wall -Wextra -Werror -o app app.cpp nam.cpp \
    $(pkg-config --define-prefix --cflags --libs vzdb)
./app
echo "--- vzdir"
vzdir || true
echo "--- vzinfo DBfile.dbf"
vzinfo DBfile.dbf || true
echo "--- vzinfo DBfile01.idx"
vzinfo DBfile01.idx || true
echo "--- nam.txt (export_file; a form feed starts each record)"
cat -v nam.txt
echo "--- nam.dbf (to_DBASE), the last records"
od -A d -c nam.dbf | tail -n 8
for py in python3 /usr/bin/python3; do
  if "$py" -c 'import dbfread' 2>/dev/null; then
    echo "--- nam.dbf read by dbfread"
    "$py" -c 'import sys, dbfread
for r in dbfread.DBF(sys.argv[1]): print(dict(r))' nam.dbf
    break
  fi
done
