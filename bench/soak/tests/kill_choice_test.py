#!/usr/bin/env python3
"""Tests of the soak's choice of the miners to kill (bench/soak/soak.py, Soak.victims): the
miners holding most, the wiped one behind a NAT, no segment left with fewer than four shards,
and with --spare-nat-source the NAT'd miner holding most never killed."""
import os
import sys
import types
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from soak import Soak  # noqa: E402


def network(nat, spare):
    """A soak of one miner per entry of `nat` (whether it is behind a NAT), with its options."""
    s = object.__new__(Soak)
    s.args = types.SimpleNamespace(spare_nat_source=spare)
    s.miners = [types.SimpleNamespace(index=i, address=f"m{i}") for i in range(len(nat))]
    s.net = types.SimpleNamespace(links=[types.SimpleNamespace(nat=n) for n in nat])
    return s


def holding(counts, shared=()):
    """Each miner's slots: `counts[i]` shards of segments of its own, and one shard of each of
    the segments in `shared` (a list of miner index lists) on each miner listed."""
    held = {}
    for i, n in enumerate(counts):
        held[f"m{i}"] = [("own", f"{i}-{k}", 0) for k in range(n)]
    for k, miners in enumerate(shared):
        for shard, i in enumerate(miners):
            held[f"m{i}"].append(("shared", k, shard))
    return held


class KillChoiceTest(unittest.TestCase):
    def test_the_miners_killed(self):
        nat = [False, True, False, True, True, False]
        cases = [
            # name, spare, shards held by each miner, segments shared, kills, the miners killed
            ("the NAT'd miner holding most is wiped", False, [9, 8, 7, 6, 2, 1], (), 3, [1, 0, 2]),
            ("spared: the next NAT'd one is wiped instead", True, [9, 8, 7, 6, 2, 1], (), 3,
             [3, 0, 2]),
            ("spared: the one NAT'd miner holding shards is left, the others go by their count",
             True, [9, 8, 7, 0, 0, 1], (), 3, [0, 2, 5]),
            # Miners 0, 2 and 5 share segments: a third shard of one segment is never taken.
            ("spared, and a segment keeps four of its six", True, [9, 8, 7, 6, 2, 1],
             [[0, 2, 5, 4], [0, 2, 5, 3]], 3, [3, 0, 4]),
            ("without a NAT'd miner left to wipe the heaviest goes first", True,
             [9, 8, 7, 0, 0, 1], (), 1, [0]),
        ]
        for name, spare, counts, shared, kills, want in cases:
            with self.subTest(name):
                s = network(nat, spare)
                chosen = s.victims(holding(counts, shared), kills)
                self.assertEqual([m.index for m in chosen], want)


if __name__ == "__main__":
    unittest.main()
