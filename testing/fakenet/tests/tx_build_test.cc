// The fake gateway's transaction builders and the node's bank transfers: builds from the node's
// accounts, their refusals, scripted answers, and transfers that move all or nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/base64.h"
#include "platform/proto/message.h"
#include "proto/cosmos/bank/v1beta1/tx.zpb.h"
#include "proto/cosmos/tx/v1beta1/tx.zpb.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "testing/fakenet/tx_build.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;

// A compressed public key: 66 hex digits, which make the 33 bytes the builder insists on.
constexpr const char* kKeyHex = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

// A gateway state and a node state with one known account, number 5 and sequence 3. Tests change
// either state directly before calling Build.
struct TxBuildFixture {
  TxBuildFixture() {
    auto& a = chain.accounts["cosmos1sender"];
    a.Address = "cosmos1sender";
    a.AccountNumber = 5;
    a.Sequence = 3;
  }
  // Calls the builder as a plain function, with no server or socket. The node's state is passed in
  // on each call, so changes a test makes between builds are seen.
  FakeReply Build(const json& body) {
    return AnswerTxBuild(gateway, ReadsOf(chain), {"POST", "/tx/build", body.dump()});
  }
  GatewayState gateway;
  ChainState chain;
};

// A valid build request with one message, which the refusal cases alter one field at a time. Gas 0
// and an empty fee leave both to the builder. The intent id is 32 raw bytes, carried in JSON as
// base64.
json FinalizeRequest(const std::string& signer) {
  return {{"signer", signer},
          {"public_key", kKeyHex},
          {"messages",
           {{{"type_url", "/zelk.storage.MsgFinalizeDeal"},
             {"value", {{"signer", signer}, {"intent_id", core::Base64Encode(core::Bytes(32, 0xab))}}}}}},
          {"gas", 0},
          {"fee", ""}};
}

TEST(FakeTxBuildTest, BuildsFromTheNodesAccount) {
  TxBuildFixture f;
  const FakeReply reply = f.Build(FinalizeRequest("cosmos1sender"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json answer = json::parse(reply.body);
  EXPECT_EQ(answer["sign_mode"], "SIGN_MODE_DIRECT");
  // The request left gas and fee open, so these are the builder's own values. They agree at
  // 47619047620 wei per unit of gas: 200000 × 47619047620 = 9523809524000000.
  EXPECT_EQ(answer["gas"], 200000);
  EXPECT_EQ(answer["fee"], "9523809524000000wei");
  EXPECT_EQ(answer["sequence"], "3");
  cosmos::tx::v1beta1::SignDoc doc;
  // The sign document is unwrapped layer by layer: base64 to SignDoc, its body bytes to TxBody,
  // and the value of its one message to MsgFinalizeDeal. This proves that the JSON message was
  // really encoded into what the signer would sign.
  ASSERT_TRUE(proto::UnmarshalFresh(doc, *core::Base64DecodeStrict(answer["sign_doc"].get<std::string>())));
  EXPECT_EQ(doc.AccountNumber, 5u);
  cosmos::tx::v1beta1::TxBody body;
  ASSERT_TRUE(proto::UnmarshalFresh(body, doc.BodyBytes));
  ASSERT_EQ(body.Messages.size(), 1u);
  storage::MsgFinalizeDeal msg;
  ASSERT_TRUE(proto::UnmarshalFresh(msg, body.Messages[0].Value));
  EXPECT_EQ(msg.Signer, "cosmos1sender");
  // The base64 text of the request has become the 32 raw bytes again.
  EXPECT_EQ(msg.IntentId, core::Bytes(32, 0xab));
}

// Every refused request is the valid one with a single change, so the status and the exact error
// text can be put down to that change. An unknown signer gives 404, a malformed field 400.
TEST(FakeTxBuildTest, RefusesWhatItCannotBuildAndAnswersScriptedBuildsFirst) {
  struct Case {
    const char* name;
    json body;
    int status;
    std::string error;
  } cases[] = {
      {"unknown account", FinalizeRequest("cosmos1nobody"), 404, "account cosmos1nobody not found"},
      {"short key", [] { json b = FinalizeRequest("cosmos1sender"); b["public_key"] = "02ab"; return b; }(),
       400, "public_key must be 33 bytes of hex"},
      {"unknown type", [] { json b = FinalizeRequest("cosmos1sender"); b["messages"][0]["type_url"] = "/x.Y"; return b; }(),
       400, "message 0: unknown message type /x.Y"},
      {"bad fee", [] { json b = FinalizeRequest("cosmos1sender"); b["fee"] = "5"; return b; }(), 400,
       "fee must be <amount>wei"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TxBuildFixture f;
    const FakeReply reply = f.Build(c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(json::parse(reply.body)["error"], c.error);
  }
  TxBuildFixture f;
  // One scripted answer is queued. The first build takes it although its body is an empty object,
  // which shows that the script comes before any checking of the request. The entry is then used
  // up, so the same body is checked on the second call and refused with 400.
  f.gateway.tx_build_script.push_back({{"tx_bytes", "scripted"}});
  EXPECT_EQ(json::parse(f.Build(json::object()).body)["tx_bytes"], "scripted");
  EXPECT_EQ(f.Build(json::object()).status, 400);
}

// A raw transaction that holds the same bank send twice, so a successful one moves 2 × amount.
// Only the body bytes are filled in: there are no signatures, and the signer is given to
// ApplyTransfers separately.
core::Bytes SendTx(const std::string& from, const std::string& to, int64_t amount) {
  cosmos::bank::v1beta1::MsgSend send;
  send.FromAddress = from;
  send.ToAddress = to;
  auto& coin = send.Amount.emplace_back();
  coin.Denom = "wei";
  coin.Amount = core::BigInt(amount);
  cosmos::tx::v1beta1::TxBody body;
  auto& any = body.Messages.emplace_back();
  any.TypeUrl = "/cosmos.bank.v1beta1.MsgSend";
  any.Value = send.Marshal().value();
  // Appends a copy of the vector's own first element. The reference may dangle once the vector
  // grows, so it must not be used after this line.
  body.Messages.push_back(any);
  cosmos::tx::v1beta1::TxRaw raw;
  raw.BodyBytes = body.Marshal().value();
  return raw.Marshal().value();
}

TEST(FakeTxBuildTest, TransfersMoveAllOrNothing) {
  ChainState chain;
  chain.balances[{"cosmos1a", "wei"}] = 100;
  // Two sends of 60 in one transaction: the second is short, so neither moves.
  auto refused = ApplyTransfers(chain, SendTx("cosmos1a", "cosmos1b", 60), "cosmos1a");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->code, 5u);
  // The log shows the running balance: the first send leaves 100 - 60 = 40, which cannot cover the
  // second 60. The next check finds 100 again, so the first send was not kept either.
  EXPECT_EQ(refused->log, "40wei is smaller than 60wei: insufficient funds");
  EXPECT_EQ((chain.balances[{"cosmos1a", "wei"}]), 100);
  // Twice 50 uses up the balance exactly: 100 goes to 0 and the receiver holds 100. No result
  // means that the transfer was applied.
  EXPECT_FALSE(ApplyTransfers(chain, SendTx("cosmos1a", "cosmos1b", 50), "cosmos1a").has_value());
  EXPECT_EQ((chain.balances[{"cosmos1a", "wei"}]), 0);
  EXPECT_EQ((chain.balances[{"cosmos1b", "wei"}]), 100);
  // Receiving funds creates the account record. contains() has to come before the operator[]
  // below, which would itself insert a missing entry.
  ASSERT_TRUE(chain.accounts.contains("cosmos1b"));
  EXPECT_EQ(chain.accounts["cosmos1b"].Address, "cosmos1b");
  // The sender in the message is cosmos1b but the signer is cosmos1a, so it is refused with code 8
  // even though cosmos1b has the funds.
  auto foreign = ApplyTransfers(chain, SendTx("cosmos1b", "cosmos1a", 1), "cosmos1a");
  ASSERT_TRUE(foreign.has_value());
  EXPECT_EQ(foreign->code, 8u);
  // A lone 0xff is a protobuf varint cut short, so the transaction cannot be decoded and the
  // answer is code 2.
  EXPECT_EQ(ApplyTransfers(chain, core::Bytes{0xff}, "cosmos1a")->code, 2u);
}

// The record joins the node's account with its wei balance. Numbers are written as text, and the
// account's sequence appears as "nonce". An address with no account gives no record, in either the
// cosmos1 or the 0x form.
TEST(FakeTxBuildTest, AccountRecordsComeFromTheNode) {
  TxBuildFixture f;
  f.chain.balances[{"cosmos1sender", "wei"}] = 7;
  EXPECT_EQ(ChainAccountRecord(f.chain, "cosmos1sender"),
            (json{{"address", "cosmos1sender"}, {"account_number", "5"}, {"nonce", "3"}, {"balance", "7"}, {"denom", "wei"}}));
  EXPECT_FALSE(ChainAccountRecord(f.chain, "cosmos1other").has_value());
  EXPECT_FALSE(ChainAccountRecord(f.chain, "0x00000000000000000000000000000000000000aa").has_value());
}

}  // namespace
}  // namespace zelk::fakenet
