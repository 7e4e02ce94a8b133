/*
 * Runs the capacity pass: read the chain's record through the gateway, measure the volume, compute
 * a target and submit an adjustment if it differs enough. Errors return before the miner's
 * `capacity` is written, so a failed pass leaves it as it was. The loop only logs such errors, and
 * its next pass starts again from a fresh record.
 */
#include "cmd/zelk-miner/duties/capacity/capacity_scale.h"

#include <cstdio>
#include <vector>

#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/store/capacity_target.h"
#include "platform/core/go_fields.h"
#include "platform/core/status_macros.h"
#include "proto/zelk/storage/tx.zpb.h"

namespace zelk::miner {
namespace {

// Decimal gigabytes with one digit after the point: 1,280,000,000,000 bytes give "1280.0". Even
// the largest uint64_t needs only 13 characters, well within the buffer.
std::string GB(uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1e9);
  return buf;
}

core::Result<OnChainCapacity> DecodeRecord(std::string_view body) {
  ASSIGN_OR_RETURN(core::GoRecord rec, core::GoRecord::Parse(body, "main.onChainCapacity"));
  OnChainCapacity c;
  RETURN_IF_ERROR(rec.Uint64("capacity_bytes", c.capacity));
  RETURN_IF_ERROR(rec.Uint64("used_bytes", c.used));
  RETURN_IF_ERROR(rec.Uint64("reserved_bytes", c.reserved));
  RETURN_IF_ERROR(rec.String("status", c.status));
  return c;
}

}  // namespace

core::Result<OnChainCapacity> FetchOnChainCapacity(const Context& ctx, const Miner& m) {
  ASSIGN_OR_RETURN(GatewayReply reply, m.Get(ctx, "/miners/" + m.address_hex));
  if (reply.status != 200) {
    return core::Fail("miner record: HTTP " + std::to_string(reply.status));
  }
  auto rec = DecodeRecord(reply.body);
  if (!rec) return core::Fail(core::Error::Wrap("decode miner record", rec.error()));
  return rec;
}

core::Result<uint64_t> ScaleCapacityOnce(const Context& ctx, Miner& m, DiskGuards& disks,
                                         uint64_t reserve) {
  ASSIGN_OR_RETURN(OnChainCapacity chain, FetchOnChainCapacity(ctx, m));
  const uint64_t current = chain.capacity;
  // Any other status ends the pass as a success before the disk is read. The value given is the
  // chain's figure; the miner's own `capacity` is not touched.
  if (chain.status != "active") return current;
  ASSIGN_OR_RETURN(uint64_t total, disks.DiskTotalBytes(m.data_dir));
  ASSIGN_OR_RETURN(uint64_t free, disks.DiskFreeBytes(m.data_dir));
  // A store that cannot take shards (gone, read-only, full) has no room to offer, whatever the
  // volume reports.
  if (const StoreView store = m.StoreNow(); !store.can_store) {
    // Logged only when the volume reports free space, since otherwise setting it to zero changes
    // nothing.
    if (free > 0) {
      m.Log()("capacity scaling: shard store cannot take shards (" + store.reason +
              "); counting no free space");
    }
    free = 0;
  }
  // The fields are filled by position and several are plain uint64_t, so swapping two of them,
  // such as `free` and `reserve`, would still compile and give a wrong target.
  const uint64_t target = CapacityScaleTarget(CapacityInputs{
      total, free, reserve, m.capacity_ceiling, m.capacity_max, m.capacity_floor, chain.used,
      chain.reserved});
  // The comparison is with the chain's figure, not the miner's `capacity`, so an earlier
  // adjustment that has since landed is not sent again.
  if (!ShouldAdjustCapacity(current, target)) return current;
  storage::MsgAdjustCapacity msg;
  msg.Signer = m.address;
  msg.NewCapacityBytes = target;
  ASSIGN_OR_RETURN(core::Bytes value, msg.Marshal());
  const std::vector<TxMessage> msgs{TxMessage{std::string(kMsgAdjustCapacityTypeURL), value}};
  ASSIGN_OR_RETURN(SubmittedTx sent, m.Tx().Submit(ctx, msgs));
  // A transaction whose inclusion was not seen may never land: the declaration in force stays
  // the chain's until a later pass reads the record with the change in it.
  if (!sent.inclusion_confirmed) {
    m.Log()("capacity scaling: MsgAdjustCapacity " + GB(current) + " GB -> " + GB(target) +
            " GB submitted (tx " + sent.hash + "), inclusion not confirmed; keeping " +
            GB(current) + " GB until the chain shows it");
    return current;
  }
  // Written only after a confirmed inclusion; provider announcements declare this value while the
  // store can take shards.
  m.capacity = target;
  m.Log()("capacity scaling: " + std::string(target > current ? "growing" : "shrinking") +
          " the declaration " + GB(current) + " GB -> " + GB(target) + " GB (volume " +
          GB(total) + " GB, free " + GB(free) + " GB, used " + GB(chain.used) +
          " GB, reserved " + GB(chain.reserved) + " GB)");
  return target;
}

void CapacityScaleLoop(const Context& ctx, Miner& m, DiskGuards& disks, Duration interval,
                       uint64_t reserve) {
  if (interval <= Duration::zero() || reserve == 0) return;
  // WaitFor gives true when the context has ended, the opposite sense of the WaitFn used by other
  // loops, hence the negation.
  while (!ctx.WaitFor(interval)) {
    if (auto st = ScaleCapacityOnce(ctx, m, disks, reserve); !st) {
      m.Log()("capacity scaling: " + st.error().Text() + " (keeping the on-chain declaration)");
    }
  }
}

}  // namespace zelk::miner
