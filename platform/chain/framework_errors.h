// The registered errors of the framework itself and of its services, registered into an
// application's error registry at start-up:
//   codespace "sdk":      2 "tx parse error", 3 "invalid sequence", 4 "unauthorized",
//                         5 "insufficient funds", 6 "unknown request", 7 "invalid address",
//                         8 "invalid pubkey", 9 "unknown address", 10 "invalid coins",
//                         11 "out of gas", 18 "invalid request" (gRPC InvalidArgument),
//                         19 "tx already in mempool", 22 "key not found" (gRPC NotFound),
//                         29 "invalid type", 32 "incorrect account sequence",
//                         38 "not found" (gRPC NotFound), 111222 "panic" (gRPC Internal)
//   codespace "feegrant": 2 "fee limit exceeded", 3 "fee allowance expired",
//                         4 "invalid duration", 5 "no allowance"
//   codespace "authz":    2 "authorization not found",
//                         3 "expiration time of authorization should be more than current time"
// Other errors register with gRPC code Unknown.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/chain/errors_registry.h"
#include "platform/core/error.h"

namespace zelk::chain {

struct FrameworkError {
  std::string_view codespace;
  uint32_t code;
  uint32_t grpc_code;
  std::string_view text;

  core::ErrorKind Kind() const { return {codespace, code}; }
  // The bare error (its text alone) and "detail: text", both with this identity.
  core::Error Err() const;
  core::Error Wrap(std::string_view detail) const;
  // "text: detail", with this identity.
  core::Error WithDetail(std::string_view detail) const;
};

inline constexpr FrameworkError kErrTxDecode{"sdk", 2, kGrpcUnknown, "tx parse error"};
inline constexpr FrameworkError kErrInvalidSequence{"sdk", 3, kGrpcUnknown, "invalid sequence"};
inline constexpr FrameworkError kErrUnauthorized{"sdk", 4, kGrpcUnknown, "unauthorized"};
inline constexpr FrameworkError kErrInsufficientFunds{"sdk", 5, kGrpcUnknown,
                                                      "insufficient funds"};
inline constexpr FrameworkError kErrUnknownRequest{"sdk", 6, kGrpcUnknown, "unknown request"};
inline constexpr FrameworkError kErrInvalidAddress{"sdk", 7, kGrpcUnknown, "invalid address"};
inline constexpr FrameworkError kErrInvalidPubKey{"sdk", 8, kGrpcUnknown, "invalid pubkey"};
inline constexpr FrameworkError kErrUnknownAddress{"sdk", 9, kGrpcUnknown, "unknown address"};
inline constexpr FrameworkError kErrInvalidCoins{"sdk", 10, kGrpcUnknown, "invalid coins"};
inline constexpr FrameworkError kErrOutOfGas{"sdk", 11, kGrpcUnknown, "out of gas"};
inline constexpr FrameworkError kErrInsufficientFee{"sdk", 13, kGrpcUnknown, "insufficient fee"};
inline constexpr FrameworkError kErrInvalidRequest{"sdk", 18, kGrpcInvalidArgument,
                                                   "invalid request"};
inline constexpr FrameworkError kErrTxInMempoolCache{"sdk", 19, kGrpcUnknown,
                                                    "tx already in mempool"};
inline constexpr FrameworkError kErrWrongSequence{"sdk", 32, kGrpcUnknown,
                                                 "incorrect account sequence"};
inline constexpr FrameworkError kErrKeyNotFound{"sdk", 22, kGrpcNotFound, "key not found"};
inline constexpr FrameworkError kErrInvalidType{"sdk", 29, kGrpcUnknown, "invalid type"};
inline constexpr FrameworkError kErrNotFound{"sdk", 38, kGrpcNotFound, "not found"};
inline constexpr FrameworkError kErrPanic{"sdk", 111222, kGrpcInternal, "panic"};

inline constexpr FrameworkError kErrFeeLimitExceeded{"feegrant", 2, kGrpcUnknown,
                                                     "fee limit exceeded"};
inline constexpr FrameworkError kErrFeeLimitExpired{"feegrant", 3, kGrpcUnknown,
                                                    "fee allowance expired"};
inline constexpr FrameworkError kErrInvalidDuration{"feegrant", 4, kGrpcUnknown,
                                                    "invalid duration"};
inline constexpr FrameworkError kErrNoAllowances{"feegrant", 5, kGrpcUnknown, "no allowance"};

inline constexpr FrameworkError kErrNoAuthorizationFound{"authz", 2, kGrpcUnknown,
                                                         "authorization not found"};
inline constexpr FrameworkError kErrInvalidExpirationTime{
    "authz", 3, kGrpcUnknown, "expiration time of authorization should be more than current time"};

// Every error above, in the order listed.
std::span<const FrameworkError> FrameworkErrors();

// Registers them all; fails on the first taken code.
core::Status RegisterFrameworkErrors(ErrorRegistry& registry);

}  // namespace zelk::chain
