// The two checks every miner message shares: the signer's address, and that a public key is
// the compressed secp256k1 key of the signer's own account.
#pragma once

#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// The decoded account bytes (for bank transfers) and the 20-byte registry address: the first
// 20 bytes of the account, zero-filled at the end when shorter.
struct MinerSigner {
  core::Bytes account;
  Address address{};
};
// "invalid signer: %w" with the bech32 decoder's error.
core::Result<MinerSigner> minerSignerAddress(std::string_view signer);

// For a non-empty key text (one leading lower-case "0x" dropped): the 33 decoded bytes when
// they are a compressed secp256k1 point whose account is the signer's. Errors wrap "miner
// public key is invalid": "%w: public key must be a 33-byte compressed secp256k1 key",
// "%w: %v" (the point's error), "%w: public key belongs to %s, not %s" (both bech32 texts).
core::Result<core::Bytes> validateMinerPublicKey(const Address& signer,
                                                 std::string_view public_key);

}  // namespace zelk::storage::keeper
