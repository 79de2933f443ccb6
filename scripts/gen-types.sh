#!/bin/sh
# Makes docs/solvarine-bridge.d.ts from docs/protocol.schema.json with the generator pinned in
# tools/types/package-lock.json, installed by npm into tools/types/node_modules (ignored by git).
#   scripts/gen-types.sh            install the generator if needed, then write the file
#   scripts/gen-types.sh --install  only install the generator if needed
#   scripts/gen-types.sh --check    fail when the committed file is not what the generator makes
#                                   from the committed schema (status 77: generator not installed)
set -eu
cd "$(dirname "$0")/.."
mode="${1:-write}"
case "$mode" in
  write|--install|--check) ;;
  *) echo "usage: scripts/gen-types.sh [--install|--check]" >&2; exit 2 ;;
esac

# npm keeps its own copy of the lock file in node_modules; an older one means the pinned
# versions changed since the last install.
installed=tools/types/node_modules/.package-lock.json
if [ ! -f "$installed" ] || [ tools/types/package-lock.json -nt "$installed" ]; then
  if [ "$mode" = --check ]; then
    echo "gen-types: the generator is not installed; run scripts/gen-types.sh --install" >&2
    exit 77
  fi
  if ! command -v npm >/dev/null 2>&1; then
    echo "gen-types: npm is missing (run scripts/setup.sh --test)" >&2
    exit 1
  fi
  npm ci --prefix tools/types --no-audit --no-fund --loglevel=error >&2
fi
[ "$mode" = --install ] && exit 0

generated=$(mktemp)
trap 'rm -f "$generated"' EXIT
node tools/types/generate.mjs docs/protocol.schema.json >"$generated"
if [ "$mode" = --check ]; then
  if ! cmp -s "$generated" docs/solvarine-bridge.d.ts; then
    diff -u docs/solvarine-bridge.d.ts "$generated" | head -n 60 >&2 || true
    echo "gen-types: docs/solvarine-bridge.d.ts is not what the schema makes;" \
      "run scripts/gen-types.sh and commit the result" >&2
    exit 1
  fi
  exit 0
fi
cp "$generated" docs/solvarine-bridge.d.ts
