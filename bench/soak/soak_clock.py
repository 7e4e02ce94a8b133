"""The chain's own clock as the soak sees it: block heights, block times and epochs.

Under load the blocks slow down (a block a second at rest, three to six under a busy machine)
and an epoch lasts until its challenges are built, so a time in wall seconds divided by the
nominal epoch says little about how many of the chain's epochs a restore took. The soak samples
the chain's status and its current epoch (the chain RPC's /status and the storage module's Epoch
query) and places any moment of the run on that clock: the height of the block it falls in, and
its position in epochs (the epoch's index and how far into it, from the epochs' starts).

A block's time is the wall clock's second when it is built (never going back), so a wall-clock
time of the run is a time on the chain's clock too.
"""
import base64
import bisect
import calendar
import json
import time
import urllib.error
import urllib.request

EPOCH_QUERY = "/zelk.storage.Query/Epoch"


def proto_fields(buf):
    """The varint and length-delimited fields of one protobuf message: number -> last value.
    Other wire types end the read (the Epoch message has none)."""
    fields, i = {}, 0

    def varint():
        nonlocal i
        value = shift = 0
        while True:
            if i >= len(buf) or shift > 63:
                raise ValueError("truncated varint")
            b = buf[i]
            i += 1
            value |= (b & 0x7F) << shift
            shift += 7
            if b < 0x80:
                return value
    while i < len(buf):
        key = varint()
        number, wire = key >> 3, key & 7
        if wire == 0:
            fields[number] = varint()
        elif wire == 2:
            n = varint()
            if i + n > len(buf):
                raise ValueError("truncated field")
            fields[number] = bytes(buf[i:i + n])
            i += n
        else:
            break
    return fields


def epoch_of_answer(value_base64):
    """(index, started at unix) of a QueryEpochResponse in base64."""
    epoch = proto_fields(proto_fields(base64.b64decode(value_base64)).get(1, b""))
    return int(epoch.get(2, 0)), int(epoch.get(3, 0))


def rfc3339_unix(text):
    """Unix seconds of an RFC 3339 time in UTC ("2026-12-20T07:17:28Z")."""
    return calendar.timegm(time.strptime(text.rstrip("Z").split(".")[0], "%Y-%m-%dT%H:%M:%S"))


class ChainClock:
    """Samples (block time, height, epoch index, epoch start) and places moments on them."""

    def __init__(self, nominal_epoch_s):
        self.nominal = nominal_epoch_s
        self.samples = []  # (block time, height), in height order
        self.starts = {}  # epoch index -> its start (unix)

    def add(self, block_time, height, epoch, epoch_start):
        if not self.samples or height > self.samples[-1][1]:
            self.samples.append((block_time, height))
        if epoch_start:
            self.starts.setdefault(epoch, epoch_start)

    def height_at(self, unix):
        """The height of the first sampled block at or after `unix` (the block a moment falls in
        when every block is sampled; with gaps between samples, the next one seen), or the last
        height when `unix` is later than every sample."""
        if not self.samples:
            return 0
        i = bisect.bisect_left([t for t, _ in self.samples], unix)
        return self.samples[min(i, len(self.samples) - 1)][1]

    def epochs_at(self, unix):
        """The moment's position in epochs: the index of the epoch it falls in plus the share of
        that epoch gone by (from the next epoch's start; for the current one, of the nominal
        length, at most all of it)."""
        if not self.starts:
            return 0.0
        order = sorted(self.starts)
        index = order[0]
        for e in order:
            if self.starts[e] <= unix:
                index = e
        start = self.starts[index]
        following = [self.starts[e] for e in order if e > index]
        if following:
            length = max(1, following[0] - start)
            return index + min(1.0, max(0.0, (unix - start) / length))
        return index + min(1.0, max(0.0, (unix - start) / self.nominal))


class ChainClockReader:
    """Reads the chain RPC's status and the current epoch into a ChainClock."""

    def __init__(self, chain_rpc, clock):
        self.rpc = chain_rpc
        self.clock = clock
        self.last = None  # (block time, height, epoch, epoch start) of the last sample

    def sample(self, timeout=10):
        """Samples the chain now; the last sample again when the chain does not answer."""
        try:
            with urllib.request.urlopen(f"{self.rpc}/status", timeout=timeout) as reply:
                info = json.loads(reply.read())["result"]["sync_info"]
            height = int(info["latest_block_height"])
            block_time = rfc3339_unix(info["latest_block_time"])
            epoch, start = (self.last[2], self.last[3]) if self.last else (0, 0)
            if self.last is None or height != self.last[1]:
                ask = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "abci_query",
                                  "params": {"path": EPOCH_QUERY, "data": ""}}).encode()
                request = urllib.request.Request(f"{self.rpc}/", data=ask,
                                                 headers={"Content-Type": "application/json"})
                with urllib.request.urlopen(request, timeout=timeout) as reply:
                    answer = json.loads(reply.read())["result"]["response"]
                if int(answer.get("code", 0)) == 0:
                    epoch, start = epoch_of_answer(answer.get("value", ""))
        except (urllib.error.URLError, OSError, ValueError, KeyError, TypeError):
            return self.last
        self.last = (block_time, height, epoch, start)
        self.clock.add(*self.last)
        return self.last
