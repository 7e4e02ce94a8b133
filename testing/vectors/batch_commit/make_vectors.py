#!/usr/bin/env python3
"""Batch-commit vectors: the miners' receipt-batch digests, the commit hash of a batch and the
receipt root after it, for a two-segment intent committed in two batches.

Written from the digest recipes alone with hashlib's SHA-256 and the Keccak-f[1600] sponge
below (Keccak-256: rate 136 bytes, padding 0x01 ... 0x80), so nothing of the C++ code is used.
Run with --check to compare with the committed file instead of writing it.
"""
import hashlib
import json
import os
import sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "batch_commit.json")

# Keccak-f[1600].
RC = [
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000,
    0x000000000000808B, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008A, 0x0000000000000088, 0x0000000080008009, 0x000000008000000A,
    0x000000008000808B, 0x800000000000008B, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
]
ROT = [[0, 36, 3, 41, 18], [1, 44, 10, 45, 2], [62, 6, 43, 15, 61], [28, 55, 25, 21, 56],
       [27, 20, 39, 8, 14]]
M64 = (1 << 64) - 1


def rol(v, n):
    return ((v << n) | (v >> (64 - n))) & M64 if n else v


def keccak_f(a):
    for rc in RC:
        c = [a[x][0] ^ a[x][1] ^ a[x][2] ^ a[x][3] ^ a[x][4] for x in range(5)]
        d = [c[(x - 1) % 5] ^ rol(c[(x + 1) % 5], 1) for x in range(5)]
        a = [[a[x][y] ^ d[x] for y in range(5)] for x in range(5)]
        b = [[0] * 5 for _ in range(5)]
        for x in range(5):
            for y in range(5):
                b[y][(2 * x + 3 * y) % 5] = rol(a[x][y], ROT[x][y])
        a = [[b[x][y] ^ ((~b[(x + 1) % 5][y]) & b[(x + 2) % 5][y]) for y in range(5)]
             for x in range(5)]
        a[0][0] ^= rc
    return a


def keccak256(data):
    rate = 136
    msg = bytearray(data) + b"\x01"
    msg += b"\x00" * ((-len(msg)) % rate)
    msg[-1] |= 0x80
    a = [[0] * 5 for _ in range(5)]
    for off in range(0, len(msg), rate):
        block = msg[off:off + rate]
        for i in range(rate // 8):
            x, y = i % 5, i // 5
            a[x][y] ^= int.from_bytes(block[8 * i:8 * i + 8], "little")
        a = keccak_f(a)
    out = b"".join(a[i % 5][i // 5].to_bytes(8, "little") for i in range(4))
    return out


def sha256(data):
    return hashlib.sha256(data).digest()


def be(v, n):
    return v.to_bytes(n, "big")


PRECOMPILE = bytes(18) + bytes([0x0A, 0x03])


def batch_hash(chain_id, miner, rows, intent):
    rows = sorted(rows, key=lambda r: (r[0], r[1]))
    data = b"ostrel/storage/receipt-batch" + sha256(chain_id.encode()) + bytes(12) + PRECOMPILE
    data += be(2, 2) + be(miner, 4) + intent + be(len(rows), 2)
    for seg, shard, h in rows:
        data += be(seg, 2) + bytes([shard]) + h
    return keccak256(data)


def last_commit_hash(intent, digests):
    data = b"ostrel/storage/commit-summary" + intent + be(len(digests), 2)
    for miner in sorted(digests):
        data += be(miner, 4) + digests[miner]
    return sha256(data)


def receipt_root(facts):
    leaves = [sha256(b"ostrel/storage/empty-receipt")] * 1024
    for slot, miner, h in facts:
        leaves[slot] = sha256(b"ostrel/storage/receipt-leaf" + be(miner, 4) + be(slot, 2) + h)
    while len(leaves) > 1:
        leaves = [sha256(b"ostrel/storage/receipt-node" + leaves[i] + leaves[i + 1])
                  for i in range(0, len(leaves), 2)]
    return leaves[0]


CHAIN_ID = "zelk-test-1"
INTENT = bytes(range(0x20, 0x40))
SEGMENT_SIZE = 1000
FILE_SIZE = 1301
# Miners of each segment's six shards.
ASSIGNMENT = [[7, 9, 12, 7, 9, 12], [9, 12, 7, 9, 12, 7]]
# Rows of each batch in message order: (segment, shard).
BATCHES = [
    [(1, 1), (0, 0), (0, 2), (1, 0), (0, 1), (0, 3)],
    [(1, 5), (0, 0), (1, 3), (0, 4), (1, 2), (1, 4), (0, 5)],
]


def shard_hash(seg, shard):
    return sha256(b"shard|%d|%d" % (seg, shard))


def shard_size(seg):
    length = min(SEGMENT_SIZE, FILE_SIZE - seg * SEGMENT_SIZE)
    return (length + 3) // 4


def build():
    committed = {}
    batches = []
    for rows in BATCHES:
        per_miner = {}
        new_miners = set()
        for seg, shard in rows:
            miner = ASSIGNMENT[seg][shard]
            per_miner.setdefault(miner, []).append((seg, shard, shard_hash(seg, shard)))
            slot = seg * 6 + shard
            if slot not in committed:
                new_miners.add(miner)
        digests = {m: batch_hash(CHAIN_ID, m, r, INTENT) for m, r in per_miner.items()}
        commit = last_commit_hash(INTENT, {m: digests[m] for m in new_miners})
        new = 0
        for seg, shard in rows:
            slot = seg * 6 + shard
            if slot not in committed:
                committed[slot] = (ASSIGNMENT[seg][shard], shard_hash(seg, shard))
                new += 1
        facts = [(s, m, h) for s, (m, h) in committed.items()]
        batches.append({
            "rows": [[seg, shard] for seg, shard in rows],
            "digests": {str(m): d.hex() for m, d in sorted(digests.items())},
            "commit_hash": commit.hex(),
            "receipt_root": receipt_root(facts).hex(),
            "new_receipts": new,
            "committed_receipts": len(committed),
            "committed_bytes": sum(shard_size(s // 6) for s in committed),
        })
    return {
        "description": "two batch commits of a two-segment intent; see make_vectors.py",
        "chain_id": CHAIN_ID,
        "intent_id": INTENT.hex(),
        "segment_size": SEGMENT_SIZE,
        "file_size": FILE_SIZE,
        "assignment": ASSIGNMENT,
        "shard_hashes": [[shard_hash(g, s).hex() for s in range(6)] for g in range(2)],
        "empty_root": receipt_root([]).hex(),
        "keccak_empty": keccak256(b"").hex(),
        "batches": batches,
    }


def main():
    text = json.dumps(build(), indent=1, sort_keys=True) + "\n"
    if "--check" in sys.argv:
        with open(OUT) as f:
            if f.read() != text:
                print("batch_commit.json differs from what make_vectors.py computes")
                return 1
        return 0
    with open(OUT, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
