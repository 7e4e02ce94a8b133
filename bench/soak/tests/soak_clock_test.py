#!/usr/bin/env python3
"""Tests of bench/soak/soak_clock.py: the Epoch answer read from its protobuf bytes, and moments
of a run placed on the chain's heights and epochs."""
import base64
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from soak_clock import ChainClock, epoch_of_answer, proto_fields, rfc3339_unix  # noqa: E402


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def epoch_answer(index, start, rewards=b"0"):
    name = f"epoch_{index}".encode()
    epoch = (b"\x0a" + varint(len(name)) + name + b"\x10" + varint(index) + b"\x18" + varint(start) +
             b"\x32" + varint(len(rewards)) + rewards)
    return base64.b64encode(b"\x0a" + varint(len(epoch)) + epoch).decode()


class EpochAnswerTest(unittest.TestCase):
    def test_reads_the_index_and_start_of_a_chain_answer(self):
        # An answer of the fakenet node at height 151.
        self.assertEqual(epoch_of_answer("ChQKB2Vwb2NoXzUQBRjrgZ7ZBjIBMA=="), (5, 1797751019))

    def test_reads_what_it_writes_at_any_size(self):
        for index, start in [(0, 0), (1, 1), (127, 128), (300, 1797751019), (2**40, 2**62)]:
            with self.subTest(index=index):
                self.assertEqual(epoch_of_answer(epoch_answer(index, start)), (index, start))

    def test_an_empty_answer_is_epoch_zero(self):
        self.assertEqual(epoch_of_answer(""), (0, 0))

    def test_truncated_bytes_are_a_value_error(self):
        whole = base64.b64decode(epoch_answer(9, 1797751019))
        for cut in (1, 5, len(whole) - 1):
            with self.subTest(cut=cut):
                with self.assertRaises(ValueError):
                    epoch_of_answer(base64.b64encode(whole[:cut]).decode())
        with self.assertRaises(ValueError):
            proto_fields(b"\x18\xff")  # a varint that never ends

    def test_block_times(self):
        self.assertEqual(rfc3339_unix("2026-12-20T07:17:28Z"), 1797751048)
        self.assertEqual(rfc3339_unix("2026-12-20T07:17:28.5Z"), 1797751048)


class ChainClockTest(unittest.TestCase):
    def clock(self):
        # Epochs 4 and 5 of 30 s at a block a second, then 6 lasting 120 s in 30 slow blocks
        # (an epoch waiting for its challenges), 7 begun.
        c = ChainClock(30)
        t, h = 1000, 100
        for epoch, start, blocks, step in [(4, 1000, 30, 1), (5, 1030, 30, 1), (6, 1060, 30, 4), (7, 1180, 3, 4)]:
            for _ in range(blocks):
                c.add(t, h, epoch, start)
                t += step
                h += 1
        return c

    def test_a_moment_falls_in_the_first_block_at_or_after_it(self):
        c = self.clock()
        for unix, height in [(999, 100), (1000, 100), (1015, 115), (1060, 160), (1061, 161),
                             (1062, 161), (1100, 170), (1188, 192), (5000, 192)]:
            with self.subTest(unix=unix):
                self.assertEqual(c.height_at(unix), height)

    def test_epochs_are_the_chains_own_however_long_each_lasted(self):
        c = self.clock()
        for unix, epochs in [(1000, 4.0), (1015, 4.5), (1045, 5.5), (1060, 6.0), (1090, 6.25),
                             (1180, 7.0), (1195, 7.5), (1300, 8.0)]:
            with self.subTest(unix=unix):
                self.assertAlmostEqual(c.epochs_at(unix), epochs)
        # 150 s of wall time, five nominal epochs, are 1.75 of the chain's.
        self.assertAlmostEqual(c.epochs_at(1195) - c.epochs_at(1045), 2.0)
        self.assertAlmostEqual(c.epochs_at(1090) - c.epochs_at(1015), 1.75)

    def test_a_sample_of_an_older_height_is_left_out(self):
        c = ChainClock(30)
        c.add(1000, 10, 1, 990)
        c.add(1005, 9, 1, 990)
        c.add(1005, 12, 1, 990)
        self.assertEqual(c.samples, [(1000, 10), (1005, 12)])

    def test_nothing_sampled(self):
        c = ChainClock(30)
        self.assertEqual(c.height_at(1000), 0)
        self.assertEqual(c.epochs_at(1000), 0.0)


if __name__ == "__main__":
    unittest.main()
