/*
 * Keeps the module's errors in one table that serves both sides: the registry is filled from it at
 * start-up, and the errors returned at run time take their text from it. WrapOstrelError builds on
 * OstrelError, so a detailed refusal carries the same code as the bare one.
 */
#include "x/ostrel/types/errors.h"

#include <array>
#include <string>

#include "platform/core/check.h"

namespace zelk::ostrel {
namespace {

// Rows must stay in code order without gaps, because OstrelError finds a row by its position and
// does not search for the code.
constexpr std::array<ErrorSpec, 16> kErrors = {{
    {kErrInvalidRequest, "invalid request"},
    {kErrIntentNotFound, "intent not found"},
    {kErrNotAuthorized, "not authorized"},
    {kErrAlreadyBlocked, "intent is already blocked"},
    {kErrNoRecord, "intent has no moderation record"},
    {kErrReportingDisabled, "reporting is not enabled"},
    {kErrDuplicateReport, "a pending report for this intent already exists"},
    {kErrReportNotFound, "report not found"},
    {kErrReportNotPending, "report is not pending"},
    {kErrTooManyReports, "too many pending reports"},
    {kErrAlreadyDeleted, "intent is already deleted"},
    {kErrInsufficientStake, "deposited report stake is insufficient"},
    {kErrAlreadyFrozen, "intent is already frozen"},
    {kErrNoLiftableHold, "intent carries no liftable moderation hold"},
    {kErrDifferentHold, "a different moderation hold is in force"},
    {kErrFreezeCooldown, "intent is in the post-freeze cooldown"},
}};

}  // namespace

std::span<const ErrorSpec> ErrorTable() { return kErrors; }

core::Error OstrelError(uint32_t code) {
  // A code outside the table is our bug, never input.
  ZELK_CHECK(code >= kErrInvalidRequest && code <= kErrFreezeCooldown);
  // Code 1411 gives index 1411 - 1400 = 11, the insufficient stake row. The check above keeps the
  // index within 0 to 15.
  const ErrorSpec& spec = kErrors[code - kErrInvalidRequest];
  return core::Error::OfKind(ErrorKindOf(code), std::string(spec.text));
}

core::Error WrapOstrelError(uint32_t code, std::string_view detail) {
  return core::Error::Wrap(detail, OstrelError(code));
}

core::Status RegisterErrors(chain::ErrorRegistry& registry) {
  for (const ErrorSpec& e : kErrors) {
    auto r = registry.Register(kCodespace, e.code, e.text);
    // Rows registered before the failing one stay registered.
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace zelk::ostrel
