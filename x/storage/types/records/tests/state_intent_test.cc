/*
 * Pins the byte form of an intent record in both directions: encoded lengths, field offsets, exact
 * error texts, and equality after an encode and a decode of randomly filled intents. The tests
 * rest on one layout, 395 bytes plus the file name, which sits near the front and shifts the
 * offsets behind it. Encoding normalises the schema version and unset amounts, so comparisons with
 * a decoded intent have to allow for that.
 */
#include "x/storage/types/records/state_intent.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/types/records/tests/record_test_util.h"

namespace zelk::storage {
namespace {

using testing::ErrText;
using testing::Pow2;
using testing::Rand;

// Fields are drawn separately, so a swapped or dropped one breaks the round trip. HasCollection
// and HasSession are independent of their ids, so an id behind a false flag must survive too. The
// version is the current one and the four fees are set, since a decoded intent has both.
Intent RandomIntent(Rand& r) {
  Intent i;
  i.SchemaVersion = kSchemaVersion;
  i.Owner = r.Array<20>();
  i.FileName = r.Text(kMaxIntentFileNameBytes);
  i.FileSize = r.U64();
  i.SegmentSize = r.Int<uint32_t>();
  i.SegmentCount = r.Int<uint16_t>();
  i.FileRoot = r.Array<32>();
  i.DataShards = r.Int<uint8_t>();
  i.ParityShards = r.Int<uint8_t>();
  i.LeafSize = r.Int<uint32_t>();
  i.CommitMode = r.Int<uint8_t>();
  // Braced initialisers are evaluated left to right, so the draws follow the order of the policy's
  // members; the last is the two reserved bytes.
  i.Policy = {r.Int<uint32_t>(), r.Int<uint16_t>(), r.Int<uint16_t>(), r.Int<uint16_t>(),
              r.Int<uint16_t>(), r.Int<uint16_t>(), r.Array<2>()};
  i.EncryptionAlgorithm = r.Int<uint8_t>();
  i.KeyEnvelopeID = r.Array<32>();
  i.ContentHash = r.Array<32>();
  i.KeyHash = r.Array<32>();
  i.HasCollection = r.Bool();
  i.CollectionID = r.Array<32>();
  i.DeadlineUnix = r.Int<int64_t>();
  i.CreatedHeight = r.U64();
  i.ReadyAtUnix = r.Int<int64_t>();
  i.Status = r.Int<uint8_t>();
  i.StorageStatus = r.Int<uint8_t>();
  i.AccessStatus = r.Int<uint8_t>();
  i.AccessReason = r.Int<uint8_t>();
  i.ExpiresAtUnix = r.Int<int64_t>();
  i.FinalizedAtUnix = r.Int<int64_t>();
  i.FinalizedAtHeight = r.U64();
  i.FinalizeSource = r.Int<uint8_t>();
  i.TerminatedAtUnix = r.Int<int64_t>();
  i.TransferNonce = r.U64();
  i.ReleaseTrancheCount = r.Int<uint32_t>();
  i.LockedFee = r.Amount128();
  i.PaidFee = r.Amount128();
  i.RefundedFee = r.Amount128();
  i.BurnedFee = r.Amount128();
  i.ServiceFeePaid = r.Bool();
  i.HasSession = r.Bool();
  i.SessionID = r.Array<32>();
  i.AutoFinalize = r.Bool();
  return i;
}

core::Bytes MustEncode(const Intent& i) {
  auto b = EncodeIntent(i);
  EXPECT_TRUE(b.has_value()) << ErrText(b);
  return b.value_or(core::Bytes());
}

TEST(IntentRecordTest, EncodeLengthsAndRefusals) {
  struct Case {
    std::string name;
    std::function<void(Intent&)> edit;
    size_t want_len;  // when want_err is empty
    std::string want_err;
  };
  // Each edit starts from a default intent, so lengths are 395 plus the name: 395 + 512 = 907. An
  // amount has 16 bytes, which makes 2^128 - 1 the largest; a negative one gets the same overflow
  // error as 2^128.
  const std::vector<Case> cases = {
      {"empty name", [](Intent&) {}, 395, ""},
      {"name at its cap", [](Intent& i) { i.FileName.assign(512, 'n'); }, 907, ""},
      {"name one past its cap", [](Intent& i) { i.FileName.assign(513, 'n'); }, 0,
       "file name length 513 exceeds 512 bytes"},
      {"schema version 0 in memory", [](Intent& i) { i.SchemaVersion = 0; }, 395, ""},
      {"largest fee", [](Intent& i) { i.LockedFee = Pow2(128) - 1; }, 395, ""},
      {"negative burned fee", [](Intent& i) { i.BurnedFee = core::BigInt(-1); }, 0,
       "u128 overflow"},
      {"fee of 2^128", [](Intent& i) { i.PaidFee = Pow2(128); }, 0, "u128 overflow"},
      {"name checked before the fees",
       [](Intent& i) {
         i.FileName.assign(513, 'n');
         i.PaidFee = Pow2(128);
       },
       0, "file name length 513 exceeds 512 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Intent i;
    c.edit(i);
    auto got = EncodeIntent(i);
    if (auto b = testing::EncodedAsWanted(got, c.want_len, c.want_err)) {
      // The version is written big-endian as 0, 2 whatever the intent holds in memory, even 0.
      EXPECT_EQ((*b)[0], 0);
      EXPECT_EQ((*b)[1], 2);
      // Brings i to what decoding yields: version 2, and zero in place of each unset fee. Without
      // this the equality would fail for intents that otherwise match.
      i.SchemaVersion = kSchemaVersion;
      for (Amount* a : {&i.LockedFee, &i.PaidFee, &i.RefundedFee, &i.BurnedFee}) {
        if (!*a) *a = core::BigInt(0);
      }
      EXPECT_EQ(DecodeIntent(*b).value(), i);
    }
  }
}

TEST(IntentRecordTest, FieldsSitAtTheirOffsets) {
  Intent i;
  i.FileName = "abc";  // n = 3
  i.Owner.fill(0x11);
  i.CommitMode = 9;
  i.Policy.Reserved = {0xAA, 0xBB};
  i.HasCollection = true;
  i.Status = 3;
  i.LockedFee = core::BigInt(0x0102);
  i.AutoFinalize = true;
  const core::Bytes b = MustEncode(i);
  // 395 + 3 for the name. Offsets up to 24 are fixed: version at 0, owner at 2, name length at 22,
  // name at 24. Later ones are written as the empty-name offset plus 3, so CommitMode is at 76 + 3
  // = 79.
  ASSERT_EQ(b.size(), 398u);
  EXPECT_EQ(b[2], 0x11);
  EXPECT_EQ(b[22], 0);
  EXPECT_EQ(b[23], 3);
  EXPECT_EQ(b[24], 'a');
  EXPECT_EQ(b[76 + 3], 9);
  EXPECT_EQ(b[91 + 3], 0xAA);
  EXPECT_EQ(b[92 + 3], 0xBB);
  EXPECT_EQ(b[190 + 3], 1);
  EXPECT_EQ(b[247 + 3], 3);
  // A fee takes 16 big-endian bytes from 296 + 3, so 0x0102 fills only the last two, at 313 and
  // 314.
  EXPECT_EQ(b[296 + 3 + 14], 0x01);
  EXPECT_EQ(b[296 + 3 + 15], 0x02);
  EXPECT_EQ(b[394 + 3], 1);
}

TEST(IntentRecordTest, DecodeRefusals) {
  Intent base;
  base.FileName = "file";
  const core::Bytes good = MustEncode(base);  // 399 bytes
  const size_t n = base.FileName.size();
  struct Case {
    std::string name;
    std::function<core::Bytes()> value;
    std::string want_err;
  };
  // Turns an edit into a function that applies it to a fresh copy of good when the case runs, so
  // cases can't affect one another.
  auto with = [&](std::function<void(core::Bytes&)> edit) {
    return [=]() {
      core::Bytes b = good;
      edit(b);
      return b;
    };
  };
  const std::vector<Case> cases = {
      {"empty", [] { return core::Bytes(); }, "intent schema version 0, want 2"},
      {"one byte", [] { return core::Bytes{0}; }, "intent schema version 0, want 2"},
      {"version 1", with([](core::Bytes& b) { b[1] = 1; }), "intent schema version 1, want 2"},
      {"three trailing bytes", with([](core::Bytes& b) {
         b.insert(b.end(), {0, 0, 0});
       }),
       "intent value has 3 trailing bytes"},
      {"cut by one", with([](core::Bytes& b) { b.pop_back(); }), "truncated canonical value"},
      {"cut inside the policy", with([&](core::Bytes& b) { b.resize(85 + n); }),
       "truncated canonical value"},
      {"name length 513", with([](core::Bytes& b) {
         b[22] = 0x02;
         b[23] = 0x01;
       }),
       "file name length 513 exceeds 512 bytes"},
      {"name length 513 with nothing behind it",
       [] {
         // Version, owner and name length only, 24 bytes. Getting the length error and not a
         // truncation shows that the cap is checked before the name's bytes are read.
         return core::Bytes{0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x01};
       },
       "file name length 513 exceeds 512 bytes"},
      {"HasCollection 2", with([&](core::Bytes& b) { b[190 + n] = 2; }),
       "canonical boolean must be 0 or 1"},
      {"ServiceFeePaid 0xff", with([&](core::Bytes& b) { b[360 + n] = 0xFF; }),
       "canonical boolean must be 0 or 1"},
      {"HasSession 2", with([&](core::Bytes& b) { b[361 + n] = 2; }),
       "canonical boolean must be 0 or 1"},
      {"AutoFinalize 2", with([&](core::Bytes& b) { b[394 + n] = 2; }),
       "canonical boolean must be 0 or 1"},
      {"AutoFinalize 2 with trailing bytes", with([&](core::Bytes& b) {
         // The bad flag must be reported ahead of the extra byte, so the check for trailing bytes
         // comes after the last field is read.
         b[394 + n] = 2;
         b.push_back(0);
       }),
       "canonical boolean must be 0 or 1"},
      {"cut before HasCollection", with([&](core::Bytes& b) { b.resize(190 + n); }),
       "truncated canonical value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrText(DecodeIntent(c.value())), c.want_err);
  }
}

TEST(IntentRecordTest, DecodeKeepsCodedValuesAndSetsVersionAndAmounts) {
  Intent i;
  // Status 3 has no query name, yet it must decode unchanged: the codec doesn't hold coded values
  // to the named ones.
  i.Status = 3;
  i.AccessReason = 200;
  i.CommitMode = 9;
  auto got = DecodeIntent(MustEncode(i));
  ASSERT_TRUE(got.has_value()) << ErrText(got);
  EXPECT_EQ(got->Status, 3);
  EXPECT_EQ(got->AccessReason, 200);
  EXPECT_EQ(got->CommitMode, 9);
  EXPECT_EQ(got->SchemaVersion, 2);
  EXPECT_EQ(got->FileName, "");
  // The fees were left unset before encoding; decoding gives set zeros, so a decoded intent has no
  // unset fee.
  for (const Amount* a : {&got->LockedFee, &got->PaidFee, &got->RefundedFee, &got->BurnedFee}) {
    ASSERT_TRUE(a->has_value());
    EXPECT_EQ(**a, core::BigInt(0));
  }
}

TEST(IntentRecordTest, RandomIntentsRoundTrip) {
  Rand r(102);
  for (int k = 0; k < 300; ++k) {
    const Intent i = RandomIntent(r);
    const core::Bytes b = MustEncode(i);
    EXPECT_EQ(b.size(), kIntentFixedBytes + i.FileName.size());
    auto back = DecodeIntent(b);
    ASSERT_TRUE(back.has_value()) << ErrText(back);
    ASSERT_EQ(*back, i) << "case " << k;
  }
}

TEST(IntentRecordTest, QueryNamesOfCodedValues) {
  EXPECT_EQ(IntentStatusName(4), "uploaded");
  EXPECT_EQ(IntentStatusName(3), "");
  EXPECT_EQ(StorageStatusName(1), "awaiting_upload");
  EXPECT_EQ(AccessStatusName(2), "private");
  EXPECT_EQ(AccessReasonName(0), "");
  EXPECT_EQ(AccessReasonName(7), "retention_closed");
  EXPECT_EQ(EncryptionAlgorithmName(1), "aes-256-gcm");
  EXPECT_EQ(EncryptionAlgorithmName(2), "");
}

}  // namespace
}  // namespace zelk::storage
