// The upload client's one error that callers decide on by identity.
#pragma once

#include <string_view>

#include "platform/core/error.h"

namespace zelk::uploadclient {

inline constexpr core::ErrorKind kNoP2PRoute{"uploadclient", 1};
inline constexpr std::string_view kNoP2PRouteText = "no p2p route to the assigned miner";

// "no p2p route to the assigned miner"; found through wrapping with Is(kNoP2PRoute).
core::Error ErrNoP2PRoute();

}  // namespace zelk::uploadclient
