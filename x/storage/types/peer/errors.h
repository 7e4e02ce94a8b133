// The rejection reasons of the storage peer rules (announced peer addresses, peer ids and the
// storage change event's amount), each an identity in the codespace "storage/peer" (its number
// the enum's value) with one exact text. Errors of another layer (multiaddr, CID, key parsing)
// are wrapped behind context and stay recognisable through Is().
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::storage {

inline constexpr std::string_view kPeerCodespace = "storage/peer";

// The text of each reason, with its verbs filled in the listed order, is in errors.cc.
enum class PeerReason : uint32_t {
  kTooManyPeerAddrs = 1,    // maximum, count
  kEmptyPeerAddr,           // "peer addresses must not be empty strings"
  kPeerAddrNoProtocol,      // address
  kEventAmountOutOfRange,   // "storage event amount is outside uint256"
};

// The identity of a reason.
core::ErrorKind KindOf(PeerReason reason);
// The reason's text template.
std::string_view TextOf(PeerReason reason);
// The reason's error, its template filled from `args` (see platform/core/error_template.h).
core::Error PeerError(PeerReason reason, std::initializer_list<std::string_view> args = {});
inline std::unexpected<core::Error> PeerFail(PeerReason reason,
                                             std::initializer_list<std::string_view> args = {}) {
  return std::unexpected(PeerError(reason, args));
}

}  // namespace zelk::storage
