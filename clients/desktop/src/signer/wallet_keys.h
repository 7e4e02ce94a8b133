// A wallet's keys: its secp256k1 signing key, the address and compressed public key of it,
// and the master encryption key derived from it:
//
//   master encryption key := the first of HKDF-SHA256(ikm = signing key,
//                            salt = "gorf-plinth-udz-k7", info_i, 32 bytes), i = 0..7, that is a
//                            valid secret key (0 < k < n)
//   info_0 := "Zelk Master Encryption Key v4";  info_i := info_0 ":" <i in decimal>
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "clients/desktop/src/secret_store/secret32.h"
#include "platform/core/error.h"

namespace zelk::desktop::signer {

// "0x" and 40 lower-case hex digits. Error: "invalid private key" for bytes that are no key.
core::Result<std::string> WalletKeyAddress(const secret_store::Secret32& key);
// The 33-byte SEC 1 compressed public key. Error: "invalid private key".
core::Result<std::array<uint8_t, 33>> WalletCompressedPublicKey(const secret_store::Secret32& key);
// Error: "master encryption key derivation failed" after eight invalid outputs.
core::Result<secret_store::Secret32> DeriveMasterEncryptionKey(
    const secret_store::Secret32& signing_key);

inline constexpr int kMasterKeyAttempts = 8;

// Candidate `attempt` (0 to 7) of the master encryption key: HKDF with info_attempt.
secret_store::Secret32 MasterKeyCandidate(const secret_store::Secret32& signing_key, int attempt);

// The derivation with the test of a candidate handed in (tests refuse some, to walk the retries
// that real keys almost never need); `DeriveMasterEncryptionKey` takes every valid key.
core::Result<secret_store::Secret32> DeriveMasterEncryptionKey(
    const secret_store::Secret32& signing_key,
    const std::function<bool(const secret_store::Secret32& candidate, int attempt)>& usable);

}  // namespace zelk::desktop::signer
