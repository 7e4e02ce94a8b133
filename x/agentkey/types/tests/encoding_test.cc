// Byte forms of the agent key messages, from their field tables and tag bytes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/bigint.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "x/agentkey/types/token_mode.h"

namespace zelk::agentkey {
namespace {

using namespace v1;

// Precondition: h is well-formed hex, since the decoded value is unwrapped directly.
core::Bytes Unhex(const std::string& h) { return core::HexDecode(h).value(); }

// Amounts are written even when nothing was set, as the text "0". In 0a0130, 0a is field 1 with
// wire type 2, 01 the length and 30 the digit. Fields 1, 4 and 5 make nine bytes; 2 and 3 are the
// reserved numbers that the read test skips.
const std::string kEmptyFees =
    "0a0130"
    "220130"
    "2a0130";
// The fees are field 5 of Params and are written even when empty; 09 is the length of their three
// amounts.
const std::string kEmptyParams = "2a09" + kEmptyFees;
// Amounts at fields 3, 4 and 5, nine bytes in all, which is why messages that wrap an empty policy
// carry the length 09.
const std::string kEmptyPolicy =
    "1a0130"
    "220130"
    "2a0130";
// Amounts at fields 2 to 5, twelve bytes in all, hence the length 0c in the allowance response.
const std::string kEmptyAllowance =
    "120130"
    "1a0130"
    "220130"
    "2a0130";
// The varint of -1. A negative number is written as 64 bits, here all ones: nine ff bytes carry
// seven bits each, 63 in total, and the final 01 carries the last bit.
const std::string kTenFF = "ffffffffffffffffff01";

// One row of the writing table. The factory builds a new message on each call, so rows share no
// state, and hex is the whole expected encoding, not a part of it.
struct Case {
  std::string name;
  std::function<std::unique_ptr<proto::Message>()> make;
  std::string hex;
};

// Turns a message type and an optional setup step into a factory that hides the type behind
// proto::Message, so one table can hold them all. Callers must name T, because it cannot be
// deduced from a lambda. An empty fill is tested before use, since calling an empty std::function
// throws; the message then keeps its defaults.
template <typename T>
std::function<std::unique_ptr<proto::Message>()> Make(std::function<void(T&)> fill = nullptr) {
  return [fill] {
    auto m = std::make_unique<T>();
    if (fill) fill(*m);
    return m;
  };
}

// Each message encodes to its bytes, and those bytes read back into the same encoding.
TEST(AgentKeyEncodingTest, WrittenBytesAndRoundTrip) {
  const std::string addr45 = "cosmos1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqnrql8a";
  // HexEncode takes bytes, so the characters are viewed as unsigned bytes. The view only borrows
  // addr45, which outlives the call.
  std::string addr45_hex = core::HexEncode(
      core::ByteView(reinterpret_cast<const uint8_t*>(addr45.data()), addr45.size()));
  // The rows show two rules for unset fields. Numbers, flags, modes, plain texts and empty lists
  // leave no bytes, while amounts and single nested messages are still written. An empty
  // GenesisState is therefore 0a0b and the 11 bytes of empty Params (a two-byte header and nine
  // bytes of fees). MsgTransferToken and MsgUpdateAgentKey hold their amounts as plain text, so an
  // empty one is dropped, whereas "0" and even "abc" are written as they stand.
  const std::vector<Case> cases = {
      {"empty ServiceFees", Make<ServiceFees>(), kEmptyFees},
      {"empty Params", Make<Params>(), kEmptyParams},
      {"Params max_permissions 10", Make<Params>([](Params& p) { p.MaxPermissions = 10; }),
       "180a" + kEmptyParams},
      {"empty GenesisState", Make<GenesisState>(), "0a0b" + kEmptyParams},
      {"GenesisState one empty key",
       Make<GenesisState>([](GenesisState& g) { g.Keys.emplace_back(); }),
       "0a0b" + kEmptyParams + "1200"},
      {"empty ZelkSpendAuthorization", Make<ZelkSpendAuthorization>(), ""},
      {"empty AgentKey", Make<AgentKey>(), ""},
      {"AgentKey token mode all",
       Make<AgentKey>([](AgentKey& k) { k.TokenMode = TokenMode::TOKEN_MODE_ALL; }), "d00101"},
      {"AgentKey ordinal and mode", Make<AgentKey>([](AgentKey& k) {
         // Field numbers above 15 need a two-byte tag. Ordinal is field 25: 25 * 8 + 0 = 200,
         // written c8 01, then the value 01. The token mode is field 26: 208, written d0 01.
         k.Ordinal = 1;
         k.TokenMode = TokenMode::TOKEN_MODE_ALL;
       }),
       "c80101d00101"},
      {"AgentKey negative expiry", Make<AgentKey>([](AgentKey& k) { k.ExpiresAtUnix = -1; }),
       "38" + kTenFF},
      {"AgentKey data scope with an empty entry", Make<AgentKey>([](AgentKey& k) {
         // List entries are written one by one, so the empty text must survive as tag ba01 with
         // length 00. Dropping it, as an empty single text is dropped, would change the number of
         // entries.
         k.DataScope = {"a", ""};
       }),
       "ba010161ba0100"},
      {"empty EncryptionKeyRecord", Make<EncryptionKeyRecord>(), ""},
      {"empty Allowance", Make<Allowance>(), kEmptyAllowance},
      {"Allowance unlimited total",
       Make<Allowance>([](Allowance& a) { a.TotalLimit = core::BigInt(-1); }),
       "12022d31"
       "1a0130"
       "220130"
       "2a0130"},
      {"empty MsgRegisterAgentKey", Make<MsgRegisterAgentKey>(),
       "3a0130"
       "420130"},
      {"MsgRegisterAgentKey unlimited total",
       Make<MsgRegisterAgentKey>([](MsgRegisterAgentKey& m) { m.TotalLimit = core::BigInt(-1); }),
       "3a022d31"
       "420130"},
      {"MsgRegisterAgentKey daily 100",
       Make<MsgRegisterAgentKey>([](MsgRegisterAgentKey& m) { m.DailyLimit = core::BigInt(100); }),
       "3a0130"
       "4203313030"},
      {"empty MsgRevokeAgentKey", Make<MsgRevokeAgentKey>(), ""},
      {"MsgRevokeAgentKey wire order", Make<MsgRevokeAgentKey>([](MsgRevokeAgentKey& m) {
         // Bytes follow the field numbers, not the order of assignment. AgentAddress is set second
         // here but is field 6 (tag 32), so it comes after the nonce, signature and relayer, which
         // are fields 3, 4 and 5.
         m.Master = "m";
         m.AgentAddress = "a";
         m.Nonce = 7;
         m.Signature = "s";
         m.Relayer = "r";
       }),
       "0a016d"
       "1807"
       "220173"
       "2a0172"
       "320161"},
      {"empty MsgUpdateAgentKey", Make<MsgUpdateAgentKey>(), ""},
      {"MsgUpdateAgentKey zero total limit",
       Make<MsgUpdateAgentKey>([](MsgUpdateAgentKey& m) { m.TotalLimit = "0"; }), "220130"},
      {"MsgUpdateAgentKey non-integer limit kept",
       Make<MsgUpdateAgentKey>([](MsgUpdateAgentKey& m) { m.TotalLimit = "abc"; }), "2203616263"},
      {"MsgUpdateAgentKey wire order", Make<MsgUpdateAgentKey>([](MsgUpdateAgentKey& m) {
         // Sets each field that this encoding shows, to fix both number and order. AgentAddress is
         // field 9 (tag 4a) and lands behind the two limits. Permissions is field 16, the first
         // here with a two-byte tag: 16 * 8 + 2 = 130, written 82 01.
         m.Master = "m";
         m.AgentAddress = "a";
         m.ExpiresAtUnix = 1;
         m.TotalLimit = "1";
         m.DailyLimit = "2";
         m.UpdateDataGrant = true;
         m.WrappedDataKey = "k";
         m.WrappedDataKeyNonce = "n";
         m.WrappedDataKeyAlgorithm = "g";
         m.DataScope = {"d"};
         m.UpdatePermissions = true;
         m.Permissions = {"p"};
       }),
       "0a016d"
       "1801"
       "220131"
       "420132"
       "4a0161"
       "5001"
       "5a016b"
       "62016e"
       "6a0167"
       "720164"
       "7801"
       "82010170"},
      {"empty MsgUpdateAgentKeyResponse", Make<MsgUpdateAgentKeyResponse>(),
       "1a0130"
       "220130"},
      {"empty MsgRegisterEncryptionKey", Make<MsgRegisterEncryptionKey>(), ""},
      {"empty MsgRegisterAgentKeyResponse", Make<MsgRegisterAgentKeyResponse>(), ""},
      {"empty MsgRevokeAgentKeyResponse", Make<MsgRevokeAgentKeyResponse>(), ""},
      {"empty MsgRegisterEncryptionKeyResponse", Make<MsgRegisterEncryptionKeyResponse>(), ""},
      {"empty TokenPolicy", Make<TokenPolicy>(), kEmptyPolicy},
      {"TokenPolicy unlimited per action",
       Make<TokenPolicy>([](TokenPolicy& p) { p.PerActionLimit = core::BigInt(-1); }),
       "1a022d31"
       "220130"
       "2a0130"},
      {"TokenPolicy negative reset", Make<TokenPolicy>([](TokenPolicy& p) { p.DayResetAt = -1; }),
       kEmptyPolicy + "30" + kTenFF},
      {"empty MsgSetTokenPolicy", Make<MsgSetTokenPolicy>(),
       "220130"
       "2a0130"},
      {"empty MsgSetTokenPolicyResponse", Make<MsgSetTokenPolicyResponse>(), "0a09" + kEmptyPolicy},
      {"empty MsgTransferToken", Make<MsgTransferToken>(), ""},
      {"MsgTransferToken zero amount",
       Make<MsgTransferToken>([](MsgTransferToken& m) { m.Amount = "0"; }), "220130"},
      {"MsgTransferToken non-integer amount",
       Make<MsgTransferToken>([](MsgTransferToken& m) { m.Amount = "12x"; }), "2203313278"},
      {"MsgSetTokenModeResponse all", Make<MsgSetTokenModeResponse>([](MsgSetTokenModeResponse& m) {
         // This mode has the value 1 and is written. The whitelist row below sets nothing and
         // expects no bytes, so a reader takes an absent mode for the whitelist.
         m.Mode = TokenMode::TOKEN_MODE_ALL;
       }),
       "0801"},
      {"MsgSetTokenModeResponse whitelist", Make<MsgSetTokenModeResponse>(), ""},
      {"MsgSetTokenMode minus one",
       Make<MsgSetTokenMode>([](MsgSetTokenMode& m) { m.Mode = static_cast<TokenMode>(-1); }),
       "18" + kTenFF},
      {"MsgSetTokenMode two",
       Make<MsgSetTokenMode>([](MsgSetTokenMode& m) { m.Mode = static_cast<TokenMode>(2); }),
       "1802"},
      {"QueryParamsRequest", Make<QueryParamsRequest>(), ""},
      {"empty QueryParamsResponse", Make<QueryParamsResponse>(), "0a0b" + kEmptyParams},
      {"empty QueryAgentKeyRequest", Make<QueryAgentKeyRequest>(), ""},
      {"QueryAgentKeyRequest 45 characters",
       Make<QueryAgentKeyRequest>([addr45](QueryAgentKeyRequest& r) { r.Address = addr45; }),
       "0a2d" + addr45_hex},
      {"empty QueryAgentKeyResponse", Make<QueryAgentKeyResponse>(), "0a00"},
      {"empty QueryEncryptionKeyResponse", Make<QueryEncryptionKeyResponse>(), "0a00"},
      {"empty QueryAllowanceResponse", Make<QueryAllowanceResponse>(), "0a0c" + kEmptyAllowance},
      {"empty QueryAgentKeysResponse", Make<QueryAgentKeysResponse>(), ""},
      {"empty QueryTokenPoliciesResponse", Make<QueryTokenPoliciesResponse>(), ""},
      {"QueryTokenPoliciesResponse all",
       Make<QueryTokenPoliciesResponse>(
           [](QueryTokenPoliciesResponse& r) { r.Mode = TokenMode::TOKEN_MODE_ALL; }),
       "0801"},
      {"QueryTokenPoliciesResponse all and one policy",
       Make<QueryTokenPoliciesResponse>([](QueryTokenPoliciesResponse& r) {
         // The mode is field 1 and comes first. The one policy is field 2, and although nothing in
         // it is set, it takes eleven bytes: tag, length 09 and three zero amounts.
         r.Mode = TokenMode::TOKEN_MODE_ALL;
         r.Policies.emplace_back();
       }),
       "0801"
       "1209" +
           kEmptyPolicy},
      {"QueryTokenPoliciesResponse minus one",
       Make<QueryTokenPoliciesResponse>(
           [](QueryTokenPoliciesResponse& r) { r.Mode = static_cast<TokenMode>(-1); }),
       "08" + kTenFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = c.make();
    auto bytes = m->Marshal();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(core::HexEncode(*bytes), c.hex);
    // Two hex digits make one byte. Size is asked for separately, so this catches a size
    // calculation that has drifted from what Marshal writes.
    EXPECT_EQ(m->Size(), c.hex.size() / 2);
    // New gives an empty message of the same type without the loop knowing that type. Reading into
    // it, not into m, keeps values left by the setup step from hiding a field that was lost in
    // reading.
    auto back = m->New();
    ASSERT_TRUE(back->Unmarshal(*bytes).has_value());
    auto again = back->Marshal();
    ASSERT_TRUE(again.has_value());
    // Through the base interface the fields cannot be compared directly, so equality is judged by
    // encoding the second message again.
    EXPECT_EQ(core::HexEncode(*again), c.hex);
  }
}

// Bytes read into a message and written again.
TEST(AgentKeyEncodingTest, ReadThenWritten) {
  // Both in and out are hex. They differ wherever reading drops, narrows or merges something.
  struct ReadCase {
    std::string name;
    std::function<std::unique_ptr<proto::Message>()> make;
    std::string in, out;
  };
  // In the first row the varint 85 80 80 80 10 is 5 + 16 * 2^28 = 2^32 + 5, whose low 32 bits are
  // 5; the wide mode row does the same with 2^32 + 1 and keeps 1. Fields with reserved or unlisted
  // numbers are stepped over and not written back. An amount of length zero (2a00) is accepted and
  // comes out as the text "0".
  const std::vector<ReadCase> cases = {
      {"max_permissions keeps the low 32 bits", Make<Params>(), "188580808010",
       "1805" + kEmptyParams},
      {"reserved Params fields skipped", Make<Params>(),
       "1001"
       "2001",
       kEmptyParams},
      {"reserved ServiceFees fields skipped", Make<ServiceFees>(),
       "1a0131"
       "120132",
       kEmptyFees},
      {"AgentKey reserved key_id skipped", Make<AgentKey>(),
       "0a0141"
       "1a0142",
       "1a0142"},
      {"MsgUpdateAgentKey flag 2 becomes 1", Make<MsgUpdateAgentKey>(), "5002", "5001"},
      {"MsgUpdateAgentKey reserved numbers skipped", Make<MsgUpdateAgentKey>(),
       "120161"
       "2801"
       "3001"
       "3a0162",
       ""},
      {"MsgRegisterAgentKey reserved numbers skipped", Make<MsgRegisterAgentKey>(),
       "120161"
       "220162",
       "3a0130"
       "420130"},
      {"QueryParamsRequest skips field 1", Make<QueryParamsRequest>(), "0a03616263", ""},
      {"empty responses keep nothing", Make<MsgRemoveTokenPolicyResponse>(), "0a0141", ""},
      {"token transfer response keeps nothing", Make<MsgTransferTokenResponse>(), "0a0141", ""},
      {"absent daily limit written as zero", Make<MsgSetTokenPolicy>(), "2a00",
       "220130"
       "2a0130"},
      {"policy twice merges", Make<MsgSetTokenPolicyResponse>(),
       "0a03"
       "0a0161"
       "0a03"
       "120162",
       "0a0f"
       "0a0161"
       "120162" +
           kEmptyPolicy},
      {"mode wider than 32 bits", Make<QueryTokenPoliciesResponse>(), "088180808010", "0801"},
      {"two keys in wire order", Make<QueryAgentKeysResponse>(),
       "0a03"
       "120161"
       "0a03"
       "120162",
       "0a03"
       "120161"
       "0a03"
       "120162"},
      {"key twice merges lists", Make<QueryAgentKeyResponse>(),
       "0a06"
       "120161"
       "2a0170"
       "0a06"
       "120162"
       "2a0171",
       "0a09"
       "120162"
       "2a0170"
       "2a0171"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = c.make();
    // What happens to a field that occurs twice depends on its kind. In a list of messages each
    // occurrence is a new entry. A single nested message is merged: the later master "b" replaces
    // "a", while the permissions "p" and "q" are both kept, giving three fields of 3 bytes and the
    // length 09.
    auto s = m->Unmarshal(Unhex(c.in));
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    auto out = m->Marshal();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(core::HexEncode(*out), c.out);
  }
}

// Amounts are parsed while the message is read, so "abc" already fails in Unmarshal, unlike the
// plain text amounts above, which keep such input. The other rows have faulty tags.
TEST(AgentKeyEncodingTest, ReadFailures) {
  struct FailCase {
    std::string name;
    std::function<std::unique_ptr<proto::Message>()> make;
    std::string in, error;
  };
  // A tag is the field number times 8 plus the wire type. 20 is field 4 as a varint where an
  // amount needs type 2, 1a is field 3 as bytes where a varint is needed, and 80 01 is 128, field
  // 16 as a varint. Field 0 (tag 00) and wire type 4 (tag 0c) are refused whatever the message.
  // The error names the message for a bad tag and the field for a wrong type.
  const std::vector<FailCase> cases = {
      {"amount that is no integer", Make<MsgRegisterAgentKey>(), "3a03616263",
       "math/big: cannot unmarshal \"abc\" into a *big.Int"},
      {"policy amount that is no integer", Make<TokenPolicy>(), "1a03313278",
       "math/big: cannot unmarshal \"12x\" into a *big.Int"},
      {"per_action_limit as varint", Make<MsgSetTokenPolicy>(), "2000",
       "proto: wrong wireType = 0 for field PerActionLimit"},
      {"illegal tag", Make<QueryParamsRequest>(), "00",
       "proto: QueryParamsRequest: illegal tag 0 (wire type 0)"},
      {"end group", Make<MsgRemoveTokenPolicyResponse>(), "0c",
       "proto: MsgRemoveTokenPolicyResponse: wiretype end group for non-group"},
      {"end group in transfer response", Make<MsgTransferTokenResponse>(), "0c",
       "proto: MsgTransferTokenResponse: wiretype end group for non-group"},
      {"spend authorization field type", Make<ZelkSpendAuthorization>(), "0800",
       "proto: wrong wireType = 0 for field AllowanceId"},
      {"escrow key as varint", Make<AgentKey>(), "800100",
       "proto: wrong wireType = 0 for field EscrowedAgentEncKey"},
      {"updated_at as bytes", Make<EncryptionKeyRecord>(), "1a00",
       "proto: wrong wireType = 2 for field UpdatedAtUnix"},
      {"mode as bytes", Make<QueryTokenPoliciesResponse>(), "0a00",
       "proto: wrong wireType = 2 for field Mode"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = c.make();
    auto s = m->Unmarshal(Unhex(c.in));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), c.error);
  }
}

// The round trip compares bytes alone; this checks that the text "-1" (2d31) in field 2 really
// becomes the number -1, which means unlimited.
TEST(AgentKeyEncodingTest, AllowanceReadsUnlimited) {
  Allowance a;
  ASSERT_TRUE(a.Unmarshal(Unhex("12022d31")).has_value());
  // Stops the test before the next line dereferences a limit that is not there.
  ASSERT_TRUE(a.TotalLimit.has_value());
  EXPECT_EQ(*a.TotalLimit, core::BigInt(-1));
}

// Pins each type's full name and its descriptor path. For a top-level message the path has one
// element, its zero-based position in the proto file, so declaring a new message ahead of others
// shifts the numbers after it.
TEST(AgentKeyEncodingTest, NamesAndTokenModeText) {
  struct NameCase {
    std::unique_ptr<proto::Message> msg;
    std::string full_name;
    int index;
  };
  // Filled by push_back because a row owns its message through unique_ptr and cannot be copied,
  // while a braced list would have to copy its rows.
  std::vector<NameCase> names;
  names.push_back({std::make_unique<Params>(), "zelk.agentkey.v1.Params", 0});
  names.push_back({std::make_unique<AgentKey>(), "zelk.agentkey.v1.AgentKey", 2});
  names.push_back(
      {std::make_unique<MsgRegisterAgentKey>(), "zelk.agentkey.v1.MsgRegisterAgentKey", 7});
  names.push_back(
      {std::make_unique<ZelkSpendAuthorization>(), "zelk.agentkey.v1.ZelkSpendAuthorization", 23});
  names.push_back({std::make_unique<QueryTokenPoliciesResponse>(),
                   "zelk.agentkey.v1.QueryTokenPoliciesResponse", 35});
  for (const NameCase& n : names) {
    SCOPED_TRACE(n.full_name);
    EXPECT_EQ(n.msg->FullName(), n.full_name);
    EXPECT_EQ(n.msg->Descriptor().index_path, std::vector<int>{n.index});
  }
  EXPECT_EQ(TokenModeString(TokenMode::TOKEN_MODE_WHITELIST), "TOKEN_MODE_WHITELIST");
  EXPECT_EQ(TokenModeString(TokenMode::TOKEN_MODE_ALL), "TOKEN_MODE_ALL");
  // A mode outside the known values can arrive from the wire, as the encoding rows with -1 and 2
  // show, and is printed as its decimal number.
  EXPECT_EQ(TokenModeString(static_cast<TokenMode>(-1)), "-1");
  EXPECT_EQ(TokenModeString(static_cast<TokenMode>(2)), "2");
}

}  // namespace
}  // namespace zelk::agentkey
