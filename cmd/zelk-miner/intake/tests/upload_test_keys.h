// Keys and signed envelopes for the upload tests: an intent owner, an agent key, and
// authorizations that they sign for the fixture's miner (key 1).
#pragma once

#include <string>

#include "cmd/zelk-miner/core/tests/miner_fixture.h"
#include "cmd/zelk-miner/intake/upload_request.h"
#include "config/address_conversion.h"
#include "platform/core/hex.h"
#include "platform/eth/address.h"
#include "uploadauth/ids.h"
#include "uploadauth/typed_data.h"

namespace zelk::miner::testing {

inline constexpr uint64_t kEvmChainId = 62026;

inline eth::PrivateKey TestKey(uint8_t n) {
  std::array<uint8_t, 32> secret{};
  secret[0] = 0x5a;
  secret[31] = n;
  return *eth::PrivateKey::FromBytes(secret);
}

inline std::string Bech32Of(const eth::PrivateKey& key) {
  return *config::LegacyAddressToBech32(eth::LowerHex(eth::AddressOf(key)));
}

// An envelope by `signer` for the document's intent, shard hash and `size`, addressed to the
// miner at `miner_hex`.
inline uploadauth::Envelope SignEnvelope(const eth::PrivateKey& signer, const UploadRequest& doc,
                                         int64_t size, uint64_t nonce, uint64_t expiry,
                                         const std::string& miner_hex = kKeyOneAddrHex) {
  uploadauth::Upload u;
  u.intent_id = *uploadauth::ParseIntentID(doc.intent_id);
  u.shard_hash = *uploadauth::ParseShardHash(doc.shard_hash);
  u.shard_size = static_cast<uint64_t>(size);
  u.miner = *eth::ParseAddress(miner_hex);
  u.nonce = nonce;
  u.expiry = expiry;
  return {"0x" + core::HexEncode(uploadauth::Sign(kEvmChainId, signer, u)), nonce, expiry};
}

}  // namespace zelk::miner::testing
