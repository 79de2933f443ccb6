#!/bin/sh
# Sets everything up, builds and runs every test: Clang's check of the lock annotations, the
# whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (each fuzzer's committed
# corpus and a few seconds of fuzzing included), the concurrency tests under ThreadSanitizer,
# and the shipping builds: the Debian package, and the self-contained binary with its tests.
#
# The tests of one tree run in the background while the next tree builds: they mostly wait
# (on processes, sockets, network namespaces), and the build, at a lower priority, takes the
# processors whenever they do. Each step prints its wall-clock and CPU (user + system) seconds,
# and the run ends with the table of all of them (scripts/steps.sh).
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh --test
jobs="${JOBS:-$(nproc)}"
export JOBS="$jobs"
. ./scripts/steps.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# The static libcurl of the dist build depends on nothing of ours: it downloads and builds from
# the start, at the lowest priority, on whatever processor time the steps before the dist build
# leave (link steps, tests that wait), and the dist build then finds it made.
step_start "static libcurl" nice -n 19 ./scripts/build-curl.sh
# The npm tools download while Clang checks the locks.
step_start "npm tools" sh -c './scripts/gen-types.sh --install && ./scripts/client.sh --install && ./scripts/widget.sh --install'
step "lock check" ./scripts/check-locks.sh
step_end "npm tools"

cmake --preset asan >/dev/null
step "asan build" cmake --build build-asan -j "$jobs"
step_start "asan tests" ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 300

cmake --preset tsan >/dev/null
step "tsan build" nice -n 10 cmake --build build-tsan -j "$jobs" --target solvarine-bridge concurrency_tests
step_end "asan tests"
step_start "tsan tests" ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 300 -L concurrency

# The release and dist builds compile the same sources with the same flags: a compiler cache in
# the build tree turns the second build's compilations into cache hits. Both compile each module
# in unity batches, so a new library file whose anonymous names repeat another's in its batch
# fails the dist and package builds, here and not on a newcomer's machine (scripts/run.sh builds
# the same).
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_DIR="$PWD/build-ccache" CCACHE_BASEDIR="$PWD" \
    CCACHE_NOHASHDIR=1
fi
step_end "static libcurl"
step "dist build" nice -n 10 ./scripts/dist.sh
step_end "tsan tests"
# Twice as many at once as there are processors: in a cold run they took 89 s of wall clock for
# 11 s of CPU, and the package build beside them is mostly cache hits.
step_start "dist tests" ctest --test-dir build-dist --output-on-failure -j "$((jobs * 2))" --timeout 300
step "package build" nice -n 10 ./scripts/package-deb.sh
step "package test" sh -c 'tests/package_test.sh build/solvarine-bridge_*.deb'
step_end "dist tests"
steps_summary
echo "all tests passed"
