#!/usr/bin/env python3
"""Checks the dependency arrows of the C++ tree.

Reads the manifest that cmake/ZelkDependencyManifest.cmake writes (one line per target: name,
type, source dir, sources, link libraries, interface link libraries) and reports:

  * a link that goes against the layer order (a lower layer linking a higher one, or two
    different folders of one layer linking each other);
  * (a test, one that zelk_test makes, may also link the fake network of testing/fakenet from
    any layer, so that a program's tests against the fakes sit beside the code they test);
  * an `#include "..."` of one of our own headers, in a target's sources or in a header of its
    folder, that names neither the target's own folder nor a target it may use: one it links,
    and what those pass on through their interface (PUBLIC) link libraries.

Our own headers are the files of the source tree and the generated *.zpb.h headers of the
schema libraries. Exit status 1 and one line per finding when anything is wrong.
"""
import argparse
import os
import re
import sys

# The "may depend on" order, lowest first. A folder belongs to the first prefix it starts
# with; folders of one group (the part of the path that names it) may link each other. A
# prefix "a/b/*" makes each folder under a/b a group of its own.
LAYERS = [
    (0, ["platform/core"]),
    (1, ["platform/encoding", "platform/eth", "platform/proto"]),
    # The module framework's stores sit under the rest of the framework, which builds on them.
    (1.5, ["platform/chain/store"]),
    # The chain framework's own schemas, which the framework layer and everything above it use,
    # and the libp2p records, which our libp2p layers use.
    (1.7, ["proto/cosmos", "proto/libp2p"]),
    (2, ["platform/chain", "platform/http", "platform/libp2p", "platform/os", "platform/flag"]),
    # The schemas of the modules and protocols, generated into message classes.
    (3, ["proto"]),
    # The types that other modules' keepers use: the transaction blacklist's pause reader and
    # pause exemption list, and the retrieval module's probe target record.
    (3.5, ["x/txblacklist", "x/retrieval"]),
    # The storage keeper in its own sub-layers, over the storage types (of x/* below): a part may
    # link the parts of lower sub-layers only. Listed ahead of x/*, which would hold them all
    # as one group otherwise. The core (ports, keys, the keeper record, state, parameters).
    (4.1, ["x/storage/keeper/core"]),
    # The upload of an intent up to its deal: assignment, sessions, intents, commits, receipts
    # and the finalisation.
    (4.2, ["x/storage/keeper/upload"]),
    # A deal after its finalisation: the lifecycle, the owner's deal messages, transfer.
    (4.3, ["x/storage/keeper/deal"]),
    # The miners, collections and key envelopes on record.
    (4.4, ["x/storage/keeper/registry"]),
    # Challenges, retrieval, repairs and deletes, expiry, purge, reassignment.
    (4.5, ["x/storage/keeper/assurance"]),
    # The economics and the emission.
    (4.6, ["x/storage/keeper/money"]),
    # The Msg and Query services, the block services, the other modules' answers, the module.
    (4.7, ["x/storage/keeper/service"]),
    (4, ["x/*", "config", "uploadauth", "legacysign", "erasure"]),
    (5, ["p2pnet", "app"]),
    # The upload client pushes shards over the shard network's host and protocols.
    (5.5, ["uploadclient"]),
    # The desktop client's native side in its own sub-layers (below the miner's, which it never
    # links). The command contract, under every concern: the command records and arguments, the
    # events and the errors said to the page, the mining seam, the dispatcher and its pools;
    # each concern registers its commands with it, so it sits under them all. Beside it, the
    # loopback servers of the desktop's tests.
    (6.0, ["clients/desktop/src/command", "clients/desktop/src/testing"]),
    # The seams over the system: processes and /proc, the secret service.
    (6.01, ["clients/desktop/src/process", "clients/desktop/src/secret_store"]),
    # The segment shard hashes, strip by strip, that the uploads' planning and the ranged
    # downloads' check share.
    (6.015, ["clients/desktop/src/segments"]),
    # The concerns side by side, none using another: downloads and mining (each a group with its
    # sub-folders), the signer, updates, network diagnostics, the EVM proxy, the small native
    # commands, the kept state.
    (6.02, ["clients/desktop/src/downloads", "clients/desktop/src/mining",
            "clients/desktop/src/signer", "clients/desktop/src/update",
            "clients/desktop/src/network", "clients/desktop/src/http_proxy",
            "clients/desktop/src/native", "clients/desktop/src/kept_state"]),
    # Uploads, which run the upload sidecar as a child through the mining concern's process.
    (6.025, ["clients/desktop/src/uploads"]),
    # The application's settings: identity, content policy, deep links, start options (which
    # take the download side's gateway rule) and the window state.
    (6.03, ["clients/desktop/src/config"]),
    # The window: GTK, WebKitGTK, the channel to the page, the tray.
    (6.035, ["clients/desktop/src/shell"]),
    # The program: main, which wires every concern into the shell.
    (6.04, ["clients/desktop"]),
    # The miner, one folder per capability, in sub-layers: a folder may link the folders of
    # lower sub-layers only, so a duty cannot reach into another duty, the daemon or a mode.
    # The text forms, under everything else of the miner.
    (6.05, ["cmd/zelk-miner/text"]),
    # The chain, store and gateway readers, and how others reach the miner.
    (6.1, ["cmd/zelk-miner/chain", "cmd/zelk-miner/store", "cmd/zelk-miner/gateway",
           "cmd/zelk-miner/reachability"]),
    # The transaction client and the EVM claim client, over the chain readers.
    (6.2, ["cmd/zelk-miner/txclient", "cmd/zelk-miner/evm"]),
    # The daemon's shared record (Miner, Context, the chain retry, the seams the capabilities
    # implement).
    (6.3, ["cmd/zelk-miner/core"]),
    # The HTTP service: information routes, metrics, the status report.
    (6.4, ["cmd/zelk-miner/service"]),
    # The shard intake: upload routes, authoriser, staging, serving, receipts, co-signing.
    (6.5, ["cmd/zelk-miner/intake"]),
    # The leaf proofs that the proving and the repair duties send (before duties/*, which
    # would take them otherwise).
    (6.55, ["cmd/zelk-miner/duties/proofs"]),
    # The shard network and each duty, side by side.
    (6.6, ["cmd/zelk-miner/network", "cmd/zelk-miner/duties/*"]),
    # NewDuties, which runs the duties.
    (6.7, ["cmd/zelk-miner/duties"]),
    # The command line: settings, flags, usage, key sources, the choice of mode.
    (6.8, ["cmd/zelk-miner/cli"]),
    # The daemon: its start-up, which wires every capability in, its running and its drain.
    (6.85, ["cmd/zelk-miner/daemon"]),
    # The program's other modes.
    (6.9, ["cmd/zelk-miner/query", "cmd/zelk-miner/sidecar"]),
    # The program: main and the table of its modes.
    (6.95, ["cmd/zelk-miner"]),
    # Programs that fake the rest may use anything; the programs that measure or fuzz may use
    # the fakes as well (a benchmark of the fake chain node).
    (6.99, ["testing"]),
    (7, ["bench", "fuzz"]),
]

INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
# Raw string literals, such as the templates a code generator prints: their #include lines are
# output, not includes of the file itself.
RAW_STRING_RE = re.compile(r'R"([^()\\ ]{0,16})\((.*?)\)\1"', re.DOTALL)
LIBRARY_TYPES = {"STATIC_LIBRARY", "SHARED_LIBRARY", "OBJECT_LIBRARY", "INTERFACE_LIBRARY"}
# Folders whose libraries a test (a target that zelk_test makes, which links GoogleTest's main)
# may link from any layer: the fake network that tests run a program's parts against, the
# reader of the committed vector files, and the storage keeper's test chain with the module's
# one Msg service, through which a keeper part's tests drive that part.
TEST_ONLY_FOLDERS = ["testing/fakenet", "testing/vectors", "x/storage/keeper/service/testing"]
TEST_MAIN = "GTest::gtest_main"


class Target:
    def __init__(self, name, type_, folder, sources, links, iface):
        self.name, self.type, self.folder = name, type_, folder
        self.sources, self.links, self.iface = sources, links, iface


def split_list(text):
    return [x for x in text.split(";") if x]


def plain_links(items):
    """Link items that name targets; $<LINK_ONLY:...> carries no headers and is dropped."""
    return [x for x in items if not x.startswith("$<")]


def read_manifest(path, root):
    targets = {}
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            name, type_, source_dir, sources, links, iface = (line.split("\t") + [""] * 6)[:6]
            folder = os.path.relpath(source_dir, root)
            targets[name] = Target(name, type_, folder, split_list(sources),
                                   plain_links(split_list(links)),
                                   plain_links(split_list(iface)))
    return targets


def layer_of(folder):
    """(rank, group) of a folder, or None when the folder has no place in the order."""
    for rank, prefixes in LAYERS:
        for prefix in prefixes:
            if prefix.endswith("/*"):
                base = prefix[:-2]
                if folder.startswith(base + "/"):
                    return rank, "/".join(folder.split("/")[: base.count("/") + 2])
            elif folder == prefix or folder.startswith(prefix + "/"):
                return rank, prefix
    return None


def generated_headers(targets, build):
    """Maps each generated header (as included, e.g. proto/zelk/x.zpb.h) to its target."""
    owners = {}
    for t in targets.values():
        for s in t.sources:
            if s.endswith(".zpb.cc") and os.path.isabs(s):
                rel = os.path.relpath(s, build)
                owners[rel[: -len(".cc")] + ".h"] = t.name
    return owners


def is_test(target):
    """A test binary as zelk_test makes it: an executable linking GoogleTest's main."""
    return target.type == "EXECUTABLE" and TEST_MAIN in target.links


def in_test_only_folder(folder):
    return any(folder == f or folder.startswith(f + "/") for f in TEST_ONLY_FOLDERS)


def folder_of_file(path):
    """The folder a file counts to: a tests/ folder counts to the folder above it."""
    folder = os.path.dirname(path)
    parts = folder.split("/")
    if "tests" in parts:
        folder = "/".join(parts[: parts.index("tests")])
    return folder


def usable(targets, name):
    """The targets `name` may include from: itself, what it links, and their interfaces."""
    seen = {name}
    todo = list(targets[name].links) if name in targets else []
    while todo:
        t = todo.pop()
        if t in seen or t not in targets:
            continue
        seen.add(t)
        todo.extend(targets[t].iface)
    return seen


def check(root, build, targets):
    problems = []
    by_folder = {}
    for t in targets.values():
        by_folder.setdefault(t.folder, []).append(t)

    # Links against the layer order.
    for t in sorted(targets.values(), key=lambda t: t.name):
        mine = layer_of(t.folder)
        if mine is None:
            problems.append(f"{t.folder}: target {t.name} is in a folder without a layer")
            continue
        for dep in t.links:
            if dep not in targets:
                continue
            if is_test(t) and in_test_only_folder(targets[dep].folder):
                continue
            theirs = layer_of(targets[dep].folder)
            if theirs is None:
                continue
            if theirs[0] > mine[0] or (theirs[0] == mine[0] and theirs[1] != mine[1]):
                problems.append(f"{t.folder}: target {t.name} links {dep} "
                                f"({targets[dep].folder}), against the layer order")

    gen = generated_headers(targets, build)

    def owners(header):
        if header in gen:
            return {gen[header]}
        folder = folder_of_file(header)
        here = by_folder.get(folder, [])
        libs = {t.name for t in here if t.type in LIBRARY_TYPES}
        return libs or {t.name for t in here}

    def check_file(rel_path, allowed, own_folder, who):
        try:
            with open(os.path.join(root, rel_path), encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            return
        for header in INCLUDE_RE.findall(RAW_STRING_RE.sub('""', text)):
            if header not in gen and not os.path.isfile(os.path.join(root, header)):
                continue  # not one of ours (or a path relative to the file)
            if header not in gen and folder_of_file(header) == own_folder:
                continue
            if owners(header) & allowed:
                continue
            problems.append(f"{rel_path}: includes \"{header}\" of "
                            f"{', '.join(sorted(owners(header))) or 'no target'}, "
                            f"which {who} does not link")

    # Each target's own sources, against what it may use.
    for t in sorted(targets.values(), key=lambda t: t.name):
        allowed = usable(targets, t.name)
        for s in t.sources:
            path = s if os.path.isabs(s) else os.path.join(root, t.folder, s)
            rel = os.path.relpath(path, root)
            if rel.startswith(".."):
                continue  # generated in the build tree
            check_file(rel, allowed, folder_of_file(rel), t.name)

    # Headers of a folder (and of its tests/), against what the folder's targets may use.
    for folder, here in sorted(by_folder.items()):
        allowed = set()
        libs = [t for t in here if t.type in LIBRARY_TYPES]
        for t in libs or here:
            allowed |= usable(targets, t.name)
        test_allowed = set(allowed)
        for t in here:
            test_allowed |= usable(targets, t.name)
        for sub, ok in (("", allowed), ("tests", test_allowed)):
            d = os.path.join(root, folder, sub)
            if not os.path.isdir(d):
                continue
            for name in sorted(os.listdir(d)):
                if name.endswith(".h"):
                    rel = os.path.relpath(os.path.join(d, name), root)
                    check_file(rel, ok, folder, f"folder {folder}")
    return problems


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--build-dir", required=True)
    args = ap.parse_args(argv)
    root = os.path.realpath(args.source_dir)
    build = os.path.realpath(args.build_dir)
    targets = read_manifest(args.manifest, root)
    problems = check(root, build, targets)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} dependency arrow problem(s)")
        return 1
    print(f"dependency arrows: {len(targets)} targets checked")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
