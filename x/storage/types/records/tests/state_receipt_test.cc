/*
 * Checks the codecs for receipts, pending activations, miner intent aggregates, shard references
 * and commit summaries. The first four have a fixed width, so one table runs them through the same
 * length checks by way of a decode-then-encode function. A commit summary ends in one byte per
 * segment and does not store how many there are, so the caller must pass the count when decoding.
 * Further tests pin single byte offsets, the order of the checks and the bit order of the receipt
 * bitmap.
 */
#include "x/storage/types/records/state_receipt.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/types/records/tests/record_test_util.h"

namespace zelk::storage {
namespace {

using testing::ErrText;
using testing::Rand;

Receipt RandomReceipt(Rand& r) {
  return {r.Int<uint32_t>(), r.Array<32>(), r.U64(), r.Array<32>()};
}
PendingActivation RandomPending(Rand& r) {
  return {r.Int<uint32_t>(), r.Array<32>(), r.U64(), r.Array<32>(), r.U64()};
}
MinerIntentAggregate RandomAggregate(Rand& r) {
  return {r.U64(), r.U64(), r.U64(), r.U64(), r.Int<uint16_t>(), r.Int<uint16_t>()};
}
ShardRef RandomShardRef(Rand& r) { return {r.Int<uint16_t>(), r.Int<uint16_t>(), r.U64()}; }

// The segment count is a parameter because a caller must hand the same number to the decoder
// later. The bitmap has exactly the width that the encoder demands.
CommitSummary RandomSummary(Rand& r, uint16_t segments) {
  CommitSummary s;
  s.SchemaVersion = kSchemaVersion;
  const auto bitmap = r.Array<kReceiptBitmapBytes>();
  s.ReceiptBitmap.assign(bitmap.begin(), bitmap.end());
  s.CommittedReceipts = r.Int<uint16_t>();
  s.SegmentShardCounts.resize(segments);
  for (auto& c : s.SegmentShardCounts) c = r.Int<uint8_t>();
  s.CoveredSegments = r.Int<uint16_t>();
  s.DiversityReadySegments = r.Int<uint16_t>();
  s.CoverageReady = r.Bool();
  s.DistinctMiners = r.Int<uint16_t>();
  s.CommittedBytes = r.U64();
  s.ReceiptRoot = r.Array<32>();
  s.LastCommitHash = r.Array<32>();
  s.UpdatedHeight = r.U64();
  return s;
}

// One fixed-width record kind: a random record's encoding and a decode that encodes the record
// it accepted again (so equality of the bytes is equality of the fields).
struct FixedKind {
  std::string name;
  size_t width;
  std::string trailing_text;
  std::function<core::Bytes(Rand&)> random_encoding;
  std::function<core::Result<core::Bytes>(core::ByteView)> decode_and_encode;
};

// Taking both functions as template arguments gives each record kind a plain function of one
// common signature, which the table can store. A decode error is passed on unchanged, so its text
// can be compared.
template <auto Decode, auto Encode>
core::Result<core::Bytes> DecodeThenEncode(core::ByteView in) {
  auto r = Decode(in);
  if (!r) return core::Fail(r.error());
  return Encode(*r);
}

// The widths are sums of the fields: a receipt is 4 + 32 + 8 + 32 = 76, a pending activation adds
// 8 for 84, an aggregate is 4 * 8 + 2 * 2 = 36, and a shard reference is 2 + 2 + 8 = 12.
std::vector<FixedKind> FixedKinds() {
  return {
      {"receipt", 76, "receipt value has trailing bytes",
       [](Rand& r) { return EncodeReceipt(RandomReceipt(r)); },
       DecodeThenEncode<DecodeReceipt, EncodeReceipt>},
      {"pending activation", 84, "pending activation value has trailing bytes",
       [](Rand& r) { return EncodePendingActivation(RandomPending(r)); },
       DecodeThenEncode<DecodePendingActivation, EncodePendingActivation>},
      {"miner intent aggregate", 36, "miner intent aggregate has trailing bytes",
       [](Rand& r) { return EncodeMinerIntentAggregate(RandomAggregate(r)); },
       DecodeThenEncode<DecodeMinerIntentAggregate, EncodeMinerIntentAggregate>},
      {"shard ref", 12, "shard ref has trailing bytes",
       [](Rand& r) { return EncodeShardRef(RandomShardRef(r)); },
       DecodeThenEncode<DecodeShardRef, EncodeShardRef>},
  };
}

TEST(ReceiptRecordsTest, FixedRecordsHaveTheirWidthAndRefuseOtherLengths) {
  Rand r(103);
  for (const FixedKind& k : FixedKinds()) {
    SCOPED_TRACE(k.name);
    const core::Bytes good = k.random_encoding(r);
    ASSERT_EQ(good.size(), k.width);
    auto back = k.decode_and_encode(good);
    ASSERT_TRUE(back.has_value()) << ErrText(back);
    EXPECT_EQ(*back, good);
    core::Bytes longer = good;
    longer.push_back(0);
    EXPECT_EQ(ErrText(k.decode_and_encode(longer)), k.trailing_text);
    // One byte short and one byte long give different texts, so a decoder has to detect both
    // missing and leftover input.
    core::Bytes shorter(good.begin(), good.end() - 1);
    EXPECT_EQ(ErrText(k.decode_and_encode(shorter)), "truncated canonical value");
    EXPECT_EQ(ErrText(k.decode_and_encode(core::Bytes())), "truncated canonical value");
  }
}

// Compares the records themselves, which catches a field that the decoder loses; the byte
// comparison above would miss two codec errors that cancel out.
TEST(ReceiptRecordsTest, RandomFixedRecordsRoundTrip) {
  Rand r(1031);
  for (int i = 0; i < 200; ++i) {
    const Receipt a = RandomReceipt(r);
    EXPECT_EQ(DecodeReceipt(EncodeReceipt(a)).value(), a);
    const PendingActivation p = RandomPending(r);
    EXPECT_EQ(DecodePendingActivation(EncodePendingActivation(p)).value(), p);
    const MinerIntentAggregate g = RandomAggregate(r);
    EXPECT_EQ(DecodeMinerIntentAggregate(EncodeMinerIntentAggregate(g)).value(), g);
    const ShardRef s = RandomShardRef(r);
    EXPECT_EQ(DecodeShardRef(EncodeShardRef(s)).value(), s);
  }
}

TEST(ReceiptRecordsTest, ReceiptFieldsSitAtTheirOffsets) {
  // Each byte of the miner ID and height differs, so a swapped byte order would show at the
  // offsets checked below.
  Receipt rc{0x01020304, {}, 0x1112131415161718ULL, {}};
  rc.ShardHash.fill(0xAA);
  rc.EvidenceHash.fill(0xBB);
  const core::Bytes b = EncodeReceipt(rc);
  EXPECT_EQ(b[0], 0x01);
  EXPECT_EQ(b[3], 0x04);
  EXPECT_EQ(b[4], 0xAA);
  EXPECT_EQ(b[36], 0x11);
  EXPECT_EQ(b[44], 0xBB);
  PendingActivation p{rc.MinerID, rc.ShardHash, rc.CommittedHeight, rc.EvidenceHash, 7};
  const core::Bytes pb = EncodePendingActivation(p);
  // A pending activation starts with the same 76 bytes as the receipt it is built from. Its extra
  // number fills offsets 76 to 83, with the low byte last.
  EXPECT_TRUE(std::equal(b.begin(), b.end(), pb.begin()));
  EXPECT_EQ(pb[83], 7);
  // The four 8-byte numbers end at offset 31, and the two 2-byte ones follow: 0x0506 starts with 5
  // at 32 and 0x0708 ends with 8 at 35.
  const core::Bytes ab = EncodeMinerIntentAggregate({1, 2, 3, 4, 0x0506, 0x0708});
  EXPECT_EQ(ab[7], 1);
  EXPECT_EQ(ab[31], 4);
  EXPECT_EQ(ab[32], 5);
  EXPECT_EQ(ab[35], 8);
  const core::Bytes sb = EncodeShardRef({0x0102, 0x0304, 9});
  EXPECT_EQ(sb, (core::Bytes{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 9}));
}

TEST(CommitSummaryRecordTest, EncodeLengthsAndRefusals) {
  struct Case {
    std::string name;
    size_t bitmap;
    size_t segments;
    size_t want_len;
    std::string want_err;
  };
  // The fixed part is 204 bytes and each segment adds one, so 150 segments give 354. The last row
  // breaks both limits and shows that the bitmap width is reported first.
  const std::vector<Case> cases = {
      {"no segments", 113, 0, 204, ""},
      {"one segment", 113, 1, 205, ""},
      {"150 segments", 113, 150, 354, ""},
      {"151 segments", 113, 151, 0, "segment count 151 exceeds 150"},
      {"bitmap of 112", 112, 1, 0, "receipt bitmap width 112, want 113"},
      {"bitmap of 114", 114, 1, 0, "receipt bitmap width 114, want 113"},
      {"bitmap checked before the counts", 112, 151, 0, "receipt bitmap width 112, want 113"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommitSummary s;
    s.ReceiptBitmap.assign(c.bitmap, 0);
    s.SegmentShardCounts.assign(c.segments, 3);
    auto got = EncodeCommitSummary(s);
    if (auto b = testing::EncodedAsWanted(got, c.want_len, c.want_err)) {
      EXPECT_EQ((*b)[1], 2);  // version 2 although the field holds 0
      s.SchemaVersion = kSchemaVersion;
      EXPECT_EQ(DecodeCommitSummary(*b, static_cast<uint16_t>(c.segments)).value(), s);
    }
  }
}

// The count cannot be recovered from the bytes. A 205-byte value holds one segment: asking for two
// runs past the end, and asking for none leaves a byte over.
TEST(CommitSummaryRecordTest, DecodeNeedsTheSegmentCountItWasWrittenFor) {
  Rand r(1032);
  const core::Bytes one = EncodeCommitSummary(RandomSummary(r, 1)).value();
  ASSERT_EQ(one.size(), 205u);
  struct Case {
    std::string name;
    core::Bytes value;
    uint16_t segments;
    std::string want_err;  // empty: accepted
  };
  core::Bytes bad_bool = one;
  // Offset 123 holds CoverageReady, which must be 0 or 1.
  bad_bool[123] = 2;
  core::Bytes version3 = one;
  version3[1] = 3;
  const std::vector<Case> cases = {
      {"its own count", one, 1, ""},
      {"one more", one, 2, "truncated canonical value"},
      {"one fewer", one, 0, "commit summary has trailing bytes"},
      {"151 before reading", core::Bytes(), 151, "segment count 151 exceeds 150"},
      {"empty", core::Bytes(), 1, "commit summary schema version 0, want 2"},
      {"one byte", core::Bytes{0}, 0, "commit summary schema version 0, want 2"},
      {"version 3", version3, 1, "commit summary schema version 3, want 2"},
      {"CoverageReady 2", bad_bool, 1, "canonical boolean must be 0 or 1"},
      {"cut before CoverageReady", core::Bytes(one.begin(), one.begin() + 123), 1,
       "truncated canonical value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeCommitSummary(c.value, c.segments);
    if (c.want_err.empty()) {
      ASSERT_TRUE(got.has_value()) << ErrText(got);
      // Accepted values must encode back to the same bytes, so decoding may not change anything on
      // the way.
      EXPECT_EQ(EncodeCommitSummary(*got).value(), c.value);
    } else {
      EXPECT_EQ(ErrText(got), c.want_err);
    }
  }
}

// The per-segment counts come last, from offset 204, behind the fixed part. DistinctMiners sits at
// 121 and 122, just ahead of CoverageReady at 123, and the height ends at 203.
TEST(CommitSummaryRecordTest, StoredOrderDiffersFromFieldOrder) {
  CommitSummary s;
  s.ReceiptBitmap.assign(113, 0);
  s.DistinctMiners = 0x0A0B;
  s.CoverageReady = true;
  s.SegmentShardCounts = {6, 5};
  s.UpdatedHeight = 0x77;
  const core::Bytes b = EncodeCommitSummary(s).value();
  EXPECT_EQ(b[121], 0x0A);
  EXPECT_EQ(b[122], 0x0B);
  EXPECT_EQ(b[123], 1);
  EXPECT_EQ(b[203], 0x77);
  EXPECT_EQ(b[204], 6);
  EXPECT_EQ(b[205], 5);
}

TEST(CommitSummaryRecordTest, RandomSummariesRoundTrip) {
  Rand r(1033);
  for (int i = 0; i < 200; ++i) {
    // Adding 1 to the bound makes the full segment limit possible as well as zero segments.
    const uint16_t n = static_cast<uint16_t>(r.Below(kMaxIntentSegments + 1));
    const CommitSummary s = RandomSummary(r, n);
    auto back = DecodeCommitSummary(EncodeCommitSummary(s).value(), n);
    ASSERT_TRUE(back.has_value()) << ErrText(back);
    EXPECT_EQ(*back, s);
  }
}

// A slot's byte is slot / 8 and its mask is 0x80 shifted right by slot % 8. For slot 899 that is
// byte 112 and remainder 3, so 0x10; byte 112 is the last one of the 113-byte bitmap.
TEST(CommitSummaryRecordTest, SlotBitsRunFromTheHighBit) {
  EXPECT_EQ(ReceiptBitmapByte(0), 0u);
  EXPECT_EQ(ReceiptBitmapMask(0), 0x80);
  EXPECT_EQ(ReceiptBitmapByte(899), 112u);
  EXPECT_EQ(ReceiptBitmapMask(899), 0x10);
  EXPECT_EQ(ReceiptBitmapMask(7), 0x01);
}

}  // namespace
}  // namespace zelk::storage
