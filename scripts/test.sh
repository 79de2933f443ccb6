#!/bin/sh
# Sets everything up, builds and runs every test: the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, and a short smoke run
# of each fuzzer.
# Last, the shipping builds: the Debian package, and the self-contained binary with its tests.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs="${JOBS:-$(nproc)}"

echo "== ASan + UBSan: every test"
./scripts/gen-types.sh --install  # for the test that compares docs/solvarine-bridge.d.ts
cmake --preset asan >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 300

echo "== TSan: concurrency tests"
cmake --preset tsan >/dev/null
cmake --build build-tsan -j "$jobs" --target solvarine-bridge concurrency_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 300 -L concurrency

echo "== fuzz smoke"
cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzzers
for f in build-fuzz/fuzz/fuzz_*; do
  name=$(basename "$f")
  found=$(mktemp -d)
  # New inputs go to the scratch folder first; the committed seeds stay as they are.
  # Eight seconds each keeps the smoke near two minutes; scripts/fuzz.sh runs the long campaign.
  if ! "$f" -max_total_time="${FUZZ_SECONDS:-8}" -max_len=65536 -artifact_prefix="build-fuzz/$name-" \
      "$found" "fuzz/corpus/${name#fuzz_}" >"build-fuzz/$name.log" 2>&1; then
    tail -n 40 "build-fuzz/$name.log" >&2
    for input in "build-fuzz/$name"-*; do
      [ -f "$input" ] || continue
      echo "$name found a failing input, $input:" >&2
      od -A d -c "$input" | head -n 40 >&2
    done
    exit 1
  fi
  rm -rf "$found"
done
echo "== shipping: the Debian package and the self-contained binary"
# The release and dist builds compile the same sources with the same flags: a compiler cache in
# the build tree turns the second build's compilations into cache hits.
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_DIR="$PWD/build-ccache" CCACHE_BASEDIR="$PWD" \
    CCACHE_NOHASHDIR=1
fi
JOBS="$jobs" ./scripts/package-deb.sh
tests/package_test.sh build/solvarine-bridge_*.deb
JOBS="$jobs" ./scripts/dist.sh
ctest --test-dir build-dist --output-on-failure -j "$jobs" --timeout 300
echo "all tests passed"
