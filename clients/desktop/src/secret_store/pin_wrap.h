// The master secret wrapped under a PIN, as the secret backend holds it once a PIN protects the
// store:
//
//   wrapped := "pin1:scrypt:" log2N ":" r ":" p ":" base64(salt) ":" payload
//   payload := the sealed payload of secret_payload.h, of the master secret's base64 text,
//              under the 32-byte key scrypt(PIN, salt, N = 2^log2N, r, p)
//
// The salt is 16 random bytes per wrap. A wrong PIN fails the payload's tag, so nothing about
// the secret or the PIN is learnt from a failed unwrap but the failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clients/desktop/src/secret_store/secret32.h"
#include "platform/core/error.h"

namespace zelk::desktop::secret_store {

inline constexpr std::string_view kWrappedPrefix = "pin1:scrypt:";

// The cost of the derivation: about 32 MiB of memory and a tenth of a second by default.
// Entries asking for more than log2N 20, r 16 or p 4 are refused as damaged (checking them
// would stall the application or exhaust its memory).
struct PinKdfParams {
  uint32_t log2_n = 15;
  uint32_t r = 8;
  uint32_t p = 1;
};

// Whether a backend entry holds a wrapped secret (white space around it allowed).
bool IsWrappedSecret(std::string_view entry);

// Error: "crypto failure" (no random bytes, or the derivation refused its parameters).
core::Result<std::string> WrapMasterSecret(const Secret32& secret, std::string_view pin,
                                           const PinKdfParams& params);

// The secret, or nothing when `pin` is not the one it was wrapped with. Error: "secret key
// must be 32 bytes" for an entry that is not a well-formed wrapped secret.
core::Result<std::optional<Secret32>> UnwrapMasterSecret(std::string_view entry,
                                                         std::string_view pin);

}  // namespace zelk::desktop::secret_store
