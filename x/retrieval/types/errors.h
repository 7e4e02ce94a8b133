// The retrieval module's registered errors: codespace "retrieval", codes 1301 to 1310 (there is
// no 1308), each under gRPC status code 2 (unknown). They are the vocabulary of a chain node's
// retrieval servers; the rules of this package return plain errors.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/chain/errors_registry.h"
#include "platform/chain/registration_tables.h"
#include "platform/core/error.h"

namespace zelk::retrieval {

inline constexpr std::string_view kCodespace = "retrieval";

inline constexpr uint32_t kErrInvalidRequest = 1301;
inline constexpr uint32_t kErrUnauthorized = 1302;
inline constexpr uint32_t kErrNodeNotFound = 1303;
inline constexpr uint32_t kErrNodeExists = 1304;
inline constexpr uint32_t kErrStakeBelowMinimum = 1305;
inline constexpr uint32_t kErrWrongNodeState = 1306;
inline constexpr uint32_t kErrProbeNotFound = 1307;
inline constexpr uint32_t kErrFreeQuotaExhausted = 1309;
inline constexpr uint32_t kErrTooManyFreePending = 1310;

using chain::ErrorSpec;

// The nine errors in code order.
std::span<const ErrorSpec> ErrorTable();

// The bare registered error; `code` must be one of the table's.
core::Error RetrievalError(uint32_t code);

// Registers the table, in code order. Fails on the first code already taken.
core::Status RegisterErrors(chain::ErrorRegistry& registry);

}  // namespace zelk::retrieval
