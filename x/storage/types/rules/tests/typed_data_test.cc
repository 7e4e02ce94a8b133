/*
 * Checks the typed-data digests of the storage rules against fixed hex strings, then checks that
 * changing an input changes the result. Small builders fill one sample struct per message type,
 * and the tests copy and alter these samples. The expected digests depend on every sample value,
 * so editing a builder means regenerating the strings that use it.
 */
#include "x/storage/types/rules/typed_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/bigint.h"
#include "x/storage/types/rules/storage_precompile.h"
#include "x/storage/types/rules/tests/test_bytes.h"

namespace zelk::storage {
namespace {

using testing::Filled;
using testing::Hex;

// Expected digests come from ethers 6.13.4 TypedDataEncoder (tests/typed_data_vectors.mjs).
Address A(uint8_t b) {
  Address a;
  a.fill(b);
  return a;
}

// The sample price needs more than 64 bits, so its digest also covers the upper part of the
// 32-byte big-endian word.
TransferIntentFields Transfer() {
  TransferIntentFields f;
  f.intentId = Filled(0x11);
  f.from = A(0x22);
  f.to = A(0x33);
  f.deliverer = A(0x44);
  f.minPrice = core::BigInt("123456789012345678901234567890");
  f.currency = "uost";
  f.expiry = 1700000000;
  f.nonce = 7;
  return f;
}

// salt and listingId stay empty here, so the digests include words that are the Keccak-256 of no
// bytes, one of type bytes and one of type string.
EnvelopeCreateFields Envelope() {
  EnvelopeCreateFields f;
  f.intentId = Filled(0x55);
  f.recipient = A(0x66);
  f.recipientType = "address";
  f.algorithm = "x25519-xchacha20poly1305";
  f.encryptedDataKey = {0x01, 0x02};
  f.dataKeyHash = Filled(0x77);
  f.nonce = {0x0a, 0x0b, 0x0c};
  f.ephemeralPublicKey = {0x04, 0xff};
  f.keyEpoch = 1;
  f.expiresAt = 1;
  return f;
}

// Copies every value the two envelope messages share from Envelope(), so an edit there changes
// this sample too. Only the deliverer is new, and recipientType is dropped because the delegated
// type has no such member.
DelegatedEnvelopeCreateFields Delegated() {
  EnvelopeCreateFields e = Envelope();
  DelegatedEnvelopeCreateFields f;
  f.intentId = e.intentId;
  f.deliverer = A(0x88);
  f.dataKeyHash = e.dataKeyHash;
  f.listingId = e.listingId;
  f.keyEpoch = e.keyEpoch;
  f.expiresAt = e.expiresAt;
  f.recipient = e.recipient;
  f.algorithm = e.algorithm;
  f.encryptedDataKey = e.encryptedDataKey;
  f.nonce = e.nonce;
  f.ephemeralPublicKey = e.ephemeralPublicKey;
  f.salt = e.salt;
  return f;
}

TEST(TypedDataTest, PrecompileAddress) {
  EXPECT_EQ(Hex(kStoragePrecompileAddress), "0000000000000000000000000000000000000a03");
}

TEST(TypedDataTest, DomainSeparatorMatchesEthers) {
  EXPECT_EQ(Hex(domainSeparator(62026, kStoragePrecompileAddress)),
            "a77025b63d64807fde5ad74570d0b5622e9d81e98eed1f85de8e3059f5c4eb00");
}

TEST(TypedDataTest, DigestsMatchEthers) {
  TransferIntentFields zero = Transfer();
  zero.minPrice = core::BigInt(0);
  zero.currency = "";
  // Differs from `zero` only in having no price at all. Both rows below expect the same digest,
  // which pins the rule that an absent price is signed as 0.
  TransferIntentFields absent = zero;
  absent.minPrice.reset();
  TransferIntentFields max = Transfer();
  // 2^256 - 1 is the largest price that fits the word: 32 bytes of 0xff.
  max.minPrice = (core::BigInt(1) << 256) - 1;
  struct Case {
    std::string name;
    Hash got;
    std::string want;
  };
  // The transfer results are dereferenced while the list is built, so each price used here must
  // lie within the uint256 range.
  const std::vector<Case> cases = {
      {"transfer", *TransferIntentDigest(62026, kStoragePrecompileAddress, Transfer()),
       "02e8a6ca4e3fae7548efa18e599ae870316860f18e41c8c7f1a2ba53f1b796d9"},
      {"transfer zero price", *TransferIntentDigest(62026, kStoragePrecompileAddress, zero),
       "ca4d1fe21e0b5fc2a2a602d58861c3a65faed25f9e4000fa6e7ed8885c09a478"},
      {"transfer absent price", *TransferIntentDigest(62026, kStoragePrecompileAddress, absent),
       "ca4d1fe21e0b5fc2a2a602d58861c3a65faed25f9e4000fa6e7ed8885c09a478"},
      {"transfer max price", *TransferIntentDigest(620, kStoragePrecompileAddress, max),
       "b991f1a8dc68c89207fa8c9be22c0c2b80f98922d6e10f4bf9eade375239edf3"},
      {"envelope", EnvelopeCreateDigest(62026, kStoragePrecompileAddress, Envelope()),
       "90d345d4b728185ce7f3aa1bb9f0858d2978fd70214ef65f70fd5246732c0573"},
      {"envelope mainnet", EnvelopeCreateDigest(620, kStoragePrecompileAddress, Envelope()),
       "36a3cb8975789ebaab066cf86b51d944f89c12ac1cdfa468ef01219228df19da"},
      {"delegated", DelegatedEnvelopeCreateDigest(62026, kStoragePrecompileAddress, Delegated()),
       "ca7c98caece394affed36a41e0c290a58a2f30264a7f8e73ee69ce0888db8b7d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(c.got), c.want);
  }
}

TEST(TypedDataTest, OutOfRangePriceIsRefused) {
  // The nearest values outside the range on either side: -1 is just below 0, and 2^256 is one more
  // than the largest price accepted above.
  for (core::BigInt v : {core::BigInt(-1), core::BigInt(1) << 256}) {
    TransferIntentFields f = Transfer();
    f.minPrice = v;
    auto got = TransferIntentDigest(62026, kStoragePrecompileAddress, f);
    // Stops the test if a digest came back, because the next line reads the error, which exists
    // only on failure.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "uint256 value out of range");
  }
}

TEST(TypedDataTest, ChainContractAndFieldsChangeDigests) {
  Hash base = EnvelopeCreateDigest(62026, kStoragePrecompileAddress, Envelope());
  EXPECT_NE(base, EnvelopeCreateDigest(62027, kStoragePrecompileAddress, Envelope()));
  EXPECT_NE(base, EnvelopeCreateDigest(62026, A(0x01), Envelope()));
  EnvelopeCreateFields salted = Envelope();
  // A salt of one zero byte is not the same as an empty salt: the word is a hash of the content,
  // so the length counts even when the bytes are zero.
  salted.salt = {0};
  EXPECT_NE(base, EnvelopeCreateDigest(62026, kStoragePrecompileAddress, salted));
  // The samples share their values, yet the digests differ because the type hash and the order of
  // the words do.
  EXPECT_NE(base, DelegatedEnvelopeCreateDigest(62026, kStoragePrecompileAddress, Delegated()));
  TransferIntentFields t = Transfer();
  Hash tb = *TransferIntentDigest(62026, kStoragePrecompileAddress, t);
  t.nonce = 8;
  EXPECT_NE(tb, *TransferIntentDigest(62026, kStoragePrecompileAddress, t));
}

}  // namespace
}  // namespace zelk::storage
