#!/bin/sh
# Clang's thread-safety analysis over every translation unit of src/ and tools/ that can take or
# require a lock: a field marked ABSL_GUARDED_BY(mu) touched without holding mu, a function that
# requires a lock called without it, or one that excludes a lock called with it held, fails the
# check (see src/core/mutex.h). Clang 19 or later: older ones cannot parse libstdc++ 12's
# <expected>.
#
# The compile commands come from a tree that is configured with that clang and never built
# (build-locks/); scripts/check_locks.py chooses the files (those that see a lock or an
# annotation through their includes; a test file only when it names one itself) and runs the
# analysis on each with -fsyntax-only.
#
#   scripts/check-locks.sh              every file
#   scripts/check-locks.sh bridge/ log  only files whose path contains one of the words
set -eu
cd "$(dirname "$0")/.."
clang="${CLANGXX:-clang++-19}"
jobs="${JOBS:-$(nproc)}"

if ! command -v "$clang" >/dev/null 2>&1; then
  echo "check-locks: $clang not found (scripts/setup.sh --test installs clang-19)" >&2
  exit 1
fi
# No compiler launcher: nothing is compiled, and the commands must start with the compiler.
env -u CMAKE_CXX_COMPILER_LAUNCHER cmake -S . -B build-locks -G Ninja \
  -DCMAKE_CXX_COMPILER="$clang" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DSOLVARINE_TESTS=ON -DSOLVARINE_FAKE_MARKET=ON >/dev/null

exec python3 scripts/check_locks.py "$clang" "$jobs" "$@"
