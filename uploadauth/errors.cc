/*
 * Ties each refusal reason of upload authorization to its message in one compile-time table, from
 * which both KindOf and MakeError answer.
 */
#include "uploadauth/errors.h"

#include <array>

#include "platform/core/error_template.h"

namespace zelk::uploadauth {
namespace {

using R = core::ReasonText<Reason>;

// Absent headers have a reason each, while an undecodable signature, nonce or expiry shares
// kMalformed, so that refusal does not tell which header was at fault.
constexpr core::ReasonTable kReasons{
    kCodespace,
    std::array{
        R{Reason::kSignatureMissing, "upload signature header is missing"},
        R{Reason::kNonceMissing, "upload nonce header is missing"},
        R{Reason::kExpiryMissing, "upload expiry header is missing"},
        R{Reason::kMalformed, "upload authorization header is malformed"},
        R{Reason::kExpired, "upload authorization has expired"},
        R{Reason::kTooFarAhead, "upload authorization expires too far in the future"},
    }};

}  // namespace

core::ErrorKind KindOf(Reason reason) { return kReasons.Kind(reason); }
core::Error MakeError(Reason reason) { return kReasons.Make(reason, {}); }

}  // namespace zelk::uploadauth
