/*
 * Puts an intent on the purge queue by reading its key and writing only when nothing is stored
 * there.
 */
#include "x/storage/keeper/deal/lifecycle/purge_queue.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/types/records/state_purge_progress.h"

namespace zelk::storage::keeper {

core::Status EnqueuePurge(const Keeper& k, chain::Context& ctx, const Hash& intent_id) {
  auto store = k.store(ctx);
  const core::Bytes key = PurgeQueueKey(intent_id);
  ASSIGN_OR_RETURN(auto stored, store.Get(key));
  if (stored) {
    // Storing a fresh PurgeProgress here would send a sweep already under way back to slot 0.
    RETURN_IF_ERROR(DecodePurgeProgress(*stored));
    return {};
  }
  ASSIGN_OR_RETURN(core::Bytes value, EncodePurgeProgress(PurgeProgress{}));
  return store.Set(key, value);
}

}  // namespace zelk::storage::keeper
