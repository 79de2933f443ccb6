#!/bin/bash
# The reference widget in one command: builds what is missing (the bridge's release build, the
# typed client, the widget's npm packages and page), starts the widget's gateway with the bridge
# in fixture mode, and opens the widget as an app window of Chromium when one is installed and a
# display is there; otherwise prints the page's address. Ctrl-C stops everything.
#   scripts/widget.sh [--no-open] [--port N] [--live [FAKE-MARKET ARGS...]]
#       --live       the bridge in normal mode against fake-market, as scripts/live.sh runs it
#                    (arguments after --live go to fake-market, for example --jump usd-irt:10:60)
#       --no-open    only print the address, as one line on standard output
#   scripts/widget.sh --install                       install the widget's npm packages if needed
#   scripts/widget.sh test BRIDGE FAKE_MARKET OUTDIR  the browser tests (status 77: not installed)
# Data files go to build/demo-data (fixture mode) or build/live/data (--live) unless
# SOLVARINE_DATA_DIR is set. Everything but the address goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
widget=clients/widget

# npm keeps its own copy of the lock file in node_modules; an older one means the pinned
# versions changed since the last install.
installed() {
  [ -f "$widget/node_modules/.package-lock.json" ] && ! [ "$widget/package-lock.json" -nt "$widget/node_modules/.package-lock.json" ]
}

install_packages() {
  if ! installed; then
    command -v npm >/dev/null 2>&1 || { echo "widget: npm is missing (run scripts/setup.sh --widget)" >&2; exit 1; }
    (cd "$widget" && npm ci --no-audit --no-fund --loglevel=error) >&2
  fi
}

# Builds the typed client (the gateway holds the bridge through it; client.sh installs its tools
# if needed and builds it when its sources are newer) and the widget, when a source is newer than
# what was built; `--check` type-checks the widget too.
build() {
  local client=clients/typescript
  ./scripts/client.sh --install >&2
  if [ "${1:-}" = --check ] || [ ! -f "$widget/dist/gateway/main.js" ] ||
     [ -n "$(find "$widget/src" "$widget/test" "$widget/build.mjs" "$client/dist/index.js" -newer "$widget/dist/gateway/main.js" | head -1)" ]; then
    (cd "$widget" && node build.mjs "$@") >&2
  fi
}

case "${1:-}" in
  --install)
    install_packages
    exit 0
    ;;
  test)
    [ $# -eq 4 ] || { echo "usage: scripts/widget.sh test BRIDGE FAKE_MARKET OUTDIR" >&2; exit 2; }
    if ! installed || [ ! -f clients/typescript/node_modules/.package-lock.json ]; then
      echo "widget: the npm packages are not installed; run scripts/widget.sh --install" >&2
      exit 77
    fi
    # What the browser tests need beyond the packages: Chromium, and Node 20 for playwright-core.
    chromium=${CHROMIUM:-/usr/bin/chromium}
    missing=""
    [ -x "$chromium" ] || missing="no Chromium at $chromium (scripts/setup.sh --test installs Debian's)"
    [ "$(node -p 'process.versions.node.split(".")[0]')" -ge 20 ] || missing="Node $(node --version) is older than 20"
    if [ -n "$missing" ]; then
      echo "widget: $missing" >&2
      [ -n "${CI:-}" ] && exit 1
      exit 77
    fi
    build --check
    mkdir -p "$4"
    SOLVARINE_BRIDGE=$(realpath "$2") SOLVARINE_FAKE_MARKET=$(realpath "$3")
    WIDGET_TEST_OUTPUT=$(realpath "$4")
    export SOLVARINE_BRIDGE SOLVARINE_FAKE_MARKET WIDGET_TEST_OUTPUT CHROMIUM="$chromium"
    cd "$widget"
    exec node --test --test-concurrency=2 dist/test/
    ;;
esac

live=0
open=1
port=0
market_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --live) live=1; shift; market_args=("$@"); break ;;
    --no-open) open=0; shift ;;
    --port) port="$2"; shift 2 ;;
    *) echo "usage: scripts/widget.sh [--no-open] [--port N] [--live [FAKE-MARKET ARGS...]]" >&2; exit 2 ;;
  esac
done

./scripts/setup.sh --widget >&2
if [ $live = 1 ]; then
  cmake --preset release -DSOLVARINE_FAKE_MARKET=ON >&2
  cmake --build build --target solvarine-bridge fake-market >&2
else
  [ -f build/CMakeCache.txt ] || cmake --preset release >&2
  cmake --build build --target solvarine-bridge >&2
fi
install_packages
build

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
if [ $live = 1 ]; then
  mkdir -p build/live
  coproc market { exec build/fake-market --port 0 --pki-dir build/live/pki "${market_args[@]}"; }
  pids+=("$market_PID")
  IFS= read -r -t 60 first <&"${market[0]}" || { echo "widget: fake-market did not start" >&2; exit 1; }
  pattern='^fake-market: serving https://([^ ]+) \(use SSL_CERT_FILE=(.+)\)$'
  [[ $first =~ $pattern ]] || { echo "widget: unexpected first line from fake-market: $first" >&2; exit 1; }
  export SOLVARINE_SERVICE_HOST="${BASH_REMATCH[1]}" SSL_CERT_FILE="${BASH_REMATCH[2]}" SOLVARINE_TEST_FIXTURE=0
  export SOLVARINE_DATA_DIR="${SOLVARINE_DATA_DIR:-$PWD/build/live/data}"
  echo "widget: fake-market (process $market_PID) serves $SOLVARINE_SERVICE_HOST" >&2
else
  export SOLVARINE_TEST_FIXTURE="${SOLVARINE_TEST_FIXTURE-1}"
  export SOLVARINE_DATA_DIR="${SOLVARINE_DATA_DIR:-$PWD/build/demo-data}"
fi

coproc gateway { exec node "$widget/dist/gateway/main.js" --bridge build/solvarine-bridge --port "$port"; }
gateway_pid=$gateway_PID
pids+=("$gateway_pid")
if ! IFS= read -r -t 60 address <&"${gateway[0]}"; then
  echo "widget: the gateway did not start" >&2
  exit 1
fi

chromium=$(command -v chromium || true)
if [ $open = 1 ] && [ -n "$chromium" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # An app window of its own profile, so the user's browser and its extensions stay out of it.
  flags=(--app="$address" --user-data-dir="$PWD/build/widget-profile" --window-size=420,640
         --no-first-run --disable-background-networking --disable-component-update --disable-sync)
  [ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
  "$chromium" "${flags[@]}" >/dev/null 2>&1 &
  pids+=("$!")
  echo "widget: opened in Chromium; data in $SOLVARINE_DATA_DIR; Ctrl-C stops it" >&2
elif [ $open = 1 ]; then
  echo "widget: open this address in a browser (no Chromium or no display here); Ctrl-C stops it:" >&2
  echo "$address"
else
  echo "$address"
fi
# The gateway ends on Ctrl-C, or by itself when the page has been closed for 30 s.
wait "$gateway_pid" || true
