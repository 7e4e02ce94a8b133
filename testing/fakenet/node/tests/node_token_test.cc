// The node mode's token contracts: the gateway's token reads, and signed token transfers sent
// as the wallet sends them (a legacy EIP-155 transaction over the gateway's "/evm/") that run in
// a block, show in both accounts' balances and in their receipt, and the refusals of those
// that cannot run.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/eth/legacy_tx.h"
#include "platform/eth/rlp.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/node/block_log.h"
#include "testing/fakenet/node/node_backend.h"
#include "testing/fakenet/node/node_services.h"
#include "testing/fakenet/node/testing/node_test_chain.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;
using nodetest::Alice;
using nodetest::Bob;
using nodetest::Carol;

// Drives a node through the gateway's HTTP and JSON-RPC surface and checks that its token views
// agree. The fixture starts a fresh node for each test and puts it behind a FakeNet; Get and Rpc
// send requests through that net, while node_ is used directly to make blocks and write state. A
// transfer is signed locally, sent raw, waits until MakeBlock runs it, and then shows in balances,
// receipt, logs and histories. Tests therefore check the waiting state before MakeBlock and the
// results after it.
constexpr uint64_t kEvmChainId = 62026;
const std::string kToken(kDefaultTokenAddress);

// Builds the 68 bytes of an ERC-20 transfer call: the 4-byte selector, then the recipient and the
// amount as 32-byte words.
core::Bytes TransferData(const chain::AccAddress& to, uint64_t amount) {
  core::Bytes d = {0xa9, 0x05, 0x9c, 0xbb};
  // Growing from 4 to 16 bytes adds the 12 zeros that pad the 20-byte address on the left to a
  // full word.
  d.resize(16);
  d.insert(d.end(), to.begin(), to.end());
  core::Bytes word(32, 0);
  // Fills the word from its last byte, as the ABI is big-endian: 1'500'000 is 0x16e360, so bytes
  // 31, 30 and 29 become 60, e3 and 16, and the loop stops when nothing is left of the amount.
  for (int i = 31; i >= 0 && amount > 0; --i, amount >>= 8) word[size_t(i)] = uint8_t(amount & 0xff);
  d.insert(d.end(), word.begin(), word.end());
  return d;
}

class NodeTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NodeGenesis genesis;
    genesis.genesis_time_unix = 1'700'000'000;
    // 10^20 wei does not fit in 64 bits, hence the parse from text. It covers the gas of every
    // transfer Alice sends here.
    genesis.accounts.push_back(
        {Alice().address, *chain::Coins::Of("wei", *chain::Int::FromString("100000000000000000000"))});
    // Bob's 1'000 wei give him a token holding but cannot pay for gas, which the refusal test
    // relies on. Carol is left out, so she starts with no tokens.
    genesis.accounts.push_back({Bob().address, *chain::Coins::Of("wei", 1'000)});
    NodeOptions options;
    // Each reading moves the time on by 5 seconds, the first giving 1'700'000'005, so no two
    // readings are equal and none falls back to the genesis time. The lambda holds its own
    // reference to the counter.
    options.clock = [now = now_] { return now->fetch_add(5) + 5; };
    auto served = StartServedNode(genesis, options);
    ASSERT_TRUE(served.has_value()) << served.error().Text();
    node_ = served->node;
    net_.SetBackend(std::make_shared<NodeBackend>(node_, served->services));
  }

  // Leaves the HTTP status in status_, so a test must check it before the next Get. A body that is
  // not JSON comes back as null.
  json Get(const std::string& target) {
    FakeReply reply = net_.Handle(Service::kGateway, {"GET", target, "", {}});
    status_ = reply.status;
    auto doc = core::ReadJson(reply.body);
    return doc ? json::parse(doc->dump()) : json();
  }
  // A JSON-RPC call on the gateway's "/evm/", as the web client makes it: the whole answer.
  json Rpc(const std::string& method, json params) {
    const json body = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    // The HTTP status is not kept: status_ still belongs to the last Get, and callers judge the
    // answer by its "result" or "error".
    FakeReply reply = net_.Handle(Service::kGateway, {"POST", "/evm/", body.dump(), {}});
    auto doc = core::ReadJson(reply.body);
    return doc ? json::parse(doc->dump()) : json();
  }

  // The transaction is addressed to the token contract; the recipient and amount travel in the
  // data. Gas can cost at most 120'000 * 10^9 = 1.2 * 10^14 wei.
  eth::LegacyTx Transfer(uint64_t nonce, const chain::AccAddress& to, uint64_t amount) {
    eth::LegacyTx tx;
    tx.chain_id = kEvmChainId;
    tx.nonce = nonce;
    tx.gas_price = 1'000'000'000;
    tx.gas_limit = 120'000;
    tx.to = *eth::ParseAddress(kToken);
    tx.data = TransferData(to, amount);
    return tx;
  }
  json Send(const core::Bytes& raw) { return Rpc("eth_sendRawTransaction", {"0x" + core::HexEncode(raw)}); }
  // Gives "none" when the token is missing from the account's list, which differs from a listed
  // holding of "0.0". It goes through Get and so overwrites status_.
  std::string TokenBalance(const chain::AccAddress& a) {
    json tokens = Get("/accounts/" + HexAccount(a) + "/tokens");
    for (const json& t : tokens["tokens"]) {
      if (t["address"] == kToken) return t["balance"];
    }
    return "none";
  }

  std::shared_ptr<std::atomic<int64_t>> now_ = std::make_shared<std::atomic<int64_t>>(1'700'000'000);
  FakeNet net_;
  std::shared_ptr<ChainNode> node_;
  int status_ = 0;
};

TEST_F(NodeTokenTest, TheDefaultTokenIsListedWithEveryFundedAccountsHolding) {
  json contracts = Get("/wasm/contracts");
  ASSERT_EQ(status_, 200);
  ASSERT_EQ(contracts["contracts"].size(), 1u);
  const json& c = contracts["contracts"][0];
  EXPECT_EQ(c["address"], kToken);
  EXPECT_EQ(c["contract_address"], kToken);
  EXPECT_EQ(c["standard"], "erc20");
  EXPECT_EQ(c["symbol"], "FUSD");
  EXPECT_EQ(c["decimals"], 6);
  // The single-contract route must answer the very object that the list holds, so a field added to
  // one has to appear in the other.
  EXPECT_EQ(Get("/wasm/contracts/" + kToken), c);

  // Alice, Bob and the faucet hold a million each.
  json kv = Get("/wasm/contracts/" + kToken + "/kv");
  ASSERT_EQ(status_, 200);
  EXPECT_EQ(kv["contract_address"], kToken);
  EXPECT_EQ(kv["entries"]["symbol"], "FUSD");
  EXPECT_EQ(kv["entries"]["address"], kToken);
  EXPECT_EQ(kv["entries"]["bal:" + HexAccount(Alice().address)], "1000000.0");
  EXPECT_EQ(kv["entries"]["total_supply"], "3000000.0");
  EXPECT_EQ(kv["next_key"], "");
  // The next_key of a cut page is passed back as "after", and an empty one marks the end. The two
  // pages add up to six more than the whole listing because entries repeated on both pages count
  // twice; changing which entries repeat changes this 6.
  json first = Get("/wasm/contracts/" + kToken + "/kv?limit=2");
  EXPECT_NE(first["next_key"], "");
  json rest = Get("/wasm/contracts/" + kToken + "/kv?after=" + first["next_key"].get<std::string>());
  EXPECT_EQ(rest["next_key"], "");
  EXPECT_EQ(first["entries"].size() + rest["entries"].size(), kv["entries"].size() + 6);

  // Asked with a bech32 address, the route answers with the hex form.
  json tokens = Get("/accounts/" + Bob().bech32 + "/tokens");
  ASSERT_EQ(status_, 200);
  EXPECT_EQ(tokens["address"], HexAccount(Bob().address));
  ASSERT_EQ(tokens["tokens"].size(), 1u);
  EXPECT_EQ(tokens["tokens"][0]["balance"], "1000000.0");
  // An account that never held the token still gets it listed, at zero.
  EXPECT_EQ(TokenBalance(Carol().address), "0.0");

  // A malformed address or paging value is a 400, while a well-formed address with no contract
  // behind it is a 404.
  struct Refusal {
    std::string target;
    int status;
    std::string error;
  };
  const std::vector<Refusal> refusals = {
      {"/wasm/contracts/0x12", 400, "invalid contract address"},
      {"/wasm/contracts/0x" + std::string(40, '9'), 404, "contract not found"},
      {"/wasm/contracts/0x" + std::string(40, '9') + "/kv", 404, "contract not found"},
      {"/wasm/contracts/" + kToken + "/kv?limit=0", 400, "invalid limit or after"},
      {"/wasm/contracts/" + kToken + "/kv?after=me", 400, "invalid limit or after"},
      {"/accounts/nobody/tokens", 400, "invalid address"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.target);
    json answer = Get(r.target);
    EXPECT_EQ(status_, r.status);
    EXPECT_EQ(answer["error"], r.error);
  }
}

TEST_F(NodeTokenTest, ASignedTransferMovesBalancesInABlockAndItsReceiptShowsIt) {
  const auto alice = Alice(), carol = Carol();
  const std::string from = HexAccount(alice.address);
  // 62026 in hex. The empty parameters need json::array(), since {} would become null.
  EXPECT_EQ(Rpc("eth_chainId", json::array())["result"], "0xf24a");
  EXPECT_EQ(Rpc("eth_getTransactionCount", {from, "pending"})["result"], "0x0");
  const eth::SignedTx signed_tx = eth::SignLegacyTx(Transfer(0, carol.address, 1'500'000), alice.key);
  json sent = Send(signed_tx.raw);
  const std::string hash = "0x" + core::HexEncode(signed_tx.hash);
  // The hash computed while signing must be the one the node answers, because the later lookups
  // use it.
  ASSERT_EQ(sent["result"], hash) << sent.dump();
  // Waiting: counted in the pending nonce, without a receipt, nothing moved yet.
  EXPECT_EQ(Rpc("eth_getTransactionCount", {from, "pending"})["result"], "0x1");
  EXPECT_EQ(Rpc("eth_getTransactionCount", {from, "latest"})["result"], "0x0");
  EXPECT_TRUE(Rpc("eth_getTransactionReceipt", {hash})["result"].is_null());
  EXPECT_EQ(TokenBalance(carol.address), "0.0");
  // The same bytes again are known already.
  EXPECT_EQ(Send(signed_tx.raw)["error"]["message"], "already known");

  ASSERT_TRUE(node_->MakeBlock().has_value());
  json receipt = Rpc("eth_getTransactionReceipt", {hash})["result"];
  ASSERT_TRUE(receipt.is_object());
  EXPECT_EQ(receipt["status"], "0x1");
  // Block 1 is the first after genesis, so no other block may have been made before the call
  // above.
  EXPECT_EQ(receipt["blockNumber"], "0x1");
  EXPECT_EQ(receipt["from"], from);
  EXPECT_EQ(receipt["to"], kToken);
  ASSERT_EQ(receipt["logs"].size(), 1u);
  const json& log = receipt["logs"][0];
  EXPECT_EQ(log["address"], kToken);
  // The standard ERC-20 Transfer event: topic 0 is its signature hash and topic 2 the recipient,
  // with 24 zero digits before the 40 of the address. The data is the amount in base units,
  // 0x16e360 = 1'500'000.
  EXPECT_EQ(log["topics"][0], "0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef");
  EXPECT_EQ(log["topics"][2], "0x" + std::string(24, '0') + core::HexEncode(carol.address));
  EXPECT_EQ(log["data"], "0x" + std::string(58, '0') + "16e360");

  // With 6 decimals, 1'500'000 units are 1.5 tokens. Gas is paid in wei, so Alice's token balance
  // drops by exactly that.
  EXPECT_EQ(TokenBalance(alice.address), "999998.5");
  EXPECT_EQ(TokenBalance(carol.address), "1.5");
  EXPECT_EQ(Get("/wasm/contracts/" + kToken + "/kv")["entries"]["bal:" + HexAccount(carol.address)], "1.5");
  // eth_call balanceOf, as the wallet reads a balance.
  core::Bytes balance_of = {0x70, 0xa0, 0x82, 0x31};
  balance_of.resize(16);
  balance_of.insert(balance_of.end(), carol.address.begin(), carol.address.end());
  // The inner list of pairs becomes a JSON object and the outer list an array, which is the call
  // object followed by the block tag.
  EXPECT_EQ(Rpc("eth_call", {{{"to", kToken}, {"data", "0x" + core::HexEncode(balance_of)}}, "latest"})["result"],
            "0x" + std::string(58, '0') + "16e360");
  EXPECT_EQ(Rpc("eth_getTransactionCount", {from, "latest"})["result"], "0x1");
  json tx = Rpc("eth_getTransactionByHash", {hash})["result"];
  EXPECT_EQ(tx["nonce"], "0x0");
  EXPECT_EQ(tx["blockNumber"], "0x1");
  // The block log keeps it in both accounts' histories, as a token entry.
  for (const auto& who : {alice, carol}) {
    SCOPED_TRACE(who.bech32);
    json history = Get("/accounts/" + HexAccount(who.address) + "/txs?limit=5");
    ASSERT_EQ(history["transactions"].size(), 1u);
    const json& entry = history["transactions"][0];
    // A JSON boolean here, unlike the receipt's "0x1". Sender and recipient read the same in both
    // histories, whichever account is asked for.
    EXPECT_EQ(entry["status"], true);
    EXPECT_EQ(entry["type"], "evm_token_transfer");
    EXPECT_EQ(entry["token_from"], from);
    EXPECT_EQ(entry["token_to"], HexAccount(carol.address));
    EXPECT_EQ(entry["token_amount"], "1.5");
    EXPECT_EQ(entry["token_symbol"], "FUSD");
  }
  json detail = Get("/txs/" + hash);
  ASSERT_EQ(status_, 200);
  EXPECT_EQ(detail["evm_hash"], hash);
  ASSERT_EQ(detail["transfers"].size(), 1u);
  EXPECT_EQ(detail["transfers"][0]["token"], kToken);
  EXPECT_EQ(detail["transfers"][0]["amount"], "1.5");
}

// The agent key dialog's read of an agent's token policies, from the agent key module.
TEST_F(NodeTokenTest, AnAgentsTokenPoliciesAreRead) {
  const auto carol = Carol();
  Get("/agent-keys/" + carol.bech32 + "/token-policies");
  EXPECT_EQ(status_, 404);
  // Writes the key and its policy straight into the module's state, so the read below needs no
  // transaction or block.
  node_->WithState([&](app::ZelkApp& app, chain::Context& ctx) {
    agentkey::v1::AgentKey key;
    key.Address = carol.bech32;
    key.Master = Alice().bech32;
    key.Status = "active";
    key.TokenMode = agentkey::v1::TokenMode::TOKEN_MODE_ALL;
    ASSERT_TRUE(app.AgentKey().keeper().SetKey(ctx, key).has_value());
    agentkey::v1::TokenPolicy policy;
    policy.AgentAddress = carol.bech32;
    policy.Token = kToken;
    policy.PerActionLimit = core::BigInt(5);
    policy.DailyLimit = core::BigInt(-1);
    ASSERT_TRUE(app.AgentKey().keeper().SetTokenPolicy(ctx, policy).has_value());
  });
  json policies = Get("/agent-keys/" + HexAccount(carol.address) + "/token-policies");
  ASSERT_EQ(status_, 200) << policies.dump();
  EXPECT_EQ(policies["token_mode_name"], "all");
  EXPECT_EQ(policies["token_mode"], 1);
  ASSERT_EQ(policies["policies"].size(), 1u);
  EXPECT_EQ(policies["policies"][0]["token"], kToken);
  // Limits come back as decimal text, and the negative one is passed on unchanged.
  EXPECT_EQ(policies["policies"][0]["per_action_limit"], "5");
  EXPECT_EQ(policies["policies"][0]["daily_limit"], "-1");
}

// Separates two outcomes: a transaction refused on sending gets an error and uses no nonce, while
// one that fails in its block gets a receipt with status 0x0 and does use its nonce.
TEST_F(NodeTokenTest, TransfersThatCannotRunAreRefusedOrReverted) {
  const auto alice = Alice(), bob = Bob(), carol = Carol();
  // Swaps one field of an encoded transaction without signing again. In a legacy transaction's
  // list, item 6 is v and item 7 is r.
  const auto with_field = [](const core::Bytes& raw, size_t i, eth::RlpItem item) {
    auto list = eth::RlpDecode(raw);
    list->items[i] = std::move(item);
    return eth::RlpEncode(*list);
  };
  const core::Bytes good = eth::SignLegacyTx(Transfer(0, carol.address, 1), alice.key).raw;
  eth::LegacyTx other_chain = Transfer(0, carol.address, 1);
  other_chain.chain_id = 1;
  struct Refusal {
    std::string name;
    core::Bytes raw;
    std::string error;
  };
  // For chain 62026 a valid v is 27 or 28, or 62026 * 2 + 35 or 36, that is 124087 or 124088, so
  // 30 fits neither form. Bob's case wants the full gas limit times the price, 120'000 * 10^9,
  // against his 1000 wei.
  const std::vector<Refusal> refusals = {
      {"a signature of neither form", with_field(good, 6, eth::RlpItem::Uint(uint64_t{30})),
       "invalid transaction v, r, s values"},
      {"r zero", with_field(good, 7, eth::RlpItem::String({})), "invalid transaction v, r, s values"},
      {"another chain", eth::SignLegacyTx(other_chain, alice.key).raw,
       "invalid chain id for signer: have 1 want 62026"},
      {"a nonce ahead", eth::SignLegacyTx(Transfer(5, carol.address, 1), alice.key).raw,
       "nonce too high: address " + HexAccount(alice.address) + ", tx: 5 state: 0"},
      {"gas Bob cannot pay", eth::SignLegacyTx(Transfer(0, carol.address, 1), bob.key).raw,
       "insufficient funds for gas * price + value: address " + HexAccount(bob.address) +
           " have 1000 want 120000000000000"},
      {"not a transaction", {0x05, 0xc0}, "transaction type not supported"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    json answer = Send(r.raw);
    EXPECT_FALSE(answer.contains("result"));
    EXPECT_EQ(answer["error"]["code"], -32000);
    EXPECT_EQ(answer["error"]["message"], r.error);
  }
  // Text that is not hex fails as an invalid parameter, with a code of its own, before there is a
  // transaction to judge.
  EXPECT_EQ(Rpc("eth_sendRawTransaction", {"zz"})["error"]["code"], -32602);
  // None of the refused transactions may linger, since the next part starts again from Alice's
  // nonce 0.
  EXPECT_EQ(node_->Waiting(), 0u);

  // Taken, but reverted in the block: more than Alice holds, and a contract that is none.
  const core::Bytes too_much =
      eth::SignLegacyTx(Transfer(0, carol.address, 2'000'000'000'000), alice.key).raw;
  // Nonce 1, because the oversized transfer takes nonce 0 and both wait for the same block.
  eth::LegacyTx unknown = Transfer(1, carol.address, 1);
  unknown.to = *eth::ParseAddress("0x" + std::string(40, '9'));
  const core::Bytes no_contract = eth::SignLegacyTx(unknown, alice.key).raw;
  // The declarators are initialised left to right, so nonce 0 is sent before nonce 1; the other
  // way round, nonce 1 would be ahead of the account. The first asks for 2'000'000 tokens, twice
  // what Alice holds.
  const std::string h1 = Send(too_much)["result"], h2 = Send(no_contract)["result"];
  ASSERT_TRUE(node_->MakeBlock().has_value());
  for (const std::string& h : {h1, h2}) {
    SCOPED_TRACE(h);
    json receipt = Rpc("eth_getTransactionReceipt", {h})["result"];
    EXPECT_EQ(receipt["status"], "0x0");
    EXPECT_TRUE(receipt["logs"].empty());
  }
  EXPECT_EQ(TokenBalance(alice.address), "1000000.0");
  EXPECT_EQ(TokenBalance(carol.address), "0.0");
  // Both used their nonces.
  EXPECT_EQ(Rpc("eth_getTransactionCount", {HexAccount(alice.address), "latest"})["result"], "0x2");
  // An unknown hash has no receipt.
  EXPECT_TRUE(Rpc("eth_getTransactionReceipt", {"0x" + std::string(64, 'a')})["result"].is_null());
}

}  // namespace
}  // namespace zelk::fakenet
