// The multisig module's errors.
//
// Registered errors: codespace "multisig", codes 1300 to 1311 (1307 unused), each under gRPC
// status code 2 (unknown). A refusal is returned bare (the registered text alone) or behind a
// detail text, "detail: registered text"; callers recognise it by (codespace, code) through
// Is().
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/chain/errors_registry.h"
#include "platform/core/error.h"

namespace zelk::multisig {

inline constexpr std::string_view kCodespace = "multisig";

inline constexpr uint32_t kErrInvalidRequest = 1300;
inline constexpr uint32_t kErrWalletNotFound = 1301;
inline constexpr uint32_t kErrNotMember = 1302;
inline constexpr uint32_t kErrProposalNotPending = 1303;
inline constexpr uint32_t kErrNotEnoughApprovals = 1304;
inline constexpr uint32_t kErrNonceMovedOn = 1305;
inline constexpr uint32_t kErrClientSignature = 1306;
inline constexpr uint32_t kErrInsufficientBalance = 1308;
inline constexpr uint32_t kErrNotAuthorizedByWallet = 1309;
inline constexpr uint32_t kErrTooManyWallets = 1310;
inline constexpr uint32_t kErrChainPaused = 1311;

struct ErrorSpec {
  uint32_t code;
  std::string_view text;
};

// The eleven errors in code order.
std::span<const ErrorSpec> ErrorTable();

inline core::ErrorKind ErrorKindOf(uint32_t code) { return {kCodespace, code}; }

// The bare registered error. `code` must be one of the table's codes.
core::Error MultisigError(uint32_t code);
// "detail: registered text", recognisable as the registered error.
core::Error WrapMultisigError(uint32_t code, std::string_view detail);

inline std::unexpected<core::Error> Refuse(uint32_t code) {
  return std::unexpected(MultisigError(code));
}
inline std::unexpected<core::Error> Refuse(uint32_t code, std::string_view detail) {
  return std::unexpected(WrapMultisigError(code, detail));
}

// Registers the table, in code order, under gRPC code 2. Fails on the first taken code.
core::Status RegisterErrors(chain::ErrorRegistry& registry);

}  // namespace zelk::multisig
