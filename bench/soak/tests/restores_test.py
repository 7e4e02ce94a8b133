#!/usr/bin/env python3
"""Tests of the soak's record of lost and restored shards (bench/soak/soak.py): each restore
is placed on the chain's clock from its own loss, also once its slot has been lost again; and
of its count of whose shards the failed rebuilds could not read; and of the lost holder's
challenges and probes a slow restore lists, told apart by whether the holder had sent its proof."""
import os
import sys
import tempfile
import types
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from soak import Soak, challenge_marks, first_failure, submitted_proofs  # noqa: E402
from soak_clock import ChainClock  # noqa: E402


def bookkeeping():
    """A soak with only its loss and restore records, as the run's start leaves them."""
    s = object.__new__(Soak)
    s.lost, s.restored, s.restore_log, s.restore_tasks, s.restore_losses = {}, {}, [], [], []
    s.losses, s.tasks = 0, []
    return s


def completed(slot, unix):
    return {"intent_id": slot[0], "segment_index": slot[1], "shard_index": slot[2],
            "status": "completed", "completed_at_unix": unix}


class RestoresTest(unittest.TestCase):
    def test_a_restore_counts_from_its_own_loss_after_its_slot_is_lost_again(self):
        s = bookkeeping()
        slot = ("ab12", 0, 3)
        s.lose(slot, "holder-a", 100)
        holder, lost, lost_unix, _ = s.lost[slot]
        t0 = int(lost_unix)
        s.clock = ChainClock(30)
        for t in range(t0 - 5, t0 + 1000):
            s.clock.add(t, 100 + t - t0, 0, 0)
        for epoch in range(40):
            s.clock.starts[epoch] = t0 - 10 + 30 * epoch
        s.note_restore(slot, lost + 61, completed(slot, t0 + 60))
        # Lost again later, on the holder that restored it; still open at the end.
        s.lose(slot, "holder-b", 700)
        self.assertEqual(s.open_losses(), [slot])
        self.assertEqual(s.losses, 2)

        [(blocks, epochs, lost_height, done_height, seconds)] = s.chain_restores()
        self.assertEqual((lost_height, done_height, blocks), (100, 160, 60))
        self.assertAlmostEqual(epochs, (t0 + 60 - lost_unix) / 30)  # epochs of 30 s
        self.assertAlmostEqual(seconds, 61)
        self.assertEqual(s.restore_losses[0][0], "holder-a")

    def test_a_slot_restored_onto_a_miner_killed_before_the_soak_saw_it_counts_as_restored(self):
        # Lost on holder-a; its repair completed onto holder-b, which is killed before the soak
        # looked: the first loss was restored by that repair. Wiped, holder-b loses the slot
        # anew, its own restore timed from its own loss; bounced, it keeps it.
        for role, lost_again in (("wipe", True), ("bounce", False)):
            with self.subTest(role=role):
                s = bookkeeping()
                slot = ("ab12", 0, 3)
                s.lose(slot, "holder-a", 100)
                task = completed(slot, int(s.lost[slot][2]) + 60)
                s.repair_tasks = lambda: [task]
                s.slots = lambda intent: [{"segment_id": 0, "shard_index": 3, "committed": True,
                                           "holder": "holder-b"}]
                s.height = lambda: 160
                s.check_deaths = lambda: []

                class Proc:
                    up = True

                    def alive(self):
                        return self.up

                    def end(self, sig):
                        self.up = False
                with tempfile.TemporaryDirectory() as data:
                    b = types.SimpleNamespace(address="holder-b", role="live", proc=Proc(),
                                              index=2, data=data, dead_since=None)
                    s.miners = [b]
                    s.kill(b, role, {"holder-b": [slot]})
                self.assertEqual([r[0] for r in s.restore_log], [slot])
                self.assertEqual(s.restore_tasks, [task])
                self.assertEqual(s.restore_losses[0][0], "holder-a")
                if lost_again:
                    self.assertEqual(s.lost[slot][0], "holder-b")
                    self.assertEqual(s.lost[slot][3], 160)
                    self.assertEqual(s.losses, 2)
                    self.assertEqual(s.open_losses(), [slot])
                else:
                    self.assertEqual(s.losses, 1)
                    self.assertEqual(s.open_losses(), [])

    def test_a_loss_still_open_is_not_lost_again(self):
        s = bookkeeping()
        slot = ("cd34", 1, 0)
        s.lose(slot, "holder-a", 100)
        s.lose(slot, "holder-b", 200)
        self.assertEqual(s.lost[slot][0], "holder-a")
        self.assertEqual(s.losses, 1)


class RebuildSourcesTest(unittest.TestCase):
    def test_the_holders_of_unreadable_sources_are_the_soaks_miners(self):
        # A miner's line names the holder by its account address; the soak knows each miner by
        # its 0x address, and the account's from the chain's miner list.
        with tempfile.TemporaryDirectory() as home:
            line = ("2026/12/20 14:10:09 repair repair_ab:0:0: reconstruction failed: only 3 of 4 "
                    "required source shards readable for segment 0 of intent intent_ab (shard 1 "
                    "from cosmos1holder: direct holder failed (refusing to dial 198.18.2.36:7000: "
                    "not a public address); gateway relay failed: HTTP 502; shard 2 read)\n")
            with open(os.path.join(home, "miner.log"), "w") as f:
                f.write(line)
            s = object.__new__(Soak)
            s.miners = [types.SimpleNamespace(home=home, address="0xAB12", role="live", index=0)]
            s.evm_of = {"cosmos1holder": "0xab12"}
            s.net = types.SimpleNamespace(links=[types.SimpleNamespace(nat=True)])
            text = s.acquisitions_text()
        self.assertIn("unreadable sources of the 1 failed rebuilds", text)
        self.assertTrue(text.endswith("; on holders live behind NAT x1"), text)



class ChallengeMarksTest(unittest.TestCase):
    def test_the_challenges_and_probes_due_after_the_loss_count(self):
        intent = "ab" * 32
        challenges = [
            {"challengeId": "C1", "intentId": "0x" + intent, "segmentId": 1, "shardIndex": 2,
             "deadlineUnix": "1030", "expired": True, "proofType": "merkle-por"},
            {"challenge_id": "c2", "intent_id": intent, "segment_id": 0, "shard_index": 5,
             "deadline_unix": 1012, "expired": True, "proof_type": "retrieval-probe"},
            {"challenge_id": "c3", "intent_id": intent, "segment_id": 0, "shard_index": 4,
             "deadline_unix": 1020},
            {"challenge_id": "c4", "intent_id": intent, "segment_id": 1, "shard_index": 2,
             "deadline_unix": 990, "expired": True, "proof_type": "merkle-por"},
            # A probe of the lost slot itself is not the slot's own storage challenge.
            {"challenge_id": "c5", "intent_id": intent, "segment_id": 1, "shard_index": 2,
             "deadline_unix": 1040, "expired": True, "proof_type": "retrieval-probe"},
        ]
        self.assertEqual(challenge_marks(challenges, 1000, (intent.upper(), 1, 2)),
                         ["12px", "20", "30x*", "40px"])
        self.assertEqual(challenge_marks(challenges, 1000, (intent, 1, 2), count=1), ["12px"])
        # The probe closed after the holder sent its proof: answered, not missed.
        self.assertEqual(challenge_marks(challenges, 1000, (intent, 1, 2), answered={"c2", "c1"}),
                         ["12pa", "20", "30a*", "40px"])
        # The first to close unanswered after the loss: the probe, not the one still open, not
        # the one due before the loss; not one the holder sent its proof for.
        self.assertEqual(first_failure(challenges, 1000), 1012)
        self.assertEqual(first_failure(challenges, 1000, answered={"c2"}), 1030)
        self.assertEqual(first_failure(challenges, 1031), 1040)
        self.assertIsNone(first_failure(challenges, 1041))

    def test_the_proofs_a_miner_sent_are_read_from_its_log(self):
        with tempfile.TemporaryDirectory() as home:
            path = os.path.join(home, "miner.log")
            with open(path, "w") as f:
                f.write("2026/12/21 17:22:24 proofs submitted challenges=[6F3D 5eb5] tx=47E4\n"
                        "2026/12/21 17:22:24 submitted 2 proofs in one tx\n"
                        "2026/12/21 17:22:28 proofs submitted challenges=[84a1] tx=9A\n"
                        "2026/12/21 17:22:29 challenge 0469: shard 95 not stored\n")
            self.assertEqual(submitted_proofs(path), {"6f3d", "5eb5", "84a1"})
            self.assertEqual(submitted_proofs(os.path.join(home, "none.log")), set())


if __name__ == "__main__":
    unittest.main()
