#!/bin/sh
# Process start to the "ready" line (stdin closed at once, fixture mode), beside a minimal
# program printing a line of the same size. Needs the bench build: cmake --preset bench &&
# cmake --build build-bench.
set -eu
cd "$(dirname "$0")/.."
bin=build-bench/solvarine-bridge
base=build-bench/bench/solvarine_bench_print_line
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export SOLVARINE_TEST_FIXTURE=1 SOLVARINE_DATA_DIR="$data"
size=$("$bin" </dev/null | wc -c)
hyperfine --warmup 5 --runs 100 -N --export-markdown build-bench/startup.md "$bin" "$base $size"
