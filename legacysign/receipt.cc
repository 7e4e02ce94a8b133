/*
 * Turns a miner receipt into JSON and into the bytes that get signed, then signs those bytes or
 * recovers the key that signed them. Signing runs payload, Keccak-256, personal-message hash,
 * secp256k1; a verifier rebuilds the same hash from the receipt and hands it to RecoverSigner with
 * the decoded signature. The payload and the full JSON are built separately, so a new field has to
 * be placed in each on purpose.
 */
#include "legacysign/receipt.h"

#include <algorithm>

#include "platform/core/go_json.h"
#include "platform/core/hex.h"
#include "platform/eth/eip191.h"
#include "platform/eth/signature.h"

namespace zelk::legacysign {
namespace {

// The payload's fields; nlohmann::json keeps object keys in ascending order.
nlohmann::json PayloadJson(const MinerReceipt& r) {
  // These keys and values fix the signed bytes: adding, renaming or dropping one makes existing
  // signatures recover to a different key.
  nlohmann::json j = {
      {"expires_at_unix", r.expires_at_unix},
      {"file_root", r.file_root},
      {"intent_id", r.intent_id},
      {"miner_address", r.miner_address},
      {"miner_public_key", r.miner_public_key},
      {"sector_commitment", r.sector_commitment},
      {"segment_id", r.segment_id},
      {"segment_root", r.segment_root},
      {"shard_hash", r.shard_hash},
      {"shard_id", r.shard_id},
      {"shard_index", r.shard_index},
      {"shard_size", r.shard_size},
      {"user", r.user},
      {"version", r.version},
  };
  // Sorted keys put these two in their places although they are set last. An empty value signs the
  // same bytes as an absent one.
  if (!r.miner_seal.empty()) j["miner_seal"] = r.miner_seal;
  if (!r.shard_cid.empty()) j["shard_cid"] = r.shard_cid;
  return j;
}

// n/2 of secp256k1, big-endian.
constexpr uint8_t kHalfOrder[32] = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0x5D, 0x57, 0x6E, 0x73, 0x57, 0xA4, 0x50, 0x1D,
                                    0xDF, 0xE9, 0x2F, 0x46, 0x68, 0x1B, 0x20, 0xA0};

}  // namespace

nlohmann::ordered_json ToJson(const MinerReceipt& r) {
  // The ordered type keeps insertion order, so the order of these assignments is the order of the
  // output.
  nlohmann::ordered_json j;
  j["version"] = r.version;
  j["miner_address"] = r.miner_address;
  j["miner_public_key"] = r.miner_public_key;
  j["user"] = r.user;
  j["intent_id"] = r.intent_id;
  j["file_root"] = r.file_root;
  j["segment_id"] = r.segment_id;
  j["segment_root"] = r.segment_root;
  j["shard_index"] = r.shard_index;
  j["shard_id"] = r.shard_id;
  j["shard_hash"] = r.shard_hash;
  if (!r.shard_cid.empty()) j["shard_cid"] = r.shard_cid;
  j["shard_size"] = r.shard_size;
  j["sector_commitment"] = r.sector_commitment;
  if (!r.miner_seal.empty()) j["miner_seal"] = r.miner_seal;
  j["expires_at_unix"] = r.expires_at_unix;
  if (!r.miner_endpoint.empty()) j["miner_endpoint"] = r.miner_endpoint;
  // Written even when empty, so an unsigned receipt still shows the key.
  j["signature"] = r.signature;
  if (!r.merkle_path.empty()) j["merkle_path"] = r.merkle_path;
  if (r.leaf_size != 0) j["leaf_size"] = r.leaf_size;
  return j;
}

std::string ReceiptPayload(const MinerReceipt& r) { return core::GoJson(PayloadJson(r)); }

eth::Hash32 PayloadHash(std::string_view payload) {
  return eth::Keccak256(
      core::ByteView(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
}

eth::Hash32 DomainHash(const eth::Hash32& digest) { return eth::PersonalMessageDigest(digest); }

PayloadSignature SignPayload(std::string_view payload, const eth::PrivateKey& key) {
  const eth::Signature sig = eth::Sign(key, DomainHash(PayloadHash(payload)));
  return {"0x" + core::HexEncode(sig), "0x" + core::HexEncode(key.ToPublicKey().Compressed())};
}

void SignReceipt(MinerReceipt& r, const eth::PrivateKey& key) {
  // The version is part of the payload, so it must be settled before the payload is built. The
  // same holds for miner_public_key, which the caller has to fill before this call.
  if (r.version == 0) r.version = 2;
  r.signature = SignPayload(ReceiptPayload(r), key).signature;
}

core::Result<eth::PublicKey> RecoverSigner(const eth::Hash32& message_hash,
                                           core::ByteView signature) {
  // Checked first, since the reads of byte 64 and of bytes 32 to 63 below rely on the length.
  if (signature.size() != 65) return core::Fail("invalid signature length");
  if (signature[64] > 1) return core::Fail("invalid recovery id: must be 0 or 1");
  const core::ByteView s = signature.subspan(32, 32);
  // Big-endian numbers of equal width compare as byte strings.
  if (std::lexicographical_compare(kHalfOrder, kHalfOrder + 32, s.begin(), s.end())) {
    return core::Fail("signature S value exceeds half curve order (EIP-2)");
  }
  // Success only means that some key was recovered. A changed payload usually yields another key
  // instead of an error, so the caller must compare the result with the miner's key.
  return eth::RecoverAnyS(message_hash, signature);
}

}  // namespace zelk::legacysign
