// The errors of the Ethereum primitives, each with its identity in the codespace "eth" and its
// exact text. Callers decide by identity (core::Error::Is) and may wrap the error in their own
// wording; the texts never contain secret material.
#pragma once

#include "platform/core/error.h"

namespace zelk::eth {

inline constexpr std::string_view kCodespace = "eth";

inline constexpr core::ErrorKind kInvalidSignatureLength{kCodespace, 1};
inline constexpr core::ErrorKind kInvalidRecoveryId{kCodespace, 2};
inline constexpr core::ErrorKind kHighS{kCodespace, 3};
inline constexpr core::ErrorKind kInvalidSignature{kCodespace, 4};
inline constexpr core::ErrorKind kInvalidPublicKeyLength{kCodespace, 5};
inline constexpr core::ErrorKind kInvalidPublicKey{kCodespace, 6};
inline constexpr core::ErrorKind kInvalidPrivateKey{kCodespace, 7};
inline constexpr core::ErrorKind kInvalidAddress{kCodespace, 8};
inline constexpr core::ErrorKind kValueOutOfRange{kCodespace, 9};
inline constexpr core::ErrorKind kInvalidTransaction{kCodespace, 10};

// "invalid signature length": a signature other than 65 bytes.
core::Error InvalidSignatureLengthError();
// "invalid signature recovery id": v is not one that the caller accepts.
core::Error InvalidRecoveryIdError();
// "invalid signature: s is not in the lower half": s > n/2 where EIP-2 applies.
core::Error HighSError();
// "invalid signature: r or s is out of range": r or s is 0 or not below n.
core::Error SignatureOutOfRangeError();
// "invalid signature: public key recovery failed": no curve point has r as its x coordinate.
core::Error RecoveryFailedError();
// "invalid public key length": a SEC1 key other than 33 or 65 bytes.
core::Error InvalidPublicKeyLengthError();
// "invalid public key": bytes of the right length that are no point of the curve.
core::Error InvalidPublicKeyError();
// "invalid private key: <reason>"; the reason never repeats the input.
core::Error InvalidPrivateKeyError(std::string_view reason);
// "invalid address: want 0x and 40 hexadecimal digits" (or "... 40 hexadecimal digits").
core::Error InvalidAddressError(bool prefix_required);
// "uint256 value out of range": a negative integer or one of more than 256 bits.
core::Error Uint256OutOfRangeError();
// A signed transaction that does not decode or verify (signed_tx.h); `text` is the whole text.
core::Error InvalidTransactionError(std::string text);

}  // namespace zelk::eth
