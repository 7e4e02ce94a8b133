// Miner records and their address index:
//
//   0x84 | miner id u32      5 bytes   the Miner record
//   0x85 | address [20]     21 bytes   the miner id, u32 big-endian
//
// SetMiner is the only writer of a miner record: it keeps the address index, both network
// aggregates (miner_aggregates.h) and the miner id high-water mark in step, checks first and
// writes last, so a refused write leaves the store as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/records/state_miner.h"

namespace zelk::storage::keeper {

// The record under 0x84 + id; not found gives a zero record. The decoder's error; "miner
// record is invalid" for a record that carries another id.
core::Result<Found<Miner>> GetMiner(const Keeper& k, chain::Context& ctx, uint32_t miner_id);
// Through the address index; an index value of another width than 4 bytes is "miner record is
// invalid"; an entry whose record is gone gives not found. The record's address is not
// compared with `address`.
core::Result<Found<Miner>> GetMinerByAddress(const Keeper& k, chain::Context& ctx,
                                             const Address& address);
// Errors, in this order: "miner record is invalid" (id 0, or a stored record of another id),
// the parameter and high-water readers', the stored record's decoder's, "miner address cannot
// change", "miner address already belongs to another ID", the encoder's, the audit weight's.
core::Status SetMiner(const Keeper& k, chain::Context& ctx, const Miner& miner);
// Every decodable record in ascending id (undecodable ones are passed over) until `visit`
// returns true. Only store errors fail it.
core::Status IterateMiners(const Keeper& k, chain::Context& ctx,
                           const std::function<bool(const Miner&)>& visit);
// The same from the record of `first_id` on (0: from the first).
core::Status IterateMinersFrom(const Keeper& k, chain::Context& ctx, uint32_t first_id,
                               const std::function<bool(const Miner&)>& visit);
// The id of the record `offset` records into the walk (0: the first) when it can be told
// without walking: with the miner count kept and equal to the high-water mark, every id from
// 1 up holds a record, so it is offset + 1 (past the last record when offset reaches the
// count). Nothing otherwise; the counters' readers' errors.
core::Result<std::optional<uint64_t>> MinerIdAtOffset(const Keeper& k, chain::Context& ctx,
                                                      uint32_t offset);

}  // namespace zelk::storage::keeper
