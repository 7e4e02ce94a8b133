/*
 * Collects an intent's pending activations with a prefix scan, decodes each row and returns them
 * in slot order, keeping the stored keys so that the caller can delete the rows.
 */
#include "x/storage/keeper/upload/finalize/pending_facts.h"

#include <algorithm>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

core::Result<std::vector<PendingFact>> pendingFacts(const Keeper& k, chain::Context& ctx,
                                                    const Hash& intent_id) {
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(auto it, st.PrefixAscending(PendingActivationPrefix(intent_id)));
  std::vector<PendingFact> out;
  for (; it->Valid(); it->Next()) {
    core::ByteView key = it->Key();
    // The slot is read from the end of the key, so a key of another width would yield a wrong
    // slot.
    if (key.size() != kPendingActivationKeyLen) {
      return core::Fail(Errorf("pending fact key length %d", {Dec(key.size())}));
    }
    PendingFact f;
    f.key.assign(key.begin(), key.end());
    // Big-endian: the bytes 0x01 0x02 give slot 258.
    f.slot = static_cast<uint16_t>((key[key.size() - 2] << 8) | key[key.size() - 1]);
    ASSIGN_OR_RETURN(f.fact, DecodePendingActivation(it->Value()));
    out.push_back(std::move(f));
  }
  RETURN_IF_ERROR(it->Close());
  // The scan runs by miner and then slot, which is not slot order across miners.
  std::stable_sort(out.begin(), out.end(),
                   [](const PendingFact& a, const PendingFact& b) { return a.slot < b.slot; });
  return out;
}

}  // namespace zelk::storage::keeper
