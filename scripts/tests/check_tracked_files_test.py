#!/usr/bin/env python3
"""Runs scripts/check_tracked_files.py over small throw-away repositories."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_tracked_files.py")


def elf_header(e_type, little=True):
    order = "<" if little else ">"
    ident = b"\x7fELF" + bytes([2, 1 if little else 2, 1]) + bytes(9)
    return ident + struct.pack(order + "H", e_type) + bytes(46)


class CheckTrackedFilesTest(unittest.TestCase):
    def run_on(self, files, untracked=(), max_bytes=1024):
        with tempfile.TemporaryDirectory() as d:
            subprocess.run(["git", "init", "-q", d], check=True)
            for name, data in list(files.items()) + list(untracked):
                path = os.path.join(d, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(data)
            if files:
                subprocess.run(["git", "-C", d, "add", "--", *files.keys()], check=True)
            r = subprocess.run([sys.executable, SCRIPT, "--source-dir", d,
                                "--max-bytes", str(max_bytes)], capture_output=True, text=True)
            return r.returncode, r.stdout

    def test_cases(self):
        cases = [
            ("small files pass", {"a.cc": b"int x;\n", "docs/b.md": b"# b\n"}, (), 0, []),
            ("exactly the limit passes", {"blob": bytes(1024)}, (), 0, []),
            ("one byte above the limit fails", {"blob": bytes(1025)}, (), 1, ["blob: 1025 bytes"]),
            ("a small core dump fails", {"x/dump": elf_header(4)}, (), 1, ["x/dump: a core dump"]),
            ("a big-endian core dump fails", {"core": elf_header(4, little=False)}, (), 1,
             ["core: a core dump"]),
            ("an ELF program is not a core dump", {"tool": elf_header(2)}, (), 0, []),
            ("untracked files are not checked", {"a.cc": b"x"}, [("core", elf_header(4))], 0, []),
        ]
        for name, files, untracked, want_rc, want_lines in cases:
            with self.subTest(name):
                rc, out = self.run_on(files, untracked)
                self.assertEqual(rc, want_rc, out)
                for want in want_lines:
                    self.assertIn(want, out)

    def test_not_a_checkout(self):
        with tempfile.TemporaryDirectory() as d:
            r = subprocess.run([sys.executable, SCRIPT, "--source-dir", d],
                               capture_output=True, text=True,
                               env={**os.environ, "GIT_CEILING_DIRECTORIES": d})
            self.assertEqual(r.returncode, 0, r.stdout)


if __name__ == "__main__":
    unittest.main()
