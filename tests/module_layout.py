#!/usr/bin/env python3
"""The module map holds: each folder under src/ uses only the modules it declares, and those
come before it in the dependency order of src/CMakeLists.txt.

Static libraries link whatever cycle their includes make, and every module sees all of src/ on
its include path, so without this check a convenient include quietly turns the layered map of
docs/ARCHITECTURE.md into a web. Three rules:

1. The order: a module's declared dependencies (DEPS solvarine_<m> of its solvarine_module)
   all come earlier in the foreach list of src/CMakeLists.txt, so the graph has no cycle.
2. Honest declarations: every `#include "<m>/..."` in a module's own sources (tests excluded)
   names the module itself or one it declares directly.
3. Tests: a test file may include its own module, anything its module may, and the testing
   helpers (src/testing/), nothing above its module.

Run from anywhere: module_layout.py [--root REPO]. Prints every breach and exits 1 on any.
"""

import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_\-]+)/[^"]+"', re.M)
ORDER = re.compile(r"foreach\s*\(\s*module\s+([^)]*)\)", re.S)
MODULE_CALL = re.compile(r"solvarine_module\s*\(\s*(\w+)(.*?)\)", re.S)
# Folders under src/ that hold test helpers only; any test may use them, no module may.
TESTING = {"testing"}
# Edges the layout forbids on purpose, whatever the order would allow, with the reason a
# reader of a failure needs.
FORBIDDEN = {
    ("service", "settings"): "the service client takes plain source and asset ids, not the user's settings",
    ("converter", "calendar"): "Persian digits live below both; the converter needs nothing else of the calendar",
}


def module_order(root):
    text = (root / "src" / "CMakeLists.txt").read_text()
    m = ORDER.search(text)
    if not m:
        sys.exit("module_layout: no `foreach(module ...)` in src/CMakeLists.txt")
    return m.group(1).split()


def declared_deps(root, module):
    path = root / "src" / module / "CMakeLists.txt"
    if not path.exists():
        return None
    m = MODULE_CALL.search(path.read_text())
    if not m or m.group(1) != module:
        return None
    args = m.group(2).split()
    deps, taking = set(), False
    for a in args:
        if a in ("SOURCES", "DEPS"):
            taking = a == "DEPS"
        elif taking and a.startswith("solvarine_"):
            deps.add(a[len("solvarine_"):])
    return deps


def is_test(path):
    return path.name.endswith("_test.cpp") or "test" in path.stem.split("_")


def includes(path):
    return set(INCLUDE.findall(path.read_text(errors="replace")))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=pathlib.Path(__file__).resolve().parent.parent, type=pathlib.Path)
    root = ap.parse_args().root
    order = module_order(root)
    rank = {m: i for i, m in enumerate(order)}
    problems = []

    deps = {}
    for m in order:
        d = declared_deps(root, m)
        if d is None:
            problems.append(f"src/{m}: listed in the module order but has no solvarine_module({m} ...)")
            continue
        deps[m] = d
        for dep in sorted(d):
            if dep not in rank:
                problems.append(f"src/{m}: depends on solvarine_{dep}, which is not a module of the order")
            elif rank[dep] >= rank[m]:
                problems.append(f"src/{m}: depends on {dep}, which comes at or after it in the module order")
            if (m, dep) in FORBIDDEN:
                problems.append(f"src/{m}: depends on {dep}: {FORBIDDEN[(m, dep)]}")

    known = set(order) | TESTING
    for folder in sorted(p for p in (root / "src").iterdir() if p.is_dir()):
        if folder.name not in known:
            problems.append(f"src/{folder.name}: a folder that is not in the module order")

    for m in order:
        if m not in deps:
            continue
        for path in sorted((root / "src" / m).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            rel = path.relative_to(root)
            for inc in sorted(includes(path)):
                if inc not in known:
                    continue  # a third-party folder ("absl/...", "boost/...")
                if is_test(path):
                    ok = inc == m or inc in TESTING or (inc in rank and rank[inc] < rank[m])
                    why = "a module above this one"
                else:
                    ok = inc == m or inc in deps[m]
                    why = "a module this one does not declare in its DEPS"
                    if (m, inc) in FORBIDDEN:
                        ok, why = False, FORBIDDEN[(m, inc)]
                if not ok:
                    problems.append(f"{rel}: includes \"{inc}/...\", {why}")

    for p in problems:
        print(p)
    if problems:
        print(f"module_layout: {len(problems)} breach(es) of the module map")
        return 1
    print(f"module_layout: {len(order)} modules in order, every include declared")
    return 0


if __name__ == "__main__":
    sys.exit(main())
