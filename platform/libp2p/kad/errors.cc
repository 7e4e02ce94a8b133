/*
 * Holds one compile-time table that pairs each failure reason with its text, and answers both the
 * classification of a reason and the building of its error from that same table, so the two cannot
 * drift apart.
 */
#include "platform/libp2p/kad/errors.h"

#include <array>

#include "platform/core/error_template.h"

namespace zelk::libp2p::kad {
namespace {

using R = core::ReasonText<KadReason>;

// Arguments fill the %s marks in order: kWrongAnswer with "A", "FIND_NODE", "PING" reads "kad:
// peer A answered FIND_NODE with PING".
constexpr core::ReasonTable kReasons{
    kKadCodespace,
    std::array{
        R{KadReason::kBadMessage, "kad: invalid message: %s"},
        R{KadReason::kTypeRefused, "kad: message type %s is not served"},
        R{KadReason::kMissingKey, "kad: %s request without a key"},
        R{KadReason::kBadKey, "kad: provider key is not a multihash: %s"},
        R{KadReason::kWrongAnswer, "kad: peer %s answered %s with %s"},
        R{KadReason::kNoPeers, "failed to find any peer in table"},
        R{KadReason::kNoProviderTaken, "kad: no peer took the provider record of %s"},
        R{KadReason::kClosed, "kad: DHT closed"},
    }};

}  // namespace

core::ErrorKind KindOf(KadReason reason) { return kReasons.Kind(reason); }

core::Error KadError(KadReason reason, std::initializer_list<std::string_view> args) {
  return kReasons.Make(reason, args);
}

}  // namespace zelk::libp2p::kad
