# Files to text and back: vzdump writes a store's content as text, vzload
# makes a new file from it (here also with another page size), and the copy
# dumps to the same text; vzcheck then checks every file of the demo.
set -euo pipefail
cd stores
echo "--- vzdump notes.vbs (lines cut at 72 characters)"
vzdump notes.vbs | cut -c1-72
echo "--- vzdump notes.vbs | vzload -f -p 8192 copy.vbs (another page size)"
vzdump notes.vbs | vzload -f -p 8192 copy.vbs
vzinfo copy.vbs | grep -i 'page size'
if cmp -s <(vzdump notes.vbs | grep -v '^page_size=') <(vzdump copy.vbs | grep -v '^page_size='); then
  echo "the copy holds the same content"
else
  echo "the copy differs"
  exit 1
fi
echo "--- every store through vzdump | vzload"
for f in chunks.vrm memo.vbi layer.dly items.ibs overlay.olv ../customers.dat ../vzdbgen/DBfile01.idx; do
  [ -e "$f" ] || continue
  out="copy-$(basename "$f")"
  vzdump "$f" > "$out.txt"
  vzload -f "$out" < "$out.txt"
  vzdump "$out" | cmp -s - "$out.txt" && same=same || same=DIFFERENT
  printf '%-24s %6d lines of dump, reloaded: %s\n' "$(basename "$f")" "$(wc -l < "$out.txt")" "$same"
done
echo "--- vzcheck on every database file of the demo"
vzcheck *.vrm *.vbs *.vbi *.dly *.ibs *.olv ../customers.dat ../vzdbgen/DBfile.dbf ../vzdbgen/DBfile01.idx
