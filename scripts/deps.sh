#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need,
# skipping the ones already present.
set -euo pipefail
pkgs=(cmake make g++ clang libclang-rt-14-dev pkg-config libgtest-dev python3 python3-dbfread gdal-bin man-db groff-base)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
