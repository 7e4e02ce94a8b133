// The refusals of the upload authorization checks, each an identity in the codespace
// "uploadauth" with one exact text. Callers decide by identity (core::Error::Is(KindOf(r)));
// replies and logs print the text.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::uploadauth {

inline constexpr std::string_view kCodespace = "uploadauth";

enum class Reason : uint32_t {
  kSignatureMissing = 1,  // "upload signature header is missing"
  kNonceMissing,          // "upload nonce header is missing"
  kExpiryMissing,         // "upload expiry header is missing"
  kMalformed,             // "upload authorization header is malformed"
  kExpired,               // "upload authorization has expired"
  kTooFarAhead,           // "upload authorization expires too far in the future"
};

core::ErrorKind KindOf(Reason reason);
core::Error MakeError(Reason reason);
inline std::unexpected<core::Error> Refuse(Reason reason) {
  return std::unexpected(MakeError(reason));
}

}  // namespace zelk::uploadauth
