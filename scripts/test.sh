#!/usr/bin/env bash
# Runs every test: the whole tree built with AddressSanitizer and
# UndefinedBehaviorSanitizer, warnings as errors, then a warning check of the
# whole tree with the other compiler (clang++).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
jobs=${JOBS:-2}
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVZ_SANITIZE=ON -DVZ_WERROR=ON \
      -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build-test -j"$jobs"
cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Release -DVZ_WERROR=ON \
      -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-clang -j"$jobs"
cd build-test
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs"
cd ..
# Every fuzzing harness for a short run; any finding fails the tests.
fuzz/run "${FUZZ_SECONDS:-30}"
