"""Stalls of the chain node on purpose: the node's process stopped (SIGSTOP) for a few seconds
at a fixed period and always resumed (SIGCONT), so a run shows what a node starved of processor
time does to the miners' proofs without loading the machine.

While stopped the node makes no blocks and answers nothing; requests wait in its sockets and
are answered once it resumes. Each stall is bounded (at most MAX_STALL_S) and resumed by the
thread that made it, and stop() resumes the node whatever state the thread is in.
"""
import os
import signal
import threading
import time

# The longest stall: under the soak's own request time-outs (10 s) and the shortest proof
# deadline a profile sets.
MAX_STALL_S = 8.0


def parse_stall(text):
    """(length, every) in seconds from "LENGTH:EVERY" (e.g. "4:60"); ValueError when out of
    bounds: 0 < LENGTH <= MAX_STALL_S and EVERY at least three times LENGTH and 10 s."""
    length_text, sep, every_text = text.partition(":")
    if not sep:
        raise ValueError("want LENGTH:EVERY in seconds, e.g. 4:60")
    length, every = float(length_text), float(every_text)
    if not 0 < length <= MAX_STALL_S:
        raise ValueError(f"a stall lasts more than 0 and at most {MAX_STALL_S:g} s")
    if every < max(10.0, 3 * length):
        raise ValueError("stalls come at least 10 s and three stall lengths apart")
    return length, every


class NodeStall:
    """Stops the process `pid` for `length` seconds every `every` seconds, from start() until
    stop(); the first stall comes one period after start()."""

    def __init__(self, pid, length, every, log=None):
        self.pid, self.length, self.every = pid, length, every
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

    def _run(self):
        while not self._stop.wait(self.every):
            with self._lock:
                if self._stop.is_set() or not self._signal(signal.SIGSTOP):
                    return
                self._stopped = True
            began = time.monotonic()
            self._stop.wait(self.length)
            self._resume()
            self.count += 1
            self.stalled_s += time.monotonic() - began

    def stop(self):
        """Ends the stalls; the node runs again when this returns."""
        self._stop.set()
        self._resume()
        self._thread.join(timeout=self.length + 5)
        self._resume()

    def text(self):
        return (f"chain node stalled {self.count} times ({self.stalled_s:.0f} s in all): stopped "
                f"{self.length:g} s every {self.every:g} s")
