// The two transaction messages of one repair: the claim, which reserves the task for this
// miner, and the completion, which reports the repaired shard and proves one leaf of it
// against the shard hash the task commits to. Pure computations: no network, no log lines.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/query.zpb.h"
#include "proto/zelk/storage/tx.zpb.h"

namespace zelk::miner {

inline constexpr std::string_view kMsgClaimRepairTypeURL = "/zelk.storage.MsgClaimRepair";
inline constexpr std::string_view kMsgCompleteRepairTypeURL = "/zelk.storage.MsgCompleteRepair";

// The accepted proof leaf sizes, the cap on the leaves a shard may hash to and on the path.
inline constexpr int64_t kMinRepairLeafSize = 1024;
inline constexpr int64_t kMaxRepairLeafSize = 1048576;
inline constexpr uint64_t kMaxRepairLeaves = 1048576;
inline constexpr size_t kMaxRepairPathEntries = 20;

// signer = `signer`, task_id = RepairTaskIDBytes(task_id); its error unchanged.
[[nodiscard]] core::Result<storage::MsgClaimRepair> BuildMsgClaimRepair(std::string_view signer,
                                                                        std::string_view task_id);

// The completion of `task` (as re-read after the confirmed claim, so its proof leaf index and
// size are the claim's) with the stored `shard`. Checks, the first failure returned:
//   "repair task is nil"
//   "repair task %s names no leaf size"                                  (L <= 0)
//   "repair task leaf size %d is outside the accepted range [1024, 1048576]"
//   "repair shard would hash %d leaves (limit 1048576): leaf size %d is too small"
//   RepairTaskIDBytes's errors; MerkleProofForLeaf's errors
//   "repair proof merkle path has %d entries, above the 20 cap"
//   "repair leaf range out of shard bounds"
//   "repair task %s has no shard commitment to prove against"
//   "repair task %s commitment: %w"                                      (Hash32FromHex)
//   "rebuilt shard does not match repair task commitment %s"             (the shard_hash text)
// The leaf payload is bytes i·L up to i·L + min(L, shard_size − i·L) by the committed size;
// the message carries its standard padded base64 text.
[[nodiscard]] core::Result<storage::MsgCompleteRepair> BuildMsgCompleteRepair(
    std::string_view signer, const storage::RepairTaskView* task, core::ByteView shard);

}  // namespace zelk::miner
