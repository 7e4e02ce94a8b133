// An agent key's transaction in the node mode as the desktop sends it: the gateway builds one
// MsgExec of the master's storage message for the agent key (POST /tx/exec), the agent key signs
// it, and the node takes it through its own checks (signature, fee, sequence) at broadcast and
// runs it in a block as the master's; the fee comes out of the master's fee allowance to the
// key, which follows the key's total limit; the node's refusals, at broadcast or in the block,
// reach the client as the node gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "cmd/zelk-miner/txclient/tx_envelope.h"
#include "platform/chain/any.h"
#include "platform/core/base64.h"
#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/encoding/account_address.h"
#include "platform/proto/message.h"
#include "proto/cosmos/tx/v1beta1/tx.zpb.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/node/testing/node_test_chain.h"
#include "x/storage/types/records/state_session.h"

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

    // Alice's agent key, registered by Alice, with enough allowance for the collections' fees,
    // which the key's spending pays.
    Register(agent_, kExecAllowance);
  }

  // Registers `agent` as Alice's key with `limit` as its total limit and `daily` (else `limit`)
  // as its daily limit; with `funded`, Alice sends its account one wei (an account of its own,
  // nothing to pay fees with). A fee allowance makes the agent's account without that.
  void Register(const Signer& agent, const core::BigInt& limit,
                std::optional<core::BigInt> daily = std::nullopt, bool funded = true) {
    agentkey::v1::MsgRegisterAgentKey reg;
    reg.Master = Alice().bech32;
    reg.PublicKey = core::HexEncode(agent.key.ToPublicKey().Compressed());
    reg.Permissions = {"write_data", "manage_data"};
    reg.ExpiresAtUnix = kExecGenesisTime + kExecKeyLifetime;
    reg.TotalLimit = limit;
    reg.DailyLimit = daily.value_or(limit);
    Run(Alice(), {*chain::PackAny(reg)});
    if (funded) Run(Alice(), {nodetest::Send(Alice().bech32, agent.bech32, 1)});
  }
  core::BigInt Balance(const Signer& who) {
    return node_->WithState([&](app::ZelkApp& app, chain::Context& ctx) {
      auto coin = app.Bank().GetBalance(ctx, who.address, "wei");
      return coin ? coin->amount.Big() : core::BigInt(-1);
    });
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

  // Alice's upload session for her agent key under `client_ref`, with a fee and a gas budget
  // of one token each.
  storage::MsgCreateUploadSession OpenSession(const std::string& client_ref) {
    storage::MsgCreateUploadSession open;
    open.Signer = Alice().bech32;
    open.Agent.assign(agent_.address.begin(), agent_.address.end());
    open.FeeBudget = core::BigInt("1000000000000000000");
    open.GasBudget = core::BigInt("1000000000000000000");
    open.ExpiresUnix = kExecGenesisTime + kExecKeyLifetime;
    open.PlannedIntents = 1;
    open.ClientRef = client_ref;
    return open;
  }

  // The gateway's build of `agent`'s MsgExec of one `message` ({type_url, value}).
  json Build(const Signer& agent, json message) {
    json built = Call("POST", "/tx/exec",
                      json{{"agent_address", agent.bech32},
                           {"memo", "zelk-collection"},
                           {"gas", 300'000},
                           {"fee", "300000000000000wei"},
                           {"messages", json::array({std::move(message)})}}
                          .dump());
    EXPECT_EQ(status_, 200) << built.dump();
    return built;
  }
  // Signs a build's sign doc with `signing` and broadcasts it; the broadcast's answer.
  json Broadcast(const json& built, const Signer& signing) {
    auto doc = core::Base64DecodeStrict(built.value("sign_doc", ""));
    EXPECT_TRUE(doc.has_value());
    if (!doc) return json();
    const eth::Signature sig = miner::SignDirect(signing.key, *doc);
    return Call("POST", "/tx/broadcast",
                json{{"tx_bytes", built["tx_bytes"]},
                     {"signature", core::Base64Encode(core::Bytes(sig.begin(), sig.end()))}}
                    .dump());
  }
  // The desktop's agent execution of a new collection of `master`: build at the gateway, sign
  // with `signing` (the agent key itself unless a test says otherwise), broadcast.
  json Exec(const std::string& master, const std::string& name, const Signer* signing = nullptr,
            const Signer* agent = nullptr) {
    const Signer& acting = agent ? *agent : agent_;
    json built = Build(acting, {{"type_url", "/zelk.storage.MsgCreateCollection"},
                                {"value", {{"signer", master}, {"name", name}}}});
    return Broadcast(built, signing ? *signing : acting);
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

// The agent key only signs: its fee is paid from the master's account through the fee allowance
// the registration made, for an unlimited key and for a limited one, whose accounts hold
// nothing; a key with a total limit of 0 has no allowance, and its agent, holding one wei,
// cannot pay the fee itself.
TEST_F(NodeAgentExecTest, TheFeeOfAnAgentsTransactionComesFromTheMastersAllowance) {
  const core::BigInt fee("300000000000000");
  struct Case {
    const char* name;
    std::string key_hex;
    core::BigInt limit;
    bool master_pays;
  };
  const Case cases[] = {
      {"an unlimited key", std::string(64, '6'), core::BigInt(-1), true},
      {"a key limited to 1000 ZELK", std::string(64, '7'), kExecAllowance, true},
      {"a frozen key", std::string(64, '8'), core::BigInt(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Signer agent = Signer::FromHex(c.key_hex);
    Register(agent, c.limit, std::nullopt, /*funded=*/!c.master_pays);
    const core::BigInt master_before = Balance(Alice());
    json sent = Exec(Alice().bech32, std::string("box-") + c.key_hex.substr(0, 1), nullptr, &agent);
    if (!c.master_pays) {
      EXPECT_EQ(sent["code"], 5) << sent.dump();
      EXPECT_NE(sent["log"].get<std::string>().find("insufficient funds"), std::string::npos)
          << sent.dump();
      EXPECT_EQ(Balance(Alice()), master_before);
      continue;
    }
    ASSERT_EQ(sent["code"], 0) << sent.dump();
    json result = Result(sent);
    ASSERT_EQ(result["code"], 0) << result.dump();
    EXPECT_EQ(Balance(agent), core::BigInt(0));
    // The fee and the collection's own charge, both from the master.
    EXPECT_GE(master_before - Balance(Alice()), fee);
  }
}

// A key whose total limit covers the fee alone: the master pays the fee through the allowance,
// the fee counts against the limit, and the collection's charge beyond it is refused.
TEST_F(NodeAgentExecTest, ASpendBeyondTheKeysTotalLimitIsRefused) {
  const Signer agent = Signer::FromHex(std::string(64, '9'));
  Register(agent, core::BigInt("300000000000000"), core::BigInt(-1));
  json sent = Exec(Alice().bech32, "archive", nullptr, &agent);
  ASSERT_EQ(sent["code"], 0) << sent.dump();
  json result = Result(sent);
  EXPECT_NE(result["code"], 0) << result.dump();
  EXPECT_NE(result["log"].get<std::string>().find("total limit exceeded"), std::string::npos)
      << result.dump();
  EXPECT_TRUE(Collections(Alice().bech32).empty());
  EXPECT_EQ(Balance(agent), core::BigInt(1));
}

// A message drawn on an upload session that names the agent has its fee paid from the
// session's gas budget: the gateway names the session's gas account as the fee granter.
TEST_F(NodeAgentExecTest, AMessageOnAnUploadSessionIsPaidFromTheSessionsGas) {
  Run(Alice(), {*chain::PackAny(OpenSession("batch-1"))});
  json sessions = Call("GET", "/upload-sessions?user=" + Alice().bech32);
  ASSERT_EQ(sessions["sessions"].size(), 1u) << sessions.dump();
  std::string id_hex = sessions["sessions"][0].value("session_id", "");
  if (auto at = id_hex.find('_'); at != std::string::npos) id_hex = id_hex.substr(at + 1);
  auto id = core::HexDecode(id_hex);
  ASSERT_TRUE(id && id->size() == 32) << sessions.dump();
  storage::Hash session_id{};
  std::copy(id->begin(), id->end(), session_id.begin());

  json built = Build(
      agent_, {{"type_url", "/zelk.storage.MsgCloseUploadSession"},
               {"value", {{"signer", Alice().bech32}, {"session_id", core::Base64Encode(*id)}}}});
  ASSERT_EQ(status_, 200) << built.dump();
  cosmos::tx::v1beta1::TxRaw raw;
  cosmos::tx::v1beta1::AuthInfo auth;
  auto bytes = core::Base64DecodeStrict(built["tx_bytes"].get<std::string>());
  ASSERT_TRUE(bytes && proto::UnmarshalFresh(raw, *bytes) &&
              proto::UnmarshalFresh(auth, raw.AuthInfoBytes));
  ASSERT_TRUE(auth.Fee.has_value());
  EXPECT_EQ(auth.Fee->Granter,
            encoding::AccountAddressToBech32(storage::UploadSessionGasAccount(session_id)));

  json sent = Broadcast(built, agent_);
  ASSERT_EQ(sent["code"], 0) << sent.dump();
  json result = Result(sent);
  EXPECT_EQ(result["code"], 0) << result.dump();
  EXPECT_EQ(Balance(agent_), core::BigInt(1));
}

// The session list comes in pages the caller asks for: a page of `limit` sessions and the key
// of the next one, until a page without one; every session once.
TEST_F(NodeAgentExecTest, AUsersUploadSessionsComeInPages) {
  std::vector<zelk::wkt::Any> opens;
  for (int i = 0; i < 5; ++i) {
    opens.push_back(*chain::PackAny(OpenSession("batch-" + std::to_string(i))));
  }
  Run(Alice(), std::move(opens));
  const std::string base = "/upload-sessions?user=" + Alice().bech32;
  json whole = Call("GET", base);
  ASSERT_EQ(status_, 200) << whole.dump();
  ASSERT_EQ(whole["sessions"].size(), 5u) << whole.dump();
  EXPECT_EQ(whole["next_key"], "");

  struct Case {
    uint32_t limit;
    std::vector<size_t> pages;  // the sessions on each page, the last without a next key
  };
  for (const Case& c : {Case{2, {2, 2, 1}}, Case{5, {5}}, Case{4, {4, 1}}, Case{1, {1, 1, 1, 1, 1}}}) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    std::vector<std::string> seen;
    std::string key;
    for (size_t page = 0; page < c.pages.size(); ++page) {
      json got = Call("GET", base + "&limit=" + std::to_string(c.limit) +
                                 (key.empty() ? "" : "&page_key=" + key));
      ASSERT_EQ(status_, 200) << got.dump();
      ASSERT_EQ(got["sessions"].size(), c.pages[page]) << got.dump();
      for (const json& s : got["sessions"]) seen.push_back(s.value("session_id", ""));
      key = got.value("next_key", "");
      EXPECT_EQ(key.empty(), page + 1 == c.pages.size()) << got.dump();
    }
    std::vector<std::string> all;
    for (const json& s : whole["sessions"]) all.push_back(s.value("session_id", ""));
    EXPECT_EQ(seen, all);
  }

  for (const char* bad : {"&limit=two", "&limit=-1", "&page_key=zz", "&page_key=00"}) {
    SCOPED_TRACE(bad);
    json refused = Call("GET", base + bad);
    EXPECT_EQ(status_, 400) << refused.dump();
  }
}

TEST_F(NodeAgentExecTest, AMasterWithoutAGrantOrAnExpiredGrantIsRefusedInTheBlock) {
  Run(Alice(), {nodetest::Send(Alice().bech32, agent_.bech32, 1'000'000'000'000'000'000)});
  struct Case {
    const char* name;
    std::string master;
    int64_t advance;  // seconds the chain's clock moves on first
    const char* refusal;
  };
  const Case cases[] = {
      {"a master that granted the agent nothing", Bob().bech32, 0, "authorization not found"},
      // The fee allowance expires with the key, before any message runs.
      {"the master's grant past the key's expiry", Alice().bech32, kExecKeyLifetime,
       "does not allow to pay fees for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *now_ += c.advance;
    json sent = Exec(c.master, "photos");
    // The broadcast checks pass; the exec fails in the block, where the grant is looked up.
    ASSERT_EQ(sent["code"], 0) << sent.dump();
    json result = Result(sent);
    EXPECT_NE(result["code"], 0) << result.dump();
    EXPECT_NE(result["log"].get<std::string>().find(c.refusal), std::string::npos) << result.dump();
    EXPECT_TRUE(Collections(c.master).empty());
  }
}

}  // namespace
}  // namespace zelk::fakenet
