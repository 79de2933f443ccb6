#!/bin/sh
# Installs every Debian package the build, the tests, the benchmarks and the demo need
# (chromium: the widget's browser tests, and its app window).
# Safe to run again: apt-get runs only when something is missing.
set -eu

packages="
  build-essential g++ cmake ninja-build pkg-config git ca-certificates
  libcurl4-openssl-dev libboost1.81-dev nlohmann-json3-dev libabsl-dev libssl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libclang-rt-14-dev clang-19
  tinyproxy microsocks faketime hyperfine python3 tzdata
  socat ccache dpkg-dev file lintian iproute2 openssl
  python3-jsonschema
  chromium
"
# Node and npm run the pinned TypeScript generator (scripts/gen-types.sh). Any node already on
# the machine will do; Debian's is installed only when there is none.
command -v node >/dev/null 2>&1 || packages="$packages nodejs"
command -v npm >/dev/null 2>&1 || packages="$packages npm"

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
