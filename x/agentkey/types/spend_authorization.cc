/*
 * Decides whether a message run under a granted authorization is accepted, leaving the verdict to
 * the installed ledger. Accept tests the message type and the slot before it calls the ledger,
 * which may charge the allowance, so a refusal at either test charges nothing.
 */
#include "x/agentkey/types/spend_authorization.h"

#include <atomic>

#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/message_fields.h"

namespace zelk::agentkey {
namespace {

std::atomic<AllowanceLedger*> g_ledger{nullptr};

}  // namespace

void SetAllowanceLedger(AllowanceLedger* ledger) { g_ledger.store(ledger); }
AllowanceLedger* GetAllowanceLedger() { return g_ledger.load(); }

core::Result<AcceptResponse> Accept(chain::Context& ctx, const v1::ZelkSpendAuthorization& auth,
                                    const proto::Message& msg) {
  const std::string url = TypeUrlOf(msg);
  // An empty MsgTypeUrl does not restrict the type; the ledger then decides alone.
  if (!auth.MsgTypeUrl.empty() && auth.MsgTypeUrl != url) {
    return core::Fail(core::Error::Wrap(
        url, core::Error::OfKind(kErrUnknownAuthorization, "unknown authorization type")));
  }
  AllowanceLedger* ledger = GetAllowanceLedger();
  if (ledger == nullptr) {
    return core::Fail(WrapAgentKeyError(kErrInvalidRequest, "allowance ledger is not wired"));
  }
  if (auto s = ledger->SpendForAuthz(ctx, auth.AllowanceId, msg); !s) {
    return std::unexpected(std::move(s).error());
  }
  // The grant is kept after each accepted message, so it can be used again; how much may still be
  // spent is the ledger's concern.
  return AcceptResponse{.accept = true, .remove = false};
}

core::Status ValidateBasic(const v1::ZelkSpendAuthorization& auth) {
  if (auth.AllowanceId.empty()) {
    return core::Fail(WrapAgentKeyError(kErrInvalidRequest, "allowance_id is required"));
  }
  return {};
}

}  // namespace zelk::agentkey
