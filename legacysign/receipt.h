// The miner receipt: the record a miner returns for a stored shard, and its signature.
//
// JSON form, keys in this order (left out when empty: shard_cid, miner_seal, miner_endpoint,
// merkle_path; leaf_size when 0):
//   version, miner_address, miner_public_key, user, intent_id, file_root, segment_id,
//   segment_root, shard_index, shard_id, shard_hash, shard_cid, shard_size, sector_commitment,
//   miner_seal, expires_at_unix, miner_endpoint, signature, merkle_path, leaf_size
//
// Signing payload: the receipt without miner_endpoint, signature, merkle_path and leaf_size,
// keys in ascending order, compact, with Go's HTML-safe string escaping (< > & as \u003c
// \u003e \u0026, U+2028/U+2029 escaped, invalid UTF-8 as U+FFFD). The signature is the
// 65-byte secp256k1 signature (v = 0 or 1) of
//   Keccak-256(0x19 "Ethereum Signed Message:\n32" || Keccak-256(payload)).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/eth/hash.h"
#include "platform/eth/private_key.h"
#include "platform/eth/public_key.h"

namespace zelk::legacysign {

struct MinerReceipt {
  int64_t version = 0;
  std::string miner_address;
  std::string miner_public_key;
  std::string user;
  std::string intent_id;
  std::string file_root;
  int64_t segment_id = 0;
  std::string segment_root;
  int64_t shard_index = 0;
  std::string shard_id;
  std::string shard_hash;
  std::string shard_cid;
  int64_t shard_size = 0;
  std::string sector_commitment;
  std::string miner_seal;
  int64_t expires_at_unix = 0;
  std::string miner_endpoint;
  std::string signature;
  std::vector<std::string> merkle_path;
  int32_t leaf_size = 0;
};

// The JSON form above.
nlohmann::ordered_json ToJson(const MinerReceipt& r);

// The signing payload's bytes.
std::string ReceiptPayload(const MinerReceipt& r);
// Keccak-256 of the payload.
eth::Hash32 PayloadHash(std::string_view payload);
// The EIP-191 personal-message hash of a 32-byte digest.
eth::Hash32 DomainHash(const eth::Hash32& digest);

struct PayloadSignature {
  std::string signature;   // "0x" + 130 lower-case digits
  std::string public_key;  // "0x" + 66 lower-case digits, compressed
};
PayloadSignature SignPayload(std::string_view payload, const eth::PrivateKey& key);

// Sets version 2 when it is 0 and fills `signature`; the public key is the caller's to fill.
void SignReceipt(MinerReceipt& r, const eth::PrivateKey& key);

// The signer's key, refusing "invalid signature length" (not 65 bytes), "invalid recovery id:
// must be 0 or 1" (v above 1) and "signature S value exceeds half curve order (EIP-2)".
[[nodiscard]] core::Result<eth::PublicKey> RecoverSigner(const eth::Hash32& message_hash,
                                                         core::ByteView signature);

}  // namespace zelk::legacysign
