/*
 * Exercises ValidateMiningConfig on whole settings objects: what it trims, which values it refuses
 * and how it words several failures at once. Expected errors are built from the message constants
 * in the header, so rewording a message does not break these tests, but changing the order does.
 * Capacity and stake have tables of their own because they accept both JSON numbers and text.
 */
#include "clients/desktop/src/mining/config/validate_config.h"

#include <gtest/gtest.h>

namespace zelk::desktop::mining {
namespace {

using nlohmann::json;

// Returns empty text when the settings pass, so a wrongly accepted object shows up as a mismatch
// with the expected messages.
std::string ErrorOf(const json& config) {
  auto r = ValidateMiningConfig(config);
  return r ? std::string() : r.error().Text();
}

TEST(ValidateConfigTest, GoodSettingsAreCheckedAndTrimmed) {
  // Only the ends of a value are trimmed: the blank after the comma in the peers list survives.
  // The capacity "+5" becomes the number 5, while the stake 500 becomes text.
  auto r = ValidateMiningConfig({{"addr", " :9090 "},
                                 {"endpoint", "  "},
                                 {"p2pListen", "/ip4/0.0.0.0/tcp/4001"},
                                 {"p2pPeers", "/ip4/1.2.3.4/tcp/1, /ip4/5.6.7.8/udp/2/quic-v1"},
                                 {"capacity", "+5"},
                                 {"stake", 500}});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->listen, ":9090");
  EXPECT_EQ(r->endpoint, "");
  EXPECT_EQ(r->p2p_peers, "/ip4/1.2.3.4/tcp/1, /ip4/5.6.7.8/udp/2/quic-v1");
  EXPECT_EQ(r->capacity, 5u);
  EXPECT_EQ(r->stake, "500");
  EXPECT_TRUE(ValidateMiningConfig(json::object()).has_value());
  EXPECT_TRUE(ValidateMiningConfig(json::array()).has_value());  // no members at all
}

TEST(ValidateConfigTest, EveryBadSettingIsReportedInOrder) {
  // The peers value fails on the empty piece after its last comma. Capacity is left out on
  // purpose, as a bad one would replace the other six messages.
  EXPECT_EQ(ErrorOf({{"addr", "9090"},
                     {"endpoint", "ftp://host"},
                     {"p2pListen", "/ip4/1.2.3.4"},
                     {"p2pPeers", "/ip4/1.2.3.4/tcp/4001,"},
                     {"chainRpc", "localhost:26657"},
                     {"stake", "abc"}}),
            std::string(kListenMessage) + "\n" + kEndpointMessage + "\n" + kP2pListenMessage +
                "\n" + kP2pPeersMessage + "\n" + kChainRpcMessage + "\n" + kStakeMessage);
}

TEST(ValidateConfigTest, CapacityTable) {
  // The limit is inclusive: 1125899906842624 is 2^50 and passes, one more fails. Null and empty
  // text mean 0, but text is not trimmed, so " 5" is refused.
  struct Case {
    const char* name;
    json value;
    bool ok;
    uint64_t bytes;
  } cases[] = {
      {"zero", 0, true, 0},
      {"zero text", "0", true, 0},
      {"plus", "+5", true, 5},
      {"one PiB", uint64_t{1125899906842624}, true, 1125899906842624},
      {"null", nullptr, true, 0},
      {"empty text", "", true, 0},
      {"above one PiB", uint64_t{1125899906842625}, false, 0},
      {"negative", -1, false, 0},
      {"fraction", 1.5, false, 0},
      {"exponent text", "1e3", false, 0},
      {"blank first", " 5", false, 0},
      {"true", true, false, 0},
      {"lone plus", "+", false, 0},
      {"beyond 64 bits", "99999999999999999999999", false, 0},
      {"array", json::array(), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bad capacity is reported alone, even with a bad listen address beside it.
    auto r = ValidateMiningConfig({{"capacity", c.value}, {"addr", c.ok ? ":1" : "bad"}});
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(r->capacity, c.bytes);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), kCapacityMessage);
    }
  }
}

TEST(ValidateConfigTest, StakeTable) {
  // An explicit null is refused because it is read as the text "null", unlike a missing stake,
  // which gives empty text and passes. Eighteen decimals are the limit, so one wei passes and 19
  // decimals fail.
  struct Case {
    const char* name;
    json value;
    bool ok;
  } cases[] = {
      {"number", 500, true},           {"text", "500", true},
      {"decimals", "500.5", true},     {"one wei", "0.000000000000000001", true},
      {"number with decimals", 500.5, true},
      {"no digits after dot", "1.", false}, {"no digits before dot", ".5", false},
      {"two dots", "1.2.3", false},    {"negative", "-1", false},
      {"19 decimals", "1.0000000000000000001", false},
      {"null", nullptr, false},        {"letters", "abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidateMiningConfig({{"stake", c.value}}).has_value(), c.ok);
  }
  EXPECT_EQ(ValidateMiningConfig(json::object())->stake, "");
}

}  // namespace
}  // namespace zelk::desktop::mining
