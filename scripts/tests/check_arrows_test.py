#!/usr/bin/env python3
"""Tests of scripts/check_arrows.py over small fixture trees written to a temporary folder."""
import importlib.util
import os
import tempfile
import unittest

_spec = importlib.util.spec_from_file_location(
    "check_arrows", os.path.join(os.path.dirname(__file__), "..", "check_arrows.py"))
check_arrows = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_arrows)


class Fixture:
    """A source tree, a build tree and a manifest, as CMake would write them."""

    def __init__(self, tmp):
        self.root = os.path.join(tmp, "src")
        self.build = os.path.join(tmp, "build")
        os.makedirs(self.build)
        self.lines = []

    def file(self, path, text=""):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def target(self, name, type_, folder, sources=(), links=(), iface=()):
        self.lines.append("\t".join([name, type_, os.path.join(self.root, folder),
                                     ";".join(sources), ";".join(links), ";".join(iface)]))

    def problems(self):
        manifest = os.path.join(self.build, "manifest.tsv")
        with open(manifest, "w") as f:
            f.write("\n".join(self.lines) + "\n")
        targets = check_arrows.read_manifest(manifest, self.root)
        return check_arrows.check(self.root, self.build, targets)


def base_tree(f):
    """core <- eth, encoding; a test of encoding; all includes right."""
    f.file("platform/core/bytes.h")
    f.file("platform/core/hex.cc", '#include "platform/core/bytes.h"\n')
    f.file("platform/eth/hash.h", '#include "platform/core/bytes.h"\n')
    f.file("platform/eth/hash.cc", '#include "platform/eth/hash.h"\n')
    f.file("platform/encoding/cid.h", '#include "platform/core/bytes.h"\n')
    f.file("platform/encoding/cid.cc", '#include "platform/encoding/cid.h"\n#include <vector>\n')
    f.file("platform/encoding/tests/util.h", '#include "platform/encoding/cid.h"\n')
    f.file("platform/encoding/tests/cid_test.cc",
           '#include "platform/encoding/tests/util.h"\n#include "platform/core/bytes.h"\n')
    f.target("zelk_core", "STATIC_LIBRARY", "platform/core", ["hex.cc"], ["OpenSSL::Crypto"],
             ["$<LINK_ONLY:OpenSSL::Crypto>"])
    f.target("zelk_eth", "STATIC_LIBRARY", "platform/eth", ["hash.cc"], ["zelk_core"],
             ["zelk_core"])
    f.target("zelk_encoding", "STATIC_LIBRARY", "platform/encoding", ["cid.cc"], ["zelk_core"],
             ["zelk_core"])
    f.target("encoding_cid_test", "EXECUTABLE", "platform/encoding", ["tests/cid_test.cc"],
             ["zelk_encoding", "GTest::gtest"])


class CheckArrowsTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.f = Fixture(self._tmp.name)
        base_tree(self.f)

    def tearDown(self):
        self._tmp.cleanup()

    def test_right_tree_passes(self):
        self.assertEqual(self.f.problems(), [])

    def test_include_of_a_target_not_linked_is_reported(self):
        self.f.file("platform/encoding/cid.cc",
                    '#include "platform/encoding/cid.h"\n#include "platform/eth/hash.h"\n')
        problems = self.f.problems()
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("platform/encoding/cid.cc", problems[0])
        self.assertIn('"platform/eth/hash.h" of zelk_eth', problems[0])

    def test_header_of_a_folder_is_checked_too(self):
        self.f.file("platform/encoding/cid.h", '#include "platform/eth/hash.h"\n')
        problems = self.f.problems()
        self.assertTrue(any(p.startswith("platform/encoding/cid.h:") for p in problems),
                        problems)

    def test_private_dependency_does_not_pass_on(self):
        # The test links zelk_encoding, whose link to zelk_eth is private.
        self.f.lines = [l for l in self.f.lines if not l.startswith("zelk_encoding\t")]
        self.f.target("zelk_encoding", "STATIC_LIBRARY", "platform/encoding", ["cid.cc"],
                      ["zelk_core", "zelk_eth"], ["zelk_core", "$<LINK_ONLY:zelk_eth>"])
        self.f.file("platform/encoding/tests/cid_test.cc", '#include "platform/eth/hash.h"\n')
        problems = self.f.problems()
        self.assertIn("platform/encoding/tests/cid_test.cc", "\n".join(problems))
        # The same link is also one across a layer's own folders.
        self.assertTrue(any("links zelk_eth" in p for p in problems), problems)

    def test_link_to_a_higher_layer_is_reported(self):
        self.f.file("x/storage/types/rules/ids.cc", "")
        self.f.target("zelk_storage_rules", "STATIC_LIBRARY", "x/storage/types/rules", ["ids.cc"],
                      ["zelk_core"], ["zelk_core"])
        self.f.target("core_bad_test", "EXECUTABLE", "platform/core", [], ["zelk_storage_rules"])
        problems = self.f.problems()
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("core_bad_test links zelk_storage_rules", problems[0])

    def test_folder_without_a_layer_is_reported(self):
        self.f.file("somewhere/new.cc", "")
        self.f.target("zelk_new", "STATIC_LIBRARY", "somewhere", ["new.cc"], ["zelk_core"])
        problems = self.f.problems()
        self.assertEqual(problems, ["somewhere: target zelk_new is in a folder without a layer"])

    def test_generated_header_belongs_to_its_schema_library(self):
        gen = os.path.join(self.f.build, "proto", "zelk", "a.zpb.cc")
        self.f.target("zelk_a_proto", "STATIC_LIBRARY", "proto", [gen], ["zelk_core"])
        self.f.file("platform/encoding/cid.cc", '#include "proto/zelk/a.zpb.h"\n')
        problems = self.f.problems()
        self.assertEqual(len(problems), 1, problems)
        self.assertIn('"proto/zelk/a.zpb.h" of zelk_a_proto', problems[0])

    def test_includes_inside_raw_strings_are_output(self):
        self.f.file("platform/encoding/cid.cc",
                    'const char* k = R"cc(\n#include "platform/eth/hash.h"\n)cc";\n')
        self.assertEqual(self.f.problems(), [])


if __name__ == "__main__":
    unittest.main()
