// The sidecar's check that a miner's receipt belongs to the shard it was given and was signed
// by the assigned miner's key (legacysign/receipt.h has the signing payload).
#pragma once

#include "legacysign/receipt.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "uploadclient/plan.h"

namespace zelk::miner::sidecar {

// The receipt's JSON read as the miner wrote it (every field of MinerReceipt). Errors: the
// JSON reader's and Go's unmarshal texts.
[[nodiscard]] core::Result<legacysign::MinerReceipt> ReadReceipt(core::ByteView receipt);

// Checks, in this order (the first failure is the error):
//   "receipt is not a JSON object: %w"
//   "receipt intent %q does not match %q"               a non-empty intent id, then the plan's
//   "receipt user %q does not match the intent owner"   a non-empty user, canonical forms
//   "receipt file root does not match the intent"       when the plan has a file root
//   "receipt coordinates do not match the assignment"
//   "receipt shard hash does not match the assignment"  case and one "0x" ignored
//   "receipt shard size does not match the assignment"  when the plan shard has a size
//   "receipt signature: %w"                             the signature does not recover
//   "receipt is not signed by the assigned miner %s: signer %s"
[[nodiscard]] core::Status ValidateSidecarReceipt(core::ByteView receipt,
                                                  const uploadclient::Plan& plan,
                                                  const uploadclient::PlanShard& shard);

}  // namespace zelk::miner::sidecar
