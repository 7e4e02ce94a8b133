/*
 * Binds each peer rejection reason to its text in one compile-time table, from which the kind, the
 * template and the finished error are all taken.
 */
#include "x/storage/types/peer/errors.h"

#include <array>

#include "platform/core/error_template.h"

namespace zelk::storage {
namespace {

using R = core::ReasonText<PeerReason>;

// The verbs are filled by position: kTooManyPeerAddrs with "8" and "9" reads "at most 8 peer
// addresses may be announced, got 9".
constexpr core::ReasonTable kReasons{
    kPeerCodespace,
    std::array{
        R{PeerReason::kTooManyPeerAddrs, "at most %d peer addresses may be announced, got %d"},
        R{PeerReason::kEmptyPeerAddr, "peer addresses must not be empty strings"},
        R{PeerReason::kPeerAddrNoProtocol, "peer address %q has no protocol"},
        R{PeerReason::kEventAmountOutOfRange, "storage event amount is outside uint256"},
    }};

}  // namespace

core::ErrorKind KindOf(PeerReason reason) { return kReasons.Kind(reason); }

std::string_view TextOf(PeerReason reason) { return kReasons.Text(reason); }

core::Error PeerError(PeerReason reason, std::initializer_list<std::string_view> args) {
  return kReasons.Make(reason, args);
}

}  // namespace zelk::storage
