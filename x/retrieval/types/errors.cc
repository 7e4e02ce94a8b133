#include "x/retrieval/types/errors.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/core/check.h"

namespace zelk::retrieval {
namespace {

constexpr std::array<ErrorSpec, 9> kErrors = {{
    {kErrInvalidRequest, "invalid request"},
    {kErrUnauthorized, "unauthorized"},
    {kErrNodeNotFound, "retrieval node not found"},
    {kErrNodeExists, "retrieval node already exists"},
    {kErrStakeBelowMinimum, "stake is below the minimum"},
    {kErrWrongNodeState, "retrieval node is in the wrong state"},
    {kErrProbeNotFound, "retrieval probe not found"},
    {kErrFreeQuotaExhausted, "free retrieval quota exhausted for this window"},
    {kErrTooManyFreePending, "too many fee-free retrieval transactions pending for this account"},
}};

}  // namespace

std::span<const ErrorSpec> ErrorTable() { return kErrors; }

core::Error RetrievalError(uint32_t code) {
  const auto* it = std::find_if(kErrors.begin(), kErrors.end(),
                                [code](const ErrorSpec& e) { return e.code == code; });
  // A code outside the table is our bug, never input.
  ZELK_CHECK(it != kErrors.end());
  return core::Error::OfKind({kCodespace, code}, std::string(it->text));
}

core::Status RegisterErrors(chain::ErrorRegistry& registry) {
  for (const ErrorSpec& e : kErrors) {
    auto r = registry.Register(kCodespace, e.code, e.text);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace zelk::retrieval
