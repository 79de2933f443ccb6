#!/bin/bash
# The live feed in one command: builds build/solvarine-bridge (the release preset) and the
# simulated market service, starts fake-market on a free loopback port with its own certificate
# authority (kept in build/live/pki), and runs the bridge in normal mode against it, attached to
# this terminal, through SOLVARINE_SERVICE_HOST and SSL_CERT_FILE. Standard output carries only
# the bridge's lines; the build and everything else goes to standard error. fake-market stops
# when the bridge ends. Arguments go to fake-market (see build/fake-market --help), for example
#   scripts/live.sh --fail-percent 30 --jump usd-irt:5:20
# Data files go to build/live/data unless SOLVARINE_DATA_DIR is set.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >&2
cmake --preset release -DSOLVARINE_FAKE_MARKET=ON >&2
cmake --build build --target solvarine-bridge fake-market >&2
mkdir -p build/live

# Its first line says where it serves and which authority to trust; that line is all it writes
# on standard output.
coproc market { exec build/fake-market --port 0 --pki-dir build/live/pki "$@"; }
pid=$market_PID
trap 'kill "$pid" 2>/dev/null || true' EXIT
if ! IFS= read -r -t 60 first <&"${market[0]}"; then
  echo "live.sh: fake-market did not start" >&2
  exit 1
fi
pattern='^fake-market: serving https://([^ ]+) \(use SSL_CERT_FILE=(.+)\)$'
if ! [[ $first =~ $pattern ]]; then
  echo "live.sh: unexpected first line from fake-market: $first" >&2
  exit 1
fi
host=${BASH_REMATCH[1]}
ca=${BASH_REMATCH[2]}
echo "live.sh: fake-market (process $pid) serves $host; the bridge is in normal mode against it; Ctrl-D stops both" >&2

set +e
SOLVARINE_SERVICE_HOST="$host" SSL_CERT_FILE="$ca" SOLVARINE_TEST_FIXTURE=0 \
  SOLVARINE_DATA_DIR="${SOLVARINE_DATA_DIR:-$PWD/build/live/data}" build/solvarine-bridge
status=$?
exit "$status"
