#!/usr/bin/env python3
"""Known answers for the storage state records' hash helpers and fee formulas, worked out here
from their recipes with Python's hashlib and its unbounded integers, independently of the C++
code. `python3 generate.py` rewrites records.json; `python3 generate.py --check` fails when the
committed file differs from what this script computes (a ctest test runs it).

Sections (each a list of cases; readers skip sections they do not know):
- session_gas_account: session_id (hex) -> account (hex): the first 20 bytes of
  SHA-256("ostrel/storage/session-gas" | 0x00 | session id).
- required_fee: a snapshot's base fee per byte and day, fixed fee, reserve bps, permanent and
  maximum durations, a size and a duration -> fee (decimal text).
- create_intent_fee: per-GiB fee, floor, size -> fee (decimal text).
"""
import hashlib
import json
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "records.json")


def gas_account(session_id):
    return hashlib.sha256(b"ostrel/storage/session-gas" + b"\x00" + session_id).digest()[:20]


def wrap64(v):
    """v as a signed 64-bit integer that wrapped around (Go's int64 arithmetic)."""
    v &= (1 << 64) - 1
    return v - (1 << 64) if v >= 1 << 63 else v


def quo(a, b):
    """Division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def required_fee(base, fixed, bps, perm, maxd, size, duration):
    if size <= 0:
        return fixed
    m = maxd if maxd > 0 else 946080000
    p = perm if perm > 0 else m
    limit = min(m, wrap64(p + quo(wrap64(p * bps), 10000)))
    permanent = duration == 0 or duration > limit
    charged = p if permanent else duration
    if charged <= 0:
        charged = 1
    days = max(1, -(-charged // 86400))
    fee = base * size * days + fixed
    if permanent:
        fee += fee * bps // 10000
    return fee


def create_intent_fee(per_gib, floor, size):
    fee = per_gib * -(-size // (1 << 30)) if size > 0 else 0
    return max(fee, floor)


def build():
    rnd = random.Random(17105)
    ids = [bytes(32), bytes([0xFF] * 32), bytes(range(32))] + [
        bytes(rnd.getrandbits(8) for _ in range(32)) for _ in range(5)]
    gas = [{"session_id": i.hex(), "account": gas_account(i).hex()} for i in ids]

    fees = []
    standard = (2000, 946080000, 3153600000)
    fixed_cases = [
        (1, 5, standard, 1000, 86400),
        (1, 5, standard, 1000, 86401),
        (1, 5, standard, 1000, 1),
        (1, 5, standard, 1000, -5),
        (1, 5, standard, 1000, 0),
        (1, 5, standard, 1000, 1135296000),
        (1, 5, standard, 1000, 1135296001),
        (1, 5, standard, 0, 86400),
        (1, 5, standard, -7, 0),
        (3, 0, (2000, 0, 0), 10, 946080000),
        (3, 0, (2000, -1, -1), 10, 946080001),
        (3, 0, (0, 0, 0), 10, 0),
        (2**128 - 1, 2**128 - 1, (65535, 2**63 - 1, 2**63 - 1), 2**63 - 1, 2**63 - 1),
        (7, 1, (65535, 2**62, 2**63 - 1), 5, 2**62),
    ]
    for _ in range(24):
        fixed_cases.append((
            rnd.getrandbits(rnd.randrange(1, 129)), rnd.getrandbits(rnd.randrange(1, 129)),
            (rnd.randrange(0, 65536), rnd.randrange(-10, 2**33), rnd.randrange(-10, 2**33)),
            rnd.randrange(-5, 2**40), rnd.randrange(-100, 2**33)))
    for base, fixed, (bps, perm, maxd), size, duration in fixed_cases:
        fees.append({"base_fee_per_byte_per_day": str(base), "fixed_fee_per_intent": str(fixed),
                     "permanent_reserve_bps": bps, "permanent_duration_seconds": perm,
                     "max_intent_duration_seconds": maxd, "size": size, "duration": duration,
                     "fee": str(required_fee(base, fixed, bps, perm, maxd, size, duration))})

    create = []
    for per_gib, floor, size in [(7, 10, 0), (7, 10, 1), (7, 10, 1 << 30), (7, 10, (1 << 31) + 1),
                                 (7, 10, -1), (0, 0, 5), (2**128 - 1, 3, 2**63 - 1)]:
        create.append({"create_intent_fee_per_gib": str(per_gib), "create_intent_fee_floor":
                       str(floor), "size": size,
                       "fee": str(create_intent_fee(per_gib, floor, size))})
    return {"description": "storage state record helpers, worked out by generate.py",
            "session_gas_account": gas, "required_fee": fees, "create_intent_fee": create}


def main():
    text = json.dumps(build(), indent=1) + "\n"
    if "--check" in sys.argv[1:]:
        with open(OUT) as f:
            if f.read() != text:
                print("records.json differs from what generate.py computes; rerun it")
                return 1
        return 0
    with open(OUT, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
