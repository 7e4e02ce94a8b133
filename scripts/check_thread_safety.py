#!/usr/bin/env python3
"""Runs clang's thread-safety analysis over sources that no clang build compiles.

Our locking is annotated (platform/core/thread_annotations.h) and every clang build checks it,
but the ordinary build may be GCC's, and the fuzzing build (clang) compiles only what the fuzz
targets need. This takes the translation units under each --under folder from the build's
compile_commands.json (unity files included, by the folder of the sources they include), turns
each build command into a syntax-only clang command with the same definitions, include paths
and language standard, and runs them --jobs at a time with -Wthread-safety as the only warning,
as an error. Every other warning is left to the build that compiles the file for real.

A unit is analysed when one of its sources, or one of our headers such a source includes,
names a lock or an annotation (LOCKING): the analysis has nothing to say about code that does
not, and leaving such units out halves the run. What an included header's own inline code does
is analysed with the unit of the source beside it that includes it.

Exit status 0 when every unit is clean, 1 when the analysis reports anything (its own words are
printed), 77 when no clang is installed (the test is then reported as skipped).
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

CLANGS = ("clang++-16", "clang++")
# libstdc++ 12's <expected> wants a newer concepts level than clang 16 announces (the fuzzing
# build says the same).
ANALYSIS = ["-fsyntax-only", "-D__cpp_concepts=202002L", "-Wno-macro-redefined",
            "-Wthread-safety", "-Werror=thread-safety"]
SKIPPED = 77
NO_CLANG = "no clang++ installed (scripts/setup installs clang-16)"

# Options of the real compile that a syntax-only run of another compiler must not take: the
# output, the precompiled header (GCC's, which clang cannot read; every file includes what it
# uses), warnings (GCC's set, some unknown to clang) and optimisation and debugging, which the
# analysis does not need.
DROP_WITH_VALUE = {"-o", "-include", "-MF", "-MT", "-MQ"}
DROP = re.compile(r"^(-c|-W.*|-O.*|-g.*|-M[DM]?D?|-f(no-)?diagnostics-color.*|-fdiagnostics.*)$")


def clang_command(clang, entry):
    """The analysis's command for one compile_commands.json entry."""
    words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out = [clang]
    skip = False
    for word in words[1:]:
        if skip:
            skip = False
            continue
        if word in DROP_WITH_VALUE:
            skip = True
            continue
        if word == entry["file"] or DROP.match(word):
            continue
        # clang 16 knows C++23 by its draft name.
        out.append("-std=c++2b" if word == "-std=c++23" else word)
    return out + ANALYSIS + [entry["file"]]


def unit_sources(entry):
    """The source files a unit compiles: a unity file's includes, or the file itself."""
    path = entry["file"]
    if "_unity/unity_" not in path:
        return [path]
    sources = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'\s*#include\s+"([^"]+)"', line)
            if m:
                sources.append(m.group(1))
    return sources


LOCKING = re.compile(r"\b(Mutex|SharedMutex|GUARDED_BY|PT_GUARDED_BY|REQUIRES|REQUIRES_SHARED|"
                     r"EXCLUDES|ACQUIRE|ACQUIRE_SHARED|RELEASE|ASSERT_CAPABILITY|CAPABILITY)\b")
OWN_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def touches_locks(sources, source_dir):
    """Whether a source, or one of our headers a source includes, names a lock."""
    for source in sources:
        text = read(source if os.path.isabs(source) else os.path.join(source_dir, source))
        if LOCKING.search(text):
            return True
        for header in OWN_INCLUDE.findall(text):
            if LOCKING.search(read(os.path.join(source_dir, header))):
                return True
    return False


def selected(entries, source_dir, folders):
    """The entries with a C++ source under one of `folders` (relative to source_dir)."""
    roots = [os.path.join(os.path.abspath(source_dir), f).rstrip("/") + "/" for f in folders]
    chosen = []
    for entry in entries:
        if not entry["file"].endswith((".cc", ".cpp")):
            continue
        for source in unit_sources(entry):
            full = source if os.path.isabs(source) else os.path.join(source_dir, source)
            if any(os.path.abspath(full).startswith(r) for r in roots):
                chosen.append(entry)
                break
    return chosen


def find_clang(preferred=None):
    """The clang++ to run: `preferred` when given, else the first of CLANGS on PATH."""
    for name in [preferred] if preferred else CLANGS:
        found = shutil.which(name)
        if found:
            return found
    return None


def analyse(clang, entry):
    run = subprocess.run(clang_command(clang, entry), cwd=entry["directory"],
                         capture_output=True, text=True)
    return entry["file"], run.returncode, run.stdout + run.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compile-commands", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--under", action="append", required=True,
                        help="a folder, relative to --source-dir, whose sources are analysed")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--clang", help="the clang++ to run (found on PATH by default)")
    args = parser.parse_args()

    clang = find_clang(args.clang)
    if not clang:
        print(f"{NO_CLANG}: the thread-safety analysis is skipped")
        return SKIPPED
    with open(args.compile_commands, encoding="utf-8") as f:
        under = selected(json.load(f), args.source_dir, args.under)
    if not under:
        print(f"no translation unit under {', '.join(args.under)} in {args.compile_commands}")
        return 1
    entries = [e for e in under if touches_locks(unit_sources(e), args.source_dir)]

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        for path, code, said in pool.map(lambda e: analyse(clang, e), entries):
            if code != 0:
                failed += 1
                print(f"{path}: the thread-safety analysis fails:\n{said}")
    print(f"{len(entries) - failed} of {len(entries)} translation units clean "
          f"under {', '.join(args.under)} ({os.path.basename(clang)}; "
          f"{len(under) - len(entries)} more name no lock)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
