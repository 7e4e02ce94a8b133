/*
 * Checks the two readings of a repair task's text ID. ParseRepairTaskExternal splits the text into
 * intent, segment and shard and is lenient about letter case and leading zeros; RepairTaskIDBytes
 * makes the 32-byte ID and also applies the chain's stricter rules. An ID can therefore pass the
 * first and fail the second, and the tests keep the errors of the two apart.
 */
#include "cmd/zelk-miner/duties/repair/repair_task_id.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/hex.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::miner {
namespace {

std::string Intent(char digit = 'a') { return std::string(64, digit); }

// The highest segment is 150 and the highest shard 5. The values 65536 and 256 would both become 0
// if cut to 16 and 8 bits, so the range has to be tested before any narrowing.
TEST(RepairTaskIDTest, FirstReadAcceptsAndRefuses) {
  struct Case {
    const char* name;
    std::string text;
    std::string want_error;  // empty: accepted
  } cases[] = {
      {"last segment and shard", "repair_" + Intent() + ":150:5", ""},
      {"upper-case digits", "repair_" + std::string(64, 'A') + ":0:0", ""},
      {"leading zeros", "repair_" + Intent() + ":007:3", ""},
      {"segment 151", "repair_" + Intent() + ":151:5", "segment"},
      {"segment beyond 16 bits", "repair_" + Intent() + ":65536:5", "segment"},
      {"shard 6", "repair_" + Intent() + ":150:6", "shard"},
      {"shard beyond 8 bits", "repair_" + Intent() + ":1:256", "shard"},
      {"fourth field", "repair_" + Intent() + ":1:2:3", "expected <intent64>:<segment>:<shard>"},
      {"short intent", "repair_" + std::string(63, 'a') + ":1:2",
       "expected <intent64>:<segment>:<shard>"},
      {"no prefix", "delete_" + Intent() + ":1:2", "expected repair_ prefix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseRepairTaskExternal(c.text);
    if (c.want_error.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().Text();
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "invalid repair task id \"" + c.text + "\": " + c.want_error);
  }
  // Kept out of the table because the text ends in the hex decoder's own message, so only its
  // beginning is compared. The 63 digits and the g make 64 characters, which gets the ID past the
  // length check.
  auto bad_hex = ParseRepairTaskExternal("repair_" + std::string(63, 'a') + "g:1:2");
  ASSERT_FALSE(bad_hex.has_value());
  EXPECT_TRUE(bad_hex.error().Text().starts_with("invalid repair task id \"repair_" +
                                                 std::string(63, 'a') + "g:1:2\": intent hex: "))
      << bad_hex.error().Text();
}

TEST(RepairTaskIDTest, FieldsOfAnAcceptedID) {
  std::string intent;
  for (int i = 0; i < 32; ++i) intent += core::HexEncode(core::Bytes{uint8_t(i)});
  auto f = ParseRepairTaskExternal("repair_" + intent + ":7:3");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->segment, 7);
  EXPECT_EQ(f->shard, 3);
  // Each byte holds its own position, so a shifted or reversed decoding would show.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(f->intent_id[i], i);
}

TEST(RepairTaskIDTest, TheThirtyTwoByteIDIsTheTaggedHash) {
  std::string intent;
  for (int i = 0; i < 32; ++i) intent += core::HexEncode(core::Bytes{uint8_t(i)});
  auto id = RepairTaskIDBytes("repair_" + intent + ":7:3");
  ASSERT_TRUE(id.has_value()) << id.error().Text();
  // A fixed digest for the same ID as in the test above. A change to the tag, the field order or
  // the field widths alters it, and the miner would then name another task.
  EXPECT_EQ(core::HexEncode(*id),
            "c7de3c72986ad97c1dd4c97b60d00f5d98f40cadad383c2ef8b84a02af38dc18");
}

TEST(RepairTaskIDTest, TheChainsStricterParserHasTheLastWord) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"upper-case digits", "repair_" + std::string(64, 'A') + ":150:5"},
      {"leading zeros", "repair_" + Intent() + ":07:3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must pass here first, or the refusal below would not show that the stricter parser made it.
    ASSERT_TRUE(ParseRepairTaskExternal(c.text).has_value());
    auto id = RepairTaskIDBytes(c.text);
    ASSERT_FALSE(id.has_value());
    EXPECT_TRUE(id.error().Is(storage::ErrInvalidTaskID())) << id.error().Text();
  }
  auto ok = RepairTaskIDBytes("repair_" + Intent() + ":150:5");
  EXPECT_TRUE(ok.has_value()) << ok.error().Text();
  auto first = RepairTaskIDBytes("repair_" + Intent() + ":151:5");
  ASSERT_FALSE(first.has_value());
  // An ID that already fails the first reading keeps that reading's error text.
  EXPECT_EQ(first.error().Text(), "invalid repair task id \"repair_" + Intent() + ":151:5\": segment");
}

}  // namespace
}  // namespace zelk::miner
