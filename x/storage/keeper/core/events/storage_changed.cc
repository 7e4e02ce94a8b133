/*
 * Turns the facts of one change into an event and appends it to the context's event list. The
 * amount's range is checked first, then the facts are copied into a StorageChange and encoded.
 * Emitting is the last step, so a failure before it returns with the list as it was.
 */
#include "x/storage/keeper/core/events/storage_changed.h"

#include <string>

#include "platform/core/status_macros.h"
#include "x/storage/types/peer/storage_change.h"

namespace zelk::storage::keeper {

core::Status emitStorageChanged(const Keeper&, chain::Context& ctx,
                                const StorageChangedFacts& facts) {
  const core::BigInt amount = facts.amount.value_or(core::BigInt(0));
  // The range check first, so that any later failure is the detail's encoding.
  RETURN_IF_ERROR(StorageEventAmountBytes(amount));
  StorageChange change;
  change.operation = std::string(facts.operation);
  change.domain = std::string(facts.domain);
  change.counterparty = std::string(facts.counterparty);
  change.amount = amount;
  // The ids are copied at full length, so an all-zero miner name is still handed on as 32 bytes.
  change.subject_id.assign(facts.subject_id.begin(), facts.subject_id.end());
  change.intent_id.assign(facts.intent_id.begin(), facts.intent_id.end());
  change.miner_id.assign(facts.miner_id.begin(), facts.miner_id.end());
  change.receipt_count = facts.receipt_count;
  change.result_count = facts.result_count;
  auto event = BuildStorageChangeEvent(change);
  if (!event) {
    return core::Fail(core::Error::Wrap("encode automatic storage event detail", event.error()));
  }
  ctx.EventManager().Emit(std::move(*event));
  return {};
}

}  // namespace zelk::storage::keeper
