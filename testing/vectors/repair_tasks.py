#!/usr/bin/env python3
"""Known answers for the storage keeper's repair tasks, computed with hashlib alone:

- the repair receipt digest: SHA-256 over its 233-byte preimage;
- the leaf a claim draws;
- the delete task deadline of a task created at 1,700,000,000 with a 604,800 s window;
- the repair reward of an epoch with 1,000 tokens left at 7 basis points.

Run it and paste the printed values into
x/storage/keeper/assurance/repairs/tests/repair_proof_test.cc when an input changes:
python3 testing/vectors/repair_tasks.py
"""
import hashlib

def sha(b): return hashlib.sha256(b).digest()

chain_id = b"zelk-test-1"
task_id = bytes(range(1, 33))
intent_id = bytes([0x77] * 32)
shard_hash = bytes([0xA5] * 32)
slot, miner, leaf_index = 4, 7, 2
leaf = bytes((i * 7 + 3) % 251 for i in range(1808))

pre = (b"ostrel/storage/repair-receipt" + sha(chain_id) + bytes(30) + b"\x0a\x03" +
       (2).to_bytes(2, "big") + task_id + intent_id + slot.to_bytes(2, "big") +
       miner.to_bytes(4, "big") + shard_hash + leaf_index.to_bytes(4, "big") + sha(leaf))
assert len(pre) == 233
print("preimage_len", len(pre))
print("preimage_sha256_of_chain_id", sha(chain_id).hex())
print("repair_receipt_digest", sha(pre).hex())

shard_size, leaf_size = 10_000, 4096
leaves = (shard_size + leaf_size - 1) // leaf_size
print("leaves", leaves)
for claim_deadline in (1_700_003_600, 1_700_003_601, 1_700_003_602, 1_700_003_603, -1):
    d = sha(b"ostrel/storage/repair-claim-leaf" + task_id + miner.to_bytes(4, "big") +
            claim_deadline.to_bytes(8, "big", signed=True))
    print("claim_leaf_index", claim_deadline, int.from_bytes(d[:8], "big") % leaves,
          int.from_bytes(d[:8], "big") % 1_000_003)

print("delete_deadline", 1_700_000_000 + 604_800)
one = 10**18
remaining = 1000 * one
print("repair_reward", min(one, remaining * 7 // 10000))
