#!/usr/bin/env python3
"""Tests of scripts/check_map.py over small fixture trees written to a temporary folder."""
import importlib.util
import os
import tempfile
import unittest

_spec = importlib.util.spec_from_file_location(
    "check_map", os.path.join(os.path.dirname(__file__), "..", "check_map.py"))
check_map = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_map)

GOOD_MAP = """# Architecture

| folder | what it holds |
|---|---|
| `platform/core` | error values |
| `x/storage/keeper/upload/intents` | intent creation |
| `clients/desktop/ui/src/chain` | the gateway client |
| `clients/desktop/ui/src/pages` | the pages |
| `clients/desktop/ui/src/pages/data` | the data page |

| layer | folders |
|---|---|
| 0 | `platform/core`, `platform/eth` |
"""


class Fixture:
    def __init__(self, tmp):
        self.root = os.path.join(tmp, "src")
        self.manifest = os.path.join(tmp, "manifest.tsv")
        self.lines = []
        for folder in ["platform/core", "x/storage/keeper/upload/intents", "x/storage/keeper/tests",
                       "clients/desktop/ui/src/chain", "clients/desktop/ui/src/pages/data",
                       "clients/desktop/ui/src/pages/data/components"]:
            os.makedirs(os.path.join(self.root, folder), exist_ok=True)
        self.library("zelk_core", "platform/core")
        self.library("storage_intents", "x/storage/keeper/upload/intents")
        # A test program's folder needs no row of its own.
        self.lines.append("\t".join(["intents_test", "EXECUTABLE",
                                     os.path.join(self.root, "x/storage/keeper/tests"), "", "",
                                     ""]))
        self.write_map(GOOD_MAP)

    def library(self, name, folder):
        os.makedirs(os.path.join(self.root, folder), exist_ok=True)
        self.lines.append("\t".join([name, "STATIC_LIBRARY", os.path.join(self.root, folder),
                                     "", "", ""]))

    def write_map(self, text):
        os.makedirs(os.path.join(self.root, "docs"), exist_ok=True)
        with open(os.path.join(self.root, "docs", "ARCHITECTURE.md"), "w") as f:
            f.write(text)

    def problems(self):
        with open(self.manifest, "w") as f:
            f.write("\n".join(self.lines) + "\n")
        targets = check_map.check_arrows.read_manifest(self.manifest, self.root)
        return check_map.check(self.root, os.path.join(self.root, "docs", "ARCHITECTURE.md"),
                               targets)


class CheckMapTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.f = Fixture(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_a_true_map_passes(self):
        self.assertEqual(self.f.problems(), [])

    def test_each_fault_is_named(self):
        cases = [
            # (what changes, the text the one finding holds)
            ("library", "no row for the library folder `x/storage/keeper/assurance/repairs`"),
            ("web", "no row for the web interface's folder `clients/desktop/ui/src/keys`"),
            ("stale", "`x/storage/keeper/upload/finalize` is not a folder of the tree"),
            ("two", "names 2"),
            ("none", "names 0"),
            ("twice", "has a row already"),
        ]
        for change, expected in cases:
            with self.subTest(change=change):
                with tempfile.TemporaryDirectory() as tmp:
                    f = Fixture(tmp)
                    text = GOOD_MAP
                    if change == "library":
                        f.library("storage_repairs", "x/storage/keeper/assurance/repairs")
                    elif change == "web":
                        os.makedirs(os.path.join(f.root, "clients/desktop/ui/src/keys"))
                    else:
                        row = {
                            "stale": "| `x/storage/keeper/upload/finalize` | gone |",
                            "two": "| `platform/core`, `x/storage/keeper/upload/intents` | both |",
                            "none": "| platform/core | no backticks |",
                            "twice": "| `platform/core` | again |",
                        }[change]
                        text = text.replace("| `platform/core` | error values |",
                                            "| `platform/core` | error values |\n" + row)
                    f.write_map(text)
                    problems = f.problems()
                    self.assertEqual(len(problems), 1, problems)
                    self.assertIn(expected, problems[0])

    def test_tables_of_other_shapes_are_not_rows(self):
        # The layer table names several folders a row; only "folder" tables are the map.
        rows = check_map.map_rows(GOOD_MAP)
        self.assertEqual([cell for _, cell in rows][0], "`platform/core`")
        self.assertEqual(len(rows), 5)


if __name__ == "__main__":
    unittest.main()
