# Checks two allocation logs with vzmalloc: one where every allocation is
# released, and one where a few addresses are released twice or never.
set -euo pipefail
mkdir -p vzmalloc && cd vzmalloc

# Address in the first 13 columns (only its first 9 characters are told
# apart), then what happened.
awk 'BEGIN {
  for (i = 0; i < 3000; i++) {
    if (i % 3 == 0) printf "%08X     calloc() %d bytes\n", 4096 + 32 * i, 80
    else printf "%08X     malloc() %d bytes\n", 4096 + 32 * i, 16 + i % 64
  }
  for (i = 2999; i >= 0; i--) printf "%08X     free()\n", 4096 + 32 * i
}' > balanced.log
echo "--- vzmalloc balanced.log ($(wc -l < balanced.log) lines)"
vzmalloc balanced.log

awk 'BEGIN {
  for (i = 0; i < 3000; i++) printf "%08X     malloc() %d bytes\n", 4096 + 32 * i, 24
  for (i = 0; i < 3000; i++) {
    if (i == 17 || i == 2500) continue          # never released
    printf "%08X     free()\n", 4096 + 32 * i
    if (i == 1234) printf "%08X     free()\n", 4096 + 32 * i   # released twice
  }
}' > leaky.log
echo "--- vzmalloc leaky.log ($(wc -l < leaky.log) lines)"
vzmalloc leaky.log

echo "--- the temporary tree is gone again"
if ls "${TMP:-.}" | grep -q '^[0-9]\{8\}$'; then
  echo "temporary files left in ${TMP:-.}"
else
  echo "no temporary file left in ${TMP:-.}"
fi
