/*
 * Exercises the rules that turn intent ids and shard hashes from outside into keys, with an empty
 * string standing for a refused one. Tables pair each input with its expected key. The intent
 * tests build on each other: plain keys, then one canonical key for the written forms of a 32-byte
 * id, then the list of those forms and the comparison of two ids.
 */
#include "cmd/zelk-miner/store/shard_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::miner {
namespace {

TEST(ShardKeys, IntentKey) {
  struct Case {
    std::string id, key;
  };
  // Surrounding blanks are trimmed, but capitals, dots and slashes refuse the id. The key names a
  // directory of the store, so ".." or "a/b" must not get through. The limit is 96 characters.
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

// Every written form of one 32-byte intent id has one canonical key; other texts keep their
// intent key.
TEST(ShardKeys, CanonicalIntentKey) {
  // 64 digits with a letter at the end, so the capital forms below really differ from it.
  const std::string hex = std::string(62, 'a') + "0f";
  const std::string canonical = "intent_" + hex;
  struct Case {
    std::string id, key;
  };
  const Case cases[] = {
      {hex, canonical},
      {"intent_" + hex, canonical},
      {"0x" + hex, canonical},
      {"intent_0x" + hex, canonical},
      {" intent_" + hex + "\n", canonical},
      {"intent_" + std::string(62, 'A') + "0F", canonical},  // the same intent in capitals
      {"0X" + hex, canonical},
      {"INTENT_" + hex, ""},        // a capital prefix names no intent and is no key
      {"intent_" + hex + "0", "intent_" + hex + "0"},  // 65 digits: a plain key
      {"intent_one", "intent_one"},
      {"0xdeadbeef", "0xdeadbeef"},
      {"Intent", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(CanonicalIntentKey(c.id), c.key);
  }
}

TEST(ShardKeys, IntentKeySpellingsStartWithTheCanonicalKey) {
  const std::string hex(64, 'b');
  const std::vector<std::string> all = {"intent_" + hex, hex, "0x" + hex, "intent_0x" + hex};
  for (const std::string& id : all) {
    SCOPED_TRACE(id);
    // The same list in the same order, whichever form was asked for.
    EXPECT_EQ(IntentKeySpellings(id), all);
  }
  EXPECT_EQ(IntentKeySpellings("intent_one"), std::vector<std::string>{"intent_one"});
  EXPECT_TRUE(IntentKeySpellings("a/b").empty());
  EXPECT_TRUE(IntentKeySpellings("  ").empty());
}

TEST(ShardKeys, SameIntentId) {
  const std::string hex(64, 'c');
  struct Case {
    std::string a, b;
    bool same;
  };
  // An id without a key matches nothing, not even another empty one.
  const Case cases[] = {
      {hex, "intent_" + hex, true},
      {"intent_" + hex, "0x" + std::string(64, 'C'), true},
      {" intent_one ", "intent_one", true},
      {hex, std::string(64, 'd'), false},
      {"intent_one", "intent_two", false},
      {"", "", false},
      {"  ", hex, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(SameIntentId(c.a, c.b), c.same);
    EXPECT_EQ(SameIntentId(c.b, c.a), c.same);
  }
}

TEST(ShardKeys, ShardKey) {
  struct Case {
    std::string hash, key;
  };
  // The 128-digit limit counts after the prefix is removed, so "0x" plus 128 digits passes at 130
  // characters while 130 bare digits do not. One prefix is removed at most: "0x0xab" leaves
  // "0xab", whose x is no hex digit.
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
