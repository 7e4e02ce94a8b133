/*
 * Checks the receipt's signed bytes, its signature and its JSON form against one fixed sample and
 * one fixed key. The signature tests sign the sample, rebuild the hash from the receipt as a
 * verifier would, and compare the recovered key with the sample's own. Refusals are provoked by
 * altering single parts of a good signature.
 */
#include "legacysign/receipt.h"

#include <gtest/gtest.h>

#include "platform/core/go_json.h"
#include "platform/core/hex.h"
#include "platform/eth/address.h"

namespace zelk::legacysign {
namespace {

// A fixed key keeps the tests repeatable. The secret is nonzero and its first byte, 0x21, keeps it
// below the curve order, so it is a valid secp256k1 key.
eth::PrivateKey Key() {
  std::array<uint8_t, 32> secret{};
  secret[31] = 7;
  secret[0] = 0x21;
  return *eth::PrivateKey::FromBytes(secret);
}

// An unsigned receipt with version 0 and every optional field empty. The public key is filled here
// because it is signed and SignReceipt does not set it; shard_id holds the three characters that
// HTML-safe escaping changes.
MinerReceipt Sample() {
  MinerReceipt r;
  r.miner_address = eth::LowerHex(eth::AddressOf(Key()));
  r.miner_public_key = "0x" + core::HexEncode(Key().ToPublicKey().Compressed());
  r.user = "cosmos1abc";
  r.intent_id = "intent_01";
  r.file_root = "root";
  r.segment_id = 3;
  r.segment_root = "seg";
  r.shard_index = 2;
  r.shard_id = "a&b<c>";
  r.shard_hash = std::string(64, 'a');
  r.shard_size = 100;
  r.sector_commitment = r.shard_hash;
  r.expires_at_unix = 1700001800;
  return r;
}

// Skips the "0x" and expects valid hex after it.
core::Bytes SigBytes(const std::string& text) { return *core::HexDecode(text.substr(2)); }

TEST(ReceiptPayloadTest, SortedHtmlSafeAndLeavesOutEmptyOptionals) {
  const std::string p = ReceiptPayload(Sample());
  // The version stays 0 here because only SignReceipt raises it to 2.
  EXPECT_EQ(p,
            "{\"expires_at_unix\":1700001800,\"file_root\":\"root\",\"intent_id\":\"intent_01\","
            "\"miner_address\":\"" + Sample().miner_address + "\",\"miner_public_key\":\"" +
                Sample().miner_public_key + "\",\"sector_commitment\":\"" + std::string(64, 'a') +
                "\",\"segment_id\":3,\"segment_root\":\"seg\",\"shard_hash\":\"" +
                std::string(64, 'a') +
                "\",\"shard_id\":\"a\\u0026b\\u003cc\\u003e\",\"shard_index\":2,"
                "\"shard_size\":100,\"user\":\"cosmos1abc\",\"version\":0}");
  // Each optional field must land at its sorted place: miner_seal before sector_commitment, and
  // shard_cid between segment_root and shard_hash.
  MinerReceipt with = Sample();
  with.shard_cid = "bafk";
  with.miner_seal = "5e";
  const std::string q = ReceiptPayload(with);
  EXPECT_NE(q.find("\"miner_seal\":\"5e\",\"sector_commitment\""), std::string::npos) << q;
  EXPECT_NE(q.find("\"segment_root\":\"seg\",\"shard_cid\":\"bafk\",\"shard_hash\""),
            std::string::npos) << q;
}

TEST(ReceiptSignatureTest, RecoversTheMinerKeyAndCoversTheSignedFieldsOnly) {
  MinerReceipt r = Sample();
  SignReceipt(r, Key());
  EXPECT_EQ(r.version, 2);
  // "0x" and two digits for each of 65 bytes: 2 + 130 = 132.
  ASSERT_EQ(r.signature.size(), 132u);
  auto recover = [](const MinerReceipt& x) {
    return RecoverSigner(DomainHash(PayloadHash(ReceiptPayload(x))), SigBytes(x.signature));
  };
  auto key = recover(r);
  ASSERT_TRUE(key) << key.error().Text();
  EXPECT_EQ("0x" + core::HexEncode(key->Compressed()), r.miner_public_key);
  EXPECT_EQ(eth::LowerHex(eth::AddressOf(*key)), r.miner_address);

  // The copy keeps the old signature. These three fields are outside the payload, so the hash and
  // the recovered key must not change.
  MinerReceipt unsigned_fields = r;
  unsigned_fields.miner_endpoint = "https://m.example";
  unsigned_fields.merkle_path = {"x"};
  unsigned_fields.leaf_size = 4096;
  auto same = recover(unsigned_fields);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->Compressed(), key->Compressed());

  // Going from 100 to 101 changes the hash. Recovery still succeeds but gives a different key,
  // which is how tampering shows.
  MinerReceipt changed = r;
  changed.shard_size = 101;
  auto other = recover(changed);
  ASSERT_TRUE(other);
  EXPECT_NE(other->Compressed(), key->Compressed());
}

TEST(ReceiptSignatureTest, RecoverSignerRefusals) {
  MinerReceipt r = Sample();
  SignReceipt(r, Key());
  const auto digest = DomainHash(PayloadHash(ReceiptPayload(r)));
  core::Bytes sig = SigBytes(r.signature);
  struct Case {
    std::string name;
    core::Bytes sig;
    std::string error;
  };
  core::Bytes short_sig(sig.begin(), sig.end() - 1);
  core::Bytes v27 = sig;
  // Signing gives v as 0 or 1, so this makes 27 or 28, the older Ethereum form, which is refused.
  v27[64] += 27;
  // S = n/2 + 1 and S = n/2 exactly.
  core::Bytes high = sig, half = sig;
  const auto half_bytes = *core::HexDecode(
      "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0");
  // S fills bytes 32 to 63; R and v stay as signed, so both signatures get past the length and
  // recovery id checks and reach the S check.
  std::copy(half_bytes.begin(), half_bytes.end(), half.begin() + 32);
  std::copy(half_bytes.begin(), half_bytes.end(), high.begin() + 32);
  // Byte 63 is the last of S: a0 becomes a1, one above the limit.
  high[63] = 0xa1;
  const Case cases[] = {
      {"64 bytes", short_sig, "invalid signature length"},
      {"v 27", v27, "invalid recovery id: must be 0 or 1"},
      {"s above half", high, "signature S value exceeds half curve order (EIP-2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto k = RecoverSigner(digest, c.sig);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().Text(), c.error);
  }
  // s == n/2 passes the EIP-2 check (whatever key it then recovers).
  auto at_half = RecoverSigner(digest, half);
  // The altered S may fail to recover for another reason, so an error is allowed as long as it is
  // not the half-order refusal.
  if (!at_half) {
    EXPECT_EQ(at_half.error().Text().find("half curve"), std::string::npos);
  }
}

TEST(ReceiptJsonTest, DeclaredOrderAndOmittedFields) {
  MinerReceipt r = Sample();
  // A nonzero leaf size makes the key appear, while the other optional fields stay empty and must
  // be left out.
  r.leaf_size = 4096;
  const std::string text = core::GoJsonOrdered(ToJson(r));
  EXPECT_LT(text.find("\"version\""), text.find("\"miner_address\""));
  EXPECT_LT(text.find("\"shard_size\""), text.find("\"sector_commitment\""));
  EXPECT_LT(text.find("\"signature\""), text.find("\"leaf_size\":4096"));
  // The bare names are searched in the whole text, so no sample value may contain one of them.
  EXPECT_EQ(text.find("shard_cid"), std::string::npos);
  EXPECT_EQ(text.find("miner_seal"), std::string::npos);
  EXPECT_EQ(text.find("miner_endpoint"), std::string::npos);
  EXPECT_EQ(text.find("merkle_path"), std::string::npos);
}

}  // namespace
}  // namespace zelk::legacysign
