#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, builds, installs into
# ./prefix and runs the demo: each demo/steps/*.sh in name order, in a
# scratch directory ./demo-out, with the installed programs on PATH.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/deps.sh
# Configured for the prefix it installs into: the library looks for its
# messages below the prefix it was configured for.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVZ_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$root/prefix" >/dev/null
cmake --build build -j2
cmake --install build >/dev/null
export PATH="$root/prefix/bin:$PATH"
export PKG_CONFIG_PATH="$root/prefix/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
export VZ_PREFIX="$root/prefix"
rm -rf demo-out && mkdir demo-out && cd demo-out
for step in "$root"/demo/steps/*.sh; do
  [ -e "$step" ] || continue
  echo "=== $(basename "$step" .sh)"
  bash "$step"
done
echo "=== demo done (files in demo-out/)"
