/*
 * Derives vault keys from a wallet's master encryption key with HKDF-SHA256, binding each to its
 * address through the info text.
 */
#include "clients/desktop/src/signer/vault_keys.h"

#include <string>

#include "clients/desktop/src/signer/hkdf_sha256.h"

namespace zelk::desktop::signer {

secret_store::Secret32 DeriveVaultKey(const secret_store::Secret32& mek, std::string_view address,
                                      std::string_view chain_id) {
  // The address goes in byte for byte, so another spelling gives another key.
  const std::string info = "Zelk Storage Vault Key v3:" + std::string(address) + ":" +
                           std::string(chain_id) + ":";
  return HkdfSha256(mek.View(), "kexa-bromind-tulph-q8", info);
}

secret_store::Secret32 DeriveLegacyVaultKey(const secret_store::Secret32& mek,
                                            std::string_view address) {
  // No chain id enters, so the key is the same on every chain.
  const std::string info = "Zelk Storage Vault Key v2:" + std::string(address) + ":";
  return HkdfSha256(mek.View(), "davo-clintex-morph-k5", info);
}

}  // namespace zelk::desktop::signer
