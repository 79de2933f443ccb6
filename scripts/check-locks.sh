#!/bin/sh
# Clang's thread-safety analysis over every translation unit of src/ and tools/: a field marked
# ABSL_GUARDED_BY(mu) touched without holding mu, a function that requires a lock called
# without it, or one that excludes a lock called with it held, fails the check (see
# src/core/mutex.h). Clang 19 or later: older ones cannot parse libstdc++ 12's <expected>.
#
# The compile commands come from a tree that is configured with that clang and never built
# (build-locks/); each file is only parsed and analysed (-fsyntax-only), with every warning
# but the analysis turned off, so the g++ builds stay the judges of everything else.
#
# A test file is checked only when it takes a lock itself: the guarded fields and the functions
# that require a lock are private to their classes, so a test that names no lock cannot break
# the discipline, and parsing the other sixty-odd test files would double the time of the check.
#
#   scripts/check-locks.sh              every file
#   scripts/check-locks.sh bridge/ log  only files whose path contains one of the words
set -eu
cd "$(dirname "$0")/.."
clang="${CLANGXX:-clang++-19}"
jobs="${JOBS:-$(nproc)}"

if ! command -v "$clang" >/dev/null 2>&1; then
  echo "check-locks: $clang not found (scripts/setup.sh installs clang-19)" >&2
  exit 1
fi
# No compiler launcher: nothing is compiled, and the commands must start with the compiler.
env -u CMAKE_CXX_COMPILER_LAUNCHER cmake -S . -B build-locks -G Ninja \
  -DCMAKE_CXX_COMPILER="$clang" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DSOLVARINE_TESTS=ON -DSOLVARINE_FAKE_MARKET=ON >/dev/null

python3 - "$clang" "$jobs" "$@" <<'PY'
import concurrent.futures, json, os, shlex, subprocess, sys

clang, jobs, words = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
top = os.getcwd()
# The fake market compiles as one unity file, which the configured tree generates.
roots = tuple(os.path.join(top, d) + os.sep for d in ("src", "tools", "build-locks/tools"))
LOCK_WORDS = ("Mutex", "ABSL_GUARDED", "ABSL_EXCLUSIVE", "ABSL_LOCKS")

def takesLocks(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return any(w in text for w in LOCK_WORDS)

def wanted(e):
    path = os.path.abspath(os.path.join(e["directory"], e["file"]))
    if not path.startswith(roots) or (words and not any(w in path for w in words)):
        return False
    return not path.endswith("_test.cpp") or takesLocks(path)

entries = [e for e in json.load(open("build-locks/compile_commands.json")) if wanted(e)]

def command(e):
    args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
    out, skip = [clang], False
    for a in args[1:]:
        if skip:
            skip = False
        elif a == "-o":
            skip = True
        elif a == "-c" or a.startswith("-W"):
            continue
        else:
            out.append(a)
    return out + ["-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Werror=thread-safety"]

def check(e):
    r = subprocess.run(command(e), cwd=e["directory"], capture_output=True, text=True)
    return e["file"], r.returncode, r.stdout + r.stderr

failed = 0
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for name, rc, text in pool.map(check, entries):
        if rc != 0:
            failed += 1
            sys.stderr.write(text)
print(f"check-locks: {len(entries)} files, {failed} failed")
sys.exit(1 if failed or not entries else 0)
PY
