#!/usr/bin/env python3
"""Fails when a lock is still written down as a comment instead of an annotation.

Our locking is annotated for clang's thread-safety analysis (platform/core/thread_annotations.h):
a member a lock guards says GUARDED_BY(mu) in its declaration, where the analysis checks it.
A `// GUARDED_BY(mu)` comment says the same to a reader and to nothing else, so this reports,
one line each, every C++ line under --source-dir (the files git tracks) whose comment names
GUARDED_BY(...), except in the files OWED lists. OWED is the work still to do: each of its
files must still hold such a comment (a file that has been converted leaves the list), so the
list only shrinks.

Exit status 1 when anything is reported.
"""
import argparse
import re
import subprocess
import sys

# Files whose locks are still comments: none, every lock is annotated. The list only shrinks.
OWED: set[str] = set()

COMMENTED = re.compile(r"//.*\bGUARDED_BY\(")
SOURCES = (".h", ".hpp", ".cc", ".cpp")


def commented_locks(files):
    """files: (path, text) pairs. Returns (path, line number, line) of each commented lock."""
    found = []
    for path, text in files:
        for number, line in enumerate(text.splitlines(), 1):
            if COMMENTED.search(line):
                found.append((path, number, line.strip()))
    return found


def report(found, owed):
    """The lines to print: commented locks outside `owed`, and owed files with none left."""
    lines = [f"{p}:{n}: a lock written as a comment; annotate it: {l}"
             for p, n, l in found if p not in owed]
    holding = {p for p, _, _ in found}
    lines += [f"{p}: holds no commented lock any more; take it off OWED" for p in sorted(owed - holding)]
    return lines


def tracked_sources(source_dir):
    out = subprocess.run(["git", "-C", source_dir, "ls-files", "-z"],
                         capture_output=True, check=True).stdout
    for rel in out.decode("utf-8", "surrogateescape").split("\0"):
        if rel.endswith(SOURCES):
            try:
                with open(f"{source_dir}/{rel}", encoding="utf-8", errors="replace") as f:
                    yield rel, f.read()
            except FileNotFoundError:
                continue


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()
    lines = report(commented_locks(tracked_sources(args.source_dir)), OWED)
    for line in lines:
        print(line)
    return 1 if lines else 0


if __name__ == "__main__":
    sys.exit(main())
