#!/usr/bin/env python3
"""Checks that docs/ARCHITECTURE.md is a true map of the tree.

The map's folder tables are the Markdown tables whose header row starts with "| folder |"; each
of their rows names one folder in backticks in its first cell. Reported, one line each:

  * a library folder (the source folder of a library target in the manifest that
    cmake/ZelkDependencyManifest.cmake writes) that no row names;
  * a folder of the web interface's sources (clients/desktop/ui/src and the folders one level
    under each of its folders, `components/` excepted) that no row names;
  * a row that names no folder of the tree, names more than one, or names one another row
    names too.

Exit status 1 when anything is wrong.
"""
import argparse
import importlib.util
import os
import re
import sys

_spec = importlib.util.spec_from_file_location(
    "check_arrows", os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_arrows.py"))
check_arrows = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_arrows)

WEB_SOURCES = "clients/desktop/ui/src"
# Folders under a web folder that hold its parts rather than a concern of their own.
WEB_PART_FOLDERS = {"components"}
HEADER_RE = re.compile(r"^\|\s*folder\s*\|", re.IGNORECASE)
SEPARATOR_RE = re.compile(r"^\|[\s:|-]+\|?\s*$")
CODE_RE = re.compile(r"`([^`]+)`")


def map_rows(text):
    """(line number, first cell) of every row of every folder table."""
    rows, in_table = [], False
    for number, line in enumerate(text.splitlines(), 1):
        stripped = line.strip()
        if HEADER_RE.match(stripped):
            in_table = True
            continue
        if not in_table:
            continue
        if not stripped.startswith("|"):
            in_table = False
            continue
        if SEPARATOR_RE.match(stripped):
            continue
        cells = stripped.strip("|").split("|")
        rows.append((number, cells[0].strip()))
    return rows


def library_folders(targets):
    return sorted({t.folder for t in targets.values() if t.type in check_arrows.LIBRARY_TYPES})


def web_folders(root):
    base = os.path.join(root, WEB_SOURCES)
    if not os.path.isdir(base):
        return []
    found = []
    for first in sorted(os.listdir(base)):
        first_path = os.path.join(base, first)
        if not os.path.isdir(first_path):
            continue
        found.append(f"{WEB_SOURCES}/{first}")
        for second in sorted(os.listdir(first_path)):
            if second in WEB_PART_FOLDERS or not os.path.isdir(os.path.join(first_path, second)):
                continue
            found.append(f"{WEB_SOURCES}/{first}/{second}")
    return found


def check(root, doc_path, targets):
    problems = []
    with open(doc_path) as f:
        text = f.read()
    doc = os.path.relpath(doc_path, root)
    named = {}
    for number, cell in map_rows(text):
        names = [n.rstrip("/") for n in CODE_RE.findall(cell)]
        if len(names) != 1:
            problems.append(f"{doc}:{number}: a row names one folder in backticks, this one "
                            f"names {len(names)}: {cell!r}")
            continue
        name = names[0]
        if not os.path.isdir(os.path.join(root, name)):
            problems.append(f"{doc}:{number}: `{name}` is not a folder of the tree")
            continue
        if name in named:
            problems.append(f"{doc}:{number}: `{name}` has a row already (line {named[name]})")
            continue
        named[name] = number
    for folder in library_folders(targets):
        if folder not in named:
            problems.append(f"{doc}: no row for the library folder `{folder}`")
    for folder in web_folders(root):
        if folder not in named:
            problems.append(f"{doc}: no row for the web interface's folder `{folder}`")
    return problems


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--doc", help="the map (default: docs/ARCHITECTURE.md of the source dir)")
    args = ap.parse_args(argv)
    root = os.path.abspath(args.source_dir)
    doc = args.doc or os.path.join(root, "docs", "ARCHITECTURE.md")
    problems = check(root, doc, check_arrows.read_manifest(args.manifest, root))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
