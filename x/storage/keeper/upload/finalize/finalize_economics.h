// What the finalisation of an intent is given and what it reports: the economics frozen into a
// deal when it is finalised, and the outcome of the finalisation.
#pragma once

#include <cstdint>

#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

struct FinalizeEconomics {
  Amount MinerPool;
  Amount PermanentReserve;
  uint32_t FoundationShareBps = 0;
  uint32_t ValidatorShareBps = 0;
  uint32_t RetrievalShareBps = 0;
  int64_t ReleaseEpochSeconds = 0;
  int64_t PermanentWindowSeconds = 0;
};

struct FinalizeResult {
  uint16_t PendingReceipts = 0;
  uint16_t ActivatedReceipts = 0;
  uint64_t ActiveBytes = 0;
  Amount DeferredMinerFee;
  int64_t ExpiresAtUnix = 0;
};

// The finalisation sources recorded on an intent.
inline constexpr uint8_t kFinalizeSourceOwner = 1;
inline constexpr uint8_t kFinalizeSourceAuto = 2;

}  // namespace zelk::storage::keeper
