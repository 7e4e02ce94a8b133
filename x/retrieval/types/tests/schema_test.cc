// Byte forms of the retrieval records, messages and queries: the written bytes of each example
// (read back and written again), the decoders' refusals with their texts, undeclared and
// reserved fields, and merging of repeated embedded records.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "proto/zelk/retrieval/v1/genesis.zpb.h"
#include "proto/zelk/retrieval/v1/node.zpb.h"
#include "proto/zelk/retrieval/v1/params.zpb.h"
#include "proto/zelk/retrieval/v1/probe.zpb.h"
#include "proto/zelk/retrieval/v1/query.zpb.h"
#include "proto/zelk/retrieval/v1/tx.zpb.h"

namespace zelk::retrieval {
namespace {

using namespace v1;

using MakeFn = std::function<std::unique_ptr<proto::Message>()>;

// Gives a factory for T, so one table can hold messages of different types behind proto::Message.
// Each call builds a fresh T and applies `fill` if there is one; with the default null the message
// stays as constructed.
template <typename T>
MakeFn Make(std::function<void(T&)> fill = nullptr) {
  return [fill] {
    auto m = std::make_unique<T>();
    if (fill) fill(*m);
    return m;
  };
}

// value() is taken without a check, so the literals of the tables must be valid hex.
core::Bytes FromHex(const std::string& hex) { return core::HexDecode(hex).value(); }

// One table row. WrittenBytesAndRoundTrip takes `hex` as the expected output, while
// ReadThenWritten takes it as input and keeps the expected output in a list of its own.
struct WrittenCase {
  std::string name;
  MakeFn make;
  std::string hex;
};

// Fixes the exact bytes of each example. Zero numbers, false flags and empty strings outside lists
// leave no bytes, while amounts are written as decimal text even when unset, as "0", and embedded
// records held by value are written even when empty, as in 0a00. A changed field number, type or
// write order breaks a row here.
TEST(RetrievalSchemaTest, WrittenBytesAndRoundTrip) {
  // A key is field number * 8 + wire type: 0x22 is 34 = 4 * 8 + 2, so 220130 is field 4 with
  // length 1 and the text "0".
  const std::vector<WrittenCase> cases = {
      // Records.
      {"empty genesis: params with two amounts, empty reward state", Make<GenesisState>(),
       "0a070a0130a20101301a00"},
      {"empty node: its three amounts", Make<RetrievalNode>(), "220130420130" "4a0130"},
      {"empty probe", Make<Probe>(), ""},
      {"empty reward state", Make<RewardState>(), ""},
      {"empty grant", Make<ProbeAnswererGrant>(), ""},
      {"answered probe", Make<Probe>([](auto& p) { p.Answered = true; }), "7001"},
      {"latency and samples: two-byte keys",
       Make<Probe>([](auto& p) {
         // 10000 is 78 * 128 + 16, so the varint is 0x90 (16 with the continuation bit) and 0x4e
         // (78). Field 16 gives the key 128, the first that no longer fits in seven bits, hence 80
         // 01.
         p.LatencyBps = 10000;
         p.SampleCount = 1;
       }),
       "8001904e" "880101"},
      {"negative leaf index: ten-byte varint", Make<Probe>([](auto& p) { p.LeafIndex = -1; }),
       "50ffffffffffffffffff01"},
      {"params with bond", Make<Params>([](auto& p) {
         // OperatorBondWei is set before ProbeSampleCount yet written after it, as fields go out
         // by ascending number (1, 12, 20, 21). Its -12 becomes the three characters 2d 31 32.
         p.MinStake = core::BigInt(5);
         p.OperatorBondWei = core::BigInt(-12);
         p.ProbeSampleCount = 3;
         p.MaxNodesPerOperator = 20;
       }),
       "0a0135" "6003" "a201032d3132" "a80114"},
      // Node lifecycle messages.
      {"empty register", Make<MsgRegisterRetrievalNode>(), "220130"},
      {"empty top-up", Make<MsgTopUpRetrievalStake>(), "1a0130"},
      {"empty update", Make<MsgUpdateRetrievalNode>(), ""},
      {"empty unregister", Make<MsgUnregisterRetrievalNode>(), ""},
      {"empty withdraw", Make<MsgWithdrawRetrievalStake>(), ""},
      {"empty register response", Make<MsgRegisterRetrievalNodeResponse>(), ""},
      {"empty withdraw response", Make<MsgWithdrawRetrievalStakeResponse>(), ""},
      {"unbonding end 1",
       Make<MsgUnregisterRetrievalNodeResponse>([](auto& m) { m.UnbondingEndUnix = 1; }), "1801"},
      {"negative unbonding end",
       Make<MsgUnregisterRetrievalNodeResponse>([](auto& m) { m.UnbondingEndUnix = -2; }),
       "18feffffffffffffffff01"},
      {"register with fields", Make<MsgRegisterRetrievalNode>([](auto& m) {
         m.Operator = "o";
         m.NodeId = "n";
         m.Endpoint = "e";
         m.Stake = core::BigInt(42);
       }),
       "0a016f" "12016e" "1a0165" "22023432"},
      // Slashing, parameter, probe and answerer messages.
      {"empty slash", Make<MsgSlashRetrievalNode>(), "1a0130"},
      {"empty update params", Make<MsgUpdateParams>(), "12070a0130a2010130"},
      {"update params response", Make<MsgUpdateParamsResponse>(), ""},
      {"one empty sample",
       Make<MsgSubmitRetrievalProbe>([](auto& m) { m.Samples.emplace_back(); }), "3200"},
      {"merkle path with an empty entry",
       Make<MsgSubmitRetrievalProbe>([](auto& m) { m.MerklePath = {"", "ab"}; }),
       "2a002a026162"},
      {"window 300", Make<MsgSubmitRetrievalProbe>([](auto& m) { m.Window = 300; }), "10ac02"},
      {"sample with leaf and path", Make<ProbeSample>([](auto& s) {
         s.Leaf = core::Bytes{0x01, 0x02};
         s.MerklePath = {"x"};
       }),
       "0a020102" "120178"},
      {"probe response latency 10000",
       Make<MsgSubmitRetrievalProbeResponse>([](auto& m) { m.LatencyBps = 10000; }), "18904e"},
      {"answerer allowed", Make<MsgSetProbeAnswerer>([](auto& m) { m.Allowed = true; }), "1801"},
      {"answerer disallowed", Make<MsgSetProbeAnswerer>(), ""},
      // Queries.
      {"params request", Make<QueryParamsRequest>(), ""},
      {"nodes request", Make<QueryNodesRequest>(), ""},
      {"reward state request", Make<QueryRewardStateRequest>(), ""},
      {"grants request", Make<QueryProbeAnswererGrantsRequest>(), ""},
      {"probes request", Make<QueryProbesRequest>([](auto& q) {
         q.NodeId = "ab";
         q.Window = 7;
         q.AnsweredOnly = true;
       }),
       "0a026162" "1007" "1801"},
      {"probes request window only", Make<QueryProbesRequest>([](auto& q) { q.Window = 300; }),
       "10ac02"},
      {"probes request empty", Make<QueryProbesRequest>(), ""},
      {"reward state 0", Make<QueryRewardStateResponse>(), "0a00"},
      {"reward state 300",
       Make<QueryRewardStateResponse>([](auto& r) { r.State.LastWindow = 300; }), "0a0308ac02"},
      {"empty node list", Make<QueryNodesResponse>(), ""},
      {"empty open probes", Make<QueryOpenProbesResponse>(), ""},
      {"empty probes", Make<QueryProbesResponse>(), ""},
      {"empty grants", Make<QueryProbeAnswererGrantsResponse>(), ""},
      {"one empty probe", Make<QueryOpenProbesResponse>([](auto& r) { r.Probes.emplace_back(); }),
       "0a00"},
      {"one empty grant",
       Make<QueryProbeAnswererGrantsResponse>([](auto& r) { r.Grants.emplace_back(); }), "0a00"},
      {"node response with empty node", Make<QueryNodeResponse>(),
       "0a09220130420130" "4a0130"},
      {"params response with empty params", Make<QueryParamsResponse>(),
       "0a070a0130a2010130"},
  };
  // The bytes are also read into a second message and written again, so a field the encoder writes
  // but the decoder drops shows up in the last comparison.
  for (const WrittenCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = c.make();
    auto bytes = m->Marshal();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(core::HexEncode(*bytes), c.hex);
    EXPECT_EQ(m->Size(), c.hex.size() / 2);
    auto back = m->New();
    ASSERT_TRUE(back->Unmarshal(*bytes).has_value());
    EXPECT_EQ(core::HexEncode(*back->Marshal()), c.hex);
  }
}

// Input that decodes and is written back in another form: skipped undeclared and reserved
// fields, non-canonical varints, present empty values.
TEST(RetrievalSchemaTest, ReadThenWritten) {
  // 0x40 is field 8 with a varint, so 4005 vanishes from between the two amounts of Params. The
  // group row opens fields 1 and 2 (0b, 13), holds 0801 and closes them in reverse (14, 0c);
  // skipping has to follow the nesting to find the right end.
  const std::vector<WrittenCase> cases = {
      {"params reserved field 8", Make<Params>(), "0a0130" "4005" "a2010130"},
      {"genesis reserved fields 5 to 9", Make<GenesisState>(),
       "2a00" "3201ff" "3a00" "4007" "4a00"},
      {"reward state reserved fields 2 to 4", Make<RewardState>(), "1200" "1a0130" "2001"},
      {"update response field 4 skipped", Make<MsgUpdateRetrievalNode>(), "2005"},
      {"update params response skips its input", Make<MsgUpdateParamsResponse>(), "0801"},
      {"probe field 7 skipped", Make<MsgSubmitRetrievalProbe>(), "3801"},
      {"leaf present with length 0", Make<MsgSubmitRetrievalProbe>(), "2200"},
      {"group skipped", Make<QueryNodesRequest>(), "0b" "13" "0801" "14" "0c"},
      {"request with fields of other numbers", Make<QueryParamsRequest>(), "0801" "1200" "1d01020304"},
  };
  // Matched to `cases` by position, so a row added or removed above needs the same change here.
  const std::vector<std::string> written = {
      "0a0130a2010130", "0a070a0130a20101301a00", "", "", "", "", "", "", ""};
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto m = cases[i].make();
    auto s = m->Unmarshal(FromHex(cases[i].hex));
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    EXPECT_EQ(core::HexEncode(*m->Marshal()), written[i]);
  }

  // A varint of 2 reads as true and the flag is written back as 1, so the input form is lost.
  MsgSetProbeAnswerer allowed;
  ASSERT_TRUE(allowed.Unmarshal(FromHex("1802")).has_value());
  EXPECT_TRUE(allowed.Allowed);
  EXPECT_EQ(core::HexEncode(*allowed.Marshal()), "1801");

  QueryProbesRequest answered;
  ASSERT_TRUE(answered.Unmarshal(FromHex("1802")).has_value());
  EXPECT_TRUE(answered.AnsweredOnly);

  // The payload 85 80 80 80 10 holds 5 in its low seven bits and 0x10 shifted by 28, which is
  // 2^32. The cut is silent: no error comes back.
  MsgSubmitRetrievalProbeResponse wide;  // 2^32 + 5 keeps its low 32 bits
  ASSERT_TRUE(wide.Unmarshal(FromHex("1885808080" "10")).has_value());
  EXPECT_EQ(wide.LatencyBps, 5u);

  // A present leaf of length 0 ends up the same as an absent one, which is why its row above
  // writes nothing back.
  MsgSubmitRetrievalProbe leaf;
  ASSERT_TRUE(leaf.Unmarshal(FromHex("2200")).has_value());
  EXPECT_TRUE(leaf.Leaf.empty());

  // Unlike a single field, a list keeps its empty entries: 2a00 adds "" to the path and 3200 adds
  // one default sample.
  MsgSubmitRetrievalProbe path;
  ASSERT_TRUE(path.Unmarshal(FromHex("2a002a026162" "3200")).has_value());
  EXPECT_EQ(path.MerklePath, (std::vector<std::string>{"", "ab"}));
  EXPECT_EQ(path.Samples.size(), 1u);
}

// A second occurrence of an embedded record is decoded into the one already there, without a reset
// first. Only fields present in the later bytes change, so a result can mix both: node id "a" from
// the first and operator "b" from the second.
TEST(RetrievalSchemaTest, RepeatedEmbeddedRecordsMerge) {
  GenesisState g;
  ASSERT_TRUE(g.Unmarshal(FromHex("1a020805" "1a020807")).has_value());
  EXPECT_EQ(g.RewardState.LastWindow, 7u);
  GenesisState kept;
  ASSERT_TRUE(kept.Unmarshal(FromHex("1a020805" "1a00")).has_value());
  EXPECT_EQ(kept.RewardState.LastWindow, 5u);

  MsgUpdateParams p;  // max_nodes in the first, probes_per_window in the second
  ASSERT_TRUE(p.Unmarshal(FromHex("12021805" "12023007")).has_value());
  EXPECT_EQ(p.Params.MaxNodes, 5u);
  EXPECT_EQ(p.Params.ProbesPerWindow, 7u);

  QueryNodeResponse n;
  ASSERT_TRUE(n.Unmarshal(FromHex("0a03" "0a0161" "0a03" "120162")).has_value());
  EXPECT_EQ(n.Node.NodeId, "a");
  EXPECT_EQ(n.Node.Operator, "b");

  // Two decodes into one record: scalars replaced, lists appended.
  MsgSubmitRetrievalProbe twice;
  // Unmarshal does not clear the message, so a caller that reuses one finds the old list entries
  // ahead of the new ones.
  ASSERT_TRUE(twice.Unmarshal(FromHex("1001" "2a0178")).has_value());
  ASSERT_TRUE(twice.Unmarshal(FromHex("1002" "2a0179")).has_value());
  EXPECT_EQ(twice.Window, 2u);
  EXPECT_EQ(twice.MerklePath, (std::vector<std::string>{"x", "y"}));

  // Amounts are read with a sign or a 0x prefix: 2d 35 is "-5", and 30 78 31 30 is "0x10", which
  // gives 16. The second decode replaces the first amount.
  MsgRegisterRetrievalNode amounts;
  ASSERT_TRUE(amounts.Unmarshal(FromHex("22022d35")).has_value());
  EXPECT_EQ(amounts.Stake->str(), "-5");
  ASSERT_TRUE(amounts.Unmarshal(FromHex("220430783130")).has_value());
  EXPECT_EQ(amounts.Stake->str(), "16");
  // Length 0 leaves the amount unset instead of failing as a malformed number, yet the encoder
  // still writes "0" for it.
  MsgRegisterRetrievalNode unset;
  ASSERT_TRUE(unset.Unmarshal(FromHex("2200")).has_value());
  EXPECT_FALSE(unset.Stake.has_value());
  EXPECT_EQ(core::HexEncode(*unset.Marshal()), "220130");
}

// A row whose `error` must equal the whole error text, so a change of wording in a decoder fails
// here.
struct RefusedCase {
  std::string name;
  MakeFn make;
  std::string hex;
  std::string error;
};

// An error inside an embedded record names that record and not the outer message: 120100 in
// MsgUpdateParams hands the single byte 00 to Params, where key 0 means field 0, and the text
// starts with Params.
TEST(RetrievalSchemaTest, RefusedInputs) {
  // 2^256 as decimal text (Python: str(2**256)).
  const std::string two256 =
      "115792089237316195423570985008687907853269984665640564039457584007913129639936";
  // Key 0x1a is field 3 with a length, and 0x4e is 78, the number of digits of 2^256. That value
  // needs 257 bits, one more than the limit in the expected text.
  std::string amount_hex = "1a4e";
  for (char c : two256) amount_hex += core::HexEncode(core::Bytes{static_cast<uint8_t>(c)});
  // How some rows reach their error: fe 01 is 254 = 31 * 8 + 6, an undefined wire type; ten ff
  // bytes carry the varint past its ten-byte maximum; nine 80 bytes and 01 set bit 63 alone,
  // negative as a signed 64-bit length; 2205aa promises five bytes and holds one.
  const std::vector<RefusedCase> cases = {
      {"third node's own error", Make<GenesisState>(), "1200" "1200" "120100",
       "proto: RetrievalNode: illegal tag 0 (wire type 0)"},
      {"grants as varint", Make<GenesisState>(), "5000",
       "proto: wrong wireType = 0 for field ProbeAnswererGrants"},
      {"stake as varint", Make<MsgRegisterRetrievalNode>(), "2005",
       "proto: wrong wireType = 0 for field Stake"},
      {"withdraw key 0x02", Make<MsgWithdrawRetrievalStake>(), "02",
       "proto: MsgWithdrawRetrievalStake: illegal tag 0 (wire type 2)"},
      {"register end group", Make<MsgRegisterRetrievalNode>(), "0c",
       "proto: MsgRegisterRetrievalNode: wiretype end group for non-group"},
      {"unbonding end with wire type 2", Make<MsgUnregisterRetrievalNodeResponse>(), "1a00",
       "proto: wrong wireType = 2 for field UnbondingEndUnix"},
      {"update params response end group", Make<MsgUpdateParamsResponse>(), "0c",
       "proto: MsgUpdateParamsResponse: wiretype end group for non-group"},
      {"window with wire type 2", Make<MsgSubmitRetrievalProbe>(), "1200",
       "proto: wrong wireType = 2 for field Window"},
      {"sample's own error", Make<MsgSubmitRetrievalProbe>(), "32010c",
       "proto: ProbeSample: wiretype end group for non-group"},
      {"params' own error", Make<MsgUpdateParams>(), "120100",
       "proto: Params: illegal tag 0 (wire type 0)"},
      {"node id as varint", Make<QueryNodeRequest>(), "0800",
       "proto: wrong wireType = 0 for field NodeId"},
      {"probes request end group", Make<QueryProbesRequest>(), "1c",
       "proto: QueryProbesRequest: wiretype end group for non-group"},
      {"end group of an undeclared field 1", Make<QueryParamsRequest>(), "0c",
       "proto: QueryParamsRequest: wiretype end group for non-group"},
      {"wire type 6", Make<Probe>(), "fe01", "proto: illegal wireType 6"},
      {"integer overflow", Make<Probe>(), "10ffffffffffffffffffff01", "proto: integer overflow"},
      {"length 2^63", Make<MsgSlashRetrievalNode>(), "22808080808080808080" "01",
       "proto: negative length found during unmarshaling"},
      {"length past the end", Make<MsgSlashRetrievalNode>(), "2205aa", "unexpected EOF"},
      {"ends inside a varint", Make<Probe>(), "1080", "unexpected EOF"},
      {"amount of 257 bits", Make<MsgSlashRetrievalNode>(), amount_hex,
       "integer out of range; got: 257, max: 256"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = c.make();
    auto s = m->Unmarshal(FromHex(c.hex));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), c.error);
  }
  // A malformed amount is refused with a text that quotes it.
  MsgTopUpRetrievalStake bad;
  // The bytes 31 32 61 are the text "12a"; only that quoted part is looked for, not the whole
  // message.
  auto s = bad.Unmarshal(FromHex("1a03" "313261"));
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().Text().find("\"12a\""), std::string::npos) << s.error().Text();
}

}  // namespace
}  // namespace zelk::retrieval
