#!/bin/sh
# Makes the Debian package build/solvarine-bridge_<version>_amd64.deb from the release build,
# which uses the system's shared libraries (Depends is worked out by dpkg-shlibdeps), and prints
# its path. tests/package_test.sh checks it.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh --test
cmake --preset release >/dev/null
cmake --build build --target solvarine-bridge -j "${JOBS:-$(nproc)}"
rm -f build/solvarine-bridge_*.deb
if ! (cd build && cpack -G DEB >cpack.log 2>&1); then
  cat build/cpack.log >&2
  exit 1
fi
ls build/solvarine-bridge_*.deb
