/*
 * Tests the envelope codec from three sides: a table of field rules with the expected width or
 * error text, byte positions and refusals on a known encoding, and random round trips. Refused
 * rows go through both the encoder and validateEnvelope, which must agree. The decoding test
 * mostly works on copies of one good value, each damaged in a single respect, so that each error
 * has one cause.
 */
#include "x/storage/types/records/state_envelope.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/types/records/tests/record_test_util.h"

namespace zelk::storage {
namespace {

using testing::ErrText;
using testing::Rand;

// Encodes to the minimum of 140 bytes, since its variable fields are empty. Recipient may stay
// zero because the type is owner.
Envelope ValidEnvelope() {
  Envelope e;
  e.SchemaVersion = 2;
  e.IntentID.fill(1);
  e.Owner.fill(2);
  e.RecipientType = kEnvelopeRecipientOwner;
  return e;
}

TEST(EnvelopeTest, RulesTable) {
  struct Case {
    std::string name;
    std::function<void(Envelope&)> change;
    std::string want;
    size_t width = 0;
  };
  // 140 fixed bytes, length fields included, plus the caps 64 + 4096 + 64 + 128 + 64 + 256 make
  // 4812. A zero recipient is refused for the address type, 2, but accepted for the owner type.
  // Algorithm and listing id must also be valid UTF-8, while the key, nonce and salt fields are
  // raw bytes with only a cap.
  const std::vector<Case> cases = {
      {"owner recipient with zero address, all empty", [](Envelope&) {}, "", 140},
      {"largest",
       [](Envelope& e) {
         e.RecipientType = kEnvelopeRecipientAddress;
         e.Recipient.fill(9);
         e.Revoked = true;
         e.ExpiresAtUnix = INT64_MAX;
         e.DataKeyHash.fill(8);
         e.Algorithm = std::string(64, 'a');
         e.EncryptedDataKey = core::Bytes(4096, 1);
         e.Nonce = core::Bytes(64, 2);
         e.EphemeralPublicKey = core::Bytes(128, 3);
         e.Salt = core::Bytes(64, 4);
         e.ListingID = std::string(256, 'l');
         e.KeyEpoch = UINT32_MAX;
       },
       "", 4812},
      {"expiry 0 and recipient types 3 to 5", [](Envelope& e) { e.RecipientType = 5; }, "", 140},
      {"schema 1", [](Envelope& e) { e.SchemaVersion = 1; }, "envelope schema version 1, want 2"},
      {"zero intent", [](Envelope& e) { e.IntentID = {}; },
       "envelope intent and owner must be nonzero"},
      {"zero owner", [](Envelope& e) { e.Owner = {}; },
       "envelope intent and owner must be nonzero"},
      {"type 0", [](Envelope& e) { e.RecipientType = 0; }, "envelope recipient type 0 is invalid"},
      {"type 6", [](Envelope& e) { e.RecipientType = 6; }, "envelope recipient type 6 is invalid"},
      {"address type, zero recipient", [](Envelope& e) { e.RecipientType = 2; },
       "address envelope recipient must be nonzero"},
      {"algorithm 65", [](Envelope& e) { e.Algorithm = std::string(65, 'a'); },
       "envelope algorithm is oversized or invalid UTF-8"},
      {"algorithm invalid", [](Envelope& e) { e.Algorithm = "x\xC3"; },
       "envelope algorithm is oversized or invalid UTF-8"},
      {"ciphertext 4097", [](Envelope& e) { e.EncryptedDataKey = core::Bytes(4097); },
       "envelope ciphertext is oversized"},
      {"nonce 65", [](Envelope& e) { e.Nonce = core::Bytes(65); }, "envelope nonce is oversized"},
      {"ephemeral key 129", [](Envelope& e) { e.EphemeralPublicKey = core::Bytes(129); },
       "envelope ephemeral public key is oversized"},
      {"salt 65", [](Envelope& e) { e.Salt = core::Bytes(65); }, "envelope salt is oversized"},
      {"listing 257", [](Envelope& e) { e.ListingID = std::string(257, 'l'); },
       "envelope listing id is oversized or invalid UTF-8"},
      {"listing short but invalid", [](Envelope& e) { e.ListingID = "\xED\xBF\xBF"; },
       "envelope listing id is oversized or invalid UTF-8"},
      {"expiry -1", [](Envelope& e) { e.ExpiresAtUnix = -1; }, "envelope expiry is negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Envelope e = ValidEnvelope();
    c.change(e);
    auto encoded = EncodeEnvelope(e);
    if (c.want.empty()) {
      ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
      EXPECT_EQ(encoded->size(), c.width);
      auto decoded = DecodeEnvelope(*encoded);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
      EXPECT_EQ(*decoded, e);
    } else {
      EXPECT_EQ(ErrText(encoded), c.want);
      EXPECT_EQ(ErrText(validateEnvelope(e)), c.want);
    }
  }
}

TEST(EnvelopeTest, LayoutAndDecodeRefusals) {
  Envelope e = ValidEnvelope();
  e.Revoked = true;
  e.KeyEpoch = 0x01020304;
  e.Algorithm = "x25519";
  e.Salt = {0xAA, 0xBB};
  const core::Bytes good = *EncodeEnvelope(e);
  ASSERT_EQ(good.size(), 148u);
  EXPECT_EQ(good[75], 1);  // Revoked
  // The key epoch is big-endian and sits just before the algorithm length, whose low byte is 121.
  EXPECT_EQ(core::Bytes(good.begin() + 116, good.begin() + 120), (core::Bytes{1, 2, 3, 4}));
  EXPECT_EQ(good[121], 6);  // A
  EXPECT_EQ(good[137], 2);  // S
  // The salt follows the algorithm text and ends the value here because the other variable fields
  // are empty.
  EXPECT_EQ(core::Bytes(good.end() - 2, good.end()), (core::Bytes{0xAA, 0xBB}));

  core::Bytes v = good;
  // This flag is strict, unlike the challenge and proof flags, where 2 reads as true.
  v[75] = 2;
  EXPECT_EQ(ErrText(DecodeEnvelope(v)), "canonical boolean must be 0 or 1");
  EXPECT_EQ(ErrText(DecodeEnvelope(core::Bytes(139, 0))), "truncated canonical value");
  v = good;
  v.push_back(0);
  EXPECT_EQ(ErrText(DecodeEnvelope(v)), "invalid envelope value width 149");
  // A length above its cap fails the width test even when the total matches it.
  v = core::Bytes(140, 0);
  v[0] = 0;
  v[1] = 2;
  // The intent and owner are still zero and would break the field rules, so the width error also
  // shows that width is tested first.
  v[121] = 65;
  v.resize(140 + 65, 'a');
  EXPECT_EQ(ErrText(DecodeEnvelope(v)), "invalid envelope value width 205");
  v = good;
  v[1] = 1;
  EXPECT_EQ(ErrText(DecodeEnvelope(v)), "envelope schema version 1, want 2");
  // 140 bytes with every length 0 and valid fixed fields.
  core::Bytes smallest = *EncodeEnvelope(ValidEnvelope());
  auto d = DecodeEnvelope(smallest);
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->Algorithm.empty() && d->EncryptedDataKey.empty() && d->ListingID.empty());
}

TEST(EnvelopeTest, RoundTripRandom) {
  Rand r(114);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    Envelope e = ValidEnvelope();
    e.IntentID = r.Array<32>();
    // Forced bits keep intent, owner and recipient nonzero. The recipient needs it for the draws
    // where the type is address.
    e.IntentID[0] |= 1;
    e.Owner = r.Array<20>();
    e.Owner[0] |= 1;
    // Gives 1 to 5, the whole accepted range.
    e.RecipientType = static_cast<uint8_t>(1 + r.Below(5));
    e.Recipient = r.Array<20>();
    e.Recipient[0] |= 1;
    e.Revoked = r.Bool();
    // The shift clears the top bit, so the cast cannot give a negative expiry, which would be
    // refused.
    e.ExpiresAtUnix = static_cast<int64_t>(r.U64() >> 1);
    e.DataKeyHash = r.Array<32>();
    // The bound is one above the cap, so lengths run from 0 to 64; the listing id below likewise
    // reaches 256.
    e.Algorithm = std::string(r.Below(65), 'a');
    e.EncryptedDataKey = r.Bytes(4096);
    e.Nonce = r.Bytes(64);
    e.EphemeralPublicKey = r.Bytes(128);
    e.Salt = r.Bytes(64);
    e.ListingID = std::string(r.Below(257), 'l');
    e.KeyEpoch = r.Int<uint32_t>();
    auto encoded = EncodeEnvelope(e);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
    auto decoded = DecodeEnvelope(*encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    EXPECT_EQ(*decoded, e);
  }
}

}  // namespace
}  // namespace zelk::storage
