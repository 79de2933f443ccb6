#!/bin/sh
# Sets everything up, builds and runs every test: Clang's check of the lock annotations, the
# whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, the concurrency tests under
# ThreadSanitizer, and a short smoke run of each fuzzer.
# Last, the shipping builds: the Debian package, and the self-contained binary with its tests.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs="${JOBS:-$(nproc)}"

echo "== Clang: lock annotations (-Werror=thread-safety)"
JOBS="$jobs" ./scripts/check-locks.sh

echo "== ASan + UBSan: every test"
./scripts/gen-types.sh --install  # for the test that compares docs/solvarine-bridge.d.ts
./scripts/client.sh --install     # TypeScript and Ajv, for the TypeScript client's test
./scripts/widget.sh --install     # esbuild, Preact, playwright-core, axe-core: the widget's browser tests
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
# Eight seconds of each target from its committed corpus (new inputs stay in build-fuzz/corpus);
# a failing input is printed. The long campaign is scripts/fuzz.sh with more seconds.
FUZZ_PRESET=fuzz JOBS="$jobs" ./scripts/fuzz.sh "${FUZZ_SECONDS:-8}"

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
