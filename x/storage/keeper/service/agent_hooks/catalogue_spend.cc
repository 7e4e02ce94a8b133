// The spend rules of collections and records: the fee of a new collection or record, nothing
// for a repeat that finds its own collection or record stored.
#include "platform/core/status_macros.h"
#include "x/storage/keeper/registry/collections/collection_messages.h"
#include "x/storage/keeper/service/agent_hooks/spend_rules.h"

namespace zelk::storage::keeper {

core::Result<chain::Int> createCollectionSpend(const Keeper& k, chain::Context& ctx,
                                               const MsgCreateCollection& msg) {
  ASSIGN_OR_RETURN(CollectionCreatePlan plan, planCreateCollection(k, ctx, msg));
  if (plan.stored) return chain::Int(0);
  ASSIGN_OR_RETURN(core::BigInt fee, CollectionCreateCharge(k, ctx));
  return chain::Int::FromBigInt(fee);
}

core::Result<chain::Int> appendRecordSpend(const Keeper& k, chain::Context& ctx,
                                           const MsgAppendRecord& msg) {
  ASSIGN_OR_RETURN(RecordAppendPlan plan, planAppendRecord(k, ctx, msg));
  if (plan.stored) return chain::Int(0);
  ASSIGN_OR_RETURN(core::BigInt fee, AppendRecordCharge(k, ctx));
  return chain::Int::FromBigInt(fee);
}

}  // namespace zelk::storage::keeper
