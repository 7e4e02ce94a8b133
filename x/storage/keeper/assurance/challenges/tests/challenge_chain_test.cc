// Several epochs of challenge generation at the end of blocks of the block driver over a
// roster of miners, answered by MsgSubmitProof through the message router.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/chain/block_driver.h"
#include "platform/chain/module.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/challenges/challenge_gen.h"
#include "x/storage/keeper/assurance/challenges/challenge_state.h"
#include "x/storage/keeper/assurance/challenges/tests/challenge_fixture.h"
#include "x/storage/keeper/assurance/challenges/tests/roster_chain.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/service/testing/storage_msg_module.h"
#include "x/storage/keeper/service/testing/test_chain.h"
#include "x/storage/types/records/state_challenge.h"

namespace zelk::storage::keeper::testing {
namespace {

// Runs challenge generation at the end of each block and keeps every successful result, so that a
// test can see from the last one whether the epoch's work is done.
class ChallengeModule final : public StorageMsgModule {
 public:
  explicit ChallengeModule(const Keeper& keeper) : StorageMsgModule(keeper) {}

  core::Status EndBlock(chain::Context& ctx) override {
    auto r = ProcessStorageChallengeBlock(keeper_, ctx);
    // On failure the error goes to the driver and nothing is recorded, so the last result is then
    // still that of an earlier block.
    if (!r) return core::Fail(r.error());
    results.push_back(*r);
    return {};
  }

  std::vector<ChallengeGenResult> results;
};

// The chain, with the fixture's store-backed keeper over the driver's committed state.
class ChallengeChain : public RosterChain<ChallengeModule> {
 public:
  void Start(uint32_t miners) {
    // A fatal assertion inside the base Start returns only from that function, so it is checked
    // here before the driver is used.
    ASSERT_NO_FATAL_FAILURE(TestChain::Start({&module}));
    // The roster goes in through the fixture's helpers, over the committed state.
    chain::Context ctx = driver->CommittedContext(time);
    Params p = DefaultParams();
    // Roster miners have zero stake; with the stake cap off, their stored bytes alone give them
    // weight.
    p.RewardCapacityBytesPerOst = 0;
    p.EpochChallenges = 12;
    // Of the 12 challenges, 3 are rotation slots, which leaves 9 for weighted draws.
    p.ChallengeRotationSlots = 3;
    p.ProofDeadlineSeconds = 3600;
    ASSERT_TRUE(SetParams(k(), ctx, p));
    for (uint32_t id = 1; id <= miners; ++id) AddMiner(ctx, id);
  }

  void AddMiner(chain::Context& ctx, uint32_t id) {
    // Two receipts each and a weight that grows with the id, from 1000 for miner 1 to 6000 for
    // miner 6.
    auto s = PutRosterMiner(k(), ctx, id, 1000 * id, 2);
    ASSERT_TRUE(s) << s.error().Text();
  }

  // Each block is 6 seconds after the last, so answers sent a block or two after generation are
  // far inside the 3600-second deadline.
  chain::BlockResult Run(const std::vector<const proto::Message*>& msgs) {
    return Block(time + 6, msgs);
  }

  Miner Stored(uint32_t id) {
    chain::Context ctx = driver->CommittedContext(time);
    auto m = GetMiner(k(), ctx, id);
    // A miner that cannot be read comes back with default values, so the totals at the end of the
    // test would fall short.
    return m && m->found ? m->value : Miner{};
  }

};

TEST(ChallengeChain, EpochsOfChallengesAreGeneratedAndAnswered) {
  ChallengeChain c;
  c.Start(6);
  uint64_t answered = 0;
  for (uint64_t epoch = 1; epoch <= 3; ++epoch) {
    SCOPED_TRACE(epoch);
    c.OpenEpoch(epoch);
    int blocks = 0;
    // The body must run before the check: the results start out empty, and in later epochs the
    // last one still belongs to the epoch before. The limit of 10 ends the loop if generation
    // never finishes.
    do {
      c.Run({});
      ++blocks;
    } while (!c.module.results.back().Done && blocks < 10);
    EXPECT_TRUE(c.module.results.back().Done);
    EXPECT_EQ(blocks, 2);  // 12 challenges at 8 builds a block
    std::vector<Challenge> open = c.OpenChallenges();
    EXPECT_EQ(open.size(), 12u);
    std::vector<MsgSubmitProof> answers;
    for (const Challenge& ch : open) {
      MsgSubmitProof msg;
      msg.Signer = Bech32(RosterAddress(ch.MinerID));
      msg.ChallengeId.assign(ch.ChallengeID.begin(), ch.ChallengeID.end());
      // Row r holds the shard of tag r and each miner has two rows, so an intent that is not row 1
      // is row 2. The wrong tag would give leaves that do not match the stored root.
      const uint8_t tag = ch.IntentID == RosterIntent(ch.MinerID, 1) ? 1 : 2;
      msg.Proof = CorrectProof(ch, tag);
      answers.push_back(std::move(msg));
    }
    std::vector<const proto::Message*> msgs;
    // Pointers are taken only once `answers` is complete, since growing the vector could move its
    // elements.
    for (MsgSubmitProof& m : answers) msgs.push_back(&m);
    chain::BlockResult block = c.Run(msgs);
    ASSERT_EQ(block.txs.size(), answers.size());
    for (const chain::TxResult& tx : block.txs) EXPECT_TRUE(tx.Ok()) << tx.log;
    answered += answers.size();
    // Generation also runs at the end of the answering block, so this shows both that the answers
    // closed all 12 and that a finished epoch adds no more.
    EXPECT_TRUE(c.OpenChallenges().empty());
  }
  uint64_t successes = 0;
  uint64_t assigned = 0;
  for (uint32_t id = 1; id <= 6; ++id) {
    // Summed from the stored miners: 3 epochs of 12 make 36, so each answer was credited once and
    // each challenge assigned once.
    successes += c.Stored(id).ProofSuccess;
    assigned += c.Stored(id).ChallengesAssigned;
  }
  EXPECT_EQ(answered, 36u);
  EXPECT_EQ(successes, 36u);
  EXPECT_EQ(assigned, 36u);
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
