// Several epochs over a fake roster at the end of blocks of the block driver: storage
// challenges and retrieval probes generated and answered by MsgSubmitProof through the message
// router, and each miner's retrieval window judged at the epoch's close. The test stands in
// for the epoch clock (it opens each epoch and runs the judge pass) and for challenge expiry
// (it hands each unanswered probe to the miss accounting).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/chain/block_driver.h"
#include "platform/chain/module.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/challenges/challenge_gen.h"
#include "x/storage/keeper/assurance/challenges/tests/challenge_fixture.h"
#include "x/storage/keeper/assurance/challenges/tests/roster_chain.h"
#include "x/storage/keeper/assurance/probes/probe_gen.h"
#include "x/storage/keeper/assurance/retrieval/retrieval_penalty.h"
#include "x/storage/keeper/assurance/retrieval/retrieval_state.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/service/testing/storage_msg_module.h"
#include "x/storage/keeper/service/testing/test_chain.h"
#include "x/storage/types/records/state_challenge.h"

namespace zelk::storage::keeper::testing {
namespace {

class AssuranceModule final : public StorageMsgModule {
 public:
  explicit AssuranceModule(const Keeper& keeper) : StorageMsgModule(keeper) {}

  core::Status EndBlock(chain::Context& ctx) override {
    auto challenges = ProcessStorageChallengeBlock(keeper_, ctx);
    if (!challenges) return core::Fail(challenges.error());
    challenges_done = challenges->Done;
    auto probes = ProcessRetrievalProbeBlock(keeper_, ctx);
    if (!probes) return core::Fail(probes.error());
    probes_done = probes->Done;
    for (Challenge& c : probes->Challenges) new_probes.push_back(std::move(c));
    return {};
  }

  bool challenges_done = false;
  bool probes_done = false;
  std::vector<Challenge> new_probes;
};

constexpr uint32_t kMiners = 4;
constexpr uint32_t kSilentMiner = 4;  // never answers a probe

class AssuranceChain : public RosterChain<AssuranceModule> {
 public:
  void Start() {
    ASSERT_NO_FATAL_FAILURE(TestChain::Start({&module}));
    chain::Context ctx = driver->CommittedContext(time);
    params = DefaultParams();
    params.RewardCapacityBytesPerOst = 0;
    params.EpochChallenges = 4;
    params.ChallengeRotationSlots = 1;
    params.ProofDeadlineSeconds = 3600;
    params.RetrievalProbesPerEpoch = 8;
    params.RetrievalProbesPerMinerEpoch = 2;
    params.RetrievalProbeDeadlineSeconds = 600;
    params.EpochIntervalSeconds = 86400;
    params.RetrievalMinSamples = 2;
    params.RetrievalMinSamplesForPenalty = 2;
    params.RetrievalBadWindowsToSuspend = 2;
    params.RetrievalBadWindowsToSlash = 5;
    auto stored = SetParams(k(), ctx, params);
    ASSERT_TRUE(stored) << stored.error().Text();
    auto normalised = GetParams(k(), ctx);
    ASSERT_TRUE(normalised);
    params = *normalised;
    for (uint32_t id = 1; id <= kMiners; ++id) {
      ASSERT_TRUE(PutRosterMiner(k(), ctx, id, 10'000, 2));
      // A miner that has proven storage before: its missed probes are its own.
      auto m = GetMiner(k(), ctx, id);
      ASSERT_TRUE(m && m->found);
      m->value.ProofSuccess = 1;
      ASSERT_TRUE(SetMiner(k(), ctx, m->value));
    }
  }

  void OpenEpoch(uint64_t index) {
    ASSERT_NO_FATAL_FAILURE(RosterChain::OpenEpoch(index));
    module.new_probes.clear();
    module.challenges_done = false;
    module.probes_done = false;
  }

  chain::BlockResult Run(std::vector<MsgSubmitProof>* msgs) {
    std::vector<const proto::Message*> txs;
    if (msgs != nullptr) {
      for (const MsgSubmitProof& m : *msgs) txs.push_back(&m);
    }
    return Block(time + 6, txs);
  }

  // The open storage challenges (not the probes).
  std::vector<Challenge> OpenStorageChallenges() {
    std::vector<Challenge> out;
    for (Challenge& c : OpenChallenges()) {
      if (c.ProofType == "merkle-por") out.push_back(std::move(c));
    }
    return out;
  }

  static MsgSubmitProof AnswerTo(const Challenge& c) {
    MsgSubmitProof msg;
    msg.Signer = Bech32(RosterAddress(c.MinerID));
    msg.ChallengeId.assign(c.ChallengeID.begin(), c.ChallengeID.end());
    msg.Proof = CorrectProof(c, c.IntentID == RosterIntent(c.MinerID, 1) ? 1 : 2);
    return msg;
  }

  // The close of epoch `index`: unanswered probes counted as missed, then every miner's window
  // judged and the penalty applied, as the epoch distribution's judge pass does.
  void CloseEpoch(uint64_t index, const std::vector<Challenge>& unanswered) {
    chain::Context ctx = driver->CommittedContext(time);
    for (const Challenge& c : unanswered) ASSERT_TRUE(recordRetrievalProbeMiss(k(), ctx, c));
    for (uint32_t id = 1; id <= kMiners; ++id) {
      auto s = GetRetrievalState(k(), ctx, id);
      ASSERT_TRUE(s);
      RetrievalState r = s->value;
      if (!s->found) {
        r.SchemaVersion = 2;
        r.MinerID = id;
      }
      const bool judged = judgeRetrievalWindow(&r, index, 1, params);
      ASSERT_TRUE(SetRetrievalState(k(), ctx, r));
      if (judged) {
        ASSERT_TRUE(applyRetrievalPenalty(k(), ctx, id, time, params));
      }
    }
  }

  RetrievalState State(uint32_t id) {
    chain::Context ctx = driver->CommittedContext(time);
    auto s = GetRetrievalState(k(), ctx, id);
    return s && s->found ? s->value : RetrievalState{};
  }

  Params params;
};

TEST(AssuranceChain, AMinerThatNeverAnswersProbesIsJudgedBadAndSuspended) {
  AssuranceChain c;
  c.Start();
  std::map<uint64_t, std::set<uint32_t>> probed;  // epoch -> miners probed
  for (uint64_t epoch = 1; epoch <= 4; ++epoch) {
    SCOPED_TRACE(epoch);
    c.OpenEpoch(epoch);
    for (int blocks = 0; blocks < 5 && !(c.module.challenges_done && c.module.probes_done);
         ++blocks) {
      c.Run(nullptr);
    }
    ASSERT_TRUE(c.module.challenges_done);
    ASSERT_TRUE(c.module.probes_done);
    std::vector<MsgSubmitProof> answers;
    std::vector<Challenge> unanswered;
    for (const Challenge& ch : c.OpenStorageChallenges()) answers.push_back(c.AnswerTo(ch));
    for (const Challenge& p : c.module.new_probes) {
      probed[epoch].insert(p.MinerID);
      if (p.MinerID == kSilentMiner) {
        unanswered.push_back(p);
      } else {
        answers.push_back(c.AnswerTo(p));
      }
    }
    chain::BlockResult block = c.Run(&answers);
    for (const chain::TxResult& tx : block.txs) EXPECT_TRUE(tx.Ok()) << tx.log;
    EXPECT_TRUE(c.OpenStorageChallenges().empty());
    c.CloseEpoch(epoch, unanswered);
  }
  // Epoch 1 opens the windows; epochs 2 and 3 judge the silent miner bad twice, which
  // suspends it; in epoch 4 it gets no probe.
  EXPECT_EQ(probed[1], (std::set<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(probed[3], (std::set<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(probed[4], (std::set<uint32_t>{1, 2, 3}));
  RetrievalState silent = c.State(kSilentMiner);
  EXPECT_EQ(silent.RetrievalQualityBps, 0u);
  EXPECT_EQ(silent.RetrievalBadWindows, 2u);
  EXPECT_GT(silent.RetrievalSuspendUntilUnix, c.time);
  for (uint32_t id = 1; id < kSilentMiner; ++id) {
    RetrievalState r = c.State(id);
    EXPECT_EQ(r.RetrievalQualityBps, 10000u) << id;
    EXPECT_EQ(r.RetrievalBadWindows, 0u) << id;
    EXPECT_EQ(r.RetrievalProbeSuccess, 8u) << id;
    EXPECT_EQ(r.RetrievalSuspendUntilUnix, 0) << id;
  }
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
