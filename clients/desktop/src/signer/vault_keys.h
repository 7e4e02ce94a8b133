// The storage vault keys of a wallet, derived from its master encryption key (mek):
//
//   vault key (v3)        := HKDF-SHA256(mek, salt "kexa-bromind-tulph-q8",
//                            info "Zelk Storage Vault Key v3:" address ":" chain id ":")
//   legacy vault key (v2) := HKDF-SHA256(mek, salt "davo-clintex-morph-k5",
//                            info "Zelk Storage Vault Key v2:" address ":")
//
// address is "0x" and 40 lower-case hex digits; both keys are 32 bytes.
#pragma once

#include <string_view>

#include "clients/desktop/src/secret_store/secret32.h"

namespace zelk::desktop::signer {

secret_store::Secret32 DeriveVaultKey(const secret_store::Secret32& mek, std::string_view address,
                                      std::string_view chain_id);
secret_store::Secret32 DeriveLegacyVaultKey(const secret_store::Secret32& mek,
                                            std::string_view address);

}  // namespace zelk::desktop::signer
