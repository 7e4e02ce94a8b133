// The fake chain's handling of the repair messages of an accepted broadcast, as the storage
// keeper would settle them against ChainState::repair_tasks:
//   MsgClaimRepair     a "pending" task whose 32-byte id matches becomes "claimed" by the
//                      signer, with the proof leaf that ChainState::repair_claim_leaf fixes
//                      and the claim deadline ChainState::repair_claim_deadline_unix;
//                      otherwise refused.
//   MsgCompleteRepair  a task "claimed" by the signer whose completion proves its leaf (the
//                      payload's SHA-256 climbs the Merkle path, by the storage rules, to the
//                      task's shard hash, at the claimed leaf index) becomes "completed";
//                      otherwise refused. Every completion received is kept.
#pragma once

#include <optional>
#include <string>

#include "platform/core/bytes.h"
#include "testing/fakenet/broadcast_check.h"
#include "testing/fakenet/chain_state.h"

namespace zelk::fakenet {

// The chain's code of a refused repair message.
inline constexpr uint32_t kCodeRepairRefused = 1105;

// Applies the repair messages of `tx_bytes` (a TxRaw) signed by `signer`; a refusal leaves the
// state as it was. Other messages are passed over.
std::optional<BroadcastRefusal> ApplyRepairMessages(ChainState& chain, core::ByteView tx_bytes,
                                                    const std::string& signer);

}  // namespace zelk::fakenet
