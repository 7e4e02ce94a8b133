/*
 * Keeps the framework's errors in one constant table and turns its entries into error values. The
 * same table serves the listing and the start-up registration, so both cover the same set.
 */
#include "platform/chain/framework_errors.h"

#include <array>

#include "platform/core/status_macros.h"

namespace zelk::chain {
namespace {

// An error constant left out of this array still makes error values, but is neither listed nor
// registered.
constexpr std::array kAll = {
    kErrTxDecode,        kErrInvalidSequence,    kErrUnauthorized,     kErrInsufficientFunds,
    kErrUnknownRequest,  kErrInvalidAddress,     kErrInvalidPubKey,    kErrUnknownAddress,
    kErrInvalidCoins,    kErrOutOfGas,           kErrInvalidRequest,   kErrKeyNotFound,
    kErrInvalidType,     kErrNotFound,           kErrPanic,            kErrFeeLimitExceeded,
    kErrFeeLimitExpired, kErrInvalidDuration,    kErrNoAllowances,     kErrNoAuthorizationFound,
    kErrInvalidExpirationTime, kErrTxInMempoolCache, kErrWrongSequence, kErrInsufficientFee,
};

}  // namespace

core::Error FrameworkError::Err() const { return core::Error::OfKind(Kind(), std::string(text)); }

// The detail goes in front: kErrNotFound.Wrap("intent 7") reads "intent 7: not found", where
// WithDetail gives "not found: intent 7".
core::Error FrameworkError::Wrap(std::string_view detail) const {
  return core::Error::Wrap(detail, Err());
}

core::Error FrameworkError::WithDetail(std::string_view detail) const {
  return core::Error::OfKind(Kind(), std::string(text) + ": " + std::string(detail));
}

std::span<const FrameworkError> FrameworkErrors() { return kAll; }

core::Status RegisterFrameworkErrors(ErrorRegistry& registry) {
  for (const FrameworkError& e : kAll) {
    // Returns at the first failure; errors registered before it are not taken back.
    ASSIGN_OR_RETURN([[maybe_unused]] RegisteredError registered,
                     registry.RegisterWithGrpcCode(e.codespace, e.code, e.grpc_code, e.text));
  }
  return {};
}

}  // namespace zelk::chain
