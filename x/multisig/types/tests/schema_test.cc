// The multisig schema's wire form: the examples byte for byte, the Any envelope's undeclared
// fields, merging reads and the decoder's refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/core/hex.h"
#include "platform/proto/json.h"
#include "platform/proto/service.h"
#include "proto/zelk/multisig/v1/multisig.zpb.h"
#include "x/multisig/types/rules.h"

namespace zelk::multisig {
namespace {

// Both helpers unwrap their result without a check, so they are meant for messages that encode and
// for well-formed hex literals.
std::string Hex(const proto::Message& m) { return core::HexEncode(*m.Marshal()); }
core::Bytes Raw(std::string_view hex) { return *core::HexDecode(hex); }

// Pins the encoded bytes, including which empty values are written: an empty embedded record and
// an empty list entry keep their tag with length 0.
TEST(MultisigSchemaTest, WireExamples) {
  v1::MsgApprove approve;
  approve.Member = "a";
  approve.ProposalId = "p";
  v1::MsgApproveResponse resp;
  resp.ProposalId = "p";
  resp.Approvals = 2;
  resp.Threshold = 3;
  v1::MsgCreateWallet create;
  create.Members = {"", "b"};
  v1::QueryWalletResponse empty_wallet;
  struct Case {
    std::string name;
    const proto::Message* msg;
    std::string hex;
  };
  // The table below stores pointers, so every message in it is a named object that outlives the
  // loop.
  const v1::GenesisState genesis = DefaultGenesisState();
  const v1::GenesisState empty_genesis;
  const v1::Params params = DefaultParams();
  v1::QueryParamsResponse params_resp;
  params_resp.Params = DefaultParams();
  // In "0a021014", 0a is field 1 with a length, 02 is that length, 10 is field 2 as a varint and
  // 14 is 20, the default max_members. In "1a001a0162", the empty first member is 1a00 and "b" is
  // 1a0162.
  const std::vector<Case> cases = {
      {"default genesis", &genesis, "0a021014"},
      {"empty genesis", &empty_genesis, "0a00"},
      {"default params", &params, "1014"},
      {"MsgApprove", &approve, "0a016112017"  "0"},
      {"MsgApproveResponse", &resp, "0a017010021803"},
      {"members with an empty entry", &create, "1a001a0162"},
      {"empty wallet response", &empty_wallet, "0a00"},
      {"params response", &params_resp, "0a021014"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(*c.msg), c.hex);
  }
  v1::MsgCreateWallet back;
  // Reading the bytes back shows that the empty entry keeps its place in the list.
  ASSERT_TRUE(back.Unmarshal(*create.Marshal()).has_value());
  EXPECT_EQ(back.Members, (std::vector<std::string>{"", "b"}));
}

TEST(MultisigSchemaTest, FiveByteThresholdKeepsTheLow32Bits) {
  // Tag 20 is field 4 as a varint. Its bytes 81 80 80 80 10 give 1 plus 16 shifted left by 28,
  // which is 2^32 + 1; cut to 32 bits, 1 remains.
  v1::MsgCreateWallet m;
  ASSERT_TRUE(m.Unmarshal(Raw("208180808010")).has_value());
  EXPECT_EQ(m.Threshold, 1u);
}

TEST(MultisigSchemaTest, AnyKeepsItsUndeclaredFieldsProposalDropsItsOwn) {
  // messages[0] = {type_url "/t", value "v", field 3 varint 7}; field 11 of the proposal.
  const core::Bytes in = Raw("2209" "0a022f74" "120176" "1807" "5801");
  v1::Proposal p;
  ASSERT_TRUE(p.Unmarshal(in).has_value());
  ASSERT_EQ(p.Messages.size(), 1u);
  EXPECT_EQ(p.Messages[0].TypeUrl, "/t");
  EXPECT_EQ(core::HexEncode(p.Messages[0].XXX_unrecognized), "1807");
  // The envelope keeps its length of 9 because 1807 is written back after the value, while the
  // proposal's own 5801 is gone.
  EXPECT_EQ(Hex(p), "22090a022f741201761807");
}

// Unmarshal does not clear the message first: list entries are appended, giving 3 + 3 = 6 members,
// and the threshold is overwritten with 3. Code that wants just the new contents must start from a
// fresh message.
TEST(MultisigSchemaTest, ReadingTwiceMerges) {
  v1::Wallet w;
  const core::Bytes in = Raw("220161" "220162" "220163" "2803");
  ASSERT_TRUE(w.Unmarshal(in).has_value());
  ASSERT_TRUE(w.Unmarshal(in).has_value());
  EXPECT_EQ(w.Members.size(), 6u);
  EXPECT_EQ(w.Threshold, 3u);
}

TEST(MultisigSchemaTest, DecoderRefusals) {
  struct Case {
    std::string name;
    std::function<core::Status(core::ByteView)> decode;
    std::string hex;
    std::string error;
  };
  // Wraps a message of any type in one callable signature so that the table can mix types. The
  // lambda is mutable because decoding writes into the captured copy.
  auto into = [](auto msg) {
    return [msg](core::ByteView b) mutable { return msg.Unmarshal(b); };
  };
  // The low three bits of a tag are the wire type and the rest is the field number: 0c is field 1
  // with type 4 (end group), 50 is field 10 with type 0, and 26 is field 4 with type 6. The
  // overflow case has ten continuation bytes, more than a 64-bit varint can use, and "0a05"
  // promises five bytes that are not there.
  const std::vector<Case> cases = {
      {"end group", into(v1::MsgCreateWallet{}), "0c",
       "proto: MsgCreateWallet: wiretype end group for non-group"},
      {"tag 0", into(v1::QueryWalletRequest{}), "00",
       "proto: QueryWalletRequest: illegal tag 0 (wire type 0)"},
      {"wrong wire type", into(v1::QueryWalletRequest{}), "0800",
       "proto: wrong wireType = 0 for field WalletId"},
      {"members as varint", into(v1::MsgCreateWallet{}), "1800",
       "proto: wrong wireType = 0 for field Members"},
      {"cancel votes as varint", into(v1::Proposal{}), "5000",
       "proto: wrong wireType = 0 for field CancelApprovals"},
      {"wire type 6", into(v1::Params{}), "26", "proto: illegal wireType 6"},
      {"overflow", into(v1::Params{}), "10ffffffffffffffffffff01", "proto: integer overflow"},
      {"past the end", into(v1::Params{}), "0a05", "unexpected EOF"},
      {"bad envelope", into(v1::MsgPropose{}), "1a020c00",
       "proto: Any: wiretype end group for non-group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = c.decode(Raw(c.hex));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), c.error);
  }
  // Fields a request does not declare are skipped, groups included.
  v1::QueryParamsRequest q;
  // The pieces are a varint, a fixed64, a length-delimited field, a fixed32 and a group. The group
  // opens as field 5 (2b) and closes with field number 1 (0c), so skipping has to go by nesting
  // and not by matching numbers.
  EXPECT_TRUE(q.Unmarshal(Raw("0801" "110000000000000000" "1a0100" "2500000000" "2b0c")).has_value());
}

}  // namespace
}  // namespace zelk::multisig

namespace zelk::multisig {
namespace {

// Embedded records and lists held by value are always in the plain JSON form; empty texts and
// numbers are left out of it, while the framework's mapping writes every field.
TEST(MultisigSchemaTest, JsonFormsKeepTheUnmarkedFields) {
  v1::QueryWalletResponse wallet;
  const proto::Json plain = wallet.ToJson(proto::JsonStyle::kPlain);
  ASSERT_TRUE(plain.contains("wallet"));
  // The key stays although the wallet is blank, and the blank wallet inside prints no fields of
  // its own.
  EXPECT_EQ(plain["wallet"].dump(), "{}");
  v1::QueryWalletsByMemberResponse none;
  // The same empty list takes no bytes on the wire but still appears as a key in plain JSON.
  EXPECT_EQ(Hex(none), "");
  EXPECT_TRUE(none.ToJson(proto::JsonStyle::kPlain).contains("wallets"));
  // A blank wallet is enough here, since this style is expected to write fields that hold their
  // default values.
  const proto::Json full = v1::Wallet().ToJson(proto::JsonStyle::kProtoAll);
  for (const char* key : {"wallet_id", "address", "creator", "members", "threshold", "nonce",
                          "created_at_unix", "salt"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(full.contains(key));
  }
}

// The service descriptors: methods in schema order under their full names.
TEST(MultisigSchemaTest, ServiceDescriptors) {
  const proto::ServiceDesc& msg = v1::Msg_ServiceDesc();
  EXPECT_EQ(msg.service_name, "zelk.multisig.v1.Msg");
  std::vector<std::string_view> names;
  for (const auto& m : msg.methods) names.push_back(m.method_name);
  // The comparison is ordered, so moving a method in the schema fails the test just as renaming
  // one does.
  EXPECT_EQ(names, (std::vector<std::string_view>{"CreateWallet", "Propose", "Approve", "Execute",
                                                  "Cancel"}));
  EXPECT_EQ(std::string_view("/zelk.multisig.v1.Msg/CreateWallet").size(), 34u);
  EXPECT_EQ(v1::Query_ServiceDesc().methods.size(), 4u);
  EXPECT_EQ(v1::Query_ServiceDesc().service_name, "zelk.multisig.v1.Query");
}

}  // namespace
}  // namespace zelk::multisig
