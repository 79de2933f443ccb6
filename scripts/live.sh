#!/bin/bash
# Starts the simulated market service on loopback and the bridge in normal mode against it,
# attached to this terminal, so the live feed, announcements and signed requests can be tried
# without the real service. Both are built in build-live/ (service host localhost:47443); the
# service's certificates go to build-live/pki, data files to build-live/data.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build-live -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSOLVARINE_SERVICE_HOST=localhost:47443 >/dev/null
cmake --build build-live --target solvarine-bridge fake-market
./build-live/fake-market --port 47443 --pki-dir build-live/pki "$@" &
market=$!
trap 'kill $market 2>/dev/null || true' EXIT INT TERM
# The service makes its certificates on its first start; wait until they and the port are there.
i=0
until [ -s build-live/pki/ca.pem ] && (exec 3<>/dev/tcp/127.0.0.1/47443) 2>/dev/null; do
  kill -0 "$market" 2>/dev/null || { echo "fake-market stopped (port 47443 taken?)" >&2; exit 1; }
  i=$((i + 1)); [ "$i" -lt 100 ] || { echo "fake-market did not start" >&2; exit 1; }
  sleep 0.1
done
echo "solvarine-bridge: live against fake-market on localhost:47443; Ctrl-D to stop" >&2
SSL_CERT_FILE="$PWD/build-live/pki/ca.pem" SOLVARINE_TEST_FIXTURE=0 \
  SOLVARINE_DATA_DIR="${SOLVARINE_DATA_DIR:-$PWD/build-live/data}" ./build-live/solvarine-bridge
