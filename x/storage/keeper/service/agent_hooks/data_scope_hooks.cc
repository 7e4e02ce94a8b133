/*
 * Both lookups parse the text as a 32-byte id, read one stored record and return what it refers to
 * as text; IntentScope folds failures into its default answer, while ShareIntents hands them to
 * the caller.
 */
#include "x/storage/keeper/service/agent_hooks/data_scope_hooks.h"

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/registry/envelopes/envelope_store.h"
#include "x/storage/keeper/service/agent_hooks/hook_ids.h"
#include "x/storage/types/records/all_zero.h"

namespace zelk::storage::keeper {

IntentScopeAnswer IntentScope(const Keeper& k, chain::Context& ctx, std::string_view intent_id) {
  auto id = parseHash32Hex(intent_id);
  if (!id) return {};
  auto intent = GetIntent(k, ctx, *id);
  if (!intent || !intent->found) return {};
  IntentScopeAnswer out;
  out.owner = encoding::AccountAddressToBech32(intent->value.Owner);
  // The flag decides, not the id's bytes; without it `collection` stays empty.
  if (intent->value.HasCollection) out.collection = core::HexEncode(intent->value.CollectionID);
  out.found = true;
  return out;
}

core::Result<std::vector<std::string>> ShareIntents(const Keeper& k, chain::Context& ctx,
                                                    std::string_view share_id) {
  ASSIGN_OR_RETURN(Hash id, parseHash32Hex(share_id));
  ASSIGN_OR_RETURN(Found<Envelope> e, GetEnvelope(k, ctx, id));
  std::vector<std::string> out;
  // An all-zero IntentID counts as no intent and gives the same empty list as an absent envelope.
  if (e.found && !AllZero(e.value.IntentID)) out.push_back(core::HexEncode(e.value.IntentID));
  return out;
}

}  // namespace zelk::storage::keeper
