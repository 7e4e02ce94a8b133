#!/usr/bin/env python3
"""Tests of cmake/ZelkProtoc.cmake, the protoc runner that leaves out the warning about an
unused import a schema keeps on purpose, over small schemas written to a temporary folder.

usage: protoc_kept_imports_test.py <cmake> <protoc>
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "cmake", "ZelkProtoc.cmake")
CMAKE, PROTOC = "cmake", "protoc"

SCHEMAS = {
    "p/a.proto": 'syntax = "proto3";\npackage p;\nmessage A { int32 x = 1; }\n',
    "p/b.proto": 'syntax = "proto3";\npackage p;\nmessage B { int32 y = 1; }\n',
    # Imports both and uses neither.
    "p/c.proto": 'syntax = "proto3";\npackage p;\nimport "p/a.proto";\nimport "p/b.proto";\nmessage C { int32 z = 1; }\n',
    "p/d.proto": 'syntax = "proto3";\npackage p;\nmessage D { no_such_type z = 1; }\n',
}


class ProtocKeptImportsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        for path, text in SCHEMAS.items():
            full = os.path.join(self.tmp.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)

    def tearDown(self):
        self.tmp.cleanup()

    def run_protoc(self, schema, kept):
        out = os.path.join(self.tmp.name, "out.pb")
        return subprocess.run([CMAKE, f"-DPROTOC={PROTOC}", f"-DKEPT_IMPORTS={kept}", "-P", SCRIPT, "--",
                               "-I", self.tmp.name, "-o", out, os.path.join(self.tmp.name, schema)],
                              capture_output=True, text=True)

    def test_only_the_kept_imports_warning_is_left_out(self):
        cases = [
            ("p/a.proto", ["p/b.proto"]),
            ("p/b.proto", ["p/a.proto"]),
            ("p/a.proto,p/b.proto", []),
            ("p/other.proto", ["p/a.proto", "p/b.proto"]),
        ]
        for kept, warned in cases:
            with self.subTest(kept=kept):
                run = self.run_protoc("p/c.proto", kept)
                self.assertEqual(run.returncode, 0, run.stderr)
                for name in ["p/a.proto", "p/b.proto"]:
                    line = f"warning: Import {name} is unused."
                    self.assertEqual(line in run.stderr, name in warned, run.stderr)
                self.assertTrue(os.path.getsize(os.path.join(self.tmp.name, "out.pb")) > 0)

    def test_a_failing_schema_fails_with_protocs_message(self):
        run = self.run_protoc("p/d.proto", "p/a.proto")
        self.assertNotEqual(run.returncode, 0)
        self.assertIn('"no_such_type" is not defined.', run.stderr)


if __name__ == "__main__":
    CMAKE, PROTOC = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
