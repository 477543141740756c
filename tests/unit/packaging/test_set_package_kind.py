"""packaging/set-package-kind.py: the packaging step that records in corvelle.exe how it was
packaged. It must change the three code bytes of the one marker and nothing else, and refuse,
leaving the file as it was, whenever the marker is not there exactly once."""

import os
import stat
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "packaging",
                      "set-package-kind.py")
PREFIX = b"corvelle.package-kind.v1"
# The program also carries the prefix alone, as the constant its reader compares with.
READER_CONSTANT = PREFIX + b"\0\0\0"


def executable(*parts):
    return b"MZ\x90\0" + b"\0" * 60 + b"".join(parts) + b"\xff" * 16


class SetPackageKindTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.folder], check=True))

    def write(self, data, mode=0o755):
        path = os.path.join(self.folder, "corvelle.exe")
        with open(path, "wb") as handle:
            handle.write(data)
        os.chmod(path, mode)
        return path

    def run_script(self, *arguments):
        return subprocess.run([sys.executable, SCRIPT, *arguments], capture_output=True,
                              text=True, timeout=60)

    def read(self, path):
        with open(path, "rb") as handle:
            return handle.read()

    def test_the_one_marker_gets_the_code_and_nothing_else_changes(self):
        # (name, file before, file after)
        cases = [
            ("the build's own code", executable(READER_CONSTANT, b"x", PREFIX + b"BIN\0", b"y"),
             executable(READER_CONSTANT, b"x", PREFIX + b"NSS\0", b"y")),
            ("a code already set", executable(PREFIX + b"NSS\0"), executable(PREFIX + b"NSS\0")),
            ("another packaging's code", executable(PREFIX + b"MSI\0", READER_CONSTANT),
             executable(PREFIX + b"NSS\0", READER_CONSTANT)),
            ("a marker at the very end", executable(b"")[:-16] + PREFIX + b"DEB\0",
             executable(b"")[:-16] + PREFIX + b"NSS\0"),
        ]
        for name, before, after in cases:
            with self.subTest(name):
                path = self.write(before, 0o750)
                result = self.run_script(path, "NSS")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.read(path), after)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o750)
                self.assertEqual(os.listdir(self.folder), ["corvelle.exe"])

    def test_a_file_without_exactly_one_marker_is_refused_and_left_alone(self):
        cases = [
            ("no marker", executable(b"nothing here")),
            ("only the prefix", executable(READER_CONSTANT)),
            ("two markers", executable(PREFIX + b"BIN\0", PREFIX + b"BIN\0")),
            ("two markers of different codes", executable(PREFIX + b"BIN\0", PREFIX + b"NSS\0")),
            ("a code in small letters", executable(PREFIX + b"bin\0")),
            ("a code of digits", executable(PREFIX + b"B1N\0")),
            ("a code not ended by NUL", executable(PREFIX + b"BINX")),
            ("a two-letter code", executable(PREFIX + b"BI\0")),
            ("an empty file", b""),
        ]
        for name, before in cases:
            with self.subTest(name):
                path = self.write(before)
                result = self.run_script(path, "NSS")
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("set-package-kind:", result.stderr)
                self.assertEqual(self.read(path), before)
                self.assertEqual(os.listdir(self.folder), ["corvelle.exe"])

    def test_a_code_that_is_not_three_capitals_is_refused(self):
        before = executable(PREFIX + b"BIN\0")
        for code in ("nss", "NS", "NSSS", "N5S", "", "NS\u00c9"):
            with self.subTest(code):
                path = self.write(before)
                result = self.run_script(path, code)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(self.read(path), before)

    def test_usage_and_unreadable_files(self):
        self.assertEqual(self.run_script().returncode, 2)
        self.assertEqual(self.run_script("only-one-argument").returncode, 2)
        missing = self.run_script(os.path.join(self.folder, "missing.exe"), "NSS")
        self.assertEqual(missing.returncode, 1)
        self.assertIn("missing.exe", missing.stderr)


if __name__ == "__main__":
    unittest.main()
