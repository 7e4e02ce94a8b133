// An active upload session of `owner` that the record check accepts: fee budget 1000, no gas
// budget, three planned intents, created at `now` and due an hour later.
#pragma once

#include <cstdint>

#include "platform/core/bigint.h"
#include "x/storage/types/records/state_session.h"

namespace zelk::storage::keeper {

inline UploadSession SampleSession(const Address& owner, int64_t now) {
  UploadSession s;
  s.SchemaVersion = 2;
  s.Status = kSessionStatusActive;
  s.Owner = owner;
  s.TotalLocked = core::BigInt(1000);
  s.FeeRemaining = core::BigInt(1000);
  s.GasBudget = core::BigInt(0);
  s.RefundedFee = core::BigInt(0);
  s.RefundedGas = core::BigInt(0);
  s.FeeSnapshot.SchemaVersion = 2;
  s.CreatedAtUnix = now;
  s.ExpiresUnix = now + 3600;
  s.PlannedIntents = 3;
  return s;
}

}  // namespace zelk::storage::keeper
