// The fake node over the application: checked submissions, blocks through the transaction
// runner with the ante step, results kept per hash, and queries through the router.
#include "testing/fakenet/node/chain_node.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/chain/any.h"
#include "platform/chain/module_address.h"
#include "platform/core/base64.h"
#include "proto/cosmos/auth/v1beta1/auth.zpb.h"
#include "proto/cosmos/auth/v1beta1/query.zpb.h"
#include "proto/cosmos/bank/v1beta1/query.zpb.h"
#include "testing/fakenet/node/testing/node_test_chain.h"

namespace zelk::fakenet {
namespace {

using nodetest::Alice;
using nodetest::Bob;
using nodetest::Carol;
using nodetest::Send;
using nodetest::SignedTx;
using nodetest::TxOptions;

// Reads the bank directly inside WithState instead of going through a query, and serves module
// accounts such as the fee collector as well as signers.
chain::Int BalanceOf(ChainNode& node, const chain::AccAddress& a) {
  return node.WithState([&](app::ZelkApp& app, chain::Context& ctx) {
    return app.Bank().GetBalance(ctx, a, "wei")->amount;
  });
}

bool HasEventType(const std::vector<chain::Event>& events, std::string_view type) {
  for (const auto& e : events) {
    if (e.type == type) return true;
  }
  return false;
}

// Each test gets a node of its own. The tests count on its opening balances, 1'000'000 wei for
// Alice, 10 for Bob and no account for Carol, and on no block being made except by their own
// MakeBlock calls.
class ChainNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = nodetest::StartNode();
    ASSERT_NE(node_, nullptr);
  }
  std::shared_ptr<ChainNode> node_;
};

TEST_F(ChainNodeTest, ASendWaitsForABlockThenItsResultAndFeeAreKept) {
  const auto alice = Alice(), bob = Bob();
  TxOptions opts;
  opts.fee = 7;
  const core::Bytes tx = SignedTx(*node_, alice, {Send(alice.bech32, bob.bech32, 100)}, opts);
  const SubmitAnswer accepted = node_->Submit(tx);
  ASSERT_EQ(accepted.code, 0u) << accepted.log;
  EXPECT_EQ(accepted.hash.size(), 64u);
  EXPECT_EQ(node_->Waiting(), 1u);
  // Acceptance only puts the transaction in the queue; FindTx knows it once a block has included
  // it.
  EXPECT_FALSE(node_->FindTx(accepted.hash).has_value());
  EXPECT_EQ(BalanceOf(*node_, bob.address), chain::Int(10));  // nothing runs before the block

  auto block = node_->MakeBlock();
  ASSERT_TRUE(block.has_value()) << block.error().Text();
  EXPECT_EQ(node_->Height(), 1);
  EXPECT_EQ(node_->Waiting(), 0u);
  auto included = node_->FindTx(accepted.hash);
  ASSERT_TRUE(included.has_value());
  EXPECT_EQ(included->height, 1);
  EXPECT_EQ(included->index, 0u);
  EXPECT_TRUE(included->result.Ok()) << included->result.log;
  EXPECT_TRUE(HasEventType(included->result.events, "transfer"));
  EXPECT_EQ(included->tx_bytes, tx);
  // Lower-case hashes find it too.
  std::string lower = accepted.hash;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(node_->FindTx(lower).has_value());

  // The sender pays the amount and the fee, 1'000'000 - 100 - 7 = 999'893, and the fee goes to the
  // collector's module account, not to Bob.
  EXPECT_EQ(BalanceOf(*node_, alice.address), chain::Int(1'000'000 - 100 - 7));
  EXPECT_EQ(BalanceOf(*node_, bob.address), chain::Int(110));
  EXPECT_EQ(BalanceOf(*node_, chain::ModuleAddress("fee_collector")), chain::Int(7));
  auto account = node_->Account(alice.address);
  ASSERT_TRUE(account.has_value());
  // The stored sequence is the one the next transaction must carry, so it is 1 after the
  // transaction signed with 0.
  EXPECT_EQ(account->sequence, 1u);
  EXPECT_EQ(account->pub_key.size(), 33u);  // kept from the first signature
}

// The committed sequence stays 0 until the block, so the submission check has to count the waiting
// transactions as well: 0, 1 and 2 are accepted in turn, and the next one expected is 3.
TEST_F(ChainNodeTest, WaitingTransactionsOfOneSignerTakeTheNextSequences) {
  const auto alice = Alice(), bob = Bob();
  std::vector<std::string> hashes;
  for (uint64_t seq = 0; seq < 3; ++seq) {
    TxOptions opts;
    opts.sequence = seq;
    auto a = node_->Submit(SignedTx(*node_, alice, {Send(alice.bech32, bob.bech32, 1)}, opts));
    ASSERT_EQ(a.code, 0u) << a.log;
    hashes.push_back(a.hash);
  }
  // A fourth with a sequence already taken is refused at once.
  TxOptions taken;
  taken.sequence = 1;
  // Identical bytes would be answered as an already known transaction, code 19, and the sequence
  // check would not be seen.
  taken.gas_limit = 1;  // other bytes than the accepted one
  auto refused = node_->Submit(SignedTx(*node_, alice, {Send(alice.bech32, bob.bech32, 1)}, taken));
  EXPECT_EQ(refused.code, 32u);
  EXPECT_EQ(refused.log, "account sequence mismatch, expected 3, got 1: incorrect account sequence");
  ASSERT_TRUE(node_->MakeBlock().has_value());
  for (const auto& h : hashes) {
    auto inc = node_->FindTx(h);
    ASSERT_TRUE(inc.has_value());
    EXPECT_TRUE(inc->result.Ok()) << inc->result.log;
  }
  EXPECT_EQ(node_->Account(alice.address)->sequence, 3u);
  EXPECT_EQ(BalanceOf(*node_, bob.address), chain::Int(13));
}

TEST_F(ChainNodeTest, AFailingMessageKeepsTheFeeAndTheSequenceAndTheNextRuns) {
  const auto alice = Alice(), bob = Bob();
  TxOptions first;
  first.fee = 2;
  // Bob holds 10: 9 to Alice plus the fee of 2 is more than he has once the fee is taken.
  auto short_send = node_->Submit(SignedTx(*node_, bob, {Send(bob.bech32, alice.bech32, 9)}, first));
  // Submission does not run the messages, so a send that cannot be paid is still accepted here and
  // fails only in the block.
  ASSERT_EQ(short_send.code, 0u) << short_send.log;
  TxOptions second;
  // Sequence 1 is right only because the failing transaction before it uses up 0; had its failure
  // undone the sequence, this one would fail too.
  second.sequence = 1;
  auto next = node_->Submit(SignedTx(*node_, bob, {Send(bob.bech32, alice.bech32, 3)}, second));
  ASSERT_EQ(next.code, 0u) << next.log;
  ASSERT_TRUE(node_->MakeBlock().has_value());

  auto failed = node_->FindTx(short_send.hash);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->result.code, 5u);
  EXPECT_EQ(failed->result.codespace, "sdk");
  EXPECT_NE(failed->result.log.find("insufficient funds"), std::string::npos) << failed->result.log;
  EXPECT_TRUE(node_->FindTx(next.hash)->result.Ok());
  EXPECT_EQ(node_->Account(bob.address)->sequence, 2u);
  // Of Bob's 10 the fee takes 2, leaving 8. The send of 9 fails and moves nothing, then the send
  // of 3 leaves 5.
  EXPECT_EQ(BalanceOf(*node_, bob.address), chain::Int(10 - 2 - 3));
  EXPECT_EQ(BalanceOf(*node_, chain::ModuleAddress("fee_collector")), chain::Int(2));
}

TEST_F(ChainNodeTest, SubmissionsAreCheckedBeforeTheyWait) {
  const auto alice = Alice(), bob = Bob(), carol = Carol();
  zelk::wkt::Any unknown;
  unknown.TypeUrl = "/zelk.nothing.MsgNothing";
  TxOptions wrong_chain;
  wrong_chain.chain_id = "other-chain";
  TxOptions ahead;
  ahead.sequence = 5;
  std::string apart;
  // Signed here but submitted only after the table. It carries sequence 0, so it also shows that
  // none of the refused cases used up Alice's sequence.
  const core::Bytes good = SignedTx(*node_, alice, {Send(alice.bech32, bob.bech32, 1)}, {}, &apart);
  struct Case {
    const char* name;
    core::Bytes tx;
    uint32_t code;
    std::string log;
  } cases[] = {
      {"bytes that are no transaction", core::Bytes{0xff, 0x01, 0x02}, 2, "tx parse error"},
      {"signed for another chain",
       SignedTx(*node_, alice, {Send(alice.bech32, bob.bech32, 1)}, wrong_chain), 4,
       "signature verification failed"},
      {"a sequence ahead", SignedTx(*node_, alice, {Send(alice.bech32, bob.bech32, 1)}, ahead), 32,
       "account sequence mismatch, expected 0, got 5: incorrect account sequence"},
      {"a signer without an account", SignedTx(*node_, carol, {Send(carol.bech32, bob.bech32, 1)}, {}),
       9, "account " + carol.bech32 + " not found"},
      {"a message of another signer", SignedTx(*node_, alice, {Send(bob.bech32, alice.bech32, 1)}, {}),
       8, "pubKey does not match signer address " + bob.bech32 + " with signer index: 0: invalid pubkey"},
      {"a type nobody registered", SignedTx(*node_, alice, {unknown}, {}), 2,
       "unable to resolve type URL /zelk.nothing.MsgNothing: tx parse error"},
      {"no message", SignedTx(*node_, alice, {}, {}), 18,
       "must contain at least one message: invalid request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SubmitAnswer a = node_->Submit(c.tx);
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.log, c.log);
    EXPECT_EQ(a.codespace, "sdk");
    // Refusals are kept by hash and looked up with FindRefusal, even for bytes that could not be
    // parsed as a transaction.
    auto kept = node_->FindRefusal(a.hash);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->log, c.log);
  }
  EXPECT_EQ(node_->Waiting(), 0u);

  // The signature apart is checked instead of the TxRaw's own; the same bytes twice are one.
  EXPECT_EQ(node_->Submit(good, core::Base64Encode(core::Bytes(65, 0x01))).code, 4u);
  EXPECT_EQ(node_->Submit(good, apart).code, 0u);
  const SubmitAnswer again = node_->Submit(good);
  EXPECT_EQ(again.code, 19u);
  EXPECT_EQ(again.log, "tx already in mempool");
  EXPECT_EQ(node_->Waiting(), 1u);
  ASSERT_TRUE(node_->MakeBlock().has_value());
  // By now its sequence is stale as well, yet the answer is 19 and not 32, so known bytes are
  // recognised before the sequence is looked at.
  EXPECT_EQ(node_->Submit(good).code, 19u);  // included: still known
}

TEST_F(ChainNodeTest, QueriesAnswerFromTheCommittedState) {
  const auto alice = Alice(), bob = Bob();
  ASSERT_EQ(node_->Submit(SignedTx(*node_, alice, {Send(alice.bech32, bob.bech32, 5)}, {})).code, 0u);
  // Before the block the committed state is unchanged.
  cosmos::bank::v1beta1::QueryBalanceRequest balance;
  balance.Address = bob.bech32;
  balance.Denom = "wei";
  auto before = node_->Query("/cosmos.bank.v1beta1.Query/Balance", *balance.Marshal());
  ASSERT_EQ(before.answer.code, 0u);
  cosmos::bank::v1beta1::QueryBalanceResponse coins;
  ASSERT_TRUE(proto::UnmarshalFresh(coins, before.answer.value).has_value());
  // The send of 5 is waiting, but the query still sees Bob's opening 10; the same request gives 15
  // after the block.
  EXPECT_EQ(coins.Balance->Amount, core::BigInt(10));
  ASSERT_TRUE(node_->MakeBlock().has_value());
  auto after = node_->Query("/cosmos.bank.v1beta1.Query/Balance", *balance.Marshal());
  ASSERT_TRUE(proto::UnmarshalFresh(coins, after.answer.value).has_value());
  EXPECT_EQ(coins.Balance->Amount, core::BigInt(15));

  cosmos::auth::v1beta1::QueryAccountRequest ask;
  ask.Address = alice.bech32;
  auto account = node_->Query("/cosmos.auth.v1beta1.Query/Account", *ask.Marshal());
  ASSERT_EQ(account.answer.code, 0u);
  cosmos::auth::v1beta1::QueryAccountResponse resp;
  ASSERT_TRUE(proto::UnmarshalFresh(resp, account.answer.value).has_value());
  // The account comes back packed in an Any, so it has to be unpacked as a BaseAccount before its
  // sequence can be read.
  auto base = chain::UnpackAnyAs<cosmos::auth::v1beta1::BaseAccount>(*resp.Account);
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->Sequence, 1u);

  // Failures carry the chain's code and codespace.
  ask.Address = Carol().bech32;
  auto missing = node_->Query("/cosmos.auth.v1beta1.Query/Account", *ask.Marshal());
  EXPECT_EQ(missing.abci_code, 38u);
  EXPECT_EQ(missing.codespace, "sdk");
  auto unknown = node_->Query("/zelk.nothing.Query/Nothing", {});
  EXPECT_EQ(unknown.abci_code, 6u);
  // A lone 0xff is an unfinished varint, so the request cannot be decoded. This is told apart from
  // an unknown path, code 6, and from a missing account, code 38.
  auto garbled = node_->Query("/cosmos.auth.v1beta1.Query/Account", core::Bytes{0xff});
  EXPECT_EQ(garbled.abci_code, 18u);
}

// The modules that check EIP-712 authorisations (key envelopes) read the EVM chain id: the
// node's default, or the one its options name.
TEST(ChainNodeEvmTest, TheApplicationKnowsItsEvmChainId) {
  // WithState hands back whatever the callback returns, here a result that may itself be an error,
  // so callers check it or give a fallback.
  auto evm_chain = [](ChainNode& node) {
    return node.WithState([](app::ZelkApp& app, chain::Context& ctx) { return app.Evm().ChainId(ctx); });
  };
  auto standard = ChainNode::Start(NodeGenesis{}, NodeOptions{});
  ASSERT_TRUE(standard.has_value()) << standard.error().Text();
  auto id = evm_chain(**standard);
  ASSERT_TRUE(id.has_value()) << id.error().Text();
  EXPECT_EQ(*id, 62026u);
  NodeOptions options;
  options.evm_chain_id = 31337;
  auto other = ChainNode::Start(NodeGenesis{}, options);
  ASSERT_TRUE(other.has_value()) << other.error().Text();
  // The fallback 0 differs from 31337, so a failed read shows up as a mismatch.
  EXPECT_EQ(evm_chain(**other).value_or(0), 31337u);
}

// Kept results are the newest, within their count and their bytes.
TEST(ChainNodeKeptResultsTest, OnlyTheNewestResultsWithinTheBytesAreKept) {
  std::vector<std::string> hashes;
  // Measured from a real send as its transaction bytes plus its events' types, keys and values.
  // The limits below sit half a result away from a boundary, so this need not match the node's own
  // count exactly.
  size_t one = 0;  // about what one send's result holds
  {
    auto node = nodetest::StartNode();
    ASSERT_NE(node, nullptr);
    hashes = nodetest::SendsInBlocks(*node, 4);
    ASSERT_EQ(hashes.size(), 4u);
    auto first = node->FindTx(hashes[0]);
    ASSERT_TRUE(first.has_value());
    one = first->tx_bytes.size();
    for (const chain::Event& e : first->result.events) {
      one += e.type.size();
      for (const auto& a : e.attributes) one += a.key.size() + a.value.size();
    }
  }
  struct Case {
    const char* name;
    size_t kept_bytes;
    size_t kept;  // the newest this many
  };
  // Two and a half results' worth of bytes holds two results but not three. Half a result's worth
  // still keeps one, because the newest is kept even when it alone exceeds the limit.
  const std::vector<Case> cases = {
      {"within the bytes", size_t(1) << 30, 4},
      {"past the bytes", one * 2 + one / 2, 2},
      {"one result over the bytes", one / 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeOptions options;
    options.kept_result_bytes = c.kept_bytes;
    auto node = nodetest::StartNode(std::move(options));
    ASSERT_NE(node, nullptr);
    // The same four sends on a fresh node give the same hashes, so the hashes from the first node
    // can be used to look up results in each of these.
    ASSERT_EQ(nodetest::SendsInBlocks(*node, 4), hashes);
    for (size_t i = 0; i < hashes.size(); ++i) {
      // Blocks are oldest first, so with 4 hashes and 2 kept, sends 0 and 1 must be gone and sends
      // 2 and 3 found.
      EXPECT_EQ(node->FindTx(hashes[i]).has_value(), i >= hashes.size() - c.kept) << "send " << i;
    }
    EXPECT_EQ(node->FindTx(hashes.back())->height, 4);  // the newest, the fourth block's
  }
}

TEST(ChainNodeTimerTest, BlocksComeOnTheTimerWithMovingTimes) {
  NodeGenesis genesis;
  genesis.genesis_time_unix = 1'700'000'000;
  NodeOptions options;
  options.block_interval = std::chrono::milliseconds(5);
  options.clock = [] { return int64_t(1'700'000'000); };  // a clock that stands still
  auto node = ChainNode::Start(genesis, options);
  ASSERT_TRUE(node.has_value()) << node.error().Text();
  // Waits for the timer to make three blocks, leaving as soon as they are there; 2000 sleeps of 5
  // milliseconds bound the wait at about ten seconds.
  for (int i = 0; i < 2000 && (*node)->Height() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE((*node)->Height(), 3);
  // Blocks faster than the clock share its second instead of running ahead of it: a chain
  // ahead of the wall clock makes miners judge fresh authorisations expired.
  EXPECT_EQ((*node)->BlockTime(), 1'700'000'000);
}

TEST(ChainNodeTimerTest, ABlocksTimeIsTheClocksAndNeverGoesBack) {
  NodeGenesis genesis;
  genesis.genesis_time_unix = 1'700'000'000;
  // Atomic because the node may read the clock from another thread while the test sets it, and
  // shared so that the lambda held by the node keeps it alive.
  auto now = std::make_shared<std::atomic<int64_t>>(1'700'000'000);
  NodeOptions options;
  options.clock = [now] { return now->load(); };
  auto node = ChainNode::Start(genesis, options);
  ASSERT_TRUE(node.has_value()) << node.error().Text();
  struct Step {
    int64_t clock;
    int64_t block_time;
  };
  // The clock moves on, stands, moves back (a corrected wall clock) and on again.
  for (const Step& step : {Step{1'700'000'005, 1'700'000'005}, Step{1'700'000'005, 1'700'000'005},
                           Step{1'699'999'990, 1'700'000'005}, Step{1'700'000'030, 1'700'000'030}}) {
    now->store(step.clock);
    // A block takes the later of the clock and the previous block's time. In the third step the
    // clock is 15 seconds behind the last block, so the time stays at 1'700'000'005 until the
    // clock passes it in the fourth.
    ASSERT_TRUE((*node)->MakeBlock().has_value());
    EXPECT_EQ((*node)->BlockTime(), step.block_time) << "clock " << step.clock;
  }
}

}  // namespace
}  // namespace zelk::fakenet

namespace zelk::fakenet {
namespace {

// The storage module's tokenomics, its storage pool funded from `funder`, who also receives
// the other shares.
nlohmann::json TokenomicsOf(const std::string& funder, const std::string& storage_pool) {
  // The amounts are decimal strings. With the other pools at "0", the funder loses exactly
  // storage_pool, which is what the balance checks below rely on.
  return {{"storagev2",
           {{"tokenomics",
             {{"funding_source", funder}, {"storage_pool", storage_pool}, {"validator_pool", "0"},
              {"foundation_pool", "0"}, {"retrieval_pool", "0"}, {"airdrop", "0"},
              {"foundation_address", funder}, {"retrieval_address", funder},
              {"airdrop_address", funder}}}}}};
}

// The storage module's tokenomics fund the emission pools from a genesis account, which holds
// its coins only once the accounts are funded: the pools are paid from it, the rest stays.
TEST(ChainNodeGenesisTest, TokenomicsFundThePoolsFromAGenesisAccount) {
  const auto alice = nodetest::Alice();
  NodeGenesis genesis;
  genesis.accounts.push_back({alice.address, *chain::Coins::Of("wei", 1'000'000)});
  genesis.app_state = TokenomicsOf(alice.bech32, "600000");
  auto node = ChainNode::Start(genesis, NodeOptions{});
  ASSERT_TRUE(node.has_value()) << node.error().Text();
  // 1'000'000 - 600'000 leaves Alice 400'000, and the pool's share is found in the storage
  // module's own account.
  EXPECT_EQ(BalanceOf(**node, alice.address), chain::Int(400'000));
  EXPECT_EQ(BalanceOf(**node, chain::ModuleAddress("storagev2")), chain::Int(600'000));
}

// The account holds 10 wei against a pool of 600'000. Start has to return the bank's error instead
// of giving a node whose pool is short.
TEST(ChainNodeGenesisTest, TokenomicsBeyondTheFundingAccountStopTheStart) {
  const auto alice = nodetest::Alice();
  NodeGenesis genesis;
  genesis.accounts.push_back({alice.address, *chain::Coins::Of("wei", 10)});
  genesis.app_state = TokenomicsOf(alice.bech32, "600000");
  auto node = ChainNode::Start(genesis, NodeOptions{});
  ASSERT_FALSE(node.has_value());
  EXPECT_NE(node.error().Text().find("insufficient funds"), std::string::npos) << node.error().Text();
}

}  // namespace
}  // namespace zelk::fakenet
