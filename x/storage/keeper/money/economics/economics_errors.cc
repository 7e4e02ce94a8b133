/*
 * Builds the economics errors in two ways: registered errors are composed anew from a kind and a
 * detail, while the plain sentinels are single shared objects returned by reference.
 */
#include "x/storage/keeper/money/economics/economics_errors.h"

#include <string>

#include "x/storage/keeper/core/base/keeper_errors.h"

namespace zelk::storage::keeper {

namespace {

// Puts the detail first and keeps the identity in `kind`, so "invalid renewal charge" becomes
// "invalid renewal charge: invalid request".
core::Error Registered(core::ErrorKind kind, std::string_view detail, std::string_view text) {
  return core::Error::OfKind(kind, std::string(detail) + ": " + std::string(text));
}

}  // namespace

core::Error InvalidRequestError(std::string_view detail) {
  return Registered(kErrInvalidRequest, detail, "invalid request");
}

core::Error InsufficientFundsError(std::string_view detail) {
  return Registered(kErrInsufficientFunds, detail, "insufficient funds");
}

core::Error SolvencyMismatchError(std::string_view detail) {
  return Registered(kErrSolvencyMismatch, detail, "storage module solvency mismatch");
}

const core::Error& ErrStorageSolvency() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const core::Error kErr = core::Error::New("storage solvency mismatch");
  return kErr;
}

const core::Error& ErrPendingMinerReleaseInsolvent() {
  static const core::Error kErr = core::Error::New("pending miner release is insolvent");
  return kErr;
}

const core::Error& ErrBankNotWired() {
  static const core::Error kErr = core::Error::New("bank keeper is not wired");
  return kErr;
}

core::Error TrancheInvariantError(std::string_view detail) {
  // The sentinel goes in twice: its text starts the message, and the error itself is wrapped so
  // that callers can still recognise it.
  return core::Error::WrapText(ErrReleaseTrancheInvariant().Text() + ": " + std::string(detail),
                               ErrReleaseTrancheInvariant());
}

}  // namespace zelk::storage::keeper
