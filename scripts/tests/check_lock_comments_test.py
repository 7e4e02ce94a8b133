#!/usr/bin/env python3
"""The commented-lock check over small made-up files: a check that never fires would pass the
real tree too."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_lock_comments as check  # noqa: E402


class CommentedLocksTest(unittest.TestCase):
    def test_finds_comments_and_not_annotations(self):
        files = [
            ("a.h", "  bool done_ = false;  // GUARDED_BY(mu_)\n  int n_ GUARDED_BY(mu_) = 0;\n"),
            ("b.cc", "  // All below GUARDED_BY(mu_).\n  std::string s;\n"),
            ("c.h", "// The lock our code uses where members are GUARDED_BY it.\n"),
        ]
        found = check.commented_locks(files)
        self.assertEqual([(p, n) for p, n, _ in found], [("a.h", 1), ("b.cc", 1)])

    def test_owed_files_only_shrink(self):
        found = [("a.h", 1, "x; // GUARDED_BY(mu_)")]
        self.assertEqual(check.report(found, {"a.h"}), [])
        self.assertEqual(len(check.report(found, set())), 1)
        self.assertEqual(check.report(found, {"a.h", "gone.h"}),
                         ["gone.h: holds no commented lock any more; take it off OWED"])


if __name__ == "__main__":
    unittest.main()
