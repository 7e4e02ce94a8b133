// The keeper's shared rules: daily windows, the limit test, agent addresses and the ERC-20
// transfer call.
#include <gtest/gtest.h>

#include "platform/core/hex.h"
#include "x/agentkey/keeper/keeper.h"
#include "x/agentkey/keeper/token_transfer.h"
#include "x/agentkey/keeper/tests/test_chain.h"

namespace zelk::agentkey {
namespace {

// Feeds fixed inputs to the keeper's helper functions and compares exact results, with no chain
// started. The window and limit tests walk tables of cases, and SCOPED_TRACE names the row that
// fails. The address test builds one key and requires its accepted spellings to agree, and the
// last test spells out the transfer call byte by byte.
TEST(AgentKeeperRulesTest, NextUtcMidnight) {
  struct Case {
    int64_t t, want;
  };
  // A midnight belongs to the day it opens, so 1699920000 (19675 * 86400) gives 19676 * 86400. The
  // -1 row needs rounding down: a division that truncates towards zero would give 86400 instead of
  // 0.
  const std::vector<Case> cases = {
      {1700000000, 1700006400},  // 14 November 2023, 22:13:20
      {1699920000, 1700006400},  // a midnight itself
      {1700006399, 1700006400},
      {0, 86400},
      {-1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(nextUTCMidnight(c.t), c.want);
  }
}

TEST(AgentKeeperRulesTest, LimitExceeded) {
  struct Case {
    int64_t used, amount, limit;
    bool want;
  };
  // A use is over when used + amount > limit: 60 + 40 just fits 100, 60 + 41 does not. A limit of
  // -1 turns the test off, while 0 is a real limit that an amount of 1 already breaks.
  const std::vector<Case> cases = {
      {60, 40, 100, false}, {60, 41, 100, true},  {101, 0, 100, true}, {0, 0, 0, false},
      {0, 1, 0, true},      {500, 10'000, -1, false}, {100, 0, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.used) + "+" + std::to_string(c.amount) + "/" +
                 std::to_string(c.limit));
    EXPECT_EQ(limitExceeded(chain::Int(c.used), chain::Int(c.amount), chain::Int(c.limit)), c.want);
  }
}

TEST(AgentKeeperRulesTest, AgentKeyAddress) {
  auto priv = eth::PrivateKey::FromBytes(core::Bytes(32, 0x09));
  const std::string compressed = core::HexEncode(priv->ToPublicKey().Compressed());
  const std::string uncompressed = core::HexEncode(priv->ToPublicKey().Uncompressed());
  auto want = AgentKeyAddress(compressed);
  ASSERT_TRUE(want.has_value());
  EXPECT_TRUE(want->starts_with("0x"));
  EXPECT_EQ(want->size(), 42u);
  for (const std::string& text : {"0x" + compressed, uncompressed, "0x" + uncompressed}) {
    SCOPED_TRACE(text);
    auto got = AgentKeyAddress(text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, *want);
  }
  // The agent's account is the one registration derives.
  auto account = feeGrantAddress(*want);
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(encoding::AccountAddressToBech32(*account), *AddressFromPublicKey(compressed));

  // 64 hex digits are 32 bytes, one short of a compressed key's 33.
  auto short_key = AgentKeyAddress(std::string(64, 'a'));
  ASSERT_FALSE(short_key.has_value());
  EXPECT_EQ(short_key.error().Text(), "invalid public key length");
  EXPECT_FALSE(AgentKeyAddress("0X" + compressed).has_value());
}

TEST(AgentKeeperRulesTest, TransferCallDataIsTheAbiEncoding) {
  chain::EvmAddress to{};
  to[19] = 0xaa;
  const core::Bytes data = TransferCallData(to, chain::Int(1000));
  ASSERT_EQ(data.size(), 68u);
  // Four selector bytes, then two 32-byte words: the address after 12 zero bytes of padding, and
  // 1000 as 0x3e8. That makes 4 + 32 + 32 = 68 bytes.
  EXPECT_EQ(core::HexEncode(data),
            "a9059cbb" + std::string(24, '0') + std::string(38, '0') + "aa" + std::string(60, '0') +
                "03e8");
}

}  // namespace
}  // namespace zelk::agentkey
