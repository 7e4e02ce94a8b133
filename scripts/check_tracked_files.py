#!/usr/bin/env python3
"""Fails when the repository tracks a file that does not belong in it.

Lists the files git tracks under --source-dir and reports, one line each:

  * a file larger than --max-bytes (4 MiB unless told): build output, captures and data sets
    stay out of the repository;
  * a core dump, whatever its name or size: an ELF file whose e_type is ET_CORE (4).

Exit status 1 when anything is reported; 0 with a note when the tree is not a git checkout
(a source archive has nothing to check).
"""
import argparse
import os
import subprocess
import sys

ELF_MAGIC = b"\x7fELF"
ET_CORE = 4
DEFAULT_MAX_BYTES = 4 << 20


def is_core_dump(head):
    """head: the file's first 18 bytes or fewer. ELF e_type sits at offset 16, in the byte
    order that e_ident[EI_DATA] (offset 5) names: 1 little-endian, 2 big-endian."""
    if len(head) < 18 or not head.startswith(ELF_MAGIC):
        return False
    order = "little" if head[5] == 1 else "big"
    return int.from_bytes(head[16:18], order) == ET_CORE


def tracked_files(source_dir):
    out = subprocess.run(["git", "-C", source_dir, "ls-files", "-z"],
                         capture_output=True, check=True).stdout
    return [p for p in out.decode("utf-8", "surrogateescape").split("\0") if p]


def findings(source_dir, max_bytes):
    found = []
    for rel in tracked_files(source_dir):
        path = os.path.join(source_dir, rel)
        # A file deleted in the work tree but still in the index is not what a clone gets.
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        size = os.path.getsize(path)
        with open(path, "rb") as f:
            head = f.read(18)
        if is_core_dump(head):
            found.append(f"{rel}: a core dump is tracked; remove it (git rm --cached)")
        elif size > max_bytes:
            found.append(f"{rel}: {size} bytes tracked, above the {max_bytes}-byte limit")
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source-dir", default=".")
    ap.add_argument("--max-bytes", type=int, default=DEFAULT_MAX_BYTES)
    args = ap.parse_args()
    if subprocess.run(["git", "-C", args.source_dir, "rev-parse", "--is-inside-work-tree"],
                      capture_output=True).returncode != 0:
        print("not a git checkout: nothing to check")
        return 0
    found = findings(args.source_dir, args.max_bytes)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
