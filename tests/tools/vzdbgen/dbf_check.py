# Reads a dBASE table with dbfread, an independent dBASE reader, and prints
# its header lengths, its fields and every record with its deletion flag.
import sys
from dbfread import DBF

table = DBF(sys.argv[1], load=True, char_decode_errors="strict")
print("header %d record %d records %d" % (table.header.headerlen, table.header.recordlen,
                                            table.header.numrecords))
for f in table.fields:
    print("field %s %s %d %d" % (f.name, f.type, f.length, f.decimal_count))
for kind, records in (("live", table.records), ("deleted", table.deleted)):
    for r in records:
        print(kind + " " + " ".join("%s=%r" % (k, v) for k, v in r.items()))
