// The assurance work of the storage keeper (challenges, repair and deletion, purges) as the
// deal-lifecycle keeper reaches it, held in the keeper's `assurance` field.
#pragma once

#include <cstdint>

#include "platform/core/error.h"

namespace zelk::chain {
class Context;
}

namespace zelk::storage::keeper {

class AssuranceKeeper {
 public:
  virtual ~AssuranceKeeper();

  // The end-of-block purge of closed intents: at most 64 purge-queue entries, each with up to
  // `limit` (0: 64) further receipt slots removed; an intent whose last slot is purged gets
  // storage status deleted. Gives the number of entries handled; an error ends the sweep.
  virtual core::Result<uint32_t> SweepPurges(chain::Context& ctx, uint32_t limit) = 0;
};

}  // namespace zelk::storage::keeper
