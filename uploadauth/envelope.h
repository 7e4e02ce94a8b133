// The upload authorization as it travels: the `auth` object of an upload document
//   {"signature": "0x" + 130 hex digits (either case, "0x"/"0X" optional),
//    "nonce": <uint64>, "expiry": <uint64 Unix seconds>}
// or the three request headers X-Ostrel-Upload-Signature, X-Ostrel-Upload-Nonce (decimal) and
// X-Ostrel-Upload-Expiry (decimal), names matched without regard to case, first value counting.
//
// Time window: with t the whole Unix seconds of the checker's clock and e the expiry read as a
// signed 64-bit number, e <= t is expired and e > t + 900 too far ahead; so an expiry of 2^63
// or more always counts as expired.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/error.h"
#include "platform/eth/signature.h"
#include "platform/http/header.h"

namespace zelk::uploadauth {

inline constexpr std::string_view kSignatureHeader = "X-Ostrel-Upload-Signature";
inline constexpr std::string_view kNonceHeader = "X-Ostrel-Upload-Nonce";
inline constexpr std::string_view kExpiryHeader = "X-Ostrel-Upload-Expiry";
inline constexpr int64_t kMaxWindowSeconds = 900;

// The parsed envelope.
struct Headers {
  eth::Signature signature{};
  uint64_t nonce = 0;
  uint64_t expiry = 0;
};

// The time window above; the two errors are the expired and too-far-ahead refusals.
[[nodiscard]] core::Status CheckWindow(uint64_t expiry, int64_t now_unix);

struct Envelope {
  std::string signature;
  uint64_t nonce = 0;
  uint64_t expiry = 0;

  // The signature decoded (one leading "0x", then one "0X", removed after trimming); a bad or
  // other than 65-byte signature is the malformed refusal. No time check.
  [[nodiscard]] core::Result<uploadauth::Headers> Headers() const;
  // Headers(), then the time window. The nonce is not looked at (0 is valid).
  [[nodiscard]] core::Status Validate(int64_t now_unix) const;
};

// The headers parsed, first failure wins: missing signature, malformed signature, missing or
// malformed nonce, missing or malformed expiry, then the time window.
[[nodiscard]] core::Result<Headers> ParseHeaders(const http::Header& header, int64_t now_unix);
// ParseHeaders written as an envelope with "0x" and lower-case digits.
[[nodiscard]] core::Result<Envelope> EnvelopeFromHeaders(const http::Header& header,
                                                         int64_t now_unix);

}  // namespace zelk::uploadauth
