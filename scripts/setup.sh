#!/bin/sh
# Installs the Debian packages the project needs. Safe to run again: apt-get runs only when
# something is missing.
#   scripts/setup.sh          what building and running the bridge need (scripts/run.sh)
#   scripts/setup.sh --widget also Node.js and npm, for the reference widget (scripts/widget.sh)
#   scripts/setup.sh --test   also every tool of the tests, the benchmarks and the shipping
#                             builds (scripts/test.sh), Chromium for the widget's browser tests
set -eu
with_node=0
with_tests=0
case "${1:-}" in
  "") ;;
  --widget) with_node=1 ;;
  --test) with_node=1 with_tests=1 ;;
  *) echo "usage: scripts/setup.sh [--widget | --test]" >&2; exit 2 ;;
esac

# Compiler, build tools and the libraries the bridge is built on; ca-certificates and tzdata are
# what it reads at run time (the trust store; the machine's zone rules, with a compiled-in copy of
# Tehran's as the fallback).
packages="
  g++ cmake ninja-build pkg-config ca-certificates tzdata
  libcurl4-openssl-dev libboost1.81-dev nlohmann-json3-dev libabsl-dev libssl-dev
"
if [ "$with_tests" = 1 ]; then
  # GoogleTest and Benchmark; clang-19 for the lock check; libFuzzer's runtime; the proxies,
  # fake clock, relays and network tools of the whole-process tests; the packaging tools (dpkg-dev
  # and build-essential also build the static libcurl) and lintian; time for the step timings.
  packages="$packages
    build-essential git
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    libclang-rt-14-dev clang-19
    tinyproxy microsocks faketime hyperfine python3 python3-jsonschema
    socat ccache dpkg-dev file lintian iproute2 openssl time
    chromium
  "
fi
if [ "$with_node" = 1 ]; then
  # Node and npm run the widget, the pinned TypeScript generator (scripts/gen-types.sh) and the
  # client's tests. Any node already on the machine will do; Debian's is installed only when
  # there is none.
  command -v node >/dev/null 2>&1 || packages="$packages nodejs"
  command -v npm >/dev/null 2>&1 || packages="$packages npm"
fi

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages:$missing (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $missing
fi
