#!/bin/sh
# Sets up what building and running need, builds build-run/solvarine-bridge and starts it
# attached to this terminal. The build (preset "run") is the release build's optimisation
# without its debug information, each module compiled in unity batches: the quickest way to a
# working bridge on a fresh machine. The test tools are left to scripts/test.sh, which also
# builds this preset, so a change that breaks it fails there.
# Fixture mode (made-up quotes, no network) unless SOLVARINE_TEST_FIXTURE is already set;
# data files go to build-run/demo-data unless SOLVARINE_DATA_DIR is set.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset run >/dev/null
cmake --build build-run --target solvarine-bridge
export SOLVARINE_TEST_FIXTURE="${SOLVARINE_TEST_FIXTURE-1}"
export SOLVARINE_DATA_DIR="${SOLVARINE_DATA_DIR:-$PWD/build-run/demo-data}"
echo "solvarine-bridge: data in $SOLVARINE_DATA_DIR; type a command such as {\"id\":1,\"method\":\"snapshot\"}, Ctrl-D to stop" >&2
exec ./build-run/solvarine-bridge "$@"
