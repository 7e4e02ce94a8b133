// The delegated spending check: whether an agent key may have a message executed for its
// master now, and the charge of what the message costs (to the allowance, or for a token
// transfer to the token policy). It is the operation the AllowanceLedger slot expects.
#include "platform/chain/context.h"
#include "platform/core/status_macros.h"
#include "x/agentkey/keeper/data_scope.h"
#include "x/agentkey/keeper/keeper.h"
#include "x/agentkey/keeper/module_errors.h"
#include "x/agentkey/types/data_scope_resolver.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/message_fields.h"
#include "x/agentkey/types/permissions.h"
#include "x/agentkey/types/signer.h"
#include "x/agentkey/types/spend_registry.h"
#include "x/agentkey/types/upload_session.h"

namespace zelk::agentkey {
namespace {

// Type URL of the one message that checkPublishScope holds to an extra permission, besides the
// grant, owner and collection checks.
constexpr std::string_view kRevokeShareUrl = "/zelk.storage.MsgRevokeShare";

}  // namespace

// Prices the message through ExtractSpend and takes the result from the agent's allowance. A
// negative amount is refused, since charging it would lower the recorded usage. A zero amount
// returns before SpendAllowance, so a free message needs no ledger.
core::Status Keeper::ChargeExtracted(chain::Context& ctx, std::string_view agent,
                                     const proto::Message& msg) const {
  ASSIGN_OR_RETURN(chain::Int amount, ExtractSpend(ctx, msg));
  if (amount.IsNegative()) {
    return FailWith(kErrInvalidRequest, "spend rule gave a negative amount for " + TypeUrlOf(msg));
  }
  if (amount.IsZero()) return {};
  return SpendAllowance(ctx, agent, amount);
}

// An absent list from publishScopeIntents means these rules do not apply to the message. An empty
// list is different: it still needs a wired resolver and a data grant, and then passes because
// neither loop has anything to refuse.
core::Status Keeper::checkPublishScope(chain::Context& ctx, const proto::Message& msg,
                                       const v1::AgentKey& key) const {
  ASSIGN_OR_RETURN(std::optional<std::vector<std::string>> intents, publishScopeIntents(ctx, msg));
  if (!intents) return {};
  DataScopeResolver* resolver = GetDataScopeResolver();
  if (resolver == nullptr) return FailWith(kErrInvalidRequest, "data scope is not wired");
  if (key.WrappedDataKey.empty()) {
    return FailWith(kErrPermissionDenied,
                    "agent key has no data grant; it cannot publish or withdraw read keys");
  }
  if (TypeUrlOf(msg) == kRevokeShareUrl) {
    for (const std::string& id : *intents) {
      if (!HasPermissionForIntent(key.Permissions, kPermShareData, id)) {
        return FailWith(kErrPermissionDenied, "revoking a share requires " +
                                                  std::string(kPermShareData) + " for intent " + id);
      }
    }
  }
  for (const std::string& id : *intents) {
    IntentScopeAnswer scope = resolver->IntentScope(ctx, id);
    if (!scope.found) return core::Fail(core::Error::Wrap(id, IntentNotFoundError()));
    if (!SameAccount(scope.owner, key.Master)) {
      return FailWith(kErrPermissionDenied, "intent " + id + " does not belong to the key's master");
    }
    // An empty data scope sets no collection limit. With a limit, an intent that has no collection
    // compares as an empty string and is refused unless the scope lists that too.
    if (!key.DataScope.empty() &&
        std::find(key.DataScope.begin(), key.DataScope.end(), scope.collection) ==
            key.DataScope.end()) {
      return FailWith(kErrPermissionDenied, "intent " + id + " is outside the key's data scope");
    }
  }
  return {};
}

// The key is looked up by the allowance id, and the first failing check ends the call. The charge
// comes last, so a message refused by a permission, signer or scope rule costs the key nothing.
core::Status Keeper::SpendForAuthz(chain::Context& ctx, std::string_view allowance_id,
                                   const proto::Message& msg) const {
  RETURN_IF_ERROR(requireSurfaceWritable(ctx));
  ASSIGN_OR_RETURN(std::optional<v1::AgentKey> key, FindKey(ctx, allowance_id));
  if (!key) return FailCode(kErrAgentKeyNotFound);
  if (key->Status != kStatusActive) return FailWith(kErrAgentKeyInactive, "status " + key->Status);
  // An expiry of 0 means none. The expiry second itself is already too late: with 1000 stored,
  // block time 999 passes and 1000 is refused.
  if (key->ExpiresAtUnix > 0 && ctx.BlockTime() >= key->ExpiresAtUnix) {
    return FailCode(kErrAgentKeyExpired);
  }
  RETURN_IF_ERROR(AuthorizeMessage(key->Permissions, msg));
  RETURN_IF_ERROR(RequireMasterSigner(msg, key->Master));
  RETURN_IF_ERROR(checkPublishScope(ctx, msg, *key));
  RETURN_IF_ERROR(checkDataScope(msg, *key));
  ASSIGN_OR_RETURN(std::string session, ResolveUploadSessionForMessage(ctx, msg));
  // A message tied to an upload session must also pass the session's check against this master and
  // agent. The session then decides whether the message is charged at all.
  if (!session.empty()) {
    RETURN_IF_ERROR(AuthorizeUploadSession(ctx, session, key->Master, key->Address));
    ASSIGN_OR_RETURN(bool charges, UploadSessionChargesAllowance(ctx, session));
    if (!charges) return {};
    return ChargeExtracted(ctx, allowance_id, msg);
  }
  // Returning here keeps a token transfer out of ChargeExtracted, so it is counted by
  // SpendTokenMsg alone.
  if (const auto* transfer = dynamic_cast<const v1::MsgTransferToken*>(&msg)) {
    return SpendTokenMsg(ctx, *key, *transfer);
  }
  return ChargeExtracted(ctx, allowance_id, msg);
}

}  // namespace zelk::agentkey
