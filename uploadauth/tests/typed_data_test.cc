/*
 * Checks the upload digest against a second encoding written out by hand, then signs and recovers
 * with fixed keys. Recovery hands back an address rather than a verdict, so the tests compare that
 * address with the signer's. Bad signatures must give the malformed error, by text and by
 * identity.
 */
#include "uploadauth/typed_data.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/bytes.h"
#include "platform/eth/address.h"
#include "platform/eth/hash.h"
#include "uploadauth/errors.h"

namespace zelk::uploadauth {
namespace {

core::ByteView View(std::string_view s) {
  return core::ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Fixed secrets that differ in the last byte give distinct, repeatable signers and miners.
eth::PrivateKey Key(uint8_t last) {
  std::array<uint8_t, 32> secret{};
  secret[0] = 0x4c;
  secret[31] = last;
  return *eth::PrivateKey::FromBytes(secret);
}

// The two hashes get different bytes, one counting up from 0x00 and one down from 0xff, so
// swapping them in the encoding would change the digest.
Upload Sample() {
  Upload u;
  for (size_t i = 0; i < 32; ++i) {
    u.intent_id[i] = static_cast<uint8_t>(i);
    u.shard_hash[i] = static_cast<uint8_t>(0xff - i);
  }
  u.shard_size = 5000;
  u.miner = eth::AddressOf(Key(9));
  u.nonce = 77;
  u.expiry = 1700000900;
  return u;
}

// A 32-byte big-endian word of a 64-bit value.
std::array<uint8_t, 32> Word(uint64_t v) {
  std::array<uint8_t, 32> w{};
  // Lowest byte last: 5000 is 0x1388, so w[30] is 0x13 and w[31] is 0x88.
  for (int i = 0; i < 8; ++i) w[31 - i] = static_cast<uint8_t>(v >> (8 * i));
  return w;
}

// The digest written out byte by byte from the encoding rules, apart from the code under test.
eth::Hash32 DigestByHand(uint64_t chain_id, const Upload& u) {
  const auto domain_type = eth::Keccak256(View(
      "EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)"));
  std::array<uint8_t, 32> contract{};
  // The verifying contract ends in 0A03; the rest of its 20 bytes and the padding up to a word are
  // zero.
  contract[30] = 0x0a;
  contract[31] = 0x03;
  const auto name = eth::Keccak256(View("Zelk Upload"));
  const auto version = eth::Keccak256(View("1"));
  const auto chain = Word(chain_id);
  const auto domain =
      eth::Keccak256Concat({domain_type, name, version, chain, contract});
  const auto upload_type = eth::Keccak256(View(
      "Upload(bytes32 intentId,bytes32 shardHash,uint64 shardSize,address miner,uint64 nonce,"
      "uint64 expiry)"));
  std::array<uint8_t, 32> miner{};
  // An address is 20 bytes and sits right-aligned in its word, after 12 zero bytes.
  std::copy(u.miner.begin(), u.miner.end(), miner.begin() + 12);
  const auto size = Word(u.shard_size), nonce = Word(u.nonce), expiry = Word(u.expiry);
  const auto st =
      eth::Keccak256Concat({upload_type, u.intent_id, u.shard_hash, size, miner, nonce, expiry});
  const uint8_t prefix[2] = {0x19, 0x01};
  return eth::Keccak256Concat({core::ByteView(prefix, 2), domain, st});
}

TEST(UploadTypedDataTest, DigestFollowsTheMemberEncoding) {
  for (uint64_t chain : {uint64_t{62026}, uint64_t{620}, uint64_t{0}}) {
    SCOPED_TRACE(chain);
    EXPECT_EQ(Digest(chain, Sample()), DigestByHand(chain, Sample()));
  }
  Upload other = Sample();
  other.nonce += 1;
  EXPECT_NE(Digest(62026, other), Digest(62026, Sample()));
}

TEST(UploadTypedDataTest, SignedUploadRecoversItsSignerWithEitherRecoveryByte) {
  const auto key = Key(1);
  const eth::Signature sig = Sign(62026, key, Sample());
  ASSERT_LE(sig[64], 1);
  eth::Signature legacy = sig;
  // The same signature in the other accepted form: 0 becomes 27 and 1 becomes 28.
  legacy[64] += 27;
  for (const auto& s : {sig, legacy}) {
    auto signer = Recover(62026, s, Sample());
    ASSERT_TRUE(signer) << signer.error().Text();
    EXPECT_EQ(*signer, eth::AddressOf(key));
  }
  EXPECT_EQ(legacy[64], sig[64] + 27) << "the caller's bytes stay as they were";
}

TEST(UploadTypedDataTest, ChangedFieldsRecoverAnotherSigner) {
  const auto key = Key(1);
  const eth::Signature sig = Sign(62026, key, Sample());
  Upload for_other_miner = Sample();
  for_other_miner.miner = eth::AddressOf(Key(10));
  auto a = Recover(62026, sig, for_other_miner);
  auto b = Recover(620, sig, Sample());
  // Recovery still succeeds for the changed data and just yields some other address, so a caller
  // must compare the result with the signer it expects.
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(*a, eth::AddressOf(key));
  EXPECT_NE(*b, eth::AddressOf(key));
}

TEST(UploadTypedDataTest, WrongLengthsAreMalformedWithTheirLength) {
  const eth::Signature sig = Sign(62026, Key(1), Sample());
  for (size_t len : {size_t{64}, size_t{66}, size_t{0}}) {
    SCOPED_TRACE(len);
    core::Bytes b(sig.begin(), sig.end());
    // 64 drops the recovery byte, 66 adds a zero byte and 0 leaves nothing.
    b.resize(len, 0);
    auto r = Recover(62026, b, Sample());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "upload authorization header is malformed: " +
                                    std::to_string(len) + " bytes, want 65");
    EXPECT_TRUE(r.error().Is(KindOf(Reason::kMalformed)));
  }
}

TEST(UploadTypedDataTest, UnrecoverableSignatureIsMalformed) {
  eth::Signature sig = Sign(62026, Key(1), Sample());
  // Being below 27, it reaches the recovery unchanged and fails there.
  sig[64] = 5;  // neither 0/1 nor 27/28
  auto r = Recover(62026, sig, Sample());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("upload authorization header is malformed: "));
  EXPECT_TRUE(r.error().Is(KindOf(Reason::kMalformed)));
}

}  // namespace
}  // namespace zelk::uploadauth
