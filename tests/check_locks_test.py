#!/usr/bin/env python3
"""Which files scripts/check_locks.py gives to Clang's lock analysis.

A file left out is never analysed, so the faults that matter are a file that can take or require
a lock being left out (through a header several includes away, or a path it cannot follow), and a
test file that names no lock being checked for nothing.

  check_locks_test.py --root REPO
"""

import argparse
import os
import pathlib
import sys
import tempfile
import unittest

ROOT = None


class Selection(unittest.TestCase):
    def setUp(self):
        sys.path.insert(0, str(ROOT / "scripts"))
        import check_locks

        self.check_locks = check_locks
        self.tmp = tempfile.TemporaryDirectory()
        self.top = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        p = self.top / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)

    def chosen(self, files):
        entries = [{"directory": str(self.top / "build"), "file": str(self.top / f),
                    "command": f"clang++ -I{self.top}/src -c {self.top / f} -o x.o"}
                   for f in files]
        (self.top / "build").mkdir(exist_ok=True)
        got, skipped = self.check_locks.select(entries, str(self.top), ("src",))
        self.assertEqual(len(files), len(got) + skipped)
        return sorted(os.path.relpath(e["file"], self.top) for e in got)

    def test_a_lock_reached_through_any_include_chooses_the_file(self):
        self.write("src/core/mutex.h", "#pragma once\nclass ABSL_LOCKABLE Mutex {};\n")
        self.write("src/core/context.h", '#pragma once\n#include "core/mutex.h"\n')
        self.write("src/feed/worker.h", '#pragma once\n#include "../core/context.h"\n')
        self.write("src/feed/worker.cpp", '#include "worker.h"\n')       # two levels down, relative
        self.write("src/feed/annotated.cpp", "int f() ABSL_LOCKS_EXCLUDED(mu);\n")
        self.write("src/feed/absl_user.cpp", '#include "absl/synchronization/mutex.h"\n')
        self.write("src/json/plain.h", "#pragma once\n#include <string>\n")
        self.write("src/json/plain.cpp", '#include "json/plain.h"\n#include <vector>\n')
        self.write("src/feed/worker_test.cpp", '#include "feed/worker.h"\n')  # names no lock
        self.write("src/feed/locking_test.cpp", '#include "feed/worker.h"\nMutex m;\n')
        got = self.chosen(["src/feed/worker.cpp", "src/feed/annotated.cpp", "src/feed/absl_user.cpp",
                           "src/json/plain.cpp", "src/feed/worker_test.cpp",
                           "src/feed/locking_test.cpp"])
        self.assertEqual(["src/feed/absl_user.cpp", "src/feed/annotated.cpp",
                          "src/feed/locking_test.cpp", "src/feed/worker.cpp"], got)

    def test_an_include_that_cannot_be_found_stops_the_check(self):
        self.write("src/feed/worker.cpp", '#include "feed/moved_away.h"\n')
        with self.assertRaises(self.check_locks.UnresolvedInclude):
            self.chosen(["src/feed/worker.cpp"])

    def test_system_headers_and_include_cycles_are_no_obstacle(self):
        self.write("src/a.h", '#pragma once\n#include "b.h"\n#include "absl/time/time.h"\n')
        self.write("src/b.h", '#pragma once\n#include "a.h"\n')
        self.write("src/c.h", "#pragma once\nstruct S { Mutex mu; };\n")
        self.write("src/d.h", '#pragma once\n#include "e.h"\n#include "c.h"\n')  # a cycle with e.h
        self.write("src/e.h", '#pragma once\n#include "d.h"\n')
        self.write("src/x.cpp", '#include "a.h"\n')
        self.write("src/y.cpp", '#include "d.h"\n')
        self.write("src/z.cpp", '#include "e.h"\n')  # reaches the lock through the cycle
        self.assertEqual(["src/y.cpp", "src/z.cpp"], self.chosen(["src/x.cpp", "src/y.cpp", "src/z.cpp"]))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    args, rest = parser.parse_known_args()
    ROOT = pathlib.Path(args.root).resolve()
    unittest.main(argv=[sys.argv[0]] + rest)
