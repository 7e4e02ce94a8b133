#!/usr/bin/env python3
"""Tests of bench/soak/node_stall.py: the stall's bounds, and a process stopped for each stall
and always running again after stop()."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import node_stall  # noqa: E402
from node_stall import NodeStall, parse_stall  # noqa: E402


def state(pid):
    """The process's state letter ("T" when stopped)."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


class ParseStallTest(unittest.TestCase):
    def test_bounds(self):
        cases = [("4:60", (4.0, 60.0, 0.0)), ("8:24", (8.0, 24.0, 0.0)),
                 ("0.5:10", (0.5, 10.0, 0.0)), ("20:60:0.2", (20.0, 60.0, 0.2)),
                 ("30:90:0.5", (30.0, 90.0, 0.5))]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(parse_stall(text), want)
        for text in ("4", "0:60", "-1:60", "9:60", "4:11", "2:9", "x:60", "4:y", "20:60",
                     "31:99:0.2", "4:60:1", "4:60:-0.1", "4:60:0.2:1"):
            with self.subTest(text=text):
                with self.assertRaises(ValueError):
                    parse_stall(text)


class NodeStallTest(unittest.TestCase):
    def setUp(self):
        self.proc = subprocess.Popen(["sleep", "60"])

    def tearDown(self):
        self.proc.kill()
        self.proc.wait()

    def test_each_stall_stops_the_process_and_resumes_it(self):
        stall = NodeStall(self.proc.pid, 0.4, 1.0)
        stall.start()
        seen_stopped = seen_running_after = False
        end = time.monotonic() + 2.9
        while time.monotonic() < end:
            s = state(self.proc.pid)
            if s == "T":
                seen_stopped = True
            elif seen_stopped:
                seen_running_after = True
            time.sleep(0.05)
        stall.stop()
        self.assertTrue(seen_stopped)
        self.assertTrue(seen_running_after)
        self.assertEqual(stall.count, 2)
        self.assertNotEqual(state(self.proc.pid), "T")
        self.assertIn("stalled 2 times", stall.text())

    def test_a_slow_stall_lets_the_process_run_its_share(self):
        # One window of a second, from 0.2 s after the start, the process running half of it.
        stall = NodeStall(self.proc.pid, 1.0, 0.2, run=0.5)
        stall.start()
        time.sleep(0.3)
        stopped = running = 0
        end = time.monotonic() + 0.8
        while time.monotonic() < end:
            if state(self.proc.pid) == "T":
                stopped += 1
            else:
                running += 1
            time.sleep(0.003)
        stall.stop()
        total = stopped + running
        self.assertGreater(stopped, total // 5)
        self.assertGreater(running, total // 5)
        self.assertNotEqual(state(self.proc.pid), "T")
        self.assertIn("running 50 % of 1 s", stall.text())

    def test_stop_during_a_stall_resumes_at_once(self):
        stall = NodeStall(self.proc.pid, node_stall.MAX_STALL_S, 0.2)
        stall.start()
        end = time.monotonic() + 3
        while state(self.proc.pid) != "T" and time.monotonic() < end:
            time.sleep(0.02)
        self.assertEqual(state(self.proc.pid), "T")
        began = time.monotonic()
        stall.stop()
        self.assertLess(time.monotonic() - began, 2)
        time.sleep(0.05)
        self.assertNotEqual(state(self.proc.pid), "T")

    def test_a_process_gone_ends_the_stalls(self):
        stall = NodeStall(self.proc.pid, 0.1, 0.2)
        self.proc.kill()
        self.proc.wait()
        stall.start()
        time.sleep(0.5)
        stall.stop()
        self.assertEqual(stall.count, 0)


if __name__ == "__main__":
    unittest.main()
