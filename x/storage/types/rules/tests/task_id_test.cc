/*
 * Tests how repair and delete task ids are derived, printed as text and parsed back. An id is the
 * SHA-256 of a tagged binary preimage, rebuilt here by hand, while the text form lists the same
 * fields separated by colons. The parsers take the text together with an id and accept it only if
 * the id derived from the parsed fields equals the one given. The round-trip tests follow that
 * path forward and back; the others fix the error text for each malformed field and check that the
 * parser errors of both task kinds match ErrInvalidTaskID.
 */
#include "x/storage/types/rules/task_id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/sha256.h"
#include "x/storage/types/rules/tests/test_bytes.h"

namespace zelk::storage {
namespace {

using testing::Filled;
using testing::Hex;
using testing::Put;
using testing::PutBE;
using testing::PutRaw;

Hash RepairIdByHand(const Hash& intent, uint16_t segment, uint8_t shard) {
  core::Bytes p;
  Put(p, "ostrel/storage/repair-task");
  PutRaw(p, intent);
  PutBE(p, segment, 2);
  PutBE(p, shard, 1);
  // 26 bytes of tag, 32 of intent, 2 of segment and 1 of shard.
  EXPECT_EQ(p.size(), 61u);
  return core::Sha256(p);
}

// The preimage puts miner and shard hash before segment and shard, whereas the text form starts
// with segment and shard. Changing one order does not change the other, and the two must not be
// mixed up.
Hash DeleteIdByHand(const Hash& intent, uint32_t miner, const Hash& shard_hash, uint16_t segment,
                    uint8_t shard, uint8_t reason, uint64_t generation) {
  core::Bytes p;
  Put(p, "ostrel/storage/delete-task");
  PutRaw(p, intent);
  PutBE(p, miner, 4);
  PutRaw(p, shard_hash);
  PutBE(p, segment, 2);
  PutBE(p, shard, 1);
  PutBE(p, reason, 1);
  PutBE(p, generation, 8);
  // 26 bytes of tag, 32 of intent, 4 of miner, 32 of shard hash, 2 of segment, 1 each for shard
  // and reason, and 8 of generation. The fixed widths keep neighbouring fields from running into
  // each other.
  EXPECT_EQ(p.size(), 106u);
  return core::Sha256(p);
}

TEST(TaskIdTest, RepairIdAndTextRoundTrip) {
  struct Case {
    uint16_t segment;
    uint8_t shard;
  };
  Hash intent = Filled(0xab);
  // Segment 150 is valid in a task id, one more than the 0..149 that a receipt batch allows, so
  // the two limits cannot share one constant.
  for (Case c : {Case{0, 0}, Case{149, 5}, Case{150, 5}, Case{7, 3}}) {
    SCOPED_TRACE(c.segment);
    Hash id = taskID(kRepairTaskTag, c.segment, c.shard, intent);
    EXPECT_EQ(Hex(id), Hex(RepairIdByHand(intent, c.segment, c.shard)));
    std::string text = formatTaskID("repair", c.segment, c.shard, intent);
    EXPECT_EQ(text, "repair_" + Hex(intent) + ":" +
                        std::to_string(c.segment) + ":" + std::to_string(c.shard));
    // The parser gets the id as well as the text, and returns the fields only when both describe
    // the same task.
    auto parsed = ParseRepairTaskID(text, id);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
    EXPECT_EQ(parsed->segment, c.segment);
    EXPECT_EQ(parsed->shard, c.shard);
    EXPECT_EQ(parsed->intent_id, intent);
  }
}

TEST(TaskIdTest, DeleteIdAndTextRoundTrip) {
  Hash intent = Filled(0x01);
  Hash shard_hash = Filled(0xfe);
  struct Case {
    uint16_t segment;
    uint8_t shard;
    uint32_t miner;
    uint8_t reason;
    uint64_t generation;
  };
  // The second case takes the largest uint32 miner and uint64 generation, which would come back
  // changed if a parser or formatter used a narrower or signed type. The cases also use both
  // accepted reasons, 1 and 2.
  for (Case c : {Case{0, 0, 0, 1, 1}, Case{150, 5, 4294967295u, 2, 18446744073709551615ull},
                 Case{12, 4, 42, 1, 7}}) {
    SCOPED_TRACE(c.miner);
    Hash id = DeleteTaskID(c.segment, c.shard, c.miner, c.reason, c.generation, intent, shard_hash);
    EXPECT_EQ(Hex(id), Hex(DeleteIdByHand(intent, c.miner, shard_hash, c.segment, c.shard,
                                          c.reason, c.generation)));
    std::string text =
        FormatDeleteTaskID(c.segment, c.shard, c.miner, c.reason, c.generation, intent, shard_hash);
    EXPECT_EQ(text, "delete_" + Hex(intent) + ":" + std::to_string(c.segment) + ":" +
                        std::to_string(c.shard) + ":" + std::to_string(c.miner) + ":" +
                        Hex(shard_hash) + ":" + std::to_string(c.reason) + ":" +
                        std::to_string(c.generation));
    auto parsed = ParseDeleteTaskID(text, id);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
    EXPECT_EQ(parsed->segment, c.segment);
    EXPECT_EQ(parsed->shard, c.shard);
    EXPECT_EQ(parsed->miner_id, c.miner);
    EXPECT_EQ(parsed->reason, c.reason);
    EXPECT_EQ(parsed->generation, c.generation);
    EXPECT_EQ(parsed->intent_id, intent);
    EXPECT_EQ(parsed->shard_hash, shard_hash);
  }
}

TEST(TaskIdTest, CoordinateParser) {
  struct Case {
    std::string text;
    uint64_t max;
    // Signed and wider than a coordinate, so that -1 can stand for a refusal without clashing with
    // an accepted value.
    int64_t want;  // -1: error
    std::string error;
  };
  // The maximum is inclusive, as 150 and 5 show. Empty text and leading zeros are "canonical"
  // errors, while a sign or a letter is an "unsigned" error. 65536 would become 0 if it were cut
  // to 16 bits before the range check. The 23-digit number does not fit in uint64 either, yet it
  // has to give the ordinary range error with its text quoted in full.
  const std::vector<Case> cases = {
      {"0", 150, 0, ""},
      {"150", 150, 150, ""},
      {"5", 5, 5, ""},
      {"", 150, -1, "invalid task ID: coordinate must be canonical decimal"},
      {"00", 150, -1, "invalid task ID: coordinate must be canonical decimal"},
      {"01", 150, -1, "invalid task ID: coordinate must be canonical decimal"},
      {"-1", 150, -1, "invalid task ID: coordinate must be unsigned decimal"},
      {"+1", 150, -1, "invalid task ID: coordinate must be unsigned decimal"},
      {"1a", 150, -1, "invalid task ID: coordinate must be unsigned decimal"},
      {"151", 150, -1, "invalid task ID: coordinate \"151\" is outside 0..150"},
      {"65536", 150, -1, "invalid task ID: coordinate \"65536\" is outside 0..150"},
      {"6", 5, -1, "invalid task ID: coordinate \"6\" is outside 0..5"},
      {"99999999999999999999999", 150, -1,
       "invalid task ID: coordinate \"99999999999999999999999\" is outside 0..150"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parseTaskCoordinate(c.text, c.max);
    if (c.want >= 0) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.error);
      // Callers can test for the general error without comparing the detailed text.
      EXPECT_TRUE(got.error().Is(ErrInvalidTaskID()));
    }
  }
}

TEST(TaskIdTest, MinerAndGenerationParsers) {
  struct Case {
    std::string text;
    bool generation;
    std::string error;  // empty: accepted
  };
  // Each type is tried at its maximum and one above: 4294967295 passes and 4294967296 fails for
  // the miner, and likewise at 18446744073709551615 for the generation. Miner 0 is accepted but
  // generation 0 is not, and generation 0 shares its message with overflow. A trailing space is
  // refused, not trimmed.
  const std::vector<Case> cases = {
      {"0", false, ""},
      {"4294967295", false, ""},
      {"4294967296", false, "invalid task ID: miner is outside uint32"},
      {"07", false, "invalid task ID: miner must be canonical decimal"},
      {"x", false, "invalid task ID: miner must be unsigned decimal"},
      {"1", true, ""},
      {"18446744073709551615", true, ""},
      {"0", true, "invalid task ID: generation must be nonzero uint64"},
      {"18446744073709551616", true, "invalid task ID: generation must be nonzero uint64"},
      {"", true, "invalid task ID: generation must be canonical decimal"},
      {"1 ", true, "invalid task ID: generation must be unsigned decimal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Stays empty when the parser accepts the text, which is what the accepted cases expect.
    std::string error;
    if (c.generation) {
      auto got = parseTaskGeneration(c.text);
      if (!got) error = got.error().Text();
    } else {
      auto got = parseTaskUint32(c.text);
      if (!got) error = got.error().Text();
    }
    EXPECT_EQ(error, c.error);
  }
}

TEST(TaskIdTest, RepairParserRefusals) {
  Hash intent = Filled(0xcd);
  Hash id = taskID(kRepairTaskTag, 3, 2, intent);
  std::string hex = Hex(intent);
  std::string upper = hex;
  // toupper is undefined for negative values other than EOF, and plain char may be signed, hence
  // the cast to unsigned char first.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  const std::string form = "invalid task ID: expected <intent64>:<segment>:<shard>";
  // Checks run from the outside in: prefix, then number of parts and length of the intent, then
  // its characters, then the coordinates, and the id comparison last. The uppercase intent has the
  // right length, so it passes the form check and fails on its characters. "other task" is well
  // formed, but it names shard 1 while the id was derived for shard 2.
  const std::vector<Case> cases = {
      {"empty", "", "invalid task ID: expected repair prefix"},
      {"delete prefix", "delete_" + hex + ":3:2", "invalid task ID: expected repair prefix"},
      {"four parts", "repair_" + hex + ":3:2:1", form},
      {"two parts", "repair_" + hex + ":3", form},
      {"intent 63", "repair_" + hex.substr(1) + ":3:2", form},
      {"intent 65", "repair_" + hex + "d:3:2", form},
      {"uppercase", "repair_" + upper + ":3:2",
       "invalid task ID: intent must be 64 lowercase hex characters"},
      {"segment 01", "repair_" + hex + ":03:2",
       "invalid task ID: coordinate must be canonical decimal"},
      {"shard 6", "repair_" + hex + ":3:6", "invalid task ID: coordinate \"6\" is outside 0..5"},
      {"other task", "repair_" + hex + ":3:1",
       "invalid task ID: internal ID does not match derived ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseRepairTaskID(c.text, id);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.error);
    EXPECT_TRUE(got.error().Is(ErrInvalidTaskID()));
  }
}

TEST(TaskIdTest, DeleteParserRefusals) {
  Hash intent = Filled(0x12);
  Hash sh = Filled(0x34);
  Hash id = DeleteTaskID(1, 2, 9, 1, 5, intent, sh);
  std::string i = Hex(intent), s = Hex(sh);
  // Takes strings and not numbers, so that a case can insert text no formatter would print, such
  // as "01" or a number beyond uint64.
  auto text = [&](std::string seg, std::string shard, std::string miner, std::string hash,
                  std::string reason, std::string gen) {
    return "delete_" + i + ":" + seg + ":" + shard + ":" + miner + ":" + hash + ":" + reason +
           ":" + gen;
  };
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  const std::string form =
      "invalid task ID: expected "
      "<intent64>:<segment>:<shard>:<miner>:<shardHash64>:<reason>:<generation>";
  // A hash two characters short is a form error, while 64 capital A's have the right length and
  // fail as hex. Reason "01" gets the reason error and not the canonical-decimal one used for
  // coordinates. "other task" uses reason 2, valid in itself, but the id was derived with reason
  // 1.
  const std::vector<Case> cases = {
      {"empty", "", "invalid task ID: expected delete prefix"},
      {"six parts", "delete_" + i + ":1:2:9:" + s + ":1", form},
      {"short hash", text("1", "2", "9", s.substr(2), "1", "5"), form},
      {"uppercase hash", text("1", "2", "9", std::string(64, 'A'), "1", "5"),
       "invalid task ID: hashes must be 64 lowercase hex characters"},
      {"segment 151", text("151", "2", "9", s, "1", "5"),
       "invalid task ID: coordinate \"151\" is outside 0..150"},
      {"miner too large", text("1", "2", "4294967296", s, "1", "5"),
       "invalid task ID: miner is outside uint32"},
      {"reason 0", text("1", "2", "9", s, "0", "5"), "invalid task ID: invalid delete reason"},
      {"reason 3", text("1", "2", "9", s, "3", "5"), "invalid task ID: invalid delete reason"},
      {"reason 01", text("1", "2", "9", s, "01", "5"), "invalid task ID: invalid delete reason"},
      {"generation 0", text("1", "2", "9", s, "1", "0"),
       "invalid task ID: generation must be nonzero uint64"},
      {"generation too large", text("1", "2", "9", s, "1", "18446744073709551616"),
       "invalid task ID: generation must be nonzero uint64"},
      {"other task", text("1", "2", "9", s, "2", "5"),
       "invalid task ID: internal ID does not match derived ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseDeleteTaskID(c.text, id);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.error);
    EXPECT_TRUE(got.error().Is(ErrInvalidTaskID()));
  }
  // The same text with no field altered is accepted, which shows that the refusals above come from
  // the altered field and not from the shared parts.
  EXPECT_TRUE(ParseDeleteTaskID(text("1", "2", "9", s, "1", "5"), id).has_value());
}

// The detailed errors above start with this same text, followed by a colon and the reason.
TEST(TaskIdTest, SentinelText) { EXPECT_EQ(ErrInvalidTaskID().Text(), "invalid task ID"); }

}  // namespace
}  // namespace zelk::storage
