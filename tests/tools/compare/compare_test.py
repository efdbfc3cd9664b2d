#!/usr/bin/env python3
"""Checks the case comparator on small files: tolerances, nodata, reporting and exit status."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

COMPARE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "compare.py")


def write(path, content):
    mode = "wb" if isinstance(content, bytes) else "w"
    with open(path, mode) as f:
        f.write(content)


def binary_grid(values, ncols, nrows, code="d"):
    header = [ncols, nrows, 0.0, 0.0, 1000.0, -9999.0, 0, 0, 0, 0, 0, 0]
    return struct.pack(f"<{12 + len(values)}{code}", *header, *values)


class CompareTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def run_compare(self, actual, expected, *options):
        a = os.path.join(self.dir.name, "actual")
        e = os.path.join(self.dir.name, "expected")
        write(a, actual)
        write(e, expected)
        done = subprocess.run([sys.executable, COMPARE, *options, a, e],
                              capture_output=True, text=True)
        return done.returncode, done.stdout

    def test_text_cases(self):
        cases = [
            # name, actual, expected, options, status, report part
            ("identical", "a 1.5\n", "a 1.5\n", [], 0, ""),
            ("number written otherwise", "x 1.50\n", "x 1.5\n", [], 0, ""),
            ("beyond strict default", "x 1.5000001\n", "x 1.5\n", [], 1, "actual:1:3"),
            ("within relative", "x 100.1\n", "x 100\n", ["--rel", "1e-3"], 0, ""),
            ("within absolute", "x 0.01\n", "x 0\n", ["--abs", "0.01"], 0, ""),
            ("nodata exact", "x -9998.9999\n", "x -9999\n", ["--rel", "1e-3"], 1, "actual:1:3"),
            ("word differs", "a b\n", "a c\n", [], 1, "'b' differs"),
            ("missing token", "a\n", "a b\n", [], 1, "missing token"),
            ("missing line", "a\n", "a\nb\n", [], 1, "actual:2:1"),
        ]
        for name, actual, expected, options, status, part in cases:
            with self.subTest(name):
                code, report = self.run_compare(actual, expected, *options)
                self.assertEqual(code, status, report)
                self.assertIn(part, report)

    def test_reports_at_most_ten_differences(self):
        code, report = self.run_compare("1 " * 15 + "\n", "2 " * 15 + "\n")
        self.assertEqual(code, 1)
        self.assertEqual(report.count("differs"), 10)
        self.assertIn("5 more differences", report)

    def test_binary_grid_cases(self):
        expected = binary_grid([1.0, 2.0, -9999.0, 4.0], 2, 2)
        cases = [
            ("identical", expected, [], 0, ""),
            ("value beyond tolerance", binary_grid([1.0, 2.5, -9999.0, 4.0], 2, 2), [], 1,
             "actual:1:2"),
            ("nodata replaced", binary_grid([1.0, 2.0, 3.0, 4.0], 2, 2), ["--abs", "1e9"], 1,
             "actual:2:1"),
            ("floats for doubles", binary_grid([1.0, 2.0, -9999.0, 4.0], 2, 2, "f"), [], 1,
             "width"),
        ]
        for name, actual, options, status, part in cases:
            with self.subTest(name):
                code, report = self.run_compare(actual, expected, *options)
                self.assertEqual(code, status, report)
                self.assertIn(part, report)

    def test_missing_file_is_an_error(self):
        e = os.path.join(self.dir.name, "expected")
        write(e, "a\n")
        done = subprocess.run([sys.executable, COMPARE, os.path.join(self.dir.name, "none"), e],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 2)


if __name__ == "__main__":
    unittest.main()
