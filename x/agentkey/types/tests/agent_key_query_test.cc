/*
 * Pins the steps by which an agent key is looked up and judged for an upload: the query's path and
 * request bytes, the reading of the answer into a key record, and the check of that record against
 * an intent's owner, the intent id and the current time. The first two tests compare exact bytes
 * and texts. The last runs a table of keys through the check and compares both the message and the
 * reason, since a caller may branch on either.
 */
#include "x/agentkey/types/agent_key_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "x/agentkey/types/errors.h"

namespace zelk::agentkey {
namespace {

// The zero account in bech32 (BIP-173 reference algorithm), 45 characters.
const std::string kZero = "cosmos1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqnrql8a";
// The intent's owner in each upload case. A key passes only if its master names this account; the
// comparison accepts the address in upper case too.
const std::string kOwner = "cosmos10e0525sfrf53yh2aljmm3sn9jq5njk7lyqvxq3";
// The bytes 00 to 1f as 64 digits. It contains letters, so the upper-case scope case really tests
// that hex case is ignored.
const std::string kHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(AgentKeyQueryTest, RequestBytesAndPath) {
  EXPECT_EQ(kAgentKeyQueryPath, "/zelk.agentkey.v1.Query/AgentKey");
  encoding::AccountAddress zero{};
  auto data = AgentKeyQueryData(zero);
  ASSERT_TRUE(data.has_value());
  // 0a is field 1 with wire type 2 (1 * 8 + 2), and 2d is 45, the length of the address text that
  // follows.
  std::string want = "0a2d";
  for (char c : kZero) {
    want += core::HexEncode(core::Bytes{static_cast<uint8_t>(c)});
  }
  EXPECT_EQ(core::HexEncode(*data), want);
}

// The outer length 17 is 23 in decimal: 3 bytes of master, 12 of permissions and 8 of status. The
// second input, 0c, is field 1 with wire type 4, an end-group tag with no group open, and must be
// refused.
TEST(AgentKeyQueryTest, ParseAnswer) {
  // key { master: "m" (0x12), status: "active" (0x52), permissions: "write_data" (0x2a) }
  auto key = ParseAgentKeyAnswer(core::HexDecode("0a17"
                                                 "12016d"
                                                 "2a0a77726974655f64617461"
                                                 "5206616374697665")
                                     .value());
  ASSERT_TRUE(key.has_value()) << key.error().Text();
  EXPECT_EQ(key->Master, "m");
  EXPECT_EQ(key->Status, "active");
  EXPECT_EQ(key->Permissions, std::vector<std::string>{"write_data"});
  auto bad = ParseAgentKeyAnswer(core::HexDecode("0c").value());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "proto: QueryAgentKeyResponse: wiretype end group for non-group");
}

TEST(AgentKeyQueryTest, UploadCheck) {
  std::string upper_hex = kHex;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    std::string master, status;
    int64_t expires;
    std::vector<std::string> permissions;
    std::string intent_id;
    std::string error;
    Reason reason{};  // when error is not empty
  };
  // A fixed clock lets the cases sit on the boundary: an expiry of 1000 has already passed, 1001
  // is still good, and 0 or -5 means that the key does not expire.
  const int64_t now = 1000;
  const std::vector<Case> cases = {
      {"bare write_data", kOwner, "active", 0, {"write_data"}, "0x" + kHex, ""},
      {"master in upper case",
       "COSMOS10E0525SFRF53YH2ALJMM3SN9JQ5NJK7LYQVXQ3",
       "active",
       0,
       {"write_data"},
       "0x" + kHex,
       ""},
      {"scope written canonically, id as 0x",
       kOwner,
       "active",
       0,
       {"write_data:intent_" + kHex},
       "0x" + kHex,
       ""},
      {"scope in upper case with 0x, id canonical",
       kOwner,
       "active",
       0,
       {"write_data:intent_0x" + upper_hex},
       "intent_" + kHex,
       ""},
      {"scope for another intent",
       kOwner,
       "active",
       0,
       {"write_data:intent_" + std::string(64, 'f')},
       "0x" + kHex,
       "agent key lacks write_data for intent 0x" + kHex,
       Reason::kNoWriteData},
      {"other master",
       kZero,
       "active",
       0,
       {"write_data"},
       "0x" + kHex,
       "signer S is not the owner of intent 0x" + kHex + " or its Agent Key",
       Reason::kNotIntentOwner},
      {"revoked",
       kOwner,
       "revoked",
       0,
       {"write_data"},
       "0x" + kHex,
       "agent key status is \"revoked\"",
       Reason::kKeyNotActive},
      {"status case matters",
       kOwner,
       "Active",
       0,
       {"write_data"},
       "0x" + kHex,
       "agent key status is \"Active\"",
       Reason::kKeyNotActive},
      {"expired at now",
       kOwner,
       "active",
       now,
       {"write_data"},
       "0x" + kHex,
       "agent key has expired",
       Reason::kKeyExpired},
      {"expires after now", kOwner, "active", now + 1, {"write_data"}, "0x" + kHex, ""},
      {"negative expiry is none", kOwner, "active", -5, {"write_data"}, "0x" + kHex, ""},
      {"manage_data is not write_data",
       kOwner,
       "active",
       0,
       {"manage_data"},
       "0x" + kHex,
       "agent key lacks write_data for intent 0x" + kHex,
       Reason::kNoWriteData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v1::AgentKey key;
    key.Master = c.master;
    key.Status = c.status;
    key.ExpiresAtUnix = c.expires;
    key.Permissions = c.permissions;
    // "S" is the signer's text; in these cases it surfaces only in the refusal for a wrong master.
    auto s = CheckAgentKeyForUpload(key, "S", kOwner, c.intent_id, now);
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << s.error().Text();
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().Text(), c.error);
      // The miner's upload handler answers by reason, so each one must be told apart.
      for (Reason other : {Reason::kNotIntentOwner, Reason::kKeyNotActive, Reason::kKeyExpired,
                           Reason::kNoWriteData}) {
        EXPECT_EQ(s.error().Is(KindOf(other)), other == c.reason) << TextOf(other);
      }
    }
  }
}

}  // namespace
}  // namespace zelk::agentkey
