/*
 * Exercises encoding, rebuilding and verifying, first through the code object and at the end
 * through the free Reconstruct function. Correct parity is established by fixed bytes and by
 * recomputation with a separate field implementation; the loss tests then trust encoded shards as
 * the expected result. They copy a full set, empty some entries, rebuild and compare with the
 * untouched set. Seeds are fixed, so a failing case repeats with the same bytes. Refusals are
 * compared by their exact text, so rewording an error breaks these tests.
 */
#include "erasure/code.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "erasure/errors.h"
#include "erasure/reconstruct.h"
#include "erasure/tests/gf_reference.h"
#include "platform/core/hex.h"

namespace zelk::erasure {
namespace {

// Keeps the low byte of each generator draw; equal arguments give equal shards, since the
// generator is seeded afresh on each call.
std::vector<core::Bytes> RandomData(int k, size_t length, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<core::Bytes> shards(k, core::Bytes(length));
  for (core::Bytes& s : shards) {
    for (uint8_t& b : s) b = static_cast<uint8_t>(rng());
  }
  return shards;
}

// The resize appends empty parity entries for Encode to fill. The check is an EXPECT because
// gtest's ASSERT macros return without a value and so do not compile in a function that returns
// one.
std::vector<core::Bytes> Encoded(const Code& code, size_t length, uint32_t seed) {
  std::vector<core::Bytes> shards = RandomData(code.DataShards(), length, seed);
  shards.resize(code.DataShards() + code.ParityShards());
  EXPECT_TRUE(code.Encode(shards).has_value());
  return shards;
}

TEST(CodeTest, ParityOfTheTenDigitsIsTheFixedBytes) {
  auto code = Code::New(4, 2);
  ASSERT_TRUE(code.has_value());
  std::vector<core::Bytes> shards = {{'0', '1', '2'}, {'3', '4', '5'}, {'6', '7', '8'},
                                     {'9', 0, 0}, {}, {}};
  ASSERT_TRUE(code->Encode(shards).has_value());
  // First byte of each data shard, multiplied in the field by the first parity row 27, 28, 18, 20:
  // 27*0x30 ^ 28*0x33 ^ 18*0x36 ^ 20*0x39 = 0xea ^ 0x5e ^ 0x2b ^ 0x53 = 0xcc.
  EXPECT_EQ(core::HexEncode(shards[4]), "ccc21d");
  EXPECT_EQ(core::HexEncode(shards[5]), "e76b98");
}

// Parity over lengths that cross ISA-L's vector widths equals the byte-by-byte definition.
TEST(CodeTest, ParityEqualsTheByteByByteDefinition) {
  const testing::ReferenceField field;
  for (auto [k, m] : {std::pair{4, 2}, {1, 1}, {10, 4}}) {
    auto code = Code::New(k, m);
    ASSERT_TRUE(code.has_value());
    const auto generator = field.Generator(k, m);
    // 31 and 32 lie on either side of a full 32-byte vector; 65 and 4099 leave tails of 1 and 3
    // bytes after whole ones.
    for (size_t length : {size_t{1}, size_t{31}, size_t{32}, size_t{65}, size_t{4099}}) {
      SCOPED_TRACE(std::to_string(k) + "+" + std::to_string(m) + " length " +
                   std::to_string(length));
      const std::vector<core::Bytes> shards = Encoded(*code, length, static_cast<uint32_t>(length));
      for (int j = 0; j < m; ++j) {
        for (size_t b = 0; b < length; ++b) {
          uint8_t want = 0;
          // Addition in GF(2^8) is XOR, so a parity byte is the XOR of coefficient times data byte
          // at the same offset. The generator's first k rows belong to the data shards, hence row
          // k + j.
          for (int i = 0; i < k; ++i) want ^= field.Mul(generator[k + j][i], shards[i][b]);
          ASSERT_EQ(shards[k + j][b], want) << "parity " << j << " byte " << b;
        }
      }
    }
  }
}

TEST(CodeTest, EveryLossOfUpToTwoShardsIsRebuilt) {
  auto code = Code::New(4, 2);
  ASSERT_TRUE(code.has_value());
  const std::vector<core::Bytes> whole = Encoded(*code, 1000, 3);
  for (int a = 0; a < 6; ++a) {
    // Starting at b = a makes the equal pairs single losses: 6 singles and 15 pairs, 21 cases in
    // all.
    for (int b = a; b < 6; ++b) {
      SCOPED_TRACE("lost " + std::to_string(a) + " and " + std::to_string(b));
      std::vector<core::Bytes> shards = whole;
      shards[a].clear();
      shards[b].clear();
      ASSERT_TRUE(code->Reconstruct(shards).has_value());
      EXPECT_EQ(shards, whole);
    }
  }
}

// Shards longer than the rebuild's pieces, and missing entries that keep buffers of the right
// length with stale bytes in them.
TEST(CodeTest, LongShardsAreRebuiltAcrossPiecesAndIntoKeptBuffers) {
  auto code = Code::New(4, 2);
  ASSERT_TRUE(code.has_value());
  // 98381 bytes: three runs of 32 KiB and a tail of 77 bytes.
  const std::vector<core::Bytes> whole = Encoded(*code, 3 * 32768 + 77, 11);
  for (int a = 0; a < 6; ++a) {
    for (int b = a + 1; b < 6; ++b) {
      SCOPED_TRACE("lost " + std::to_string(a) + " and " + std::to_string(b));
      std::vector<core::Bytes> shards = whole;
      shards[a].clear();
      shards[b].clear();
      ASSERT_TRUE(code->Reconstruct(shards).has_value());
      EXPECT_EQ(shards, whole);

      // This entry is not empty, so only the mask marks it as missing. A stale 0x5a left anywhere
      // by the rebuild would show in the comparison with the full set.
      shards[a].assign(whole[a].size(), 0x5a);
      shards[b].assign(7, 0xa5);  // another length: grown afresh
      bool mask[6] = {};
      mask[a] = mask[b] = true;
      ASSERT_TRUE(code->ReconstructInto(shards, mask).has_value());
      EXPECT_EQ(shards, whole);
    }
  }
  std::vector<core::Bytes> shards = whole;
  // All six shards are present here; the count of 5 in the error comes from the mask, which must
  // have one entry per shard.
  bool five[5] = {};
  auto refused = code->ReconstructInto(shards, five);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "expected 6 shards, got 5");
}

// Missing entries that grow while they are rebuilt, from every choice of four present shards,
// at lengths on both sides of where the rebuild changes its piece size, with a short last
// piece; one entry of each pair keeps the memory of its earlier bytes (cleared, as a caller
// that rebuilds segment after segment leaves it), the other has none.
TEST(CodeTest, RebuildsIntoEmptyEntriesFromEveryFourShards) {
  auto code = Code::New(4, 2);
  ASSERT_TRUE(code.has_value());
  for (size_t length : {size_t{512} << 10, (size_t{512} << 10) + 1, (size_t{600} << 10) + 77}) {
    const std::vector<core::Bytes> whole = Encoded(*code, length, static_cast<uint32_t>(length));
    for (int a = 0; a < 6; ++a) {
      for (int b = a + 1; b < 6; ++b) {
        SCOPED_TRACE("length " + std::to_string(length) + ", lost " + std::to_string(a) +
                     " and " + std::to_string(b));
        std::vector<core::Bytes> shards = whole;
        shards[a].clear();
        shards[b] = core::Bytes();
        ASSERT_TRUE(code->Reconstruct(shards).has_value());
        ASSERT_EQ(shards[a].size(), length);
        EXPECT_TRUE(shards == whole);
      }
    }
  }
}

TEST(CodeTest, RefusesWhatCannotBeRebuilt) {
  auto code = Code::New(4, 2);
  ASSERT_TRUE(code.has_value());
  const std::vector<core::Bytes> whole = Encoded(*code, 64, 5);
  struct Case {
    std::string name;
    std::vector<core::Bytes> shards;
    std::string text;
  };
  std::vector<Case> cases;
  // Slots 0, 3 and 5 remain, one fewer than the four a 4+2 code needs.
  cases.push_back({"three lost", {whole[0], {}, {}, whole[3], {}, whole[5]}, "too few shards given"});
  cases.push_back({"all lost", std::vector<core::Bytes>(6), "no shard data"});
  cases.push_back({"five slots", {whole[0], whole[1], whole[2], whole[3], whole[4]},
                   "expected 6 shards, got 5"});
  // Slot 2 has 63 bytes against 64 in the others. Emptying slot 0 still leaves five shards, so the
  // refusal is due to the lengths and not to the count.
  auto short_one = whole;
  short_one[2].pop_back();
  short_one[0].clear();
  cases.push_back({"lengths differ", short_one, "shard sizes do not match"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = code->Reconstruct(c.shards);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().Text(), c.text);
  }
}

TEST(CodeTest, VerifyTellsAgreeingParityFromCorruptedParity) {
  auto code = Code::New(4, 2);
  ASSERT_TRUE(code.has_value());
  std::vector<core::Bytes> shards = Encoded(*code, 300, 9);
  auto ok = code->Verify(shards);
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(*ok);
  // One flipped bit in the very last byte of the last parity shard: a comparison that stopped
  // early would miss it.
  shards[5][299] ^= 1;
  auto bad = code->Verify(shards);
  ASSERT_TRUE(bad.has_value());
  EXPECT_FALSE(*bad);
  // An absent shard is an error, not an answer of false; false is kept for a full set whose parity
  // disagrees.
  shards[1].clear();
  auto missing = code->Verify(shards);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "too few shards given");
}

TEST(ReconstructTest, FillsTheSlotsInPlaceOrSaysWhyNot) {
  auto code = Code::New(4, 2);
  ASSERT_TRUE(code.has_value());
  const std::vector<core::Bytes> whole = Encoded(*code, 4096, 11);

  std::vector<core::Bytes> slots = whole;
  slots[1].clear();
  slots[4].clear();
  ASSERT_TRUE(Reconstruct(slots, 4, 2).has_value());
  EXPECT_EQ(slots, whole);

  // A wrong present shard is used to rebuild the missing one, and the remaining parity then
  // disagrees with the data.
  std::vector<core::Bytes> corrupt = whole;
  // Only one slot is emptied, so five shards stay, one more than the rebuild needs; that spare one
  // is what lets verification notice the flipped bit.
  corrupt[0][17] ^= 0x40;
  corrupt[3].clear();
  struct Case {
    std::string name;
    std::vector<core::Bytes> slots;
    int k, m;
    std::string text;
  };
  std::vector<Case> cases = {
      {"no data shards", whole, 0, 2, "invalid erasure policy"},
      {"negative parity", whole, 4, -1, "invalid erasure policy"},
      {"slot count", std::vector<core::Bytes>(whole.begin(), whole.end() - 1), 4, 2,
       "expected 6 shards, got 5"},
      {"corrupt present shard", corrupt, 4, 2, "erasure shards failed verification"},
  };
  // Taken by reference: Reconstruct works on the case's own slots and changes them.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = Reconstruct(c.slots, c.k, c.m);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().Text(), c.text);
  }
  // The loop's call already filled slot 3 before verification failed, so this second call has
  // nothing to rebuild and must fail on the parity alone, this time checked by error kind.
  EXPECT_TRUE(
      Reconstruct(cases[3].slots, 4, 2).error().Is(KindOf(ErasureReason::kVerificationFailed)));
}

}  // namespace
}  // namespace zelk::erasure
