/*
 * Tests the reading of a delete task's text id from three sides: a valid text must give the id
 * that the storage rules derive, a malformed one must be refused with the name of its first bad
 * part, and a text that only the strict parser rejects must carry the storage error. The Id helper
 * builds the texts, so a case can alter one part and leave the rest valid.
 */
#include "cmd/zelk-miner/duties/delete/delete_task_id.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/hex.h"
#include "platform/core/strconv.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::miner {
namespace {

const std::string kIntent(64, 'a');
// Two characters and 62 more make the required 64. The value differs from kIntent, so exchanging
// the two hashes would change the derived id.
const std::string kShard = "0b" + std::string(62, 'c');

// Joins the parts unchecked, so that broken ids can be built. The two hashes come last as
// parameters because they have defaults; in the text the intent comes first and the shard hash
// fifth.
std::string Id(std::string_view segment, std::string_view shard, std::string_view miner,
               std::string_view reason, std::string_view generation,
               std::string_view intent = kIntent, std::string_view hash = kShard) {
  return "delete_" + std::string(intent) + ":" + std::string(segment) + ":" + std::string(shard) +
         ":" + std::string(miner) + ":" + std::string(hash) + ":" + std::string(reason) + ":" +
         std::string(generation);
}

// Each number is the largest its part allows: 4294967295 is 2^32 - 1 and 18446744073709551615 is
// 2^64 - 1. A narrower type or an off-by-one limit would fail here.
TEST(DeleteTaskIdTest, DerivesTheStorageRulesId) {
  const std::string text = Id("150", "5", "4294967295", "2", "18446744073709551615");
  auto parsed = ParseDeleteTaskText(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
  storage::Hash intent{}, shard{};
  const auto ib = *core::HexDecode(kIntent), sb = *core::HexDecode(kShard);
  std::copy(ib.begin(), ib.end(), intent.begin());
  std::copy(sb.begin(), sb.end(), shard.begin());
  const storage::Hash want = storage::DeleteTaskID(150, 5, 4294967295u, 2,
                                                   18446744073709551615u, intent, shard);
  EXPECT_EQ(parsed->id, want);
  EXPECT_EQ(*DeleteTaskIDBytes(text), want);
  EXPECT_EQ(parsed->fields.segment, 150);
  EXPECT_EQ(parsed->fields.shard, 5);
  EXPECT_EQ(parsed->fields.shard_hash, shard);
  // Formatting the same fields must give back the input, which shows that the text is in canonical
  // form.
  EXPECT_EQ(storage::FormatDeleteTaskID(150, 5, 4294967295u, 2, 18446744073709551615u, intent,
                                        shard),
            text);
}

// The numeric cases sit just outside the limits, such as segment 151 or miner 2^32. The bad hex
// cases keep 64 characters, 63 and one wrong letter, because a wrong length would stop earlier
// with the shape text.
TEST(DeleteTaskIdTest, RefusalsInOrder) {
  const std::string shape =
      ": expected <intent64>:<segment>:<shard>:<miner>:<shardHash64>:<reason>:<generation>";
  struct Case {
    std::string name, text, want;  // want: the text after "invalid delete task id %q"
  } cases[] = {
      {"prefix", "repair_" + Id("1", "0", "7", "1", "1").substr(7), ": expected delete_ prefix"},
      {"six parts", "delete_" + kIntent + ":1:0:7:" + kShard + ":1", shape},
      {"short intent", Id("1", "0", "7", "1", "1", std::string(63, 'a')), shape},
      {"short hash", Id("1", "0", "7", "1", "1", kIntent, std::string(65, 'c')), shape},
      {"intent hex", Id("1", "0", "7", "1", "1", std::string(63, 'a') + "g"),
       ": intent hex: encoding/hex: invalid byte: U+0067 'g'"},
      {"hash hex", Id("1", "0", "7", "1", "1", kIntent, "z" + std::string(63, 'c')),
       ": shard hash hex: encoding/hex: invalid byte: U+007A 'z'"},
      {"segment 151", Id("151", "0", "7", "1", "1"), ": segment"},
      {"segment text", Id("x", "0", "7", "1", "1"), ": segment"},
      {"shard 6", Id("1", "6", "7", "1", "1"), ": shard"},
      {"miner 2^32", Id("1", "0", "4294967296", "1", "1"), ": miner"},
      {"reason 0", Id("1", "0", "7", "0", "1"), ": reason"},
      {"reason 3", Id("1", "0", "7", "3", "1"), ": reason"},
      {"generation 0", Id("1", "0", "7", "1", "0"), ": generation"},
      {"generation 2^64", Id("1", "0", "7", "1", "18446744073709551616"), ": generation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = DeleteTaskIDBytes(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "invalid delete task id " + core::Quote(c.text) + c.want);
  }
}

// The lenient reading takes upper-case hex and "07", so these texts get as far as the strict
// parser. The error's kind is checked rather than its text, as that error is passed on unchanged.
TEST(DeleteTaskIdTest, TheStorageRuleRefusesWhatTheFirstReadingLets) {
  const std::string cases[] = {
      Id("1", "0", "7", "1", "1", std::string(64, 'A')),    // upper-case intent hex
      Id("1", "0", "7", "1", "1", kIntent, "0B" + std::string(62, 'C')),
      Id("07", "0", "7", "1", "1"),                          // leading zero
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto r = DeleteTaskIDBytes(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(storage::ErrInvalidTaskID())) << r.error().Text();
  }
}

}  // namespace
}  // namespace zelk::miner
