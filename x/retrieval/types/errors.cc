/*
 * Keeps one constant table of codes and texts that serves both the registration and the building
 * of single errors, so the two draw on the same rows.
 */
#include "x/retrieval/types/errors.h"

#include <array>

namespace zelk::retrieval {
namespace {

// The codes ascend with a gap at 1308, so a row's index is not always its code minus 1301: 1309
// sits at index 7.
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

core::Error RetrievalError(uint32_t code) { return chain::TableError(kCodespace, kErrors, code); }

core::Status RegisterErrors(chain::ErrorRegistry& registry) {
  return chain::RegisterErrorTable(registry, kCodespace, kErrors);
}

}  // namespace zelk::retrieval
