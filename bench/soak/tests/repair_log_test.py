#!/usr/bin/env python3
"""Tests of bench/soak/repair_log.py: the repairs' acquisitions counted from the miners' logs."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from repair_log import acquisition_counts, read_ways, unreadable_sources  # noqa: E402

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


class ReadWaysTest(unittest.TestCase):
    def test_sums_the_ways_of_the_shards_in_hand(self):
        hand = "2026/12/21 06:40:00 repair {}: shard in hand{}\n"
        cases = [
            ("nothing of repairs", [["mining status: healthy\n"]], (0, 0, 0)),
            ("a copy from a holder, a rebuild through both, in two miners",
             [[hand.format(T1, ": 1 read from holders directly, 0 through the gateway's relay")],
              [hand.format(T2, ": 3 read from holders directly, 2 through the gateway's relay"),
               DONE.format(T2)]], (4, 2, 0)),
            ("the miner's own copy", [[hand.format(T1, " from the miner's own store")]], (0, 0, 1)),
            ("another line that names the words",
             [[f"repair {T1}: acquire shard: shard in hand: 1 read from holders directly, 0 "
               f"through the gateway's relay; trying again\n"]], (0, 0, 0)),
        ]
        for name, logs, want in cases:
            with self.subTest(name):
                self.assertEqual(read_ways(logs), want)


SOURCES = ("only 3 of 4 required source shards readable for segment 7 of intent ab12 (shard 0 "
           "read; shard 1 read; shard 2 from cosmos1two: direct holder failed (http miner "
           "http://198.18.0.5:4000: 403 Forbidden); gateway relay failed: HTTP 404; shard 4 read; "
           "shard 5 not committed in the shard grid)")


class UnreadableSourcesTest(unittest.TestCase):
    def test_counts_each_unreadable_source_by_kind(self):
        retry = (f"2026/12/20 10:21:07 repair {T1}: acquire shard: direct copy failed (no holder "
                 f"served shard 5d: gateway relay failed: HTTP 404); reconstruction failed: "
                 f"{SOURCES}; trying again in 1s while the claim lasts\n")
        lapse = (f"2026/12/20 10:22:00 repair {T2}: acquire shard (claim left to lapse): direct "
                 f"copy failed (x); reconstruction failed: "
                 f"{SOURCES.replace('198.18.0.5:4000', '198.18.0.9:4100')}\n")
        refused = (f"2026/12/20 13:03:30 repair {T2}: acquire shard: x; reconstruction failed: "
                   f"only 3 of 4 required source shards readable for segment 0 of intent ab12 "
                   f"(shard 0 read; shard 1 read; shard 2 read; shard 3 from cosmos1three: direct "
                   f"holder failed (Get \"http://127.0.0.1:47777/shards/{'6a' * 32}.bin?intent=i\": "
                   f"refusing to dial 127.0.0.1:47777: not a public address); gateway relay "
                   f"failed: HTTP 502; shard 4 read); trying again in 2s while the claim lasts\n")
        tries, kinds, holders = unreadable_sources([[retry, DONE.format(T1)], [lapse, refused]])
        self.assertEqual(tries, 3)
        self.assertEqual(dict(kinds), {
            "direct holder failed (http miner <url>: 403 Forbidden); gateway relay failed: "
            "HTTP 404": 2,
            "not committed in the shard grid": 2,
            "direct holder failed (Get \"<url>\": refusing to dial <address>: not a public "
            "address); gateway relay failed: HTTP 502": 1,
        })
        self.assertEqual(dict(holders), {"cosmos1two": 2, "cosmos1three": 1})

    def test_the_gateways_reason_is_one_kind_whatever_holder_and_peer_it_names(self):
        def line(n):
            peer = "12D3KooW" + chr(ord("A") + n) * 44
            return (f"2026/12/20 16:03:30 repair {T2}: acquire shard: x; reconstruction failed: "
                    f"only 3 of 4 required source shards readable for segment 0 of intent ab12 "
                    f"(shard 0 read; shard 1 read; shard 2 read; shard 3 from cosmos1n{n}: "
                    f"gateway relay failed: HTTP 502: no holder served shard {'7b' * 32} "
                    f"(http://198.18.1.{n}:7000: over its relay circuit: shard peer {peer}: "
                    f"status 1 (not found); over HTTP: dial /ip4/198.18.1.{n}/tcp/7001/p2p/{peer}: "
                    f"connection refused); shard 4 read)\n")
        tries, kinds, holders = unreadable_sources([[line(1), line(2)], [line(3)]])
        self.assertEqual(tries, 3)
        self.assertEqual(dict(kinds), {
            "gateway relay failed: HTTP 502: no holder served shard <hash> (<url>: over its relay "
            "circuit: shard peer <peer>: status 1 (not found); over HTTP: dial <multiaddr>: "
            "connection refused)": 3})
        self.assertEqual(dict(holders), {"cosmos1n1": 1, "cosmos1n2": 1, "cosmos1n3": 1})

    def test_lines_without_the_sources_count_nothing(self):
        old = RETRY.format(T1)  # a miner that does not name its sources
        self.assertEqual(unreadable_sources([[old, LAPSE.format(T1)]])[0], 0)


if __name__ == "__main__":
    unittest.main()
