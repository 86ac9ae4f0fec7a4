"""How a test script reports to CTest.

A check fails explicitly with `check` (a bare assert vanishes under python -O).
A script that cannot run here, or that skipped some of its cases, exits with
SKIP_RETURN_CODE, which bp_system_test declares as the tests' skip code, so
CTest shows it as skipped rather than passed.
"""
import os
import sys
import unittest

SKIP_RETURN_CODE = 77


def check(cond, msg=""):
    if not cond:
        raise AssertionError(msg)


def skip(reason):
    """Ends the script as skipped."""
    print("skipped: " + reason, flush=True)
    sys.exit(SKIP_RETURN_CODE)


def skip_unless_root(what):
    if os.geteuid() != 0:
        skip("needs root for " + what)


def main():
    """unittest.main, with skipped cases reported to CTest as a skip."""
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful() or result.testsRun == 0:
        sys.exit(1)
    if result.skipped:
        print("skipped: %d of %d cases" % (len(result.skipped), result.testsRun), flush=True)
        sys.exit(SKIP_RETURN_CODE)
    sys.exit(0)
