/*
 * Keeps the error codes and texts in one table that serves both the building of single errors and
 * the filling of the registry. The bare error looks its text up by code, and the detailed form
 * wraps the bare one, so both carry the same kind.
 */
#include "x/multisig/types/errors.h"

#include <array>
#include <string>

#include "platform/core/check.h"

namespace zelk::multisig {
namespace {

constexpr std::array<ErrorSpec, 11> kErrors = {{
    {kErrInvalidRequest, "invalid request"},
    {kErrWalletNotFound, "wallet not found"},
    {kErrNotMember, "not a wallet member"},
    {kErrProposalNotPending, "proposal not pending"},
    {kErrNotEnoughApprovals, "not enough approvals"},
    {kErrNonceMovedOn, "wallet nonce moved on"},
    {kErrClientSignature, "client signature does not verify"},
    {kErrInsufficientBalance, "multisig wallet balance is insufficient"},
    {kErrNotAuthorizedByWallet, "not authorized by the wallet"},
    {kErrTooManyWallets, "too many multisig wallets"},
    {kErrChainPaused, "chain is paused"},
}};

// Returns null for a code not in the table, such as 1307; other results point into static storage
// and stay valid.
const ErrorSpec* Find(uint32_t code) {
  for (const ErrorSpec& e : kErrors) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

}  // namespace

std::span<const ErrorSpec> ErrorTable() { return kErrors; }

core::Error MultisigError(uint32_t code) {
  // A code outside the table is our bug, never input.
  const ErrorSpec* entry = Find(code);
  ZELK_CHECK(entry != nullptr);
  return core::Error::OfKind(ErrorKindOf(code), std::string(entry->text));
}

core::Error WrapMultisigError(uint32_t code, std::string_view detail) {
  return core::Error::Wrap(detail, MultisigError(code));
}

core::Status RegisterErrors(chain::ErrorRegistry& registry) {
  for (const ErrorSpec& e : kErrors) {
    auto r = registry.Register(kCodespace, e.code, e.text);
    // Earlier entries are not rolled back: if 1303 is taken, 1300 to 1302 have already been
    // registered.
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace zelk::multisig
