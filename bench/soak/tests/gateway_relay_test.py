#!/usr/bin/env python3
"""Tests of the soak's reading of the fakenet program's closing line of its relayed reads of the
miners behind a NAT (bench/soak/soak.py): the last such line of the log, or nothing."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from soak import gateway_relay_line  # noqa: E402

LINE = ("gateway relay: shard reads of miners behind a NAT: 12 turns (3 after a wait, the longest "
        "1.5 s); refused: 0 with the line full, 0 without a turn in time, 1 whose client had gone")


class GatewayRelayLineTest(unittest.TestCase):
    def test_the_last_line_of_the_log_is_read(self):
        cases = [
            ("the line at the end", "gateway http://x\nfakenet node: free duty: y\n" + LINE + "\n", LINE),
            ("the last of two", LINE.replace("12 turns", "1 turns") + "\n" + LINE + "\n", LINE),
            ("a log without one", "gateway http://x\nchain-rpc http://y\n", ""),
            ("a line that only names it", "soak saw gateway relay: x\n", ""),
        ]
        for name, text, want in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "fakenet.log")
                with open(path, "w") as f:
                    f.write(text)
                self.assertEqual(gateway_relay_line(path), want)

    def test_a_missing_log_gives_nothing(self):
        self.assertEqual(gateway_relay_line("/nonexistent/fakenet.log"), "")


if __name__ == "__main__":
    unittest.main()
