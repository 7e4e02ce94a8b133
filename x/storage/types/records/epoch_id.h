// Epoch ids: the text "epoch_" followed by the epoch number in canonical decimal (digits 0-9,
// no sign, no leading zero), 1 <= number <= 2^64 - 1, so 7 to 26 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::storage {

inline constexpr std::string_view kEpochIDPrefix = "epoch_";

// The base error "invalid epoch distribution": every epoch id failure wraps it, whichever
// record the id belongs to.
const core::Error& ErrInvalidEpochDistribution();

// The epoch number of an id. Errors, tested in this order (each "invalid epoch distribution:
// epoch ID <quoted text> ..."): a missing "epoch_" prefix ("must start with \"epoch_\""), an
// empty number or one with a leading zero ("is not canonical"), any byte other than 0-9
// ("contains a non-decimal digit"), a number above 2^64 - 1 ("is out of range").
[[nodiscard]] core::Result<uint64_t> ParseEpochID(std::string_view id);

// The id of the epoch after `id`: the parse error unchanged, or "invalid epoch distribution:
// next epoch overflows uint64" for the last number.
[[nodiscard]] core::Result<std::string> NextEpochID(std::string_view id);

// "epoch_" and the number in decimal.
std::string EpochIDText(uint64_t number);

}  // namespace zelk::storage
