#!/bin/sh
# Captures the example sessions in docs/examples from the real program: the two protocol
# sessions of the tests, run against the sanitizer build's bridge and fake market, write their
# transcripts there once every line has passed the schema. Takes about a minute.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh --test
cmake --preset asan >/dev/null
cmake --build build-asan --target solvarine-bridge fake-market
# Debian's interpreter is the one python3-jsonschema is installed for.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
for part in offline live; do
  "$python" tests/protocol_session.py "$part" --schema docs/protocol.schema.json \
    --bridge build-asan/solvarine-bridge --fake-market build-asan/fake-market \
    --write-examples docs/examples
done
# Each example must still hold what its header promises, and every line must validate.
"$python" tests/protocol_contract.py --schema docs/protocol.schema.json --examples docs/examples \
  --catalog assets/catalog.json --sources src
