#!/bin/sh
# Sets up what building and running need, builds build/solvarine-bridge (the release preset: -O2
# without debug information, each module in unity batches, the build the Debian package ships)
# and starts it attached to this terminal. The test tools are left to scripts/test.sh.
# Fixture mode (made-up quotes, no network) unless SOLVARINE_TEST_FIXTURE is already set;
# data files go to build/demo-data unless SOLVARINE_DATA_DIR is set.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset release >/dev/null
cmake --build build --target solvarine-bridge
export SOLVARINE_TEST_FIXTURE="${SOLVARINE_TEST_FIXTURE-1}"
export SOLVARINE_DATA_DIR="${SOLVARINE_DATA_DIR:-$PWD/build/demo-data}"
echo "solvarine-bridge: data in $SOLVARINE_DATA_DIR; type a command such as {\"id\":1,\"method\":\"snapshot\"}, Ctrl-D to stop" >&2
exec ./build/solvarine-bridge "$@"
