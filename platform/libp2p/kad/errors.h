// The failure reasons of the Kademlia DHT, each an identity in the codespace "libp2p/kad" (its
// number the enum's value) with one exact text.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::libp2p::kad {

inline constexpr std::string_view kKadCodespace = "libp2p/kad";

// The text of each reason, with its verbs filled in the listed order, is in errors.cc.
enum class KadReason : uint32_t {
  kBadMessage = 1,      // decoder's text: a message that does not decode
  kTypeRefused,         // message type: PUT_VALUE and GET_VALUE are not served
  kMissingKey,          // message type: a request that needs a key came without one
  kBadKey,              // decoder's text: a provider key that is not a multihash
  kWrongAnswer,         // peer, type asked, type answered
  kNoPeers,             // "failed to find any peer in table"
  kNoProviderTaken,     // key: no peer took the provider record
  kClosed,              // "kad: DHT closed"
};

core::ErrorKind KindOf(KadReason reason);
core::Error KadError(KadReason reason, std::initializer_list<std::string_view> args = {});
inline std::unexpected<core::Error> KadFail(KadReason reason,
                                            std::initializer_list<std::string_view> args = {}) {
  return std::unexpected(KadError(reason, args));
}

}  // namespace zelk::libp2p::kad
