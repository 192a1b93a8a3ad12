#!/usr/bin/env python3
"""scripts/skipped_tests.py against the logs of a real CTest run: a small
project whose entries pass, skip through GoogleTest's output and skip through
CTest's skip return code."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SCRIPT = HERE.parent.parent / "scripts" / "skipped_tests.py"

PROJECT = r"""
cmake_minimum_required(VERSION 3.21)
project(skips NONE)
enable_testing()
add_test(NAME Passes COMMAND sh -c "echo fine")
add_test(NAME SkipsByCode COMMAND sh -c "echo 'starting'; echo 'probe.sh: skipped: no namespace here' >&2; exit 77")
set_tests_properties(SkipsByCode PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME SkipsByCodeSilently COMMAND sh -c "exit 77")
set_tests_properties(SkipsByCodeSilently PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME Suite.SkipsInGoogleTest COMMAND sh -c "echo '[ RUN      ] Suite.SkipsInGoogleTest'; echo 'a.cpp:3: Skipped'; echo 'needs a tmpfs'; echo '[  SKIPPED ] Suite.SkipsInGoogleTest'")
set_tests_properties(Suite.SkipsInGoogleTest PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
"""


def run(*args, cwd=None):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=120)


class SkippedTestsSummary(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = pathlib.Path(tempfile.mkdtemp(prefix="kel-skips."))
        (cls.dir / "src").mkdir()
        (cls.dir / "src" / "CMakeLists.txt").write_text(PROJECT)
        cls.build = cls.dir / "build"
        configure = run("cmake", "-S", str(cls.dir / "src"), "-B", str(cls.build))
        assert configure.returncode == 0, configure.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def ctest(self, *extra):
        result = run("ctest", "--test-dir", str(self.build), *extra)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def summary(self):
        result = run(sys.executable, str(SCRIPT), str(self.build))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_lists_skips_by_return_code_and_by_google_test(self):
        self.ctest("--output-junit", "Testing/Temporary/LastTest.junit.xml")
        out = self.summary()
        self.assertTrue(out.startswith(f"skipped tests in {self.build}: 3\n"), out)
        for line in ("1 x probe.sh: skipped: no namespace here: SkipsByCode",
                     "1 x (no reason given): SkipsByCodeSilently",
                     "1 x needs a tmpfs: Suite.SkipsInGoogleTest"):
            self.assertIn(line, out)
        self.assertNotIn("Passes", out)

    def test_a_junit_file_of_an_earlier_run_is_not_read(self):
        self.ctest("--output-junit", "Testing/Temporary/LastTest.junit.xml")
        junit = self.build / "Testing" / "Temporary" / "LastTest.junit.xml"
        past = time.time() - 3600
        os.utime(junit, (past, past))
        self.ctest()  # a later run by hand, without a JUnit file
        out = self.summary()
        self.assertTrue(out.startswith(f"skipped tests in {self.build}: 1\n"), out)
        self.assertIn("skips by return code are not counted", out)
        self.assertNotIn("SkipsByCode", out)


if __name__ == "__main__":
    unittest.main()
