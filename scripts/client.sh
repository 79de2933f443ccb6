#!/bin/sh
# The TypeScript client in clients/typescript: its tools (TypeScript, @types/node for Node 18,
# Ajv and ajv-formats) pinned in its package-lock.json, and TypeScript 5.0, the oldest its
# README names, pinned in oldest-typescript/ for its install test; npm installs each into its
# node_modules (ignored by git) and keeps them in its cache, from which the install test takes
# them offline.
#   scripts/client.sh --install                      install the tools if needed, and build the
#                                                    package into dist/ if it is missing or older
#                                                    than its sources
#   scripts/client.sh test BRIDGE FAKE_MARKET [DIR...]
#       build the package into dist/ and its tests and type tests into dist-test/ with tsc
#       (strict), validate with Ajv the example sessions and the transcripts in each DIR, then
#       run its tests with Node's test runner against BRIDGE (fixture mode, and normal mode
#       against FAKE_MARKET) (status 77: the tools are not installed)
# npm ci runs the package's "prepare" script, so an install also builds dist/.
set -eu
cd "$(dirname "$0")/../clients/typescript"
mode="${1:-}"
case "$mode" in
  --install|test) ;;
  *) echo "usage: scripts/client.sh --install | test BRIDGE FAKE_MARKET [DIR...]" >&2; exit 2 ;;
esac

# npm keeps its own copy of the lock file in node_modules; an older one means the pinned
# versions changed since the last install.
for tools in . oldest-typescript; do
  installed=$tools/node_modules/.package-lock.json
  if [ -f "$installed" ] && [ ! "$tools/package-lock.json" -nt "$installed" ]; then continue; fi
  if [ "$mode" = test ]; then
    echo "client: the tools are not installed; run scripts/client.sh --install" >&2
    exit 77
  fi
  if ! command -v npm >/dev/null 2>&1; then
    echo "client: npm is missing (run scripts/setup.sh --test)" >&2
    exit 1
  fi
  npm ci --prefix "$tools" --no-audit --no-fund --loglevel=error >&2
done
if [ "$mode" = --install ]; then
  # npm ci built dist/ ("prepare"); a checkout changed since (a pull, a new schema) builds again.
  if [ ! -f dist/index.js ] ||
     [ -n "$(find src package.json ../../docs/solvarine-bridge.d.ts ../../docs/protocol.schema.json -newer dist/index.js | head -n 1)" ]; then
    node build.mjs
  fi
  exit 0
fi

[ $# -ge 3 ] || { echo "usage: scripts/client.sh test BRIDGE FAKE_MARKET [DIR...]" >&2; exit 2; }
export SOLVARINE_BRIDGE="$2" SOLVARINE_FAKE_MARKET="$3"
shift 3
node build.mjs --tests
node dist-test/validate-lines.js ../../docs/examples "$@"
node --test dist-test/contract.test.js dist-test/client.test.js dist-test/stand-in.test.js dist-test/stopped.test.js \
  dist-test/install.test.js
