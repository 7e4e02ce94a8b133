#!/usr/bin/env python3
"""Tests of scripts/check_arrows.py over small fixture trees written to a temporary folder."""
import importlib.util
import os
import tempfile
import unittest

_spec = importlib.util.spec_from_file_location(
    "check_arrows", os.path.join(os.path.dirname(__file__), "..", "check_arrows.py"))
check_arrows = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_arrows)


class Fixture:
    """A source tree, a build tree and a manifest, as CMake would write them."""

    def __init__(self, tmp):
        self.root = os.path.join(tmp, "src")
        self.build = os.path.join(tmp, "build")
        os.makedirs(self.build)
        self.lines = []

    def file(self, path, text=""):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def target(self, name, type_, folder, sources=(), links=(), iface=()):
        self.lines.append("\t".join([name, type_, os.path.join(self.root, folder),
                                     ";".join(sources), ";".join(links), ";".join(iface)]))

    def problems(self):
        manifest = os.path.join(self.build, "manifest.tsv")
        with open(manifest, "w") as f:
            f.write("\n".join(self.lines) + "\n")
        targets = check_arrows.read_manifest(manifest, self.root)
        return check_arrows.check(self.root, self.build, targets)


def base_tree(f):
    """core <- eth, encoding; a test of encoding; all includes right."""
    f.file("platform/core/bytes.h")
    f.file("platform/core/hex.cc", '#include "platform/core/bytes.h"\n')
    f.file("platform/eth/hash.h", '#include "platform/core/bytes.h"\n')
    f.file("platform/eth/hash.cc", '#include "platform/eth/hash.h"\n')
    f.file("platform/encoding/cid.h", '#include "platform/core/bytes.h"\n')
    f.file("platform/encoding/cid.cc", '#include "platform/encoding/cid.h"\n#include <vector>\n')
    f.file("platform/encoding/tests/util.h", '#include "platform/encoding/cid.h"\n')
    f.file("platform/encoding/tests/cid_test.cc",
           '#include "platform/encoding/tests/util.h"\n#include "platform/core/bytes.h"\n')
    f.target("zelk_core", "STATIC_LIBRARY", "platform/core", ["hex.cc"], ["OpenSSL::Crypto"],
             ["$<LINK_ONLY:OpenSSL::Crypto>"])
    f.target("zelk_eth", "STATIC_LIBRARY", "platform/eth", ["hash.cc"], ["zelk_core"],
             ["zelk_core"])
    f.target("zelk_encoding", "STATIC_LIBRARY", "platform/encoding", ["cid.cc"], ["zelk_core"],
             ["zelk_core"])
    f.target("encoding_cid_test", "EXECUTABLE", "platform/encoding", ["tests/cid_test.cc"],
             ["zelk_encoding", "GTest::gtest"])


class CheckArrowsTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.f = Fixture(self._tmp.name)
        base_tree(self.f)

    def tearDown(self):
        self._tmp.cleanup()

    def assert_each_link_reported(self, tree, cases):
        """Each (name, folder, dep) case, a library in `folder` linking `dep` in the base tree
        with `tree` added, is the one problem found."""
        for name, folder, dep in cases:
            with self.subTest(name=name):
                self.f.lines = []
                base_tree(self.f)
                tree()
                self.f.target(name, "STATIC_LIBRARY", folder, [], [dep])
                problems = self.f.problems()
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(f"target {name} links {dep}", problems[0])

    def test_right_tree_passes(self):
        self.assertEqual(self.f.problems(), [])

    def test_include_of_a_target_not_linked_is_reported(self):
        self.f.file("platform/encoding/cid.cc",
                    '#include "platform/encoding/cid.h"\n#include "platform/eth/hash.h"\n')
        problems = self.f.problems()
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("platform/encoding/cid.cc", problems[0])
        self.assertIn('"platform/eth/hash.h" of zelk_eth', problems[0])

    def test_header_of_a_folder_is_checked_too(self):
        self.f.file("platform/encoding/cid.h", '#include "platform/eth/hash.h"\n')
        problems = self.f.problems()
        self.assertTrue(any(p.startswith("platform/encoding/cid.h:") for p in problems),
                        problems)

    def test_private_dependency_does_not_pass_on(self):
        # The test links zelk_encoding, whose link to zelk_eth is private.
        self.f.lines = [l for l in self.f.lines if not l.startswith("zelk_encoding\t")]
        self.f.target("zelk_encoding", "STATIC_LIBRARY", "platform/encoding", ["cid.cc"],
                      ["zelk_core", "zelk_eth"], ["zelk_core", "$<LINK_ONLY:zelk_eth>"])
        self.f.file("platform/encoding/tests/cid_test.cc", '#include "platform/eth/hash.h"\n')
        problems = self.f.problems()
        self.assertIn("platform/encoding/tests/cid_test.cc", "\n".join(problems))
        # The same link is also one across a layer's own folders.
        self.assertTrue(any("links zelk_eth" in p for p in problems), problems)

    def test_link_to_a_higher_layer_is_reported(self):
        self.f.file("x/storage/types/rules/ids.cc", "")
        self.f.target("zelk_storage_rules", "STATIC_LIBRARY", "x/storage/types/rules", ["ids.cc"],
                      ["zelk_core"], ["zelk_core"])
        self.f.target("core_bad_test", "EXECUTABLE", "platform/core", [], ["zelk_storage_rules"])
        problems = self.f.problems()
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("core_bad_test links zelk_storage_rules", problems[0])

    def test_folder_without_a_layer_is_reported(self):
        self.f.file("somewhere/new.cc", "")
        self.f.target("zelk_new", "STATIC_LIBRARY", "somewhere", ["new.cc"], ["zelk_core"])
        problems = self.f.problems()
        self.assertEqual(problems, ["somewhere: target zelk_new is in a folder without a layer"])

    def test_generated_header_belongs_to_its_schema_library(self):
        gen = os.path.join(self.f.build, "proto", "zelk", "a.zpb.cc")
        self.f.target("zelk_a_proto", "STATIC_LIBRARY", "proto", [gen], ["zelk_core"])
        self.f.file("platform/encoding/cid.cc", '#include "proto/zelk/a.zpb.h"\n')
        problems = self.f.problems()
        self.assertEqual(len(problems), 1, problems)
        self.assertIn('"proto/zelk/a.zpb.h" of zelk_a_proto', problems[0])

    def test_includes_inside_raw_strings_are_output(self):
        self.f.file("platform/encoding/cid.cc",
                    'const char* k = R"cc(\n#include "platform/eth/hash.h"\n)cc";\n')
        self.assertEqual(self.f.problems(), [])


    def miner_tree(self):
        """The miner's core, the leaf proofs, two duties, the daemon, and the fake network."""
        f = self.f
        for folder, name in (("cmd/zelk-miner/core", "zelk_miner_core"),
                             ("cmd/zelk-miner/duties/proofs", "zelk_miner_proofs"),
                             ("cmd/zelk-miner/duties/prove", "zelk_miner_prove"),
                             ("cmd/zelk-miner/duties/repair", "zelk_miner_repair"),
                             ("cmd/zelk-miner/daemon", "zelk_miner_daemon"),
                             ("testing/fakenet", "zelk_fakenet")):
            f.file(f"{folder}/a.cc", "")
            f.target(name, "STATIC_LIBRARY", folder, ["a.cc"], ["zelk_core"], ["zelk_core"])

    def test_miner_sub_layers_follow_their_order(self):
        self.miner_tree()
        self.f.target("zelk_miner_duties", "STATIC_LIBRARY", "cmd/zelk-miner/duties", [],
                      ["zelk_miner_prove", "zelk_miner_repair", "zelk_miner_core"])
        self.f.target("zelk_miner_daemon2", "STATIC_LIBRARY", "cmd/zelk-miner/daemon", [],
                      ["zelk_miner_duties", "zelk_miner_core"])
        # The leaf proofs, under every duty, serve the proving and the repair duty alike.
        self.f.target("zelk_miner_prove2", "STATIC_LIBRARY", "cmd/zelk-miner/duties/prove", [],
                      ["zelk_miner_proofs", "zelk_miner_core"])
        self.f.target("zelk_miner_repair2", "STATIC_LIBRARY", "cmd/zelk-miner/duties/repair", [],
                      ["zelk_miner_proofs"])
        self.assertEqual(self.f.problems(), [])

    def test_miner_wrong_arrows_are_reported(self):
        self.miner_tree()
        cases = [
            # A duty reaching into another duty: sibling folders of one sub-layer.
            ("zelk_x", "cmd/zelk-miner/duties/prove", "zelk_miner_repair"),
            # The shared record reaching up into a duty and into the daemon.
            ("zelk_y", "cmd/zelk-miner/core", "zelk_miner_prove"),
            ("zelk_z", "cmd/zelk-miner/core", "zelk_miner_daemon"),
            # A duty reaching up into the daemon.
            ("zelk_w", "cmd/zelk-miner/duties/repair", "zelk_miner_daemon"),
            # The leaf proofs reaching up into a duty.
            ("zelk_v", "cmd/zelk-miner/duties/proofs", "zelk_miner_prove"),
        ]
        self.assert_each_link_reported(self.miner_tree, cases)

    def test_a_test_may_link_the_fake_network(self):
        self.miner_tree()
        self.f.file("cmd/zelk-miner/duties/prove/tests/fakes_test.cc",
                    '#include "testing/fakenet/fake_net.h"\n')
        self.f.file("testing/fakenet/fake_net.h")
        self.f.target("fakenet_prove_test", "EXECUTABLE", "cmd/zelk-miner/duties/prove",
                      ["tests/fakes_test.cc"],
                      ["zelk_miner_prove", "zelk_fakenet", "GTest::gtest", "GTest::gtest_main"])
        self.assertEqual(self.f.problems(), [])

    def test_only_a_test_may_link_the_fake_network(self):
        self.miner_tree()
        cases = [
            # A library of the program.
            ("zelk_bad", "STATIC_LIBRARY", ["zelk_fakenet"]),
            # A program that is not a test.
            ("bad_tool", "EXECUTABLE", ["zelk_fakenet", "GTest::gtest"]),
        ]
        for name, type_, links in cases:
            with self.subTest(name=name):
                self.f.lines = []
                base_tree(self.f)
                self.miner_tree()
                self.f.target(name, type_, "cmd/zelk-miner/duties/prove", [], links)
                problems = self.f.problems()
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(f"target {name} links zelk_fakenet", problems[0])

    def test_a_test_may_not_link_other_testing_folders(self):
        self.miner_tree()
        self.f.file("testing/oracles/o.cc", "")
        self.f.target("zelk_oracle", "STATIC_LIBRARY", "testing/oracles", ["o.cc"], ["zelk_core"])
        self.f.target("prove_oracle_test", "EXECUTABLE", "cmd/zelk-miner/duties/prove", [],
                      ["zelk_oracle", "GTest::gtest_main"])
        problems = self.f.problems()
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("prove_oracle_test links zelk_oracle", problems[0])

    def desktop_tree(self):
        """The desktop's command contract, a seam, two concerns, the settings and the shell."""
        f = self.f
        for folder, name in (("clients/desktop/src/command", "zelk_desktop_command"),
                             ("clients/desktop/src/process", "zelk_desktop_process"),
                             ("clients/desktop/src/mining", "zelk_desktop_mining"),
                             ("clients/desktop/src/mining/config", "zelk_desktop_mining_config"),
                             ("clients/desktop/src/signer", "zelk_desktop_signer"),
                             ("clients/desktop/src/uploads", "zelk_desktop_uploads"),
                             ("clients/desktop/src/config", "zelk_desktop_config"),
                             ("clients/desktop/src/shell", "zelk_desktop_shell")):
            f.file(f"{folder}/a.cc", "")
            f.target(name, "STATIC_LIBRARY", folder, ["a.cc"], ["zelk_core"], ["zelk_core"])

    def test_desktop_layers_follow_their_order(self):
        self.desktop_tree()
        f = self.f
        f.target("zelk_desktop_native", "STATIC_LIBRARY", "clients/desktop/src/native", [],
                 ["zelk_desktop_command"])
        # A concern over a seam and the command contract, and over its own sub-folder.
        f.target("zelk_desktop_mining2", "STATIC_LIBRARY", "clients/desktop/src/mining", [],
                 ["zelk_desktop_mining_config", "zelk_desktop_process", "zelk_desktop_command"])
        f.target("zelk_desktop_uploads2", "STATIC_LIBRARY", "clients/desktop/src/uploads", [],
                 ["zelk_desktop_mining", "zelk_desktop_process"])
        f.target("zelk_desktop_shell2", "STATIC_LIBRARY", "clients/desktop/src/shell", [],
                 ["zelk_desktop_config", "zelk_desktop_native", "zelk_desktop_command"])
        f.target("zelk_desktop", "EXECUTABLE", "clients/desktop", [],
                 ["zelk_desktop_shell", "zelk_desktop_uploads", "zelk_desktop_signer"])
        self.assertEqual(f.problems(), [])

    def test_desktop_wrong_arrows_are_reported(self):
        cases = [
            # The command contract reaching up into a concern, and into the shell.
            ("zelk_d1", "clients/desktop/src/command", "zelk_desktop_mining"),
            ("zelk_d2", "clients/desktop/src/command", "zelk_desktop_shell"),
            # A seam reaching up into a concern.
            ("zelk_d3", "clients/desktop/src/process", "zelk_desktop_mining"),
            # A concern reaching into another concern beside it.
            ("zelk_d4", "clients/desktop/src/signer", "zelk_desktop_mining"),
            # A concern reaching up into the uploads, the settings and the shell.
            ("zelk_d5", "clients/desktop/src/mining/config", "zelk_desktop_uploads"),
            ("zelk_d6", "clients/desktop/src/mining", "zelk_desktop_config"),
            ("zelk_d7", "clients/desktop/src/uploads", "zelk_desktop_shell"),
            # The settings reaching up into the shell.
            ("zelk_d8", "clients/desktop/src/config", "zelk_desktop_shell"),
        ]
        self.assert_each_link_reported(self.desktop_tree, cases)

    def keeper_tree(self):
        """A folder of four of the storage keeper's parts, and its test chain."""
        f = self.f
        for folder, name in (("x/storage/keeper/core/base", "zelk_keeper_base"),
                             ("x/storage/keeper/upload/commits", "zelk_keeper_commits"),
                             ("x/storage/keeper/deal/lifecycle", "zelk_keeper_lifecycle"),
                             ("x/storage/keeper/service/msg_server", "zelk_keeper_msgs"),
                             ("x/storage/keeper/service/testing", "zelk_keeper_msg_testing")):
            f.file(f"{folder}/a.cc", "")
            f.target(name, "STATIC_LIBRARY", folder, ["a.cc"], ["zelk_core"], ["zelk_core"])

    def test_keeper_parts_follow_their_order(self):
        self.keeper_tree()
        self.f.target("zelk_keeper_finalize", "STATIC_LIBRARY", "x/storage/keeper/upload/finalize",
                      [], ["zelk_keeper_commits", "zelk_keeper_base"])
        self.f.target("zelk_keeper_module", "STATIC_LIBRARY", "x/storage/keeper/service/module",
                      [], ["zelk_keeper_msgs", "zelk_keeper_lifecycle", "zelk_keeper_base"])
        self.assertEqual(self.f.problems(), [])

    def test_keeper_wrong_arrows_are_reported(self):
        cases = [
            # The core reaching up into the upload.
            ("zelk_k1", "x/storage/keeper/core/state", "zelk_keeper_commits"),
            # The upload reaching up into the deal, and into the services.
            ("zelk_k2", "x/storage/keeper/upload/receipts", "zelk_keeper_lifecycle"),
            ("zelk_k3", "x/storage/keeper/upload/receipts", "zelk_keeper_msgs"),
            # A library of a part linking the test chain.
            ("zelk_k4", "x/storage/keeper/deal/messages", "zelk_keeper_msg_testing"),
        ]
        self.assert_each_link_reported(self.keeper_tree, cases)

    def test_a_keeper_test_may_link_the_test_chain(self):
        self.keeper_tree()
        self.f.file("x/storage/keeper/upload/commits/tests/chain_test.cc",
                    '#include "x/storage/keeper/service/testing/chain.h"\n')
        self.f.file("x/storage/keeper/service/testing/chain.h")
        self.f.target("commit_chain_test", "EXECUTABLE", "x/storage/keeper/upload/commits",
                      ["tests/chain_test.cc"],
                      ["zelk_keeper_commits", "zelk_keeper_msg_testing", "GTest::gtest_main"])
        self.assertEqual(self.f.problems(), [])


if __name__ == "__main__":
    unittest.main()
