#!/usr/bin/env python3
"""Writes pin_hash.json: PBKDF2-HMAC-SHA256 PIN hashes computed by Python's hashlib, the
independent reference the interface's derivePinHash is checked against.

Usage: pin_hash.py [--check]   (--check compares with the committed file instead of writing)
"""
import base64
import hashlib
import json
import pathlib
import sys

CASES = [
    ("1234", bytes(16), 210000),
    ("000000", bytes(range(16)), 210000),
    ("9876 5432", b"\xff" * 16, 1000),
    ("密码", bytes(16), 1),
]


def vectors():
    out = []
    for pin, salt, iterations in CASES:
        digest = hashlib.pbkdf2_hmac("sha256", pin.encode("utf-8"), salt, iterations, dklen=32)
        out.append({
            "pin": pin,
            "salt_base64": base64.b64encode(salt).decode(),
            "iterations": iterations,
            "hash_base64": base64.b64encode(digest).decode(),
        })
    return out


def main():
    path = pathlib.Path(__file__).with_name("pin_hash.json")
    text = json.dumps({"pbkdf2_hmac_sha256": vectors()}, ensure_ascii=False, indent=2) + "\n"
    if "--check" in sys.argv[1:]:
        if path.read_text(encoding="utf-8") != text:
            print("pin_hash.json differs from hashlib's output", file=sys.stderr)
            return 1
        print("pin_hash.json matches hashlib")
        return 0
    path.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
