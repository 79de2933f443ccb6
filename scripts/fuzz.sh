#!/bin/sh
# The fuzzing campaign, outside CI: every libFuzzer target in turn for SECONDS (default 600),
# one process at a time, starting from its committed corpus in fuzz/corpus/<target>. New inputs
# collect in build-<preset>/corpus/<target>; with FUZZ_MERGE=1 the committed corpus is then
# replaced by the minimised union (-merge=1) of both. A failing input is saved as
# build-<preset>/<target>-crash-… and the run stops with its bytes printed.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#   FUZZ_PRESET=fuzz-fast   the -O2 UBSan build (several times the executions per second of
#                           the default ASan+UBSan preset "fuzz"; see README)
#   FUZZ_MERGE=1            minimise into fuzz/corpus afterwards
#   FUZZ_ARGS="-runs=..."   extra libFuzzer flags
#   FUZZ_BUILD=build-asan   run the fuzzers of a tree already built, as it is (the asan preset
#                           builds them too; its ctest runs each as the test fuzz_<target>)
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-600}"
[ $# -gt 0 ] && shift
preset="${FUZZ_PRESET:-fuzz}"
build="${FUZZ_BUILD:-build-$preset}"

if [ -z "${FUZZ_BUILD:-}" ]; then
  ./scripts/setup.sh --test
  cmake --preset "$preset" >/dev/null
  cmake --build "$build" -j "${JOBS:-2}" --target fuzzers
fi

# Inputs may be as long as the data each target reads: a command line or a data file up to its
# start-up limit (one byte over it, where the limit is what is tested), a typed amount, a time.
max_len() {
  case "$1" in
    identity_file | prayers_file) echo 4097 ;;
    amount) echo 600 ;;
    rfc3339) echo 128 ;;
    reminder_text | ticket_address) echo 8192 ;;
    *) echo 65536 ;;
  esac
}

targets="$*"
[ -n "$targets" ] || targets=$(cd "$build/fuzz" && ls fuzz_* | sed 's/^fuzz_//')
for name in $targets; do
  work="$build/corpus/$name"
  mkdir -p "$work"
  echo "== $name: $seconds s"
  # shellcheck disable=SC2086
  if ! "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len="$(max_len "$name")" \
      -print_final_stats=1 -artifact_prefix="$build/$name-" ${FUZZ_ARGS:-} \
      "$work" "fuzz/corpus/$name" >"$build/fuzz_$name.log" 2>&1; then
    tail -n 30 "$build/fuzz_$name.log" >&2
    for found in "$build/$name"-*; do
      [ -f "$found" ] || continue
      echo "failing input $found:" >&2
      od -A d -c "$found" | head -n 40 >&2
    done
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb):' \
    "$build/fuzz_$name.log" || true
  if [ "${FUZZ_MERGE:-0}" = 1 ]; then
    merged=$(mktemp -d)
    "$build/fuzz/fuzz_$name" -merge=1 -max_len="$(max_len "$name")" "$merged" \
      "fuzz/corpus/$name" "$work" >"$build/merge_$name.log" 2>&1
    rm -rf "fuzz/corpus/$name"
    mv "$merged" "fuzz/corpus/$name"
    chmod 755 "fuzz/corpus/$name"
    echo "corpus: $(ls "fuzz/corpus/$name" | wc -l) inputs"
  fi
done
