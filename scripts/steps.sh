# shellcheck shell=sh
# Steps of a long run, each timed: sourced by scripts/test.sh.
#   step NAME COMMAND...         runs the command; prints its wall-clock and CPU seconds
#   step_start NAME COMMAND...   starts it in the background, its output kept aside
#   step_end NAME                waits for it, prints its output and its times
#   steps_summary                the table of every step, and the whole run's time
# CPU is user + system time of the step's processes (GNU time), which, unlike the wall clock,
# hardly depends on what else the machine is doing. A failed step stops the run with its
# status; a step still in the background is then ended too.

steps_dir=$(mktemp -d)
steps_started=$(date +%s)
steps_background=""

steps_cleanup() {
  for pid in $steps_background; do
    kill -- "-$pid" 2>/dev/null || true
  done
  rm -rf "$steps_dir"
}
trap steps_cleanup EXIT
trap 'exit 130' INT TERM

steps_file() {
  echo "$steps_dir/$(echo "$1" | tr -c 'A-Za-z0-9\n' _)"
}

# The last line of GNU time's file is ours; a line before it reports a failed command.
steps_report() {
  f=$(steps_file "$1")
  times=$(tail -n 1 "$f.time" 2>/dev/null | awk '{printf "%.0f|%.0f", $1, $2 + $3}')
  times=${times:-0|0}
  echo "== $1: ${times%|*} s wall, ${times#*|} s CPU"
  printf '%s|%s\n' "$1" "$times" >>"$steps_dir/summary"
}

step() {
  name=$1
  shift
  echo "== $name"
  if /usr/bin/time -f "%e %U %S" -o "$(steps_file "$name").time" "$@"; then
    steps_report "$name"
  else
    status=$?
    steps_report "$name"
    echo "== $name failed (status $status)" >&2
    exit "$status"
  fi
}

step_start() {
  name=$1
  shift
  f=$(steps_file "$name")
  echo "== $name: started in the background"
  # A session of its own, so that a failure elsewhere can end every process of it.
  setsid /usr/bin/time -f "%e %U %S" -o "$f.time" "$@" >"$f.log" 2>&1 </dev/null &
  echo $! >"$f.pid"
  steps_background="$steps_background $!"
}

step_end() {
  name=$1
  f=$(steps_file "$name")
  pid=$(cat "$f.pid")
  status=0
  wait "$pid" || status=$?
  steps_background=$(echo "$steps_background" | tr ' ' '\n' | grep -vx "$pid" | tr '\n' ' ')
  echo "== $name: output"
  cat "$f.log"
  steps_report "$name"
  if [ "$status" -ne 0 ]; then
    echo "== $name failed (status $status)" >&2
    exit "$status"
  fi
}

steps_summary() {
  total=$(($(date +%s) - steps_started))
  echo "== steps (wall-clock and CPU seconds)"
  awk -F'|' '{printf "%-16s %6d %6d\n", $1, $2, $3; cpu += $3}
             END {printf "%-16s %6s %6d\n", "CPU in all", "", cpu}' "$steps_dir/summary"
  echo "== the whole run: $total s ($((total / 60)) min $((total % 60)) s)"
}
