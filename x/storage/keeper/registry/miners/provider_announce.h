// Provider announcements: the last MsgAnnounceProvider of each miner, one Provider record per
// miner under 0x95 | miner id u32 (5 bytes), replaced whole by each announcement and never
// deleted; the announcement also mirrors the endpoint, the peer identity and its time into the
// miner's record.
//
// The expiry a miner asks for is bounded: at most kMaxProviderExpiryAheadSeconds after the
// block time. The miner announces six hours ahead of its own clock; the bound leaves four times
// that for clock skew and block delay, and keeps an announcement from counting as current for
// ever in the miner's reward weight.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/records/state_miner.h"
#include "x/storage/types/records/state_provider.h"

namespace zelk::storage::keeper {

// The expiry of an announcement that asks for none (0): block time + 600.
inline constexpr int64_t kDefaultProviderExpirySeconds = 600;
// The latest expiry an announcement may ask for, after the block time: 24 hours.
inline constexpr int64_t kMaxProviderExpiryAheadSeconds = 24 * 60 * 60;

// "miner record is invalid" for miner id 0; the encoder's errors.
core::Status SetProvider(const Keeper& k, chain::Context& ctx, const Provider& p);
// Not found gives an empty record; the decoder's error; "miner record is invalid: provider
// miner ID %d does not match key %d".
core::Result<Found<Provider>> GetProvider(const Keeper& k, chain::Context& ctx,
                                          uint32_t miner_id);

// No error when `msg` is acceptable from `miner` at `now`; else the first broken rule:
// "miner state does not allow this operation: miner status %s"; under "provider announcement
// is invalid": "provider record already expired", "provider record expiry %d is more than %d
// seconds after block time %d", "peer_id is required when peer addresses are announced", the
// peer id derivation's error, "peer id %s is not derived from this miner's key (expected %s)",
// the peer address check's error.
core::Status AnnouncementProblem(const MsgAnnounceProvider& msg, int64_t now, const Miner& miner);

// The body of MsgAnnounceProvider. Errors: the write surface's, "invalid signer: %w", the miner
// reader's, "miner not found", AnnouncementProblem's, SetProvider's, SetMiner's.
core::Result<MsgAnnounceProviderResponse> AnnounceProvider(const Keeper& k, chain::Context& ctx,
                                                           const MsgAnnounceProvider& msg);

}  // namespace zelk::storage::keeper
