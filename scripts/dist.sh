#!/bin/sh
# Builds the self-contained binary build-dist/solvarine-bridge (preset "dist": only the C
# library left shared) and the tests that run on the libraries linked into it; run them with
# ctest --test-dir build-dist. For an installer, take the stripped copy that
# cmake --install build-dist --strip --prefix <folder> writes, with its copyright file.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh --test
./scripts/build-curl.sh
cmake --preset dist >/dev/null
cmake --build build-dist -j "${JOBS:-$(nproc)}"
