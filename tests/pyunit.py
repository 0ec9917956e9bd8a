#!/usr/bin/env python3
"""Runs the Python unittest files of a folder one test at a time for CTest.

    pyunit.py list DIR        prints the id of every test in DIR/test_*.py
    pyunit.py run DIR ID      runs one test: exit 0 passed, 1 failed,
                              77 skipped (CTest's SKIP_RETURN_CODE)

A class whose tests build on each other in order over one set-up (a class
attribute ORDERED = True) is listed once, by its class id, and runs whole;
it counts as skipped only when every one of its tests skipped.
"""
import sys
import unittest


def walk(suite):
    for t in suite:
        if isinstance(t, unittest.TestSuite):
            yield from walk(t)
        else:
            yield t


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("list", "run"):
        sys.stderr.write(__doc__)
        return 2
    folder = sys.argv[2]
    sys.path.insert(0, folder)
    loader = unittest.TestLoader()
    if sys.argv[1] == "list":
        seen = set()
        for t in walk(loader.discover(folder, pattern="test_*.py", top_level_dir=folder)):
            tid = t.id()
            # A module that does not import shows as a failed test of its own.
            if tid.startswith("unittest.loader."):
                continue
            if getattr(type(t), "ORDERED", False):
                tid = tid.rsplit(".", 1)[0]
                if tid in seen:
                    continue
                seen.add(tid)
            print(tid)
        return 0
    suite = loader.loadTestsFromName(sys.argv[3])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun and len(result.skipped) == result.testsRun:
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
