#!/usr/bin/env python3
"""Writes shard_hash.json: shard hashes (Merkle roots over 4096-byte leaves, each parent the
SHA-256 of the 128-character lowercase hex text of its two children, a lone last node paired
with itself) of shards whose byte i is (i * 31 + i // 4096) % 251, computed with hashlib alone."""
import hashlib
import json
import os

LEAF = 4096


def shard(size):
    return bytes(((i * 31 + i // LEAF) % 251) for i in range(size))


def root(data):
    if not data:
        return hashlib.sha256(b"").hexdigest()
    level = [hashlib.sha256(data[i:i + LEAF]).digest() for i in range(0, len(data), LEAF)]
    while len(level) > 1:
        nxt = []
        for i in range(0, len(level), 2):
            left = level[i]
            right = level[i + 1] if i + 1 < len(level) else level[i]
            nxt.append(hashlib.sha256((left.hex() + right.hex()).encode()).digest())
        level = nxt
    return level[0].hex()


SIZES = [0, 1, 4096, 8192 + 5, 255 * LEAF + 1, 256 * LEAF, 256 * LEAF + 1, 512 * LEAF,
         513 * LEAF + 7, 1025 * LEAF - 3]

out = [{"size": n, "root": root(shard(n))} for n in SIZES]
with open(os.path.join(os.path.dirname(__file__), "shard_hash.json"), "w") as f:
    json.dump(out, f, indent=1)
    f.write("\n")
