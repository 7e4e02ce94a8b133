// Emission decay: how much of each emission pool one block may release.
//
//   0xA9  decay anchor, i64 big-endian: the start of decay year 0; written once
//   0xAA  EmissionYearState: the budgets of the current decay year
//   0xAB  ramp start, i64 big-endian (written by the capacity ramp)
//
// At the first block of a decay year each pool's budget becomes a quarter of what is left in
// it (the whole rest from the horizon's last year on); a block releases budget × block time ÷
// year, at most 1000 OST scaled to the block time. Pools are always taken in the order
// storage, validator, foundation, retrieval.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_emission_decay.h"

namespace zelk::storage::keeper {

inline constexpr int64_t kFallbackDecayYearSeconds = 31'536'000;

// Four amounts in pool order: storage, validator, foundation, retrieval.
using PoolAmounts = std::array<core::BigInt, 4>;

// Absent: 0; 8 bytes: the big-endian signed value; else "emission timestamp width %d, want 8".
core::Result<int64_t> decodeEmissionStartStrict(const std::optional<core::Bytes>& value);
int64_t decodeEmissionStart(const std::optional<core::Bytes>& value);
core::Bytes emissionStartBE8(int64_t v);

// The anchor; 0 when absent or malformed.
int64_t EmissionDecayAnchor(const Keeper& k, chain::Context& ctx);
core::Result<int64_t> emissionDecayAnchorStrict(const Keeper& k, chain::Context& ctx);
// The parameter when set, else the stored ramp start; 0 when absent or malformed (or the
// parameters fail to load).
int64_t EmissionRampStartUnix(const Keeper& k, chain::Context& ctx);
core::Result<int64_t> emissionRampStartUnixStrict(const Keeper& k, chain::Context& ctx,
                                                  const Params& p);
// The anchor, armed first (at the ramp start, else at the block time) when absent.
core::Result<int64_t> armEmissionDecayAnchorStrict(const Keeper& k, chain::Context& ctx);

// (now - anchor) / interval when the interval is positive and the anchor before now, else 0.
uint64_t emissionYearIndex(int64_t anchor, int64_t now, int64_t interval);

// The stored year state, nothing when absent; "decay: decode year state: %w".
core::Result<std::optional<EmissionYearState>> getEmissionYearState(const Keeper& k,
                                                                    chain::Context& ctx);
// "decay: encode year state: %w".
core::Status setEmissionYearState(const Keeper& k, chain::Context& ctx,
                                  const EmissionYearState& s);
// The current year's budgets, computed from `pools` and stored at a change of year.
core::Result<EmissionYearState> refreshEmissionYearState(const Keeper& k, chain::Context& ctx,
                                                         const Params& p,
                                                         const PoolAmounts& pools);
// min(budget × block time ÷ year, cap); 0 for a budget that is absent or not positive.
core::BigInt emissionPerBlock(const Amount& budget, const Params& p);
// The cap of one block: 1000 OST scaled to the target block time.
core::BigInt ClampPerBlockReward(uint64_t target_seconds);
// The four per-block ceilings; all 0, and nothing read or written, while decay is disabled.
core::Result<PoolAmounts> emissionCeilingsFromPools(const Keeper& k, chain::Context& ctx,
                                                    const Params& p, const PoolAmounts& pools);
// Whether the block lies in the horizon's last year or later (false while no anchor exists).
bool emissionTerminalYear(const Keeper& k, chain::Context& ctx, const Params& p);

}  // namespace zelk::storage::keeper
