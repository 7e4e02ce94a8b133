/*
 * Pairs each error kind with its fixed text in one place, so the code that fails with it cannot
 * vary either; FetchChainId relies on the kind to pass chain id errors on unprefixed.
 */
#include "clients/desktop/src/signer/signer_errors.h"

namespace zelk::desktop::signer {

core::Error InvalidPrivateKeyError() {
  return core::Error::OfKind(kInvalidPrivateKey, "invalid private key");
}
core::Error InvalidDigestError() {
  return core::Error::OfKind(kInvalidDigest, "digest must be 32 bytes");
}
core::Error MissingChainIdError() {
  return core::Error::OfKind(kMissingChainId, "chain did not report a chain_id");
}
core::Error UnknownChainIdError() {
  return core::Error::OfKind(kUnknownChainId, "chain reported an unknown chain_id");
}
core::Error WalletLockedError() { return core::Error::OfKind(kWalletLocked, "wallet is locked"); }

}  // namespace zelk::desktop::signer
