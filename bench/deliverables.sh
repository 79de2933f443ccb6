#!/bin/sh
# The two deliverables side by side in one run: process start to the "ready" line (fixture mode,
# standard input closed at once) of the dynamic build (build/, what the Debian package ships) and
# the self-contained one (build-dist/), beside the floor, a minimal program writing one line of
# the ready line's size; then the resident (RSS) and proportional (PSS) memory of each bridge
# after 5 s idle in fixture mode, from /proc/PID/smaps_rollup.
# Needs: scripts/package-deb.sh (or the release build), scripts/dist.sh, and
# cmake --preset bench && cmake --build build-bench --target solvarine_bench_print_line.
# Results: build-dist/deliverables.md and build-dist/memory.txt.
set -eu
cd "$(dirname "$0")/.."
dynamic=build/solvarine-bridge
dist=build-dist/solvarine-bridge
floor=build-bench/bench/solvarine_bench_print_line
for f in "$dynamic" "$dist" "$floor"; do
  [ -x "$f" ] || { echo "deliverables: $f is missing (see the comment at the top)" >&2; exit 1; }
done
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export SOLVARINE_TEST_FIXTURE=1 SOLVARINE_DATA_DIR="$data"
size=$("$dist" </dev/null | wc -c)

hyperfine --warmup 5 --runs 100 -N --export-markdown build-dist/deliverables.md \
  -n dynamic "$dynamic" -n dist "$dist" -n floor "$floor $size"

# Idle memory: each bridge reads a pipe that stays open for 5 s.
idle() {
  mkfifo "$data/in"
  "$2" <"$data/in" >/dev/null &
  pid=$!
  exec 3>"$data/in"
  sleep 5
  awk -v name="$1" '/^Rss:/ { rss = $2 } /^Pss:/ { pss = $2 }
    END { printf "%-8s idle RSS %5.1f MiB  PSS %5.1f MiB\n", name, rss / 1024, pss / 1024 }' \
    "/proc/$pid/smaps_rollup"
  exec 3>&-
  wait "$pid"
  rm -f "$data/in"
}
{
  idle dynamic "$dynamic"
  idle dist "$dist"
} | tee build-dist/memory.txt
