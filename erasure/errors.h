// The errors of the erasure code, each an identity in the codespace "erasure" with one exact
// text.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::erasure {

inline constexpr std::string_view kErasureCodespace = "erasure";

// The text of each reason, with its verbs filled in the listed order, is in errors.cc.
enum class ErasureReason : uint32_t {
  kInvalidPolicy = 1,      // "invalid erasure policy"
  kShardCount,             // expected, got
  kTooManyShards,          // maximum, data + parity
  kTopNotInvertible,       // "erasure: top matrix is not invertible"
  kTooFewShards,           // "too few shards given"
  kShardSize,              // "shard sizes do not match"
  kNoShardData,            // "no shard data"
  kVerificationFailed,     // "erasure shards failed verification"
  kSingularSelection,      // "erasure: the chosen shards do not determine the data"
};

core::ErrorKind KindOf(ErasureReason reason);
core::Error ErasureError(ErasureReason reason, std::initializer_list<std::string_view> args = {});
inline std::unexpected<core::Error> ErasureFail(ErasureReason reason,
                                                std::initializer_list<std::string_view> args = {}) {
  return std::unexpected(ErasureError(reason, args));
}

}  // namespace zelk::erasure
