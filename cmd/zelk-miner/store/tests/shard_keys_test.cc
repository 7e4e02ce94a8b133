#include "cmd/zelk-miner/store/shard_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::miner {
namespace {

TEST(ShardKeys, IntentKey) {
  struct Case {
    std::string id, key;
  };
  const Case cases[] = {
      {"intent_abc-09", "intent_abc-09"},
      {"  intent_1\t", "intent_1"},
      {"0xdeadbeef", "0xdeadbeef"},  // valid as it is, nothing converted
      {"Intent", ""},
      {"a/b", ""},
      {"a.b", ""},
      {".", ""},
      {"..", ""},
      {"", ""},
      {"   ", ""},
      {std::string(96, 'a'), std::string(96, 'a')},
      {std::string(97, 'a'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(IntentKey(c.id), c.key);
  }
}

TEST(ShardKeys, ShardKey) {
  struct Case {
    std::string hash, key;
  };
  const Case cases[] = {
      {"abcdef0123", "abcdef0123"},
      {"0xABCDEF", "abcdef"},
      {"0XABCDEF", ""},  // only a lower-case prefix is removed
      {" 0xab ", "ab"},
      {"0x", ""},
      {"abg", ""},
      {"ab/cd", ""},
      {"0x0xab", ""},
      {std::string(128, 'F'), std::string(128, 'f')},
      {std::string(130, 'a'), ""},
      {"0x" + std::string(128, 'a'), std::string(128, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    EXPECT_EQ(ShardKey(c.hash), c.key);
  }
}

}  // namespace
}  // namespace zelk::miner
