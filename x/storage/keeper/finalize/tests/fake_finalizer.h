// A stand-in for the keeper's finalisation in tests of the auto-finalize pass: it marks the
// intent finalised with the given source and time and removes its queue entry, as the real
// finalisation does, and reports 7 activated receipts.
#pragma once

#include "x/storage/keeper/finalize/auto_finalize_pass.h"
#include "x/storage/keeper/finalize/auto_finalize_queue.h"
#include "x/storage/keeper/state/intent_records.h"

namespace zelk::storage::keeper::testing {

inline AutoFinalizeFinalizer FakeFinalizer(const Keeper& k) {
  return [k](chain::Context& ctx, const Hash& id, uint8_t source, int64_t time,
             const FinalizeEconomics&) -> core::Result<FinalizeResult> {
    auto in = GetIntent(k, ctx, id);
    if (!in) return core::Fail(in.error());
    Intent i = in->value;
    i.Status = 5;
    i.FinalizeSource = source;
    i.FinalizedAtUnix = time;
    if (auto st = SetIntent(k, ctx, id, i); !st) return core::Fail(st.error());
    if (auto st = deleteAutoFinalizeQueueForIntent(k, ctx, id); !st) return core::Fail(st.error());
    return FinalizeResult{0, 7, 0, {}, 0};
  };
}

}  // namespace zelk::storage::keeper::testing
