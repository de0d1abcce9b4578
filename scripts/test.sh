#!/usr/bin/env bash
# Runs every test: the whole tree built with AddressSanitizer and
# UndefinedBehaviorSanitizer, warnings as errors, then a warning check of the
# whole tree with the other compiler (clang++). Ends with one summary line,
# also when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
tests_total=0
tests_passed=0
fuzzers_run=0
fuzzers_failed=0
summary() {
  local rc=$?
  local t=$((SECONDS - start))
  local verdict=PASSED
  [ "$rc" -eq 0 ] || verdict="FAILED (exit code $rc)"
  echo "SUMMARY: $verdict: $tests_passed of $tests_total test programs passed," \
       "$fuzzers_run fuzzers run ($fuzzers_failed failed), $((t / 60)) min $((t % 60)) s"
}
trap summary EXIT
./scripts/deps.sh
jobs=${JOBS:-2}
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVZ_SANITIZE=ON -DVZ_WERROR=ON \
      -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build-test -j"$jobs"
# The clang++ build only checks warnings (its programs are not run): release
# definitions (NDEBUG) without optimizing, which halves its time.
cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O0 -DNDEBUG" -DVZ_WERROR=ON \
      -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-clang -j"$jobs"
tests_total=$(cd build-test && ctest -N | sed -n 's/^Total Tests: //p')
ctest_log=build-test/ctest-summary.log
ctest_rc=0
(cd build-test && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs") | tee "$ctest_log" || ctest_rc=$?
failed=$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of.*/\1/p' "$ctest_log")
tests_passed=$((tests_total - ${failed:-$tests_total}))
[ "$ctest_rc" -eq 0 ] || exit "$ctest_rc"
# Every fuzzing harness for a short run; any finding fails the tests.
fuzz_log=build-test/fuzz-summary.log
fuzz_rc=0
VZ_FUZZ_JOBS=$jobs fuzz/run "${FUZZ_SECONDS:-30}" | tee "$fuzz_log" || fuzz_rc=$?
fuzzers_run=$(grep -c '^--- ' "$fuzz_log" || true)
fuzzers_failed=$(grep -c '^FAIL ' "$fuzz_log" || true)
exit "$fuzz_rc"
