// The moderation module's errors.
//
// Registered errors: codespace "ostrel", codes 1400 to 1415, each under gRPC status code 2
// (unknown). A refusal is returned bare (the registered text alone) or behind a detail text,
// "detail: registered text"; callers recognise it by (codespace, code) through Is().
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/chain/errors_registry.h"
#include "platform/core/error.h"

namespace zelk::ostrel {

inline constexpr std::string_view kCodespace = "ostrel";

inline constexpr uint32_t kErrInvalidRequest = 1400;
inline constexpr uint32_t kErrIntentNotFound = 1401;
inline constexpr uint32_t kErrNotAuthorized = 1402;
inline constexpr uint32_t kErrAlreadyBlocked = 1403;
inline constexpr uint32_t kErrNoRecord = 1404;
inline constexpr uint32_t kErrReportingDisabled = 1405;
inline constexpr uint32_t kErrDuplicateReport = 1406;
inline constexpr uint32_t kErrReportNotFound = 1407;
inline constexpr uint32_t kErrReportNotPending = 1408;
inline constexpr uint32_t kErrTooManyReports = 1409;
inline constexpr uint32_t kErrAlreadyDeleted = 1410;
inline constexpr uint32_t kErrInsufficientStake = 1411;
inline constexpr uint32_t kErrAlreadyFrozen = 1412;
inline constexpr uint32_t kErrNoLiftableHold = 1413;
inline constexpr uint32_t kErrDifferentHold = 1414;
inline constexpr uint32_t kErrFreezeCooldown = 1415;

struct ErrorSpec {
  uint32_t code;
  std::string_view text;
};

// The sixteen errors in code order.
std::span<const ErrorSpec> ErrorTable();

inline core::ErrorKind ErrorKindOf(uint32_t code) { return {kCodespace, code}; }

// The bare registered error. `code` must be one of the table's codes.
core::Error OstrelError(uint32_t code);
// "detail: registered text", recognisable as the registered error.
core::Error WrapOstrelError(uint32_t code, std::string_view detail);

inline std::unexpected<core::Error> Refuse(uint32_t code) {
  return std::unexpected(OstrelError(code));
}
inline std::unexpected<core::Error> Refuse(uint32_t code, std::string_view detail) {
  return std::unexpected(WrapOstrelError(code, detail));
}

// Registers the table, in code order, under gRPC code 2. Fails on the first taken code.
core::Status RegisterErrors(chain::ErrorRegistry& registry);

}  // namespace zelk::ostrel
