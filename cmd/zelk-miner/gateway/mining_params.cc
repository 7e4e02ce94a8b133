/*
 * Fills ChainMiningParams from a JSON body field by field and stops at the first error; a byte
 * count sent as text, such as "9", is refused, not converted.
 */
#include "cmd/zelk-miner/gateway/mining_params.h"

#include "platform/core/go_fields.h"
#include "platform/core/status_macros.h"

namespace zelk::miner {

core::Result<ChainMiningParams> DecodeMiningParams(std::string_view body) {
  ASSIGN_OR_RETURN(core::GoRecord r, core::GoRecord::Parse(body, "main.chainMiningParams"));
  ChainMiningParams p;
  RETURN_IF_ERROR(r.String("min_miner_stake", p.MinMinerStake));
  RETURN_IF_ERROR(r.Uint64("min_miner_capacity_bytes", p.MinMinerCapacityBytes));
  RETURN_IF_ERROR(r.Uint64("reward_capacity_bytes_per_ost", p.RewardCapacityBytesPerOst));
  return p;
}

}  // namespace zelk::miner
