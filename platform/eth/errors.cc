/*
 * Builds the error values that the Ethereum primitives return, pairing an identity from errors.h
 * with its text; callers supply wording only for private key and transaction errors.
 */
#include "platform/eth/errors.h"

#include <string>

namespace zelk::eth {

core::Error InvalidSignatureLengthError() {
  return core::Error::OfKind(kInvalidSignatureLength, "invalid signature length");
}

core::Error InvalidRecoveryIdError() {
  return core::Error::OfKind(kInvalidRecoveryId, "invalid signature recovery id");
}

core::Error HighSError() {
  return core::Error::OfKind(kHighS, "invalid signature: s is not in the lower half");
}

// Carries the same identity as RecoveryFailedError, so a caller that decides by kInvalidSignature
// handles both alike; only the text tells them apart.
core::Error SignatureOutOfRangeError() {
  return core::Error::OfKind(kInvalidSignature, "invalid signature: r or s is out of range");
}

core::Error RecoveryFailedError() {
  return core::Error::OfKind(kInvalidSignature, "invalid signature: public key recovery failed");
}

core::Error InvalidPublicKeyLengthError() {
  return core::Error::OfKind(kInvalidPublicKeyLength, "invalid public key length");
}

core::Error InvalidPublicKeyError() {
  return core::Error::OfKind(kInvalidPublicKey, "invalid public key");
}

core::Error InvalidPrivateKeyError(std::string_view reason) {
  std::string text = "invalid private key: ";
  text.append(reason);
  return core::Error::OfKind(kInvalidPrivateKey, std::move(text));
}

// The flag changes the wording alone: the identity is kInvalidAddress either way.
core::Error InvalidAddressError(bool prefix_required) {
  return core::Error::OfKind(kInvalidAddress,
                             prefix_required
                                 ? "invalid address: want 0x and 40 hexadecimal digits"
                                 : "invalid address: want 40 hexadecimal digits, 0x optional");
}

core::Error Uint256OutOfRangeError() {
  return core::Error::OfKind(kValueOutOfRange, "uint256 value out of range");
}

// Adds no prefix of its own, unlike InvalidPrivateKeyError, so the caller's text must read as a
// complete message.
core::Error InvalidTransactionError(std::string text) {
  return core::Error::OfKind(kInvalidTransaction, std::move(text));
}

}  // namespace zelk::eth
