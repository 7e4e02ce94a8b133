// The node mode behind the fake services: the chain RPC and the gateway's transaction and
// account routes answer from the node, and the miner's own transaction client sees its
// transaction included.
#include "testing/fakenet/node/node_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cmd/zelk-miner/chain/chain_query_client.h"
#include "cmd/zelk-miner/txclient/http_tx_client.h"
#include "cmd/zelk-miner/txclient/tx_envelope.h"
#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/eth/address.h"
#include "proto/cosmos/auth/v1beta1/query.zpb.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/in_process_client.h"
#include "testing/fakenet/node/testing/node_test_chain.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;
using nodetest::Alice;
using nodetest::Bob;
using nodetest::Send;
using nodetest::SignedTx;

// Sends HTTP-shaped requests through FakeNet to a NodeBackend and compares the answers with what
// the ChainNode behind it holds. The fixture keeps its own handle on that node, so a test submits
// over a route, calls MakeBlock itself, then asks again; what a route answers before and after the
// block is much of what is checked. Call turns each reply into a json value and leaves its HTTP
// status in status_, which the next Call or Rpc overwrites. The last test does without the
// fixture: its node makes blocks on a 10 ms interval while the miner's client submits and waits.
class NodeBackendTest : public ::testing::Test {
 protected:
  // The node is shared between the backend and the test, so a block made through node_ is seen by
  // the next request. A failed ASSERT here makes gtest skip the test body, which is why the tests
  // use node_ without checking it.
  void SetUp() override {
    node_ = nodetest::StartNode();
    ASSERT_NE(node_, nullptr);
    net_.SetBackend(std::make_shared<NodeBackend>(node_));
  }
  // Goes straight to FakeNet's handler, with no socket. Read status_ before the next call, since
  // it holds one status at a time.
  json Call(Service service, std::string method, std::string target, std::string body = "") {
    FakeReply reply = net_.Handle(service, {std::move(method), std::move(target), std::move(body), {}});
    status_ = reply.status;
    // A body that ReadJson refuses becomes a null json. Looking up a key in it gives null again,
    // so a comparison with an expected value fails instead of crashing the test.
    auto doc = core::ReadJson(reply.body);
    return doc ? json::parse(doc->dump()) : json();
  }
  json Rpc(std::string method, json params) {
    // The id is fixed at 7 so that a test can check that the reply echoes it.
    return Call(Service::kChainRpc, "POST", "/",
                json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", method}, {"params", params}}.dump());
  }

  FakeNet net_;
  std::shared_ptr<ChainNode> node_;
  int status_ = 0;
};

TEST_F(NodeBackendTest, TheChainRpcBroadcastsFindsAndQueries) {
  const auto alice = Alice(), bob = Bob();
  const core::Bytes tx = SignedTx(*node_, alice, {Send(alice.bech32, bob.bech32, 4)}, {});
  json sent = Rpc("broadcast_tx_sync", {{"tx", core::Base64Encode(tx)}});
  // Code 0 here means the transaction was accepted for a later block, not that it has run.
  ASSERT_EQ(sent["result"]["code"], 0) << sent.dump();
  const std::string hash = sent["result"]["hash"];
  EXPECT_EQ(sent["id"], 7);
  // Not in a block yet.
  json missing = Rpc("tx", {{"hash", hash}});
  EXPECT_EQ(missing["error"]["code"], -32603);
  // This is the node's first block, hence the height "1" below. Heights are JSON strings in these
  // replies, while codes are numbers.
  ASSERT_TRUE(node_->MakeBlock().has_value());

  json status = Call(Service::kChainRpc, "GET", "/status");
  EXPECT_EQ(status["result"]["sync_info"]["latest_block_height"], "1");
  EXPECT_EQ(status["result"]["node_info"]["network"], "zelk-testnet-v2");

  // The JSON-RPC form takes the hash as base64, the URI form as 0x-hex.
  json found = Rpc("tx", {{"hash", core::Base64Encode(*core::HexDecode(hash))}});
  ASSERT_TRUE(found.contains("result")) << found.dump();
  EXPECT_EQ(found["result"]["height"], "1");
  EXPECT_EQ(found["result"]["tx_result"]["code"], 0);
  EXPECT_EQ(found["result"]["tx"], core::Base64Encode(tx));
  // One transfer event anywhere in the list is enough, so the check does not depend on event order
  // or on what else the transaction emits.
  bool transfer = false;
  for (const auto& e : found["result"]["tx_result"]["events"]) transfer |= e["type"] == "transfer";
  EXPECT_TRUE(transfer);
  json by_uri = Call(Service::kChainRpc, "GET", "/tx?hash=0x" + hash);
  EXPECT_EQ(by_uri["result"]["hash"], hash);

  // A second transaction through the URI broadcast; a refused one answers its code.
  nodetest::TxOptions next;
  // Alice's first transaction used sequence 0, so her next one has to carry 1.
  next.sequence = 1;
  const core::Bytes second = SignedTx(*node_, alice, {Send(alice.bech32, bob.bech32, 1)}, next);
  json uri = Call(Service::kChainRpc, "GET", "/broadcast_tx_sync?tx=0x" + core::HexEncode(second));
  EXPECT_EQ(uri["result"]["code"], 0) << uri.dump();
  // The same bytes go in again with no block in between, so the first copy is still waiting. Code
  // 19 in codespace "sdk" is the Cosmos SDK's answer for a transaction already in the mempool; a
  // MakeBlock before this line would test a different refusal.
  json again = Rpc("broadcast_tx_sync", {{"tx", core::Base64Encode(second)}});
  EXPECT_EQ(again["result"]["code"], 19);
  EXPECT_EQ(again["result"]["codespace"], "sdk");

  // The query's data is the protobuf request written as hex, and the path names the gRPC method
  // that reads it.
  cosmos::auth::v1beta1::QueryAccountRequest ask;
  ask.Address = alice.bech32;
  json q = Rpc("abci_query", {{"path", "/cosmos.auth.v1beta1.Query/Account"},
                              {"data", core::HexEncode(*ask.Marshal())}});
  EXPECT_EQ(q["result"]["response"]["code"], 0);
  EXPECT_FALSE(q["result"]["response"]["value"].get<std::string>().empty());
  ask.Address = nodetest::Carol().bech32;
  json nobody = Rpc("abci_query", {{"path", "/cosmos.auth.v1beta1.Query/Account"},
                                   {"data", core::HexEncode(*ask.Marshal())}});
  // A query the application refuses is still a successful RPC call: the code sits in
  // result.response, not in a JSON-RPC error. Carol has no account here, and 38 is the SDK's "not
  // found".
  EXPECT_EQ(nobody["result"]["response"]["code"], 38);
  EXPECT_EQ(nobody["result"]["response"]["log"], "account " + ask.Address + " not found: not found");

  // The miner prices its transactions from the node's fee market.
  miner::ChainQueryClient chain(std::string(kInProcessChainRpcUrl) + "/",
                                std::make_shared<InProcessClient>(net_));
  auto price = chain.MinGasPriceWei(http::CancelToken());
  ASSERT_TRUE(price.has_value()) << price.error().Text();
  EXPECT_EQ(*price, 47619047620u);

  // These are the standard JSON-RPC codes: -32601 for an unknown method, -32700 for a body that is
  // not JSON.
  EXPECT_EQ(Rpc("no_such_method", json::object())["error"]["code"], -32601);
  EXPECT_EQ(Call(Service::kChainRpc, "POST", "/", "{not json")["error"]["code"], -32700);
}

TEST_F(NodeBackendTest, TheGatewayBroadcastsAndAnswersResultsAndAccounts) {
  const auto alice = Alice(), bob = Bob();
  std::string signature;
  const core::Bytes tx = SignedTx(*node_, alice, {Send(alice.bech32, bob.bech32, 4)}, {}, &signature);
  json sent = Call(Service::kGateway, "POST", "/tx/broadcast",
                   json{{"tx_bytes", core::Base64Encode(tx)}, {"signature", signature}}.dump());
  ASSERT_EQ(sent["code"], 0) << sent.dump();
  const std::string hash = sent["txhash"];
  // The reply body is dropped on purpose; the 404 in status_ is the answer while the transaction
  // waits for its block.
  Call(Service::kGateway, "GET", "/txs/" + hash + "/result");
  EXPECT_EQ(status_, 404);
  ASSERT_TRUE(node_->MakeBlock().has_value());
  json result = Call(Service::kGateway, "GET", "/txs/" + hash + "/result");
  EXPECT_EQ(status_, 200);
  EXPECT_EQ(result["code"], 0);
  EXPECT_EQ(result["height"], "1");

  // A refusal's log is kept for the result route.
  json refused = Call(Service::kGateway, "POST", "/tx/broadcast",
                      json{{"tx_bytes", core::Base64Encode(core::Bytes{1, 2, 3})}}.dump());
  // Three arbitrary bytes do not decode as a transaction, which is the SDK's code 2. The refusal
  // still carries a txhash, and the lookup below depends on it because such a transaction never
  // reaches a block.
  EXPECT_EQ(refused["code"], 2);
  EXPECT_EQ(refused["log"], "tx parse error");
  json kept = Call(Service::kGateway, "GET", "/txs/" + refused["txhash"].get<std::string>() + "/result");
  EXPECT_EQ(kept["log"], "tx parse error");

  // The account route takes either address form: hex here, bech32 for Carol below. The reply gives
  // the bech32 form even when asked by hex.
  const std::string hex = eth::LowerHex(eth::AddressOf(alice.key));
  json account = Call(Service::kGateway, "GET", "/accounts/" + hex);
  ASSERT_EQ(status_, 200);
  EXPECT_EQ(account["address"], alice.bech32);
  EXPECT_EQ(account["nonce"], "1");
  EXPECT_EQ(account["balance"], "999996");
  EXPECT_EQ(account["denom"], "wei");
  Call(Service::kGateway, "GET", "/accounts/" + nodetest::Carol().bech32);
  EXPECT_EQ(status_, 404);

  // Routes of the gateway's own state stay scripted; the chain's parameters come from the node.
  net_.SetRelayAddrs({"/ip4/127.0.0.1/tcp/4001"});
  EXPECT_EQ(Call(Service::kGateway, "GET", "/p2p/relay")["relay_addrs"],
            json::array({"/ip4/127.0.0.1/tcp/4001"}));
  // The scripted min_stake is a marker: if /params were still answered from FakeNet's own state,
  // it would show up in the reply.
  net_.SetParams({{"min_stake", "1"}});
  EXPECT_FALSE(Call(Service::kGateway, "GET", "/params").contains("min_stake"));
}

TEST_F(NodeBackendTest, TheGatewayBuildsFromTheNodesAccounts) {
  const auto alice = Alice(), bob = Bob();
  // This send moves Alice's sequence from 0 to 1, so a build that ignored the node and assumed a
  // fresh account would be caught below.
  ASSERT_EQ(node_->Submit(SignedTx(*node_, alice, {Send(alice.bech32, bob.bech32, 1)}, {})).code, 0u);
  ASSERT_TRUE(node_->MakeBlock().has_value());
  const std::string key = core::HexEncode(alice.key.ToPublicKey().Compressed());
  // json::array spells out the one-element list, because nlohmann guesses between object and array
  // from the shape of bare braces. The same message serves the later build and exec requests.
  json send = {{"from_address", alice.bech32},
               {"to_address", bob.bech32},
               {"amount", json::array({{{"denom", "wei"}, {"amount", "6"}}})}};
  json built = Call(Service::kGateway, "POST", "/tx/build",
                    json{{"signer", alice.bech32},
                         {"public_key", key},
                         {"fee", "5wei"},
                         {"messages", json::array({{{"type_url", "/cosmos.bank.v1beta1.MsgSend"},
                                                    {"value", send}}})}}
                        .dump());
  ASSERT_EQ(status_, 200) << built.dump();
  EXPECT_EQ(built["sequence"], "1");  // the node's sequence after the first send
  // Asked no gas, the node's builds carry enough for a storage intent's store writes.
  EXPECT_EQ(built["gas"], 2'000'000);
  // The signature must cover exactly the bytes the gateway returned, so they are decoded and
  // signed as they are, and tx_bytes goes back unchanged with the signature beside it.
  auto doc = core::Base64DecodeStrict(built["sign_doc"].get<std::string>());
  ASSERT_TRUE(doc.has_value());
  const eth::Signature sig = miner::SignDirect(alice.key, *doc);
  json sent = Call(Service::kGateway, "POST", "/tx/broadcast",
                   json{{"tx_bytes", built["tx_bytes"]},
                        {"signature", core::Base64Encode(core::Bytes(sig.begin(), sig.end()))}}
                       .dump());
  ASSERT_EQ(sent["code"], 0) << sent.dump();
  // A build while that transaction waits for its block follows it.
  json next = Call(Service::kGateway, "POST", "/tx/build",
                   json{{"signer", alice.bech32},
                        {"public_key", key},
                        {"messages", json::array({{{"type_url", "/cosmos.bank.v1beta1.MsgSend"},
                                                   {"value", send}}})}}
                       .dump());
  // The committed sequence is still 1, but the waiting transaction has taken it, so this build
  // must get 2. It is not broadcast, so the block below carries just the earlier one.
  EXPECT_EQ(next["sequence"], "2") << next.dump();
  ASSERT_TRUE(node_->MakeBlock().has_value());
  auto included = node_->FindTx(sent["txhash"].get<std::string>());
  ASSERT_TRUE(included.has_value());
  // Being found shows inclusion alone; a transaction can be in a block and have failed, so its
  // result is checked too.
  EXPECT_TRUE(included->result.Ok()) << included->result.log;

  // Unknown signers and agent keys the node does not hold are refused.
  Call(Service::kGateway, "POST", "/tx/build",
       json{{"signer", nodetest::Carol().bech32}, {"public_key", key},
            {"messages", json::array({{{"type_url", "/cosmos.bank.v1beta1.MsgSend"}, {"value", send}}})}}
           .dump());
  EXPECT_EQ(status_, 404);
  json exec = Call(Service::kGateway, "POST", "/tx/exec",
                   json{{"agent_address", bob.bech32},
                        {"messages", json::array({{{"type_url", "/cosmos.bank.v1beta1.MsgSend"},
                                                   {"value", send}}})}}
                       .dump());
  // Bob has received coins on this chain, so the refusal concerns the missing agent key, not a
  // missing account.
  EXPECT_EQ(status_, 404);
  EXPECT_EQ(exec["error"], "agent key " + bob.bech32 + " not found");
}

TEST(NodeBackendMinerTest, TheMinersTransactionClientSeesItsTransactionIncluded) {
  const auto alice = Alice(), bob = Bob();
  NodeGenesis genesis;
  // The amount is parsed from text because it does not fit in a 64-bit integer.
  genesis.accounts.push_back({alice.address, *chain::Coins::Of("wei", chain::Int::FromString(
                                                                   "1000000000000000000000000")
                                                                   .value())});
  // Bob starts with nothing, so his final balance must equal the amount sent.
  genesis.accounts.push_back({bob.address, {}});
  NodeOptions options;
  // The node makes blocks by itself here, since Submit blocks the test thread until the client is
  // done waiting.
  options.block_interval = std::chrono::milliseconds(10);
  auto started = ChainNode::Start(genesis, options);
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  std::shared_ptr<ChainNode> node(std::move(*started));
  FakeNet net;
  net.SetBackend(std::make_shared<NodeBackend>(node));

  miner::TxClientEnv env;
  env.http = std::make_shared<InProcessClient>(net);
  env.log = [](std::string_view) {};
  // The client runs on a clock that moves only when it waits. The lambdas hold this counter by
  // reference, so it has to outlive the client.
  std::atomic<int64_t> waited_ms{0};
  env.now = [&] {
    return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(waited_ms.load());
  };
  env.wait = [&](const http::CancelToken&, std::chrono::milliseconds d) -> core::Status {
    // The short real sleep gives the node time to make a block. A requested wait of 1000 ms costs
    // about 10 ms of real time and moves the clock by the full 1000; without the sleep the client
    // could use up its time limit before any block came.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    waited_ms += d.count();
    return {};
  };
  auto client = miner::HttpTxClient::New(kInProcessGatewayUrl, core::HexEncode(alice.key.SecretBytes()),
                                         "zelk-testnet-v2", "wei", 200'000, env);
  ASSERT_TRUE(client.has_value()) << client.error().Text();
  const zelk::wkt::Any send = Send(alice.bech32, bob.bech32, 12345);
  auto submitted = (*client)->Submit(http::CancelToken(), {{send.TypeUrl, send.Value}});
  ASSERT_TRUE(submitted.has_value()) << submitted.error().Text();
  // The client's own claim of inclusion is checked first, then compared with what the node stored
  // under that hash.
  EXPECT_TRUE(submitted->inclusion_confirmed);
  auto included = node->FindTx(submitted->hash);
  ASSERT_TRUE(included.has_value());
  EXPECT_TRUE(included->result.Ok()) << included->result.log;
  EXPECT_EQ(node->WithState([&](app::ZelkApp& app, chain::Context& ctx) {
    return app.Bank().GetBalance(ctx, bob.address, "wei")->amount;
  }), chain::Int(12345));
}

}  // namespace
}  // namespace zelk::fakenet
