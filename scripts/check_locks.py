#!/usr/bin/env python3
"""Clang's thread-safety analysis over the files that can take or require a lock.

scripts/check-locks.sh configures build-locks/ with clang and calls this with its compile
commands. Each chosen file is only parsed and analysed (-fsyntax-only), with every warning but
the analysis turned off, so the g++ builds stay the judges of everything else.

Which files: the analysis can only find something in a file that sees a lock or an annotation.
- A file of src/ or tools/ is checked when it, or any header of the project it includes
  (followed through every level), names a `Mutex`, a `CondVar`, a thread-safety attribute, Abseil's
  synchronisation headers or its thread_annotations.h. A file that sees none of them gives the
  analysis nothing to check, whatever it does, so leaving it out loses no finding.
- A test file (*_test.cpp) is checked only when it names one of them itself: the guarded fields
  and the functions that require a lock are private to their classes, so a test that names no
  lock cannot break the discipline.
Nothing has to be listed by hand: a new file that includes a header with a lock is chosen by
that include. An include that cannot be found stops the check (status 1) instead of being
skipped, since a header that is not read could be the one with the lock.

  check_locks.py CLANG JOBS [WORD...]   only files whose path contains one of the words
"""

import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

LOCK_TEXT = re.compile(
    r"\b(Mutex|MutexLock|CondVar)\b"
    r"|\bABSL_(GUARDED_BY|PT_GUARDED_BY|ACQUIRED_AFTER|ACQUIRED_BEFORE|EXCLUSIVE_LOCKS_REQUIRED"
    r"|SHARED_LOCKS_REQUIRED|LOCKS_EXCLUDED|LOCK_RETURNED|LOCKABLE|SCOPED_LOCKABLE"
    r"|EXCLUSIVE_LOCK_FUNCTION|SHARED_LOCK_FUNCTION|UNLOCK_FUNCTION|EXCLUSIVE_TRYLOCK_FUNCTION"
    r"|SHARED_TRYLOCK_FUNCTION|ASSERT_EXCLUSIVE_LOCK|ASSERT_SHARED_LOCK|NO_THREAD_SAFETY_ANALYSIS)\b"
    r"|absl/synchronization/|thread_annotations\.h"
)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)
# Where the compiler finds the headers that are not the project's (libstdc++, Abseil, Boost...).
SYSTEM_DIRS = ("/usr/include", "/usr/local/include", "/usr/include/x86_64-linux-gnu")


class UnresolvedInclude(Exception):
    pass


def include_dirs(args, directory):
    out, i = [], 0
    while i < len(args):
        a = args[i]
        for flag in ("-I", "-isystem", "-iquote"):
            if a == flag and i + 1 < len(args):
                out.append(os.path.normpath(os.path.join(directory, args[i + 1])))
                i += 1
            elif a.startswith(flag) and len(a) > len(flag) and not a.startswith("-isysroot"):
                out.append(os.path.normpath(os.path.join(directory, a[len(flag):])))
        i += 1
    return out


class Scope:
    """Decides which files see a lock; remembers what each header reaches."""

    def __init__(self, project_roots, system_dirs=SYSTEM_DIRS):
        self.roots = tuple(os.path.join(os.path.normpath(r), "") for r in project_roots)
        self.system_dirs = system_dirs
        self.files = {}  # path -> (names a lock itself, the project headers it includes)

    def in_project(self, path):
        return path.startswith(self.roots)

    def resolve(self, name, quoted, here, dirs):
        candidates = ([os.path.dirname(here)] if quoted else []) + dirs
        if os.path.isabs(name):
            candidates = [""]
        for d in candidates:
            p = os.path.normpath(os.path.join(d, name))
            if os.path.isfile(p):
                return p
        if any(os.path.isfile(os.path.join(d, name)) for d in self.system_dirs):
            return None  # a system header: its own annotations are matched by name above
        if quoted:
            raise UnresolvedInclude(f'{here}: #include "{name}" not found on the include path')
        return None

    def scan(self, path, dirs):
        """Whether the file names a lock itself, and the project headers it includes."""
        if path not in self.files:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            found = (self.resolve(name, quote == '"', path, dirs) for quote, name in INCLUDE.findall(text))
            self.files[path] = (bool(LOCK_TEXT.search(text)), [p for p in found if p and self.in_project(p)])
        return self.files[path]

    def sees_lock(self, path, dirs):
        seen, todo = {path}, [path]
        while todo:
            names_lock, includes = self.scan(todo.pop(), dirs)
            if names_lock:
                return True
            todo += [p for p in includes if p not in seen]
            seen.update(includes)
        return False

    def wanted(self, path, dirs):
        if path.endswith("_test.cpp"):
            return self.scan(path, dirs)[0]
        return self.sees_lock(path, dirs)


def arguments(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def select(entries, top, checked_roots, words=()):
    """The compile commands to check, and the number of files of checked_roots left out."""
    scope = Scope([os.path.join(top, d) for d in ("src", "tools", "tests")] +
                  [os.path.join(top, d) for d in checked_roots])
    roots = tuple(os.path.join(top, d) + os.sep for d in checked_roots)
    chosen, skipped = [], 0
    for e in entries:
        path = os.path.normpath(os.path.join(e["directory"], e["file"]))
        if not path.startswith(roots) or (words and not any(w in path for w in words)):
            continue
        if scope.wanted(path, include_dirs(arguments(e), e["directory"])):
            chosen.append(e)
        else:
            skipped += 1
    return chosen, skipped


def command(clang, entry):
    """The compile command as an analysis: no output, no warnings but the analysis, and no
    precompiled header (build-locks/ builds none; its header is still included as text)."""
    args, out, skip = arguments(entry), [clang], 0
    for i, a in enumerate(args[1:], start=1):
        if skip:
            skip -= 1
        elif a == "-o":
            skip = 1
        elif a == "-Xclang" and args[i + 1:i + 2] == ["-include-pch"]:
            skip = 3
        elif a == "-c" or a.startswith("-W"):
            continue
        else:
            out.append(a)
    return out + ["-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Werror=thread-safety"]


def main(argv):
    clang, jobs, words = argv[1], int(argv[2]), argv[3:]
    top = os.getcwd()
    with open("build-locks/compile_commands.json") as f:
        entries = json.load(f)
    # The fake market compiles as one unity file, which the configured tree generates.
    try:
        chosen, skipped = select(entries, top, ("src", "tools", "build-locks/tools"), words)
    except UnresolvedInclude as e:
        print(f"check-locks: {e}", file=sys.stderr)
        return 1

    def check(e):
        r = subprocess.run(command(clang, e), cwd=e["directory"], capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for rc, text in pool.map(check, chosen):
            if rc != 0:
                failed += 1
                sys.stderr.write(text)
    print(f"check-locks: {len(chosen)} files, {failed} failed "
          f"({skipped} left out: no lock or annotation in reach)")
    return 1 if failed or not chosen else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
