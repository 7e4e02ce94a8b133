#!/usr/bin/env python3
"""Tests of bench/soak/repair_log.py: the repairs' acquisitions counted from the miners' logs."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from repair_log import acquisition_counts  # noqa: E402

T1 = "repair_" + "a" * 64 + ":0:5"
T2 = "repair_" + "b" * 64 + ":2:1"
RETRY = ("2026/12/20 10:21:07 repair {}: acquire shard: direct copy failed (no holder served "
         "shard 5d: direct holder failed (Get \"http://127.0.0.1:1/x\"): 503); reconstruction "
         "failed: only 3 of 4 required source shards readable; trying again in 1s while the "
         "claim lasts\n")
LAPSE = "2026/12/20 10:22:00 repair {}: acquire shard (claim left to lapse): direct copy failed\n"
DONE = "2026/12/20 10:21:11 repair {}: completed (tx=1BA9), receipt slot held; nominal reward 1 OST\n"


class AcquisitionCountsTest(unittest.TestCase):
    def test_counts_each_task_once_per_miner(self):
        cases = [
            ("nothing of repairs", [["mining status: healthy\n"]], (0, 0, 0)),
            ("tried again twice, then completed",
             [[RETRY.format(T1), RETRY.format(T1), DONE.format(T1)]], (1, 1, 0)),
            ("tried again, then left to lapse", [[RETRY.format(T1), LAPSE.format(T1)]], (1, 0, 1)),
            ("completed by another miner than the one that tried again",
             [[RETRY.format(T1), LAPSE.format(T1)], [DONE.format(T1)]], (1, 0, 1)),
            ("a lapse without a try again, and a completion at once",
             [[LAPSE.format(T1), DONE.format(T2)]], (0, 0, 1)),
        ]
        for name, logs, want in cases:
            with self.subTest(name):
                self.assertEqual(acquisition_counts(logs), want)

    def test_other_failures_of_a_task_are_not_acquisitions(self):
        lines = [f"repair {T1}: store shard (claim left to lapse): data volume is nearly full\n",
                 f"repair {T1}: complete: broadcast refused (code=5)\n"]
        self.assertEqual(acquisition_counts([lines]), (0, 0, 0))


if __name__ == "__main__":
    unittest.main()
