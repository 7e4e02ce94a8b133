/*
 * Turns a wallet's signing key into its address, its compressed public key and its master
 * encryption key. The first two parse the bytes as a secp256k1 private key and fail when they are
 * not one. The derivation does not check the signing key itself: it feeds the bytes to HKDF and
 * tests the outputs.
 */
#include "clients/desktop/src/signer/wallet_keys.h"

#include "clients/desktop/src/signer/hkdf_sha256.h"
#include "clients/desktop/src/signer/signer_errors.h"
#include "platform/eth/address.h"
#include "platform/eth/private_key.h"

namespace zelk::desktop::signer {
namespace {

constexpr std::string_view kMasterSalt = "gorf-plinth-udz-k7";
constexpr std::string_view kMasterInfo = "Zelk Master Encryption Key v4";

}  // namespace

core::Result<std::string> WalletKeyAddress(const secret_store::Secret32& key) {
  auto k = eth::PrivateKey::FromBytes(key.View());
  if (!k) return core::Fail(InvalidPrivateKeyError());
  return eth::LowerHex(eth::AddressOf(*k));
}

core::Result<std::array<uint8_t, 33>> WalletCompressedPublicKey(
    const secret_store::Secret32& key) {
  auto k = eth::PrivateKey::FromBytes(key.View());
  if (!k) return core::Fail(InvalidPrivateKeyError());
  return k->ToPublicKey().Compressed();
}

secret_store::Secret32 MasterKeyCandidate(const secret_store::Secret32& signing_key, int attempt) {
  std::string info(kMasterInfo);
  // Attempt 0 uses the bare info text and attempt 3 gives "Zelk Master Encryption Key v4:3".
  // Changing the salt or this text changes the master keys, and with them the vault keys derived
  // from them.
  if (attempt > 0) info += ":" + std::to_string(attempt);
  return HkdfSha256(signing_key.View(), kMasterSalt, info);
}

core::Result<secret_store::Secret32> DeriveMasterEncryptionKey(
    const secret_store::Secret32& signing_key,
    const std::function<bool(const secret_store::Secret32& candidate, int attempt)>& usable) {
  for (int i = 0; i < kMasterKeyAttempts; ++i) {
    secret_store::Secret32 candidate = MasterKeyCandidate(signing_key, i);
    // Candidates are tried in ascending order and the first accepted one wins, so a signing key
    // gives the same master key on each run.
    if (usable(candidate, i)) return candidate;
  }
  return core::Fail("master encryption key derivation failed");
}

core::Result<secret_store::Secret32> DeriveMasterEncryptionKey(
    const secret_store::Secret32& signing_key) {
  // Parsing serves purely as the range test here; the parsed key is dropped and the raw candidate
  // bytes are returned.
  return DeriveMasterEncryptionKey(signing_key, [](const secret_store::Secret32& candidate, int) {
    return eth::PrivateKey::FromBytes(candidate.View()).has_value();
  });
}

}  // namespace zelk::desktop::signer
