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

The build's shared header (the standard library headers every unit is given with -include, as
GCC's precompiled header, which clang cannot read) is precompiled once by clang for each set of
language options, with the definitions all its units share, and given to each unit as clang's
own; a unit then parses only what it includes itself (a fifth of the run's processor time).
Definitions of names the implementation reserves (a leading underscore) change what the standard
headers say, so units that differ in them get a header of their own; others, which only our code
reads, may differ between units of one header. Where a header cannot be made, its units take none.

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
import tempfile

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


def words_of(entry):
    return shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])


def prefix_header(entry):
    """The header the build gives the unit with -include, or None."""
    words = words_of(entry)
    for i, word in enumerate(words[:-1]):
        if word == "-include":
            return words[i + 1]
    return None


def clang_command(clang, entry, pch=None):
    """The analysis's command for one compile_commands.json entry (given `pch`, the build's
    shared header precompiled by clang, in place of the -include the build gives)."""
    words = words_of(entry)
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
    return out + ANALYSIS + (["-include-pch", pch] if pch else []) + [entry["file"]]


PATH_OPTIONS = {"-I", "-isystem", "-iquote", "-idirafter"}


def split_options(command):
    """A unit's analysis command (without its file) as the options a precompiled header must be
    made with (language options, reserved definitions), the definitions it may leave out, and
    the include paths."""
    fixed, free, paths = [], [], []
    words = iter(command[:-1])
    for word in words:
        if word in PATH_OPTIONS:
            paths += [word, next(words, "")]
        elif word.startswith(tuple(PATH_OPTIONS)):
            paths.append(word)
        elif word.startswith(("-D", "-U")) and len(word) > 2 and word[2] != "_":
            free.append(word)
        else:
            fixed.append(word)
    return fixed, free, paths


def header_groups(clang, entries):
    """The units that can share one precompiled header: {(header, fixed options): entries}."""
    groups = {}
    for entry in entries:
        header = prefix_header(entry)
        if header and os.path.isfile(header):
            fixed, _, _ = split_options(clang_command(clang, entry))
            groups.setdefault((header, tuple(fixed)), []).append(entry)
    return groups


def header_command(clang, fixed, shared, paths, wrapper, output):
    """clang's command that precompiles `wrapper` with a group's options, its shared definitions
    and the include paths of one of its units."""
    options = [w for w in fixed[1:] if w not in ("-fsyntax-only", "-Wthread-safety",
                                                 "-Werror=thread-safety")]
    return [clang] + options + shared + paths + ["-x", "c++-header", wrapper, "-o", output]


def precompile(clang, key, entries, folder, index):
    """Makes a group's precompiled header in `folder`; its path, or None where clang fails."""
    header, fixed = key
    options = [split_options(clang_command(clang, e)) for e in entries]
    definition_sets = [free for _, free, _ in options]
    shared = [d for d in definition_sets[0] if all(d in other for other in definition_sets[1:])]
    # Included from a file of its own, so that the header's own pragmas (GCC's system_header)
    # mean what they mean in the build.
    wrapper = os.path.join(folder, f"shared_{index}.hxx")
    with open(wrapper, "w", encoding="utf-8") as f:
        f.write(f'#include "{header}"\n')
    output = wrapper + ".pch"
    run = subprocess.run(header_command(clang, list(fixed), shared, options[0][2], wrapper, output),
                         cwd=entries[0]["directory"], capture_output=True, text=True)
    return output if run.returncode == 0 else None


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


def analyse(clang, entry, pch=None):
    run = subprocess.run(clang_command(clang, entry, pch), cwd=entry["directory"],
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
    with tempfile.TemporaryDirectory(prefix="thread-safety-") as folder, \
            concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        groups = header_groups(clang, entries)
        made = pool.map(lambda item: precompile(clang, item[1][0], item[1][1], folder, item[0]),
                        enumerate(groups.items()))
        pch = {}
        for (key, members), output in zip(groups.items(), made):
            for entry in members:
                pch[id(entry)] = output
        for path, code, said in pool.map(lambda e: analyse(clang, e, pch.get(id(e))), entries):
            if code != 0:
                failed += 1
                print(f"{path}: the thread-safety analysis fails:\n{said}")
    shared = sum(1 for e in entries if pch.get(id(e)))
    print(f"{len(entries) - failed} of {len(entries)} translation units clean "
          f"under {', '.join(args.under)} ({os.path.basename(clang)}; "
          f"{len(under) - len(entries)} more name no lock; {shared} with the shared header "
          f"precompiled, {sum(1 for o in set(pch.values()) if o)} time(s))")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
