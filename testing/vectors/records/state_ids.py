#!/usr/bin/env python3
"""Writes state_ids.json: known answers for the tagged part hash, record ids and the repair
and delete task ids, computed from their byte recipes with hashlib alone.

  hash_parts := SHA-256(tag | for each part: u64be(len(part)) | part)
  record id  := hash_parts("ostrel/storage/record-id\\x00", chain id, collection id,
                           intent id, parent record id, kind, key, manifest root)
  repair id  := SHA-256("ostrel/storage/repair-task" | intent | u16be segment | u8 shard)
  delete id  := SHA-256("ostrel/storage/delete-task" | intent | u32be miner | shard hash |
                        u16be segment | u8 shard | u8 reason | u64be generation)

Run from anywhere: python3 testing/vectors/records/state_ids.py rewrites the file beside it;
with --check it rewrites nothing and fails when the committed file differs (a ctest test runs it).
"""
import hashlib
import json
import os
import struct
import sys


def sha(b):
    return hashlib.sha256(b).hexdigest()


def hash_parts(tag, parts):
    data = bytearray(tag)
    for p in parts:
        data += struct.pack(">Q", len(p)) + p
    return sha(bytes(data))


def filled(b):
    return bytes([b]) * 32


def counting(start):
    return bytes((start + i) & 0xFF for i in range(32))


RECORD_TAG = b"ostrel/storage/record-id\x00"


def hash_parts_cases():
    cases = [
        (b"\x54", [b"\x61\x62"]),
        (b"\x54", []),
        (b"\x54", [b""]),
        (b"", []),
        (b"ostrel/storage/collection-id\x00", [b"ostrel-1", filled(0x11), b"photos"]),
        (b"tag", [b"", b"x", bytes(range(256))]),
    ]
    return [{"tag_hex": t.hex(), "parts_hex": [p.hex() for p in ps], "digest": hash_parts(t, ps)}
            for t, ps in cases]


def record_id_cases():
    rows = [
        ("ostrel-1", filled(1), filled(2), bytes(32), "a", "bc", filled(3)),
        ("ostrel-1", filled(1), filled(2), bytes(32), "ab", "c", filled(3)),
        ("ostrel-2", filled(1), filled(2), bytes(32), "a", "bc", filled(3)),
        ("ostrel-1", counting(0), counting(32), counting(64), "", "", bytes(32)),
        ("", bytes(32), bytes(32), bytes(32), "", "", bytes(32)),
        ("ostrel-1", filled(0xAA), filled(0xBB), filled(0xCC), "photo",
         "2026/12/beach \u00e9t\u00e9.jpg", filled(0xDD)),
    ]
    out = []
    for chain, coll, intent, parent, kind, key, manifest in rows:
        parts = [chain.encode(), coll, intent, parent, kind.encode(), key.encode(), manifest]
        out.append({"chain_id": chain, "collection_id": coll.hex(), "intent_id": intent.hex(),
                    "parent_record": parent.hex(), "kind": kind, "key": key,
                    "manifest_root": manifest.hex(), "id": hash_parts(RECORD_TAG, parts)})
    return out


def repair_id_cases():
    rows = [(filled(7), 0, 0), (filled(7), 150, 5), (counting(1), 149, 3), (bytes(32), 2, 1),
            (filled(0xFF), 65535, 255)]
    return [{"intent_id": i.hex(), "segment": s, "shard": h,
             "id": sha(b"ostrel/storage/repair-task" + i + struct.pack(">HB", s, h))}
            for i, s, h in rows]


def delete_id_cases():
    rows = [(filled(7), 9, filled(8), 0, 0, 1, 1),
            (filled(7), 9, filled(8), 150, 5, 2, 2**64 - 1),
            (counting(3), 4294967295, counting(100), 12, 4, 3, 77),
            (bytes(32), 0, bytes(32), 0, 0, 0, 0)]
    out = []
    for intent, miner, shard_hash, seg, shard, reason, gen in rows:
        pre = (b"ostrel/storage/delete-task" + intent + struct.pack(">I", miner) + shard_hash +
               struct.pack(">HBBQ", seg, shard, reason, gen))
        assert len(pre) == 106
        out.append({"intent_id": intent.hex(), "miner_id": miner, "shard_hash": shard_hash.hex(),
                    "segment": seg, "shard": shard, "reason": reason, "generation": str(gen),
                    "id": sha(pre)})
    return out


def main():
    doc = {
        "description": "tagged part hashes, record ids and repair/delete task ids from "
                       "python3 hashlib (state_ids.py)",
        "hash_parts": hash_parts_cases(),
        "record_id": record_id_cases(),
        "repair_task_id": repair_id_cases(),
        "delete_task_id": delete_id_cases(),
    }
    text = json.dumps(doc, indent=1, ensure_ascii=False) + "\n"
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "state_ids.json")
    if "--check" in sys.argv[1:]:
        with open(path, encoding="utf-8") as f:
            if f.read() != text:
                sys.exit("state_ids.json differs from what state_ids.py computes; rerun it")
        return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
