"""Stalls of the chain node on purpose: the node's process stopped (SIGSTOP) for a few seconds
at a fixed period and always resumed (SIGCONT), so a run shows what a node starved of processor
time does to the miners' proofs without loading the machine.

While stopped the node makes no blocks and answers nothing; requests wait in its sockets and
are answered once it resumes. A slow stall instead lets the node run a share of every tenth of
a second of its window (stopped the rest), as a node sharing its cores with a build does: it
answers everything, late, and its blocks come late. Each stop is bounded (a whole stall at
most MAX_STALL_S, a slow one's stops a tenth of a second each, its window at most
MAX_SLOW_STALL_S) and resumed by the thread that made it, and stop() resumes the node whatever
state the thread is in.
"""
import os
import signal
import threading
import time

# The longest stall: under the soak's own request time-outs (10 s) and the shortest proof
# deadline a profile sets.
MAX_STALL_S = 8.0
# The longest window of a slow stall, and its slice.
MAX_SLOW_STALL_S = 30.0
SLICE_S = 0.1


def parse_stall(text):
    """(length, every, run) from "LENGTH:EVERY[:RUN]" (e.g. "4:60", or "20:60:0.2" for a slow
    stall in which the node runs a fifth of the time): seconds, seconds and the share of a slice
    the node runs (0: stopped throughout). ValueError when out of bounds: 0 <= RUN < 1,
    0 < LENGTH <= MAX_STALL_S (MAX_SLOW_STALL_S when RUN > 0) and EVERY at least three times
    LENGTH and 10 s."""
    parts = text.split(":")
    if len(parts) not in (2, 3):
        raise ValueError("want LENGTH:EVERY[:RUN] in seconds and a share, e.g. 4:60 or 20:60:0.2")
    length, every = float(parts[0]), float(parts[1])
    run = float(parts[2]) if len(parts) == 3 else 0.0
    if not 0 <= run < 1:
        raise ValueError("the node's running share is at least 0 and below 1")
    longest = MAX_SLOW_STALL_S if run > 0 else MAX_STALL_S
    if not 0 < length <= longest:
        raise ValueError(f"a stall lasts more than 0 and at most {longest:g} s")
    if every < max(10.0, 3 * length):
        raise ValueError("stalls come at least 10 s and three stall lengths apart")
    return length, every, run


class NodeStall:
    """Stops the process `pid` for `length` seconds every `every` seconds (with `run` > 0, lets
    it run that share of each slice of those seconds), from start() until stop(); the first
    stall comes one period after start()."""

    def __init__(self, pid, length, every, run=0.0, log=None):
        self.pid, self.length, self.every, self.run = pid, length, every, run
        self.log = log or (lambda _text: None)
        self.count = 0
        self.stalled_s = 0.0
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._stopped = False
        self._thread = threading.Thread(target=self._run, name="node-stall", daemon=True)

    def start(self):
        self._thread.start()

    def _signal(self, sig):
        try:
            os.kill(self.pid, sig)
            return True
        except ProcessLookupError:
            return False

    def _resume(self):
        with self._lock:
            if self._stopped:
                self._signal(signal.SIGCONT)
                self._stopped = False

    def _pause(self):
        """Stops the process; False when it is gone or the stalls are ending."""
        with self._lock:
            if self._stop.is_set() or not self._signal(signal.SIGSTOP):
                return False
            self._stopped = True
            return True

    def _run(self):
        while not self._stop.wait(self.every):
            began = time.monotonic()
            end = began + self.length
            if self.run == 0:
                if not self._pause():
                    return
                self._stop.wait(self.length)
                self._resume()
            else:
                while time.monotonic() < end and not self._stop.is_set():
                    if not self._pause():
                        return
                    self._stop.wait(min(SLICE_S * (1 - self.run), max(0.0, end - time.monotonic())))
                    self._resume()
                    self._stop.wait(SLICE_S * self.run)
            self.count += 1
            self.stalled_s += time.monotonic() - began

    def stop(self):
        """Ends the stalls; the node runs again when this returns."""
        self._stop.set()
        self._resume()
        self._thread.join(timeout=self.length + 5)
        self._resume()

    def text(self):
        how = (f"stopped {self.length:g} s" if self.run == 0 else
               f"running {100 * self.run:g} % of {self.length:g} s")
        return (f"chain node stalled {self.count} times ({self.stalled_s:.0f} s in all): {how} "
                f"every {self.every:g} s")
