// The errors of the keeper's economics: the storage module's registered errors behind a
// detail, and the plain error values several economics operations share.
//
// A registered error made here reads "detail: registered text" and is recognised by its
// codespace "storagev2" and code (1101 "invalid request", 1105 "insufficient funds", 1119
// "storage module solvency mismatch"), the identity the module registers at start-up.
#pragma once

#include <string_view>

#include "platform/core/error.h"

namespace zelk::storage::keeper {

inline constexpr core::ErrorKind kErrInvalidRequest{"storagev2", 1101};
inline constexpr core::ErrorKind kErrInsufficientFunds{"storagev2", 1105};
inline constexpr core::ErrorKind kErrSolvencyMismatch{"storagev2", 1119};

// "detail: invalid request" (1101).
core::Error InvalidRequestError(std::string_view detail);
// "detail: insufficient funds" (1105).
core::Error InsufficientFundsError(std::string_view detail);
// "detail: storage module solvency mismatch" (1119).
core::Error SolvencyMismatchError(std::string_view detail);

// "storage solvency mismatch": the plain sentinel of the solvency check and of the finalize
// escrow check.
const core::Error& ErrStorageSolvency();
// "pending miner release is insolvent"
const core::Error& ErrPendingMinerReleaseInsolvent();
// "bank keeper is not wired": an operation that moves coins on a keeper without a bank.
const core::Error& ErrBankNotWired();
// "deal release tranche invariant is broken: detail", recognised as the tranche invariant.
core::Error TrancheInvariantError(std::string_view detail);

}  // namespace zelk::storage::keeper
