// An agent key's transaction in the node mode as the desktop sends it: the gateway builds one
// MsgExec of the master's storage message for the agent key (POST /tx/exec), the agent key signs
// it, and the node takes it through its own checks (signature, fee, sequence) at broadcast and
// runs it in a block as the master's; the node's refusals, at broadcast or in the block, reach
// the client as the node gives them.
#include <gtest/gtest.h>

#include <atomic>

#include "cmd/zelk-miner/txclient/tx_envelope.h"
#include "platform/chain/any.h"
#include "platform/core/base64.h"
#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/node/testing/node_test_chain.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;
using nodetest::Alice;
using nodetest::Bob;
using nodetest::Signer;

constexpr int64_t kExecGenesisTime = 1'700'000'000;
constexpr int64_t kExecKeyLifetime = 3'600;
const core::BigInt kExecAllowance("1000000000000000000000");

class NodeAgentExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NodeGenesis genesis;
    genesis.genesis_time_unix = kExecGenesisTime;
    genesis.accounts.push_back({Alice().address, *chain::Coins::Of("wei", *chain::Int::FromString(
                                                                              "100000000000000000000000"))});
    genesis.accounts.push_back({Bob().address, *chain::Coins::Of("wei", *chain::Int::FromString(
                                                                            "100000000000000000000000"))});
    auto served = nodetest::ServeOnDemand(genesis, now_, net_);
    ASSERT_TRUE(served.has_value()) << served.error().Text();
    node_ = served->node;

    // Alice's agent key, registered by Alice, with an account of its own for its fees.
    agentkey::v1::MsgRegisterAgentKey reg;
    reg.Master = Alice().bech32;
    reg.PublicKey = core::HexEncode(agent_.key.ToPublicKey().Compressed());
    reg.Permissions = {"write_data", "manage_data"};
    reg.ExpiresAtUnix = kExecGenesisTime + kExecKeyLifetime;
    // Enough allowance for the collections' fees, which the key's spending pays.
    reg.TotalLimit = kExecAllowance;
    reg.DailyLimit = kExecAllowance;
    Run(Alice(), {*chain::PackAny(reg)});
    Run(Alice(), {nodetest::Send(Alice().bech32, agent_.bech32, 1)});
  }

  json Call(std::string method, std::string target, std::string body = "") {
    nodetest::GatewayAnswer answer =
        nodetest::AskGateway(net_, std::move(method), std::move(target), std::move(body));
    status_ = answer.status;
    return answer.body;
  }
  void Run(const Signer& signer, std::vector<zelk::wkt::Any> messages) {
    nodetest::TxOptions options;
    options.sequence = node_->NextAccount(signer.address)->sequence;
    options.gas_limit = 2'000'000;
    const SubmitAnswer answer = node_->Submit(nodetest::SignedTx(*node_, signer, std::move(messages), options));
    ASSERT_EQ(answer.code, 0u) << answer.log;
    ASSERT_TRUE(node_->MakeBlock().has_value());
    auto included = node_->FindTx(answer.hash);
    ASSERT_TRUE(included.has_value() && included->result.Ok())
        << (included ? included->result.log : "not included");
  }

  // The desktop's agent execution: build at the gateway, sign the sign doc with `signing`
  // (the agent key itself unless a test says otherwise), broadcast; the broadcast's answer.
  json Exec(const std::string& master, const std::string& name, const Signer* signing = nullptr) {
    json built = Call("POST", "/tx/exec",
                      json{{"agent_address", agent_.bech32},
                           {"memo", "zelk-collection"},
                           {"gas", 300'000},
                           {"fee", "300000000000000wei"},
                           {"messages", json::array({{{"type_url", "/zelk.storage.MsgCreateCollection"},
                                                      {"value", {{"signer", master}, {"name", name}}}}})}}
                          .dump());
    EXPECT_EQ(status_, 200) << built.dump();
    auto doc = core::Base64DecodeStrict(built["sign_doc"].get<std::string>());
    EXPECT_TRUE(doc.has_value());
    if (!doc) return json();
    const eth::Signature sig = miner::SignDirect((signing ? *signing : agent_).key, *doc);
    return Call("POST", "/tx/broadcast",
                json{{"tx_bytes", built["tx_bytes"]},
                     {"signature", core::Base64Encode(core::Bytes(sig.begin(), sig.end()))}}
                    .dump());
  }
  // The included transaction's result as the client reads it.
  json Result(const json& sent) {
    EXPECT_TRUE(node_->MakeBlock().has_value());
    return Call("GET", "/txs/" + sent["txhash"].get<std::string>() + "/result");
  }
  std::vector<std::string> Collections(const std::string& user) {
    json list = Call("GET", "/user-collections?user=" + user);
    std::vector<std::string> names;
    for (const json& c : list["collections"]) names.push_back(c.value("name", ""));
    return names;
  }

  std::shared_ptr<std::atomic<int64_t>> now_ = std::make_shared<std::atomic<int64_t>>(kExecGenesisTime);
  const Signer agent_ = Signer::FromHex(std::string(64, '5') );
  FakeNet net_;
  std::shared_ptr<ChainNode> node_;
  int status_ = 0;
};

TEST_F(NodeAgentExecTest, TheAgentKeysMsgExecPassesTheNodesChecksAndRunsAsTheMaster) {
  // The agent's one wei does not pay the fee the gateway asks: the node refuses at broadcast.
  json poor = Exec(Alice().bech32, "album");
  EXPECT_EQ(poor["code"], 5) << poor.dump();
  EXPECT_NE(poor["log"].get<std::string>().find("insufficient funds"), std::string::npos) << poor.dump();
  Run(Alice(), {nodetest::Send(Alice().bech32, agent_.bech32, 1'000'000'000'000'000'000)});

  // Signed by another key than the agent's: the node's signature check refuses it.
  const Signer bob = Bob();
  json forged = Exec(Alice().bech32, "album", &bob);
  EXPECT_EQ(forged["code"], 4) << forged.dump();
  EXPECT_NE(forged["log"].get<std::string>().find("signature verification failed"), std::string::npos)
      << forged.dump();

  json sent = Exec(Alice().bech32, "album");
  ASSERT_EQ(sent["code"], 0) << sent.dump();
  json result = Result(sent);
  EXPECT_EQ(result["code"], 0) << result.dump();
  EXPECT_EQ(Collections(Alice().bech32), std::vector<std::string>{"album"});
  EXPECT_TRUE(Collections(agent_.bech32).empty());
}

TEST_F(NodeAgentExecTest, AMasterWithoutAGrantOrAnExpiredGrantIsRefusedInTheBlock) {
  Run(Alice(), {nodetest::Send(Alice().bech32, agent_.bech32, 1'000'000'000'000'000'000)});
  struct Case {
    const char* name;
    std::string master;
    int64_t advance;  // seconds the chain's clock moves on first
  };
  const Case cases[] = {
      {"a master that granted the agent nothing", Bob().bech32, 0},
      {"the master's grant past the key's expiry", Alice().bech32, kExecKeyLifetime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *now_ += c.advance;
    json sent = Exec(c.master, "photos");
    // The broadcast checks pass; the exec fails in the block, where the grant is looked up.
    ASSERT_EQ(sent["code"], 0) << sent.dump();
    json result = Result(sent);
    EXPECT_NE(result["code"], 0) << result.dump();
    EXPECT_NE(result["log"].get<std::string>().find("authorization not found"), std::string::npos)
        << result.dump();
    EXPECT_TRUE(Collections(c.master).empty());
  }
}

}  // namespace
}  // namespace zelk::fakenet
