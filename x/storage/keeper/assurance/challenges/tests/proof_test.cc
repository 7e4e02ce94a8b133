// MsgSubmitProof: acceptance of a correct answer, each refusal, and answered retrieval probes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/keeper/assurance/challenges/challenge_build.h"
#include "x/storage/keeper/assurance/challenges/challenge_state.h"
#include "x/storage/keeper/assurance/challenges/proof_handler.h"
#include "x/storage/keeper/assurance/challenges/proof_state.h"
#include "x/storage/keeper/assurance/challenges/tests/challenge_fixture.h"
#include "x/storage/keeper/assurance/retrieval/retrieval_state.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/types/rules/challenge_builder.h"

namespace zelk::storage::keeper::testing {
namespace {

// Runs SubmitProof against a stored challenge and checks the reply together with what is left
// behind: the miner's counters, the proof record, the challenge's open or closed state, its
// deadline row and the last event. The fixture generates that challenge for miner 1 with a
// 600-second window; miner 2 serves as the wrong signer and, in the probe test, as the one
// challenged. Answer() yields a correct message, which each refusal case then spoils in one place.
// The last test covers the byte count of single leaves, on which the probe totals rest.
class ProofFixture : public ChallengeFixture {
 public:
  ProofFixture() {
    StoreParams(4, 0);
    AddStoringMiner(1, 10'000, 1);
    AddStoringMiner(2, 10'000, 1);
    chain::Context ctx = Ctx();
    auto built = generateChallenge(k, ctx, 1, 11, 0, 600);
    EXPECT_TRUE(built && built->challenges.size() == 1);
    // EXPECT_TRUE does not stop the constructor, so this guard keeps a failed generation from
    // indexing an empty list; `challenge` then stays default and the tests fail on their own
    // checks.
    if (built && !built->challenges.empty()) challenge = built->challenges[0];
  }

  // Builds a new message on each call, so a test may spoil its copy freely. The signer must be the
  // challenged miner's address. The 1 given to CorrectProof is not the miner: the probe test
  // passes it for miner 2 as well, to match ShardRoot(1).
  MsgSubmitProof Answer() {
    MsgSubmitProof msg;
    msg.Signer = Bech32(RosterAddress(1));
    msg.ChallengeId.assign(challenge.ChallengeID.begin(), challenge.ChallengeID.end());
    msg.Proof = CorrectProof(challenge, 1);
    return msg;
  }

  Challenge challenge;
};

TEST(SubmitProof, ACorrectAnswerCreditsTheMinerAndClosesTheChallenge) {
  ProofFixture f;
  Miner before = f.StoredMiner(1);
  // Starts from a non-zero failure count, so that the reset to 0 checked below shows the effect of
  // the accepted proof.
  before.ConsecutiveFailures = 3;
  {
    chain::Context ctx = f.Ctx();
    ASSERT_TRUE(SetMiner(f.k, ctx, before));
  }
  chain::Context ctx = f.Ctx(kNow + 600);  // the deadline's own second
  auto r = SubmitProof(f.k, ctx, f.Answer());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->Accepted);
  EXPECT_EQ(r->MinerId, 1u);
  EXPECT_EQ(r->IntentId, core::Bytes(f.challenge.IntentID.begin(), f.challenge.IntentID.end()));
  Miner after = f.StoredMiner(1);
  EXPECT_EQ(after.ProofSuccess, before.ProofSuccess + 1);
  EXPECT_EQ(after.ConsecutiveFailures, 0u);
  auto proof = GetProof(f.k, ctx, f.challenge.ChallengeID, 1);
  ASSERT_TRUE(proof && proof->found);
  EXPECT_TRUE(proof->value.Success);
  EXPECT_EQ(proof->value.SubmittedAtUnix, kNow + 600);
  EXPECT_EQ(proof->value.LeafIndices, f.challenge.LeafIndices);
  // The record sits under 0x94 | challenge id | miner id.
  auto raw = f.Store().Get(ProofKey(f.challenge.ChallengeID, 1));
  ASSERT_TRUE(raw && raw->has_value());
  auto closed = GetChallenge(f.k, ctx, f.challenge.ChallengeID);
  ASSERT_TRUE(closed && closed->found);
  EXPECT_TRUE(closed->value.Expired);
  // Closing must also drop the row under the deadline key, while the challenge record itself stays
  // readable.
  auto index = f.Store().Get(ChallengeDeadlineKey(f.challenge.DeadlineUnix, f.challenge.ChallengeID));
  ASSERT_TRUE(index);
  EXPECT_FALSE(index->has_value());
  EXPECT_EQ(f.events.Events().back(),
            (chain::Event{"ostrel.storage.submit_proof", {}}
                 .Add("challenge_id", core::HexEncode(f.challenge.ChallengeID))
                 .Add("miner_id", "1")
                 .Add("intent_id", core::HexEncode(f.challenge.IntentID))
                 .Add("proof_type", "merkle-por")));
  // The same answer at the same second is not late, so it is the closed flag that refuses it. That
  // check comes before the look-up of a recorded proof, which would have given "challenge already
  // answered".
  auto again = SubmitProof(f.k, ctx, f.Answer());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "challenge is expired or past its deadline");
}

TEST(SubmitProof, RefusalsNameTheirRule) {
  struct Case {
    const char* name;
    std::function<void(MsgSubmitProof&)> change;
    std::string want;
  };
  // Each change breaks one thing and leaves the rest correct, so the text shows which check
  // refused. Flipping a bit of the challenge id keeps its width, so it passes the length check and
  // fails at the look-up; dropping a byte fails earlier.
  const std::vector<Case> cases = {
      {"no proof", [](MsgSubmitProof& m) { m.Proof.reset(); }, "proof record is invalid"},
      {"short challenge id", [](MsgSubmitProof& m) { m.ChallengeId.pop_back(); },
       "challenge record is invalid"},
      {"undecodable signer", [](MsgSubmitProof& m) { m.Signer = "nope"; },
       "proof signer is not the challenged miner"},
      {"no miner", [](MsgSubmitProof& m) { m.Signer = Bech32(Addr(0x99)); },
       "proof signer is not the challenged miner"},
      {"another miner", [](MsgSubmitProof& m) { m.Signer = Bech32(RosterAddress(2)); },
       "proof signer is not the challenged miner"},
      {"unknown challenge", [](MsgSubmitProof& m) { m.ChallengeId[0] ^= 1; },
       "challenge not found"},
      {"31-byte shard hash", [](MsgSubmitProof& m) { m.Proof->ShardHash.pop_back(); },
       "proof record is invalid: shard_hash is 31 bytes, want 32"},
      {"31-byte challenge hash", [](MsgSubmitProof& m) { m.Proof->ChallengeHash.pop_back(); },
       "proof record is invalid: challenge_hash is 31 bytes, want 32"},
      {"empty sector commitment", [](MsgSubmitProof& m) { m.Proof->SectorCommitment.clear(); },
       "proof record is invalid: sector_commitment is 0 bytes, want 32"},
      {"33-byte proof hash", [](MsgSubmitProof& m) { m.Proof->ProofHash.push_back(0); },
       "proof record is invalid: proof_hash is 33 bytes, want 32"},
      {"5-byte seal", [](MsgSubmitProof& m) { m.Proof->MinerSeal.resize(5); },
       "proof record is invalid: miner_seal is 5 bytes, want 0 or 32"},
      {"short leaf hash", [](MsgSubmitProof& m) { m.Proof->LeafHashes[0].pop_back(); },
       "proof record is invalid: leaf_hashes[0] is 31 bytes, want 32"},
      {"short path node",
       [](MsgSubmitProof& m) { m.Proof->MerklePaths[0].Nodes[1].pop_back(); },
       "proof record is invalid: merkle_paths[0][1] is 31 bytes, want 32"},
  };
  // A fresh fixture per case keeps state left by one refusal from affecting the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProofFixture f;
    chain::Context ctx = f.Ctx();
    MsgSubmitProof msg = f.Answer();
    c.change(msg);
    auto r = SubmitProof(f.k, ctx, msg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    // A refused message must leave the challenge open, so that the miner can still answer it
    // before the deadline.
    auto open = GetChallenge(f.k, ctx, f.challenge.ChallengeID);
    ASSERT_TRUE(open && open->found);
    EXPECT_FALSE(open->value.Expired);
  }
  // A wrong leaf fails the check of the storage rules, behind the verification error.
  ProofFixture f;
  chain::Context ctx = f.Ctx();
  MsgSubmitProof msg = f.Answer();
  // Alters one character of the payload text and no hash width, so the message gets past the shape
  // checks and fails in the verification. The rest of the error is left open: rfind with position
  // 0 tests the prefix alone.
  msg.Proof->LeafPayloadsBase64[0][0] ^= 1;
  auto wrong = SubmitProof(f.k, ctx, msg);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text().rfind("storage proof verification failed: ", 0), 0u)
      << wrong.error().Text();
  // One second past the deadline.
  chain::Context late = f.Ctx(kNow + 601);
  auto past = SubmitProof(f.k, late, f.Answer());
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().Text(), "challenge is expired or past its deadline");
  // An answer already recorded.
  Proof p;
  // Stores the record directly, which leaves the challenge open; going through SubmitProof would
  // close it and hit the earlier refusal. Success stays unset, so the mere presence of a record
  // for this challenge and miner is enough to refuse.
  p.SchemaVersion = 2;
  p.ChallengeID = f.challenge.ChallengeID;
  p.MinerID = 1;
  ASSERT_TRUE(SetProof(f.k, ctx, p));
  auto answered = SubmitProof(f.k, ctx, f.Answer());
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().Text(), "challenge already answered");
}

TEST(SubmitProof, AnAnsweredProbeCountsInTheRetrievalRecord) {
  ProofFixture f;
  chain::Context ctx = f.Ctx();
  storage::ActiveReceipt receipt;
  // The receipt ties the probe to miner 2 and to shard root 1, the same shard that CorrectProof
  // answers for below.
  receipt.IntentId = RosterIntent(2, 1);
  receipt.MinerID = 2;
  receipt.ShardHash = ShardRoot(1);
  receipt.ActiveSeq = 1;
  auto probe = BuildRetrievalProbe(receipt, RosterAddress(2), {}, kLeafBytes, kShardBytes, 1, 5,
                                   600, kNow);
  ASSERT_TRUE(probe) << probe.error().Text();
  ASSERT_TRUE(SetChallenge(f.k, ctx, *probe));
  const Miner before = f.StoredMiner(2);
  MsgSubmitProof msg;
  msg.Signer = Bech32(RosterAddress(2));
  msg.ChallengeId.assign(probe->ChallengeID.begin(), probe->ChallengeID.end());
  msg.Proof = CorrectProof(*probe, 1);
  auto r = SubmitProof(f.k, ctx, msg);
  ASSERT_TRUE(r) << r.error().Text();
  // A probe's answer leaves the miner record untouched, unlike an ordinary challenge, which raises
  // ProofSuccess. Its result goes to the retrieval state instead.
  EXPECT_EQ(f.StoredMiner(2), before);
  auto state = GetRetrievalState(f.k, ctx, 2);
  ASSERT_TRUE(state && state->found);
  EXPECT_EQ(state->value.RetrievalProbeSuccess, 1u);
  uint64_t want_bytes = 0;
  // Leaves 0 and 1 are full at 4096 bytes and leaf 2 holds the remaining 1808, so a probe of all
  // three would count 4096 + 4096 + 1808 = 10000 bytes, not three full leaves.
  for (uint32_t index : probe->LeafIndices) want_bytes += index < 2 ? 4096 : 1808;
  EXPECT_EQ(state->value.RetrievalProbeBytes, want_bytes);
}

// With 10000 bytes in leaves of 4096, leaf 2 starts at 8192 and covers 1808; leaf 3 would start at
// 12288, past the end, and covers 0. A leaf size of 0 also gives 0.
TEST(RetrievalLeafBytes, LastLeafAndPastTheEnd) {
  EXPECT_EQ(LeafBytesCovered(10'000, 4096, 0), 4096u);
  EXPECT_EQ(LeafBytesCovered(10'000, 4096, 2), 1808u);
  EXPECT_EQ(LeafBytesCovered(10'000, 4096, 3), 0u);
  EXPECT_EQ(LeafBytesCovered(10'000, 0, 0), 0u);
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
