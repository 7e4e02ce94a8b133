/*
 * Builds the erasure code's errors from one constant table that pairs each reason with its text.
 * KindOf gives only the identity of a reason, while ErasureError also fills in the text, and the
 * header's ErasureFail wraps that error for returning.
 */
#include "erasure/errors.h"

#include <array>

#include "platform/core/error_template.h"

namespace zelk::erasure {
namespace {

using R = core::ReasonText<ErasureReason>;

constexpr core::ReasonTable kReasons{
    kErasureCodespace,
    std::array{
        R{ErasureReason::kInvalidPolicy, "invalid erasure policy"},
        R{ErasureReason::kShardCount, "expected %d shards, got %d"},
        R{ErasureReason::kTooManyShards, "at most %d shards in all, got %d"},
        R{ErasureReason::kTopNotInvertible, "erasure: top matrix is not invertible"},
        R{ErasureReason::kTooFewShards, "too few shards given"},
        R{ErasureReason::kShardSize, "shard sizes do not match"},
        R{ErasureReason::kNoShardData, "no shard data"},
        R{ErasureReason::kVerificationFailed, "erasure shards failed verification"},
        R{ErasureReason::kSingularSelection,
          "erasure: the chosen shards do not determine the data"},
    }};

}  // namespace

core::ErrorKind KindOf(ErasureReason reason) { return kReasons.Kind(reason); }

// Arguments are passed as text even for %d, in the order of the verbs: kShardCount with "6" and
// "5" reads "expected 6 shards, got 5".
core::Error ErasureError(ErasureReason reason, std::initializer_list<std::string_view> args) {
  return kReasons.Make(reason, args);
}

}  // namespace zelk::erasure
