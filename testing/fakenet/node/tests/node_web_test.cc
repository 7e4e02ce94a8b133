// The node mode's web routes and fake modules: the faucet paying through a block, the block
// log's transactions, blocks and account histories, the staking fake's delegation, unbonding
// and rewards through the transaction runner, the fee grant's queries, the storage module's
// collection and quote reads, the message-shaped builders, and blocks that keep coming while
// these transactions flow.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/chain/any.h"
#include "platform/chain/coin_proto.h"
#include "platform/chain/fakes/fake_staking_keeper.h"
#include "platform/chain/fakes/staking_records.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "proto/cosmos/distribution/v1beta1/distribution.zpb.h"
#include "proto/cosmos/feegrant/v1beta1/feegrant.zpb.h"
#include "proto/cosmos/feegrant/v1beta1/query.zpb.h"
#include "proto/cosmos/staking/v1beta1/tx.zpb.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/node/node_backend.h"
#include "testing/fakenet/node/node_services.h"
#include "testing/fakenet/node/testing/node_test_chain.h"
#include "x/storage/keeper/money/economics/quotes.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;
using nodetest::Alice;
using nodetest::Bob;
using nodetest::Carol;
using nodetest::SignedTx;

// Starts a served chain node, puts its backend behind a FakeNet and compares what the gateway's
// routes answer with what the chain has done. In the fixture's tests a message goes through Run,
// which signs it, submits it and makes a block, and only then do the routes show its effect. Time
// comes from a shared counter that moves with each reading, so block times and unbonding can be
// worked out exactly. The last two tests build their own nodes: one to shrink the faucet's quota
// book, one to let a timer make the blocks.
constexpr int64_t kWebGenesisTime = 1'700'000'000;
// Short enough that a test can cross the whole period by moving the counter; the fixture writes it
// into the staking params and /status must report it back.
constexpr int64_t kWebUnbondingSeconds = 100;
// One OST in wei, 10^18. It also serves as the fixed-point scale when the reward test divides by a
// validator's tokens.
const core::BigInt kWebOst("1000000000000000000");

// The packing result is dereferenced unchecked, so a message given here has to be one that packs.
zelk::wkt::Any WebPack(const proto::Message& m) { return *chain::PackAny(m); }

// The denomination is a parameter so that a refusal case can send a coin the staking fake does not
// accept.
cosmos::base::v1beta1::Coin WebWei(const core::BigInt& amount, std::string denom = "wei") {
  cosmos::base::v1beta1::Coin c;
  c.Denom = std::move(denom);
  c.Amount = amount;
  return c;
}

// Names the delegator but signs nothing: the signer handed to Run has to be the same account. No
// argument is checked here, so refusal cases can pass a broken operator address, a zero amount or
// another denomination.
zelk::wkt::Any Delegate(const std::string& delegator, const std::string& validator,
                        const core::BigInt& amount, std::string denom = "wei") {
  cosmos::staking::v1beta1::MsgDelegate m;
  m.DelegatorAddress = delegator;
  m.ValidatorAddress = validator;
  m.Amount = WebWei(amount, std::move(denom));
  return WebPack(m);
}

// The amount is in wei and is not compared with the delegation, which lets a case ask for more
// than is bonded.
zelk::wkt::Any Undelegate(const std::string& delegator, const std::string& validator,
                          const core::BigInt& amount) {
  cosmos::staking::v1beta1::MsgUndelegate m;
  m.DelegatorAddress = delegator;
  m.ValidatorAddress = validator;
  m.Amount = WebWei(amount);
  return WebPack(m);
}

// Carries no amount: the chain pays whatever has accrued by the block that runs it, so a test has
// to compute the expected sum itself.
zelk::wkt::Any Withdraw(const std::string& delegator, const std::string& validator) {
  cosmos::distribution::v1beta1::MsgWithdrawDelegatorReward m;
  m.DelegatorAddress = delegator;
  m.ValidatorAddress = validator;
  return WebPack(m);
}

// A node whose blocks the tests make by hand, reached through the gateway's routes with Call and
// directly through node_. Alice and Bob hold wei from genesis; Carol has no account until
// something pays her, which the faucet test depends on.
class NodeWebTest : public ::testing::Test {
 protected:
  // With an interval of zero no timer makes blocks, so heights, rewards and balances change only
  // when a test calls MakeBlock, directly or through Run.
  void SetUp() override { Start(std::chrono::milliseconds(0)); }

  // Returns void because ASSERT_TRUE can only leave a void function. A fatal failure here happens
  // within SetUp, so gtest skips the test's body and node_ is not used while null.
  void Start(std::chrono::milliseconds interval) {
    NodeGenesis genesis;
    genesis.genesis_time_unix = kWebGenesisTime;
    genesis.accounts.push_back({Alice().address, *chain::Coins::Of("wei", *chain::Int::FromString(
                                                                              "100000000000000000000000"))});
    genesis.accounts.push_back({Bob().address, *chain::Coins::Of("wei", 1'000'000)});
    // The reward is 1 OST a block, written as a string because it is an amount in wei; the reward
    // test's arithmetic rests on this figure and on the unbonding time beside it.
    genesis.app_state["staking"]["params"] = {{"unbonding_time_seconds", kWebUnbondingSeconds},
                                             {"reward_per_block_wei", "1000000000000000000"}};
    NodeOptions options;
    options.block_interval = interval;
    // Each reading moves time on by 5 seconds and returns the new value, so the first gives
    // 1'700'000'005. The lambda holds its own shared pointer, so the counter lives as long as the
    // node's copy of the clock, while the tests can still set it through now_.
    options.clock = [now = now_] { return now->fetch_add(5) + 5; };
    auto served = StartServedNode(genesis, options);
    ASSERT_TRUE(served.has_value()) << served.error().Text();
    node_ = served->node;
    services_ = served->services;
    net_.SetBackend(std::make_shared<NodeBackend>(node_, services_));
  }

  // Leaves the HTTP status in status_, which the next Call overwrites, also one made inside
  // Balance or TxResult; check it before asking anything else. A body that core::ReadJson cannot
  // read gives a null json instead of an exception, so tests of bad requests can look at the
  // status alone.
  json Call(std::string method, std::string target, std::string body = "") {
    FakeReply reply =
        net_.Handle(Service::kGateway, {std::move(method), std::move(target), std::move(body), {}});
    status_ = reply.status;
    auto doc = core::ReadJson(reply.body);
    return doc ? json::parse(doc->dump()) : json();
  }

  // Sends `messages` signed by `signer` and makes the block; gives the transaction's hash.
  std::string Run(const nodetest::Signer& signer, std::vector<zelk::wkt::Any> messages) {
    nodetest::TxOptions options;
    // Taken afresh for each transaction, so a test can call Run repeatedly without counting
    // sequences. The signer's account must exist, since the answer is dereferenced.
    options.sequence = node_->NextAccount(signer.address)->sequence;
    options.gas_limit = 2'000'000;
    const core::Bytes tx = SignedTx(*node_, signer, std::move(messages), options);
    const SubmitAnswer answer = node_->Submit(tx);
    // Code 0 here means the node accepted the transaction for a block, not that its messages
    // succeeded. A refused delegation passes this check and shows its code in TxResult after the
    // block.
    EXPECT_EQ(answer.code, 0u) << answer.log;
    EXPECT_TRUE(node_->MakeBlock().has_value());
    return answer.hash;
  }

  // Ask after the block is made. The hash that Run returns is ready for this.
  json TxResult(const std::string& hash) { return Call("GET", "/txs/" + hash + "/result"); }

  // The balance is read as a decimal string because wei amounts outgrow 64 bits. The account must
  // exist: without a "balance" string the conversion throws. It also replaces status_.
  core::BigInt Balance(const nodetest::Signer& s) {
    return core::BigInt(Call("GET", "/accounts/" + s.bech32)["balance"].get<std::string>());
  }

  // Shared with the node's clock. Storing a value makes the next reading return that value plus 5.
  std::shared_ptr<std::atomic<int64_t>> now_ = std::make_shared<std::atomic<int64_t>>(kWebGenesisTime);
  FakeNet net_;
  std::shared_ptr<ChainNode> node_;
  NodeServices services_;
  int status_ = 0;
};

// Follows one claim from acceptance, through the block that pays it, to the account, transaction
// and block routes, all of which must agree on the same hash.
TEST_F(NodeWebTest, TheFaucetPaysInABlockOnceAWindowAndTheHistoryShowsIt) {
  const auto carol = Carol();
  json claim = Call("POST", "/faucet", json{{"address", HexAccount(carol.address)}}.dump());
  ASSERT_EQ(status_, 200) << claim.dump();
  EXPECT_EQ(claim["ost_amount"], "1000");
  EXPECT_EQ(claim["amount_wei"], "1000000000000000000000");
  // The window starts at the latest block's time, not at a clock reading of the test's. No block
  // has been made since the claim, so BlockTime still gives the value the faucet used.
  EXPECT_EQ(claim["next_claim_at"], node_->BlockTime() + 86'400);
  EXPECT_EQ(claim["claims_left"], 0);
  const std::string hash = claim["txhash"];

  // The first claim wrote the address in hex and this one in bech32. Being refused shows that the
  // quota belongs to the account, not to the text it was given as.
  json again = Call("POST", "/faucet", json{{"address", carol.bech32}}.dump());
  EXPECT_EQ(status_, 429);
  EXPECT_EQ(again["error"], "faucet quota reached");
  EXPECT_EQ(again["next_claim_at"], claim["next_claim_at"]);
  for (const char* body : {R"({"address": "nobody"})", R"({})", "not json"}) {
    SCOPED_TRACE(body);
    Call("POST", "/faucet", body);
    EXPECT_EQ(status_, 400);
  }

  // Not paid before the block.
  Call("GET", "/accounts/" + carol.bech32);
  // An accepted claim is only a waiting transaction: the quota is already used up, but Carol has
  // no account until a block runs the payment.
  EXPECT_EQ(status_, 404);
  ASSERT_TRUE(node_->MakeBlock().has_value());
  EXPECT_EQ(Balance(carol), core::BigInt("1000000000000000000000"));
  // Carol has signed nothing, so receiving alone counts towards an account's transactions.
  EXPECT_EQ(Call("GET", "/accounts/" + carol.bech32)["tx_count"], 1);

  json history = Call("GET", "/accounts/" + HexAccount(carol.address) + "/txs?limit=5");
  ASSERT_EQ(status_, 200);
  // ASSERT rather than EXPECT, because the next line takes a reference to element 0.
  ASSERT_EQ(history["transactions"].size(), 1u) << history.dump();
  const json& entry = history["transactions"][0];
  EXPECT_EQ(entry["tx_id"], hash);
  EXPECT_EQ(entry["type"], "send");
  EXPECT_EQ(entry["to"], HexAccount(carol.address));
  EXPECT_EQ(entry["payload"]["amount"], "1000000000000000000000");
  EXPECT_EQ(entry["payload"]["token"], "ZELK");
  EXPECT_EQ(entry["block_height"], 1);
  EXPECT_EQ(entry["status"], true);
  EXPECT_EQ(entry["memo"], "zelk-faucet");

  json detail = Call("GET", "/txs/" + hash);
  ASSERT_EQ(status_, 200);
  EXPECT_EQ(detail["status"], true);
  ASSERT_EQ(detail["transfers"].size(), 1u);
  EXPECT_EQ(detail["transfers"][0]["to"], HexAccount(carol.address));
  // Holds because block 1 is still the latest; another MakeBlock before this line would move
  // BlockTime past the transaction's block.
  EXPECT_EQ(detail["block_time_unix"], node_->BlockTime());
  // Has the length of a hash but matches no transaction, so the answer is 404, not 400.
  Call("GET", "/txs/" + std::string(64, 'A'));
  EXPECT_EQ(status_, 404);

  json block = Call("GET", "/blocks/1");
  ASSERT_EQ(status_, 200);
  ASSERT_EQ(block["txs"].size(), 1u);
  EXPECT_EQ(block["txs"][0]["hash"], hash);
  EXPECT_EQ(Call("GET", "/blocks/latest")["height"], 1);
  // Height 0 and a non-number are malformed requests and give 400, while height 2, well formed but
  // not yet made, gives 404 below.
  for (const char* bad : {"/blocks/0", "/blocks/x"}) {
    Call("GET", bad);
    EXPECT_EQ(status_, 400) << bad;
  }
  Call("GET", "/blocks/2");
  EXPECT_EQ(status_, 404);
}

// Three transfers between the same two accounts must appear in both histories, newest first, with
// paging that says whether more rows follow.
TEST_F(NodeWebTest, HistoryIsNewestFirstAndPaged) {
  const auto alice = Alice(), bob = Bob();
  std::vector<std::string> hashes;
  for (int i = 1; i <= 3; ++i) {
    // Run makes a block per transfer, so the three lie at different heights and the order checked
    // is the order of blocks. The amounts 1, 2 and 3 wei make the transactions differ.
    hashes.push_back(Run(alice, {nodetest::Send(alice.bech32, bob.bech32, i)}));
  }
  json page = Call("GET", "/accounts/" + bob.bech32 + "/txs?limit=2");
  ASSERT_EQ(status_, 200);
  ASSERT_EQ(page["transactions"].size(), 2u);
  EXPECT_EQ(page["transactions"][0]["tx_id"], hashes[2]);
  EXPECT_EQ(page["transactions"][1]["tx_id"], hashes[1]);
  // The total counts the whole history, not the page. With limit 2 and offset 0, two of three rows
  // are shown, so truncated is true; at offset 2 the one row left reaches the end and it is false.
  EXPECT_EQ(page["total"], 3);
  EXPECT_EQ(page["truncated"], true);
  json rest = Call("GET", "/accounts/" + bob.bech32 + "/txs?limit=2&offset=2");
  ASSERT_EQ(rest["transactions"].size(), 1u);
  EXPECT_EQ(rest["transactions"][0]["tx_id"], hashes[0]);
  EXPECT_EQ(rest["truncated"], false);
  // The sender's list holds them too, with the direction readable from "from" and "to".
  json sent = Call("GET", "/accounts/" + alice.bech32 + "/txs");
  ASSERT_EQ(sent["transactions"].size(), 3u);
  EXPECT_EQ(sent["transactions"][0]["from"], HexAccount(alice.address));
  // The account's count of transactions, which the wallet shows, follows both sides.
  EXPECT_EQ(Call("GET", "/accounts/" + alice.bech32)["tx_count"], 3);
  EXPECT_EQ(Call("GET", "/accounts/" + bob.bech32)["tx_count"], 3);
  // The limits 0 and 501, a limit that is not a number and a negative offset are refused with 400
  // instead of being clamped.
  for (const char* bad : {"?limit=0", "?limit=501", "?limit=x", "?offset=-1"}) {
    Call("GET", "/accounts/" + bob.bech32 + "/txs" + bad);
    EXPECT_EQ(status_, 400) << bad;
  }
}

// Walks one delegation through accrual, withdrawal and unbonding. Each expected amount depends on
// how many blocks have passed, so an extra MakeBlock or Run between the steps changes the figures.
TEST_F(NodeWebTest, DelegationsEarnRewardsPerBlockAndUnbondAfterTheUnbondingTime) {
  const auto alice = Alice();
  // The list from /validators is taken to follow the same order: element 0 there must later show
  // the stake delegated to this operator.
  const std::string validator = DefaultValidatorOperators()[0];
  json validators = Call("GET", "/validators");
  ASSERT_EQ(validators["validators"].size(), 2u) << validators.dump();
  EXPECT_EQ(validators["validators"][0]["status"], "active");
  EXPECT_EQ(validators["validators"][0]["self_stake"], "1000000000000000000000000");
  EXPECT_EQ(Call("GET", "/status")["unbonding_time_seconds"], kWebUnbondingSeconds);

  const core::BigInt stake = kWebOst * core::BigInt(5000);
  const core::BigInt before = Balance(alice);
  const std::string delegated = Run(alice, {Delegate(alice.bech32, validator, stake)});
  ASSERT_EQ(TxResult(delegated)["code"], 0) << TxResult(delegated).dump();
  // Exact equality leaves no room for a fee, so the checks on Alice's balance can be read as pure
  // staking arithmetic.
  EXPECT_EQ(Balance(alice), before - stake);
  json mine = Call("GET", "/validators/delegations?delegator=" + HexAccount(alice.address));
  ASSERT_EQ(mine["delegations"].size(), 1u) << mine.dump();
  EXPECT_EQ(mine["delegations"][0]["validator"], validator);
  EXPECT_EQ(mine["delegations"][0]["amount"], core::ToDecimal(stake));
  // Delegated stake is reported apart from the validator's own million OST, which stays in
  // self_stake.
  EXPECT_EQ(Call("GET", "/validators")["validators"][0]["delegated_stake"], core::ToDecimal(stake));

  // Three blocks after the delegation's: each pays 1 OST over the validator's bonded tokens.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(node_->MakeBlock().has_value());
  // The divisor is everything bonded to this validator, its own 1'000'000 OST plus Alice's 5'000,
  // so 1'005'000 OST in wei.
  const core::BigInt tokens = kWebOst * core::BigInt(1'000'000) + stake;
  // Reward per bonded token, scaled by 10^18 and rounded down: 10^36 / (1'005'000 * 10^18) =
  // 995'024'875'621. Multiplying before dividing matters, since 1 OST over the tokens alone would
  // round to 0.
  const core::BigInt per_block = kWebOst * kWebOst / tokens;
  // 5'000 * 995'024'875'621 is 4'975'124'378'105'000 wei a block, so 14'925'373'134'315'000 for
  // three. The delegation's own block earns nothing, which is why the count is 3 and not 4.
  const core::BigInt expected = stake * per_block * core::BigInt(3) / kWebOst;
  json rewards = Call("GET", "/validators/rewards?delegator=" + alice.bech32);
  ASSERT_EQ(rewards["rewards"].size(), 1u) << rewards.dump();
  EXPECT_EQ(rewards["rewards"][0]["validator"], validator);
  EXPECT_EQ(rewards["rewards"][0]["amount"], core::ToDecimal(expected));

  // The withdrawal's own block accrues once more before it pays.
  const core::BigInt at_withdrawal = stake * per_block * core::BigInt(4) / kWebOst;
  // Read just before the withdrawal so that the difference is the payment alone: four blocks'
  // worth, 19'900'497'512'420'000 wei.
  const core::BigInt before_withdrawal = Balance(alice);
  const std::string withdrawn = Run(alice, {Withdraw(alice.bech32, validator)});
  ASSERT_EQ(TxResult(withdrawn)["code"], 0) << TxResult(withdrawn).dump();
  EXPECT_EQ(Balance(alice), before_withdrawal + at_withdrawal);

  const core::BigInt out = kWebOst * core::BigInt(2000);
  const std::string undelegated = Run(alice, {Undelegate(alice.bech32, validator, out)});
  ASSERT_EQ(TxResult(undelegated)["code"], 0) << TxResult(undelegated).dump();
  // Must be read before another block is made: the entry matures 100 seconds after the time of the
  // block that ran the undelegation.
  const int64_t unbonded_at = node_->BlockTime();
  json entries = Call("GET", "/validators/unbonding?delegator=" + alice.bech32);
  ASSERT_EQ(entries["entries"].size(), 1u) << entries.dump();
  EXPECT_EQ(entries["entries"][0]["amount"], core::ToDecimal(out));
  EXPECT_EQ(entries["entries"][0]["matures_at_unix"], unbonded_at + kWebUnbondingSeconds);
  EXPECT_EQ(Call("GET", "/validators/delegations?delegator=" + alice.bech32)["delegations"][0]["amount"],
            core::ToDecimal(stake - out));
  json history = Call("GET", "/accounts/" + alice.bech32 + "/txs");
  // Delegation, withdrawal and undelegation, one transaction each; the reward blocks between them
  // were empty and add no rows.
  ASSERT_EQ(history["transactions"].size(), 3u);
  EXPECT_EQ(history["transactions"][0]["type"], "undelegate");
  EXPECT_EQ(history["transactions"][0]["payload"]["validator"], validator);
  EXPECT_EQ(history["transactions"][1]["type"], "withdraw_rewards");
  EXPECT_EQ(history["transactions"][2]["type"], "delegate");
  EXPECT_EQ(history["transactions"][2]["payload"]["amount"], core::ToDecimal(stake));

  // Paid back in the first block at or after the completion time.
  const core::BigInt waiting = Balance(alice);
  // Set to 90 seconds after the undelegation's block. With one clock reading per block, the next
  // block falls at 95 seconds, too early to pay, and the one after at exactly 100, which tests
  // that the completion time itself counts as mature.
  now_->store(unbonded_at + kWebUnbondingSeconds - 10);
  ASSERT_TRUE(node_->MakeBlock().has_value());
  EXPECT_EQ(Balance(alice), waiting);
  ASSERT_TRUE(node_->MakeBlock().has_value());
  EXPECT_EQ(Balance(alice), waiting + out);
  EXPECT_TRUE(Call("GET", "/validators/unbonding?delegator=" + alice.bech32)["entries"].empty());
}

// Each case is accepted by Submit and refused when its block runs it, so the codespace and code
// are read from the transaction's result.
TEST_F(NodeWebTest, StakingRefusalsCarryTheirCodes) {
  const auto alice = Alice(), bob = Bob();
  const std::string validator = DefaultValidatorOperators()[1];
  // Gives Alice exactly 1 OST bonded, so that unbonding 2 OST fails for asking too much and not
  // for having no delegation. Bob has none, which his unbonding and withdrawal cases need.
  ASSERT_EQ(TxResult(Run(alice, {Delegate(alice.bech32, validator, kWebOst)}))["code"], 0);
  // The signer is a pointer to alice or bob above, so both must outlive the table. Two refusals
  // can share a code in different codespaces, so both fields are compared.
  struct Case {
    const char* name;
    const nodetest::Signer* signer;
    zelk::wkt::Any msg;
    std::string codespace;
    uint32_t code;
  } cases[] = {
      {"an operator address that does not decode", &alice,
       Delegate(alice.bech32, validator.substr(0, 20) + "x", kWebOst), "sdk", 7},
      {"a validator nobody registered", &alice,
       Delegate(alice.bech32, chain::fakes::staking::OperatorText(alice.address), kWebOst), "staking", 3},
      {"another denomination", &alice, Delegate(alice.bech32, validator, kWebOst, "stake"), "sdk", 10},
      {"nothing to delegate", &alice, Delegate(alice.bech32, validator, core::BigInt(0)), "sdk", 10},
      {"more than delegated", &alice, Undelegate(alice.bech32, validator, kWebOst * core::BigInt(2)),
       "staking", 18},
      {"no delegation to unbond", &bob, Undelegate(bob.bech32, validator, core::BigInt(1)), "staking", 19},
      {"no delegation to withdraw from", &bob, Withdraw(bob.bech32, validator), "distribution", 6},
      {"more than the balance", &bob, Delegate(bob.bech32, validator, kWebOst), "sdk", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one chain and run in order. None may succeed, or it would change the
    // delegations and balances that later cases rely on.
    json result = TxResult(Run(*c.signer, {c.msg}));
    EXPECT_EQ(result["codespace"], c.codespace) << result.dump();
    EXPECT_EQ(result["code"], c.code) << result.dump();
  }
}

// Makes two grants from one granter, then reads them singly, by granter and by grantee, so that a
// query filtering on the wrong side returns the wrong count.
TEST_F(NodeWebTest, FeeGrantQueriesReadTheGrants) {
  const auto alice = Alice(), bob = Bob(), carol = Carol();
  // Carol has no genesis account, so this also covers a grant to an address that has never held
  // anything.
  for (const auto* grantee : {&bob, &carol}) {
    cosmos::feegrant::v1beta1::MsgGrantAllowance grant;
    grant.Granter = alice.bech32;
    grant.Grantee = grantee->bech32;
    cosmos::feegrant::v1beta1::BasicAllowance basic;
    basic.SpendLimit.push_back(WebWei(core::BigInt(500)));
    grant.Allowance = WebPack(basic);
    ASSERT_EQ(TxResult(Run(alice, {WebPack(grant)}))["code"], 0);
  }
  // Goes straight to the node's query path with protobuf bytes, not through a gateway route, so
  // outcomes are gRPC codes and status_ is not touched.
  auto query = [&](std::string_view path, const proto::Message& request) {
    return node_->Query(path, *request.Marshal());
  };
  cosmos::feegrant::v1beta1::QueryAllowanceRequest one;
  one.Granter = alice.bech32;
  one.Grantee = bob.bech32;
  auto got = query("/cosmos.feegrant.v1beta1.Query/Allowance", one);
  ASSERT_EQ(got.answer.code, 0u);
  cosmos::feegrant::v1beta1::QueryAllowanceResponse allowance;
  ASSERT_TRUE(proto::UnmarshalFresh(allowance, got.answer.value));
  // The nested message is optional and is dereferenced below, so the test must stop here if it is
  // absent.
  ASSERT_TRUE(allowance.Allowance);
  EXPECT_EQ(allowance.Allowance->Grantee, bob.bech32);
  // The grant carries its allowance as an Any, which has to be unpacked as the same type that was
  // packed before the limit of 500 wei can be read.
  auto basic = chain::UnpackAnyAs<cosmos::feegrant::v1beta1::BasicAllowance>(*allowance.Allowance->Allowance);
  ASSERT_TRUE(basic.has_value());
  EXPECT_EQ(core::ToDecimal(*basic->SpendLimit[0].Amount), "500");

  // Alice to Alice is a valid pair without a grant, so the answer is not found. Changing the
  // granter to text that is no address then gives invalid argument instead.
  one.Grantee = alice.bech32;
  EXPECT_EQ(query("/cosmos.feegrant.v1beta1.Query/Allowance", one).answer.code, chain::kGrpcNotFound);
  one.Granter = "nobody";
  EXPECT_EQ(query("/cosmos.feegrant.v1beta1.Query/Allowance", one).answer.code,
            chain::kGrpcInvalidArgument);

  cosmos::feegrant::v1beta1::QueryAllowancesByGranterRequest by_granter;
  by_granter.Granter = alice.bech32;
  cosmos::feegrant::v1beta1::QueryAllowancesByGranterResponse granted;
  ASSERT_TRUE(proto::UnmarshalFresh(
      granted, query("/cosmos.feegrant.v1beta1.Query/AllowancesByGranter", by_granter).answer.value));
  // Both grants are Alice's, hence two here, while Carol's list below holds just the one made to
  // her.
  EXPECT_EQ(granted.Allowances.size(), 2u);
  cosmos::feegrant::v1beta1::QueryAllowancesRequest by_grantee;
  by_grantee.Grantee = carol.bech32;
  cosmos::feegrant::v1beta1::QueryAllowancesResponse received;
  ASSERT_TRUE(proto::UnmarshalFresh(
      received, query("/cosmos.feegrant.v1beta1.Query/Allowances", by_grantee).answer.value));
  ASSERT_EQ(received.Allowances.size(), 1u);
  EXPECT_EQ(received.Allowances[0].Granter, alice.bech32);
}

// Creates a collection by transaction and reads it back over the web, then holds the quote route
// against the keeper and checks how the read routes answer when nothing is stored.
TEST_F(NodeWebTest, CollectionsAndQuotesComeFromTheStorageModule) {
  const auto alice = Alice();
  storage::MsgCreateCollection create;
  create.Signer = alice.bech32;
  create.Name = "photos";
  create.Description = "summer";
  ASSERT_EQ(TxResult(Run(alice, {WebPack(create)}))["code"], 0);

  json mine = Call("GET", "/user-collections?user=" + HexAccount(alice.address));
  ASSERT_EQ(status_, 200);
  ASSERT_EQ(mine["collections"].size(), 1u) << mine.dump();
  // The id is learnt from the owner's list, which is found by hex address although the message was
  // signed with the bech32 form.
  const std::string id = mine["collections"][0]["collection_id"];
  json one = Call("GET", "/collections/" + id);
  ASSERT_EQ(status_, 200);
  EXPECT_EQ(one["name"], "photos");
  EXPECT_EQ(one["description"], "summer");
  json records = Call("GET", "/collections/" + id + "/records?reverse=true&limit=5");
  ASSERT_EQ(status_, 200) << records.dump();
  EXPECT_TRUE(records["records"].empty());
  json files = Call("GET", "/collection/" + id + "/files");
  ASSERT_EQ(status_, 200);
  EXPECT_TRUE(files["files"].empty());
  // A well-formed id that names no collection gives 404; the unreadable limit after it gives 400,
  // although that collection exists.
  Call("GET", "/collections/" + std::string(64, '0'));
  EXPECT_EQ(status_, 404);
  Call("GET", "/collections/" + id + "/records?limit=x");
  EXPECT_EQ(status_, 400);

  // The quote is the keeper's own fee rule.
  const int64_t size = 3 * 1024 * 1024, duration = 30 * 86'400;
  // Runs the keeper's Quote on the node's own state. No block is made between this and the
  // request, so both price 3'145'728 bytes for 2'592'000 seconds under the same parameters.
  auto rule = node_->WithState([&](app::ZelkApp& app, chain::Context& ctx) {
    return storage::keeper::Quote(app.Storage()->keeper(), ctx, size, duration);
  });
  ASSERT_TRUE(rule.has_value());
  json quote = Call("POST", "/storage/quote",
                    json{{"file_size", size}, {"policy", {{"duration", duration}}}}.dump());
  ASSERT_EQ(status_, 200) << quote.dump();
  // The required fee is the storage deposit alone, and the service fee is added only in the total.
  EXPECT_EQ(quote["required_fee"], core::ToDecimal(*rule->storage_fee));
  EXPECT_EQ(quote["fee_breakdown"]["deposit_wei"], core::ToDecimal(*rule->storage_fee));
  EXPECT_EQ(quote["fee_breakdown"]["service_total_wei"], core::ToDecimal(*rule->service_fee));
  EXPECT_EQ(quote["total_fee"], core::ToDecimal(*rule->storage_fee + *rule->service_fee));
  for (const char* bad : {R"({"file_size": 0})", R"({"file_size": "x"})", "[]"}) {
    Call("POST", "/storage/quote", bad);
    EXPECT_EQ(status_, 400) << bad;
  }

  // An intent nobody stored is an empty list with 200, not a 404; the shares and providers lists
  // behave alike.
  json envelopes = Call("GET", "/key-envelopes?intent_id=" + std::string(64, 'a'));
  EXPECT_EQ(status_, 200) << envelopes.dump();
  EXPECT_TRUE(envelopes["envelopes"].empty());
  json shares = Call("GET", "/shares?owner=" + alice.bech32);
  EXPECT_EQ(status_, 200) << shares.dump();
  EXPECT_TRUE(shares["shares"].empty());
  // Without a shard hash there is nothing to look up, so this is a bad request, unlike the unknown
  // hash after it.
  Call("GET", "/storage/providers");
  EXPECT_EQ(status_, 400);
  json none = Call("GET", "/storage/providers?shard_hash=" + std::string(64, 'b'));
  EXPECT_EQ(status_, 200) << none.dump();
  EXPECT_TRUE(none["providers"].empty());
  // Alice has an account but is not a miner, and the route answers for miners.
  Call("GET", "/miners/" + HexAccount(alice.address) + "/exit-status");
  EXPECT_EQ(status_, 404);
}

// These routes only build a transaction for the wallet to sign. Nothing is submitted here and no
// block is made, so the cases do not affect each other.
TEST_F(NodeWebTest, MessageShapedRequestsBuildTheSignersTransaction) {
  const auto alice = Alice();
  const std::string key = core::HexEncode(alice.key.ToPublicKey().Compressed());
  // The 200 cases show what the builders let through: addresses in hex or bech32, the short or the
  // long field names, an amount as text or number, and a collection id that exists nowhere on this
  // chain. The 400 cases lack a needed field or carry an id that is not well formed.
  struct Case {
    const char* route;
    json body;
    int status;
  } cases[] = {
      {"/collections", {{"owner", HexAccount(alice.address)}, {"public_key", key}, {"name", "docs"}}, 200},
      {"/collections", {{"owner", alice.bech32}, {"public_key", key}}, 400},
      {"/records",
       {{"owner", alice.bech32}, {"public_key", key}, {"collection_id", std::string(64, 'c')},
        {"kind", "file"}},
       200},
      {"/records", {{"owner", alice.bech32}, {"public_key", key}, {"collection_id", "zz"}}, 400},
      {"/validators/undelegate",
       {{"delegator_address", alice.bech32}, {"public_key", key},
        {"validator_address", DefaultValidatorOperators()[0]}, {"amount", "5"}},
       200},
      {"/validators/undelegate",
       {{"delegator", HexAccount(alice.address)}, {"public_key", key},
        {"validator", DefaultValidatorOperators()[1]}, {"amount", 5}},
       200},
      {"/validators/undelegate", {{"delegator_address", alice.bech32}}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.body.dump());
    json built = Call("POST", c.route, c.body.dump());
    EXPECT_EQ(status_, c.status) << built.dump();
    // A refused request has no transaction to look at, so the two parts needed for signing are
    // checked on success alone.
    if (c.status == 200) {
      EXPECT_TRUE(built.contains("tx_bytes")) << built.dump();
      EXPECT_TRUE(built.contains("sign_doc"));
    }
  }
}

// The quota book has room for two addresses with 60-second windows, small enough to fill it and
// watch it empty.
TEST(NodeWebFaucet, TheQuotaBookStaysBoundedAndDropsEndedWindows) {
  FaucetOptions small;
  small.max_tracked = 2;
  small.window_seconds = 60;
  auto now = std::make_shared<std::atomic<int64_t>>(kWebGenesisTime);
  NodeOptions options;
  options.clock = [now] { return now->fetch_add(1) + 1; };
  NodeGenesis genesis;
  genesis.genesis_time_unix = kWebGenesisTime;
  auto served = StartServedNode(genesis, options, small);
  ASSERT_TRUE(served.has_value());
  ChainNode& node = *served->node;
  NodeFaucet& faucet = *served->services.faucet;
  // Calls the faucet directly so that the claim's time can be passed in; the windows are judged by
  // `at`, not by the node's clock. Filling the address with one byte gives each number its own
  // account.
  auto claim = [&](uint8_t b, int64_t at) {
    chain::AccAddress to{};
    to.fill(b);
    return faucet.Claim(node, {"POST", "/faucet", json{{"address", HexAccount(to)}}.dump(), {}}, at)
        .status;
  };
  // Both windows open at the genesis time and so end 60 seconds later.
  EXPECT_EQ(claim(1, kWebGenesisTime), 200);
  EXPECT_EQ(claim(2, kWebGenesisTime), 200);
  // Full, and both windows still open: a third address waits; a known one is refused by quota.
  EXPECT_EQ(claim(3, kWebGenesisTime + 30), 503);
  // The refusals differ on purpose: 503 says the book has no room for a new address, 429 that this
  // address has used its claim. A full book must not hide the second.
  EXPECT_EQ(claim(1, kWebGenesisTime + 30), 429);
  // Once the windows end their entries go, and the address may claim.
  EXPECT_EQ(claim(3, kWebGenesisTime + 60), 200);
  // The end is inclusive: at 60 seconds the first two windows are over, so address 3 gets in, and
  // a second later address 1 can claim again because its old entry no longer counts.
  EXPECT_EQ(claim(1, kWebGenesisTime + 61), 200);
}

// Submits transactions while a timer makes the blocks, so submission and block making overlap,
// which the fixture's hand-made blocks cannot show.
TEST(NodeWebBlocks, BlocksKeepComingWhileTheseTransactionsFlow) {
  NodeGenesis genesis;
  genesis.accounts.push_back({Alice().address, *chain::Coins::Of("wei", *chain::Int::FromString(
                                                                            "100000000000000000000000"))});
  NodeOptions options;
  // No clock is set either, so unlike in the fixture the test cannot predict block times or
  // heights, and the checks below are lower bounds.
  options.block_interval = std::chrono::milliseconds(20);
  auto served = StartServedNode(genesis, options);
  ASSERT_TRUE(served.has_value());
  auto node = served->node;
  FakeNet net;
  net.SetBackend(std::make_shared<NodeBackend>(node, served->services));
  const auto alice = Alice();
  const std::string validator = DefaultValidatorOperators()[0];
  std::vector<std::string> hashes;
  const int64_t start = node->Height();
  for (int i = 0; i < 40; ++i) {
    // A faucet claim for a fresh address, and a delegation or a withdrawal of Alice's.
    chain::AccAddress to{};
    // The 40 addresses are filled with 0x10 to 0x37, all different, so no claim meets another's
    // quota.
    to.fill(uint8_t(0x10 + i));
    FakeReply claim = net.Handle(Service::kGateway,
                                 {"POST", "/faucet", json{{"address", HexAccount(to)}}.dump(), {}});
    ASSERT_EQ(claim.status, 200) << claim.body;
    hashes.push_back(json::parse(claim.body)["txhash"]);
    nodetest::TxOptions tx;
    // Submissions come faster than blocks, so several of Alice's transactions may wait at once;
    // the next sequence has to count those too, or the second would be refused.
    tx.sequence = node->NextAccount(alice.address)->sequence;
    tx.gas_limit = 2'000'000;
    // Starts with a delegation at i = 0, so the withdrawal at i = 1 has something to withdraw
    // from; Alice's sequence keeps the two in that order.
    const auto msg = i % 2 == 0 ? Delegate(alice.bech32, validator, kWebOst) : Withdraw(alice.bech32, validator);
    const SubmitAnswer sent = node->Submit(SignedTx(*node, alice, {msg}, tx));
    ASSERT_EQ(sent.code, 0u) << sent.log;
    hashes.push_back(sent.hash);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits for the queue to empty, at most 30 seconds. Running out of time is not an error here,
  // but a transaction left behind then fails the FindTx check.
  while (node->Waiting() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Taken once the queue has been waited for. The 200 milliseconds that follow span ten block
  // intervals, so the height must rise even with nothing left to include.
  const int64_t after = node->Height();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_GT(node->Height(), after) << "the block timer stopped";
  EXPECT_GE(after - start, 3);
  // Covers 80 hashes, a claim and a staking transaction per round. Acceptance was checked at
  // submission; this checks that each one reached a block and succeeded there.
  for (const std::string& hash : hashes) {
    auto included = node->FindTx(hash);
    ASSERT_TRUE(included.has_value()) << hash;
    EXPECT_EQ(included->result.code, 0u) << included->result.log;
  }
}

}  // namespace
}  // namespace zelk::fakenet
