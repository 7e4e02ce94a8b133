// Errors recognised as two errors at once, Go's fmt.Errorf("%w: ... %w", base, cause): the text
// is the base text, ": " and the filled detail; the result matches the base through its kind
// and the cause through its chain. The bases that need it carry a kind of their own.
#pragma once

#include <initializer_list>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::storage {

inline constexpr std::string_view kRecordBaseCodespace = "storage/records/base";
inline constexpr core::ErrorKind kRepairTaskBaseKind{kRecordBaseCodespace, 1};
inline constexpr core::ErrorKind kEpochDistributionBaseKind{kRecordBaseCodespace, 2};

// `base` must be an error made with one of the kinds above.
core::Error WrapfBoth(const core::Error& base, const core::Error& cause,
                      std::string_view detail_format,
                      std::initializer_list<std::string_view> args = {});

}  // namespace zelk::storage
