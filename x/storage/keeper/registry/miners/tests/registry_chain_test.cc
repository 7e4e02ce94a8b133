// The registry's messages through the message router in blocks of the block driver, with the
// redemption sweep at the end of every block.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/chain/block_driver.h"
#include "platform/chain/module.h"
#include "platform/core/status_macros.h"
#include "platform/proto/message.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/registry/miners/miner_exit.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/registry/miners/tests/registry_fixture.h"
#include "x/storage/keeper/service/testing/storage_msg_module.h"
#include "x/storage/keeper/service/testing/test_chain.h"

namespace zelk::storage::keeper::testing {
namespace {

// The storage module with its Msg service; its end of block runs the sweep.
class RegistryModule final : public StorageMsgModule {
 public:
  explicit RegistryModule(const Keeper& keeper) : StorageMsgModule(keeper) {}

  // The count is recorded before the status is returned, so a failed sweep leaves its entry too.
  core::Status EndBlock(chain::Context& ctx) override {
    RedemptionSweep sweep = SweepMinerRedemptions(keeper_, ctx, ctx.BlockTime(), 0);
    redeemed.push_back(sweep.redeemed);
    return sweep.status;
  }

  // One entry for each EndBlock call, oldest first; `back()` is the sweep of the latest block.
  std::vector<int> redeemed;
};

class RegistryChain : public fakes::FakeServices, public TestChain {
 public:
  // `real` has to be declared before `module`, because members are built in declaration order and
  // the module takes its keeper from `real`. The stake of 25 used below clears the minimum of 10.
  RegistryChain() : real(MakeKeeper()), module(real.keeper()) {
    economics.miner_policy.min_stake = core::BigInt(10);
    economics.miner_policy.cooldown_seconds = 30;
  }

  void Start() { TestChain::Start({&module}); }

  // A block 6 seconds after the last, holding `msg` when there is one.
  chain::TxResult Run(const proto::Message* msg) {
    chain::BlockResult block =
        Block(time + 6, msg ? std::vector{msg} : std::vector<const proto::Message*>{});
    // A block without a message has no result to give, so the default returned here says nothing
    // about success.
    return block.txs.empty() ? chain::TxResult{} : block.txs[0];
  }

  // Reads committed state, so it shows what the last block left behind. An absent miner and a
  // failed read both come back as a default Miner.
  Miner Stored(uint32_t id) {
    chain::Context ctx = driver->CommittedContext(time);
    auto m = GetMiner(real.keeper(), ctx, id);
    return m && m->found ? m->value : Miner{};
  }

  MinerRegistry real;
  RegistryModule module;
};

TEST(RegistryChain, ExitingMinerIsPaidInTheFirstBlockAtItsRedemptionTime) {
  RegistryChain c;
  c.Start();
  MsgRegisterMiner reg;
  reg.Signer = Bech32(KeyAddress(3));
  reg.Endpoint = "https://m3.example";
  reg.CapacityBytes = 1 << 20;
  reg.Stake = core::BigInt(25);
  // The message sets no id; the first miner registered is stored under id 1.
  chain::TxResult registered = c.Run(&reg);
  ASSERT_TRUE(registered.Ok()) << registered.log;
  EXPECT_EQ(c.Stored(1).Status, kMinerStatusActive);

  MsgDeregisterMiner dereg;
  dereg.Signer = reg.Signer;
  chain::TxResult left = c.Run(&dereg);
  ASSERT_TRUE(left.Ok()) << left.log;
  // `c.time` is now the time of the block that held the deregistration, call it T, so redemption
  // falls due at T + 30.
  const int64_t redeem_at = c.time + 30;
  EXPECT_EQ(c.Stored(1).Status, kMinerStatusExiting);

  // A refused message changes nothing: the miner cannot register again while exiting.
  chain::TxResult again = c.Run(&reg);
  EXPECT_FALSE(again.Ok());
  EXPECT_NE(again.log.find("miner status exiting cannot register"), std::string::npos)
      << again.log;

  // Runs the blocks at T + 12, T + 18 and T + 24, then stops because the next one would reach T +
  // 30. None of them may pay.
  while (c.time + 6 < redeem_at) {
    c.Run(nullptr);
    EXPECT_EQ(c.module.redeemed.back(), 0);
    EXPECT_EQ(c.Stored(1).Status, kMinerStatusExiting);
  }
  // The block at exactly T + 30 pays, so the redemption time itself already counts as due.
  c.Run(nullptr);
  EXPECT_GE(c.time, redeem_at);
  EXPECT_EQ(c.module.redeemed.back(), 1);
  Miner m = c.Stored(1);
  EXPECT_EQ(m.Status, kMinerStatusExited);
  EXPECT_EQ(m.Stake, core::BigInt(0));
  // The whole stake of 25 goes back to the address that registered. This has to be read before
  // another block can add calls.
  EXPECT_EQ(c.economics.calls.back(),
            (fakes::EconomicsCall{"PayOutMinerStake", KeyAddress(3), core::BigInt(25),
                                  std::nullopt}));
  // One more block redeems nothing, which shows that an exited miner is not paid twice.
  c.Run(nullptr);
  EXPECT_EQ(c.module.redeemed.back(), 0);
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
