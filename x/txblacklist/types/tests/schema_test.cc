// Byte forms of the blacklist records, transaction messages and queries, and the decoders'
// refusals with their texts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "proto/zelk/txblacklist/v1/genesis.zpb.h"
#include "proto/zelk/txblacklist/v1/query.zpb.h"
#include "proto/zelk/txblacklist/v1/tx.zpb.h"

namespace zelk::txblacklist {
namespace {

using namespace v1;

using MakeFn = std::function<std::unique_ptr<proto::Message>()>;

// Returns a factory rather than a message, so a case table can hold different message types in one
// column. Without a `fill` the factory gives a default message.
template <typename T>
MakeFn Build(std::function<void(T&)> fill = nullptr) {
  // `fill` is captured by value because the factory is run after Build has returned.
  return [fill] {
    auto m = std::make_unique<T>();
    if (fill) fill(*m);
    return m;
  };
}

core::Bytes HexBytes(const std::string& hex) { return core::HexDecode(hex).value(); }

// The hex is split into adjacent literals, which the compiler joins; the splits mostly follow the
// fields.
struct BytesCase {
  std::string name;
  MakeFn make;
  std::string hex;
};

// Encodes each message, compares the bytes, decodes them into a new message and encodes that
// again. Empty strings, zeros and false leave no bytes. Default parameters still give 1a 01 30,
// because an unset supply is written as the text "0". Nested records are written even when empty,
// so an empty genesis ends with 1a 00, a surface pause of length 0.
TEST(TxBlacklistSchemaTest, WrittenBytesAndRoundTrip) {
  const std::vector<BytesCase> cases = {
      {"set surface paused", Build<MsgSetSurfacePaused>([](auto& m) {
         // A tag is the field number times 8 plus the wire type: 10 is field 2 as a varint,
         // holding 4, and 18 is field 3, holding true. The empty authority is left out.
         m.Surfaces = 4;
         m.Paused = true;
       }),
       "1004" "1801"},
      {"set surface paused with authority and reason", Build<MsgSetSurfacePaused>([](auto& m) {
         m.Authority = "a";
         m.Surfaces = 1;
         // Paused stays false and is not written, so field 4, with tag 22, directly follows field
         // 2.
         m.Reason = "r";
       }),
       "0a0161" "1001" "220172"},
      {"empty update params", Build<MsgUpdateParams>(), "12031a0130"},
      {"empty update blacklist", Build<MsgUpdateTxBlacklist>(), ""},
      {"empty update blacklist response", Build<MsgUpdateTxBlacklistResponse>(), ""},
      {"empty chain pause", Build<MsgSetChainPaused>(), ""},
      {"empty chain pause response", Build<MsgSetChainPausedResponse>(), ""},
      {"empty surface pause", Build<MsgSetSurfacePaused>(), ""},
      {"empty surface pause response", Build<MsgSetSurfacePausedResponse>(), ""},
      {"update params response", Build<MsgUpdateParamsResponse>(), ""},
      {"blacklist an address", Build<MsgUpdateTxBlacklist>([](auto& m) {
         m.Address = "x";
         m.Blacklisted = true;
       }),
       "120178" "1801"},
      {"params request", Build<QueryParamsRequest>(), ""},
      {"blacklist request", Build<QueryBlacklistRequest>(), ""},
      {"paused request", Build<QueryPausedRequest>(), ""},
      {"surface pause request", Build<QuerySurfacePauseRequest>(), ""},
      {"params response", Build<QueryParamsResponse>(), "0a031a0130"},
      {"surface pause response", Build<QuerySurfacePauseResponse>(), "0a00"},
      {"empty blacklist", Build<QueryBlacklistResponse>(), ""},
      {"blacklist with an empty entry, in order",
       Build<QueryBlacklistResponse>([](auto& r) { r.Blacklist = {"b", "", "a"}; }),
       "0a0162" "0a00" "0a0161"},
      {"not paused", Build<QueryPausedResponse>(), ""},
      {"paused", Build<QueryPausedResponse>([](auto& r) { r.Paused = true; }), "0801"},
      {"empty genesis", Build<GenesisState>(), "0a031a0130" "1a00"},
      {"surface pause record", Build<SurfacePause>([](auto& p) {
         p.Surfaces = 5;
         p.Reason = "r";
         p.Check = "c";
         // A negative height is written as a 64-bit two's complement varint, which takes ten
         // bytes: nine of ff and a final 01.
         p.Height = -1;
       }),
       "0805" "120172" "1a0163" "20ffffffffffffffffff01"},
      {"params", Build<Params>([](auto& p) {
         p.Authority = "a";
         p.Paused = true;
         // The supply travels as decimal text, not as a number: 33 30 30 are the characters "300".
         p.ExpectedSupply = core::BigInt(300);
       }),
       "0a0161" "1001" "1a03333030"},
  };
  for (const BytesCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = c.make();
    auto bytes = m->Marshal();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(core::HexEncode(*bytes), c.hex);
    // New gives an empty message of the same type, so whatever the second encoding shows must have
    // come from the bytes.
    auto back = m->New();
    ASSERT_TRUE(back->Unmarshal(*bytes).has_value());
    EXPECT_EQ(core::HexEncode(*back->Marshal()), c.hex);
  }
}

TEST(TxBlacklistSchemaTest, ReadInput) {
  MsgSetSurfacePaused wide;  // a surfaces varint of 2^32 + 5 keeps its low 32 bits
  // The varint carries seven bits per byte, lowest first: 85 gives 5, three bytes of 80 give
  // zeros, and 10 adds 16 * 2^28 = 2^32.
  ASSERT_TRUE(wide.Unmarshal(HexBytes("1085808080" "10")).has_value());
  EXPECT_EQ(wide.Surfaces, 5u);
  // Requests skip well-formed fields.
  QuerySurfacePauseRequest req;
  // Three unknown fields of different wire types: a varint, an empty byte string and a four-byte
  // fixed value.
  ASSERT_TRUE(req.Unmarshal(HexBytes("0801" "1200" "1d01020304")).has_value());
  // Two params fields merge.
  MsgUpdateParams p;
  // The first field 2 sets the authority and the second sets the paused flag; decoding the second
  // must not reset what the first one set.
  ASSERT_TRUE(p.Unmarshal(HexBytes("12030a0161" "12021001")).has_value());
  EXPECT_EQ(p.Params.Authority, "a");
  EXPECT_TRUE(p.Params.Paused);
}

// `error` is the exact text expected; when it is empty, the test just looks for the quoted input
// in the error.
struct RefusedInput {
  std::string name;
  MakeFn make;
  std::string hex;
  std::string error;
};

// The inputs are tags or values that the decoders must refuse. Tag 00 and tag 02 both name field
// 0, which is illegal whatever the wire type, and 0c is an end group with no group open. In 1a 01
// 0c that tag sits inside the nested record, so the error names SurfacePause and not GenesisState.
TEST(TxBlacklistSchemaTest, RefusedInputs) {
  const std::vector<RefusedInput> cases = {
      {"illegal tag", Build<MsgSetSurfacePaused>(), "00",
       "proto: MsgSetSurfacePaused: illegal tag 0 (wire type 0)"},
      {"surfaces as bytes", Build<MsgSetSurfacePaused>(), "1200",
       "proto: wrong wireType = 2 for field Surfaces"},
      {"surface pause response illegal tag", Build<QuerySurfacePauseResponse>(), "02",
       "proto: QuerySurfacePauseResponse: illegal tag 0 (wire type 2)"},
      {"surface pause as varint", Build<QuerySurfacePauseResponse>(), "0800",
       "proto: wrong wireType = 0 for field SurfacePause"},
      {"genesis surface pause's own error", Build<GenesisState>(), "1a010c",
       "proto: SurfacePause: wiretype end group for non-group"},
      {"request end group", Build<QueryPausedRequest>(), "0c",
       "proto: QueryPausedRequest: wiretype end group for non-group"},
      {"expected supply not an integer", Build<Params>(), "1a0178", ""},
  };
  for (const RefusedInput& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = c.make()->Unmarshal(HexBytes(c.hex));
    // Ends the test if the input was accepted, because reading s.error() below needs a failed
    // status.
    ASSERT_FALSE(s.has_value());
    if (c.error.empty()) {  // the parser's own text, quoting the input
      EXPECT_NE(s.error().Text().find("\"x\""), std::string::npos) << s.error().Text();
    } else {
      EXPECT_EQ(s.error().Text(), c.error);
    }
  }
}

}  // namespace
}  // namespace zelk::txblacklist
