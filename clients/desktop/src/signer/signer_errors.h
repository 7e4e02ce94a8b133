// The errors of the native signer and the vault keys, each with its identity (codespace
// "desktop.signer") and the exact text the page receives.
#pragma once

#include <string_view>

#include "platform/core/error.h"

namespace zelk::desktop::signer {

inline constexpr std::string_view kCodespace = "desktop.signer";
inline constexpr core::ErrorKind kInvalidPrivateKey{kCodespace, 1};
inline constexpr core::ErrorKind kInvalidDigest{kCodespace, 2};
inline constexpr core::ErrorKind kMissingChainId{kCodespace, 3};
inline constexpr core::ErrorKind kUnknownChainId{kCodespace, 4};
inline constexpr core::ErrorKind kWalletLocked{kCodespace, 5};

// "invalid private key"
core::Error InvalidPrivateKeyError();
// "digest must be 32 bytes"
core::Error InvalidDigestError();
// "chain did not report a chain_id"
core::Error MissingChainIdError();
// "chain reported an unknown chain_id": the gateway names a network this client does not know.
core::Error UnknownChainIdError();
// "wallet is locked"
core::Error WalletLockedError();

}  // namespace zelk::desktop::signer
