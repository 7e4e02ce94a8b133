/*
 * Turns what is left in the four emission pools into a ceiling for one block.
 * emissionCeilingsFromPools drives the path: it fixes the anchor on first use, derives the decay
 * year from the block time, takes or renews that year's stored budgets, and spreads each budget
 * over the blocks of a year. Pool balances matter only when the year index changes; in between,
 * the stored budgets hold even as the pools drain. Strict readers return errors, while their
 * lenient counterparts turn an error into 0, the same value that means unset.
 */
#include "x/storage/keeper/money/emission/emission_decay.h"

#include <string>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/types/params/block_time.h"

namespace zelk::storage::keeper {

namespace {

core::Result<std::optional<core::Bytes>> ReadKey(const Keeper& k, chain::Context& ctx,
                                                 const core::Bytes& key) {
  auto store = k.store(ctx);
  return store.Get(key);
}

// Years count from 0, so a horizon of 10 is terminal from year 9 on and a horizon of 1 from the
// very first year.
bool Terminal(uint64_t year, uint32_t horizon) {
  return year >= static_cast<uint64_t>(horizon) - 1;  // unsigned: horizon 0 never terminal
}

}  // namespace

// A missing value and a stored 0 give the same result, so callers treat 0 as not set. The cast
// keeps the bit pattern, which lets negative values survive the round trip through
// emissionStartBE8.
core::Result<int64_t> decodeEmissionStartStrict(const std::optional<core::Bytes>& value) {
  if (!value) return int64_t{0};
  if (value->size() != 8) {
    return core::Fail("emission timestamp width " + std::to_string(value->size()) + ", want 8");
  }
  return static_cast<int64_t>(ReadBigEndian(*value, 0, 8));
}

int64_t decodeEmissionStart(const std::optional<core::Bytes>& value) {
  auto v = decodeEmissionStartStrict(value);
  return v ? *v : 0;
}

core::Bytes emissionStartBE8(int64_t v) {
  core::Bytes out;
  out.reserve(8);
  AppendU64BigEndian(out, static_cast<uint64_t>(v));
  return out;
}

int64_t EmissionDecayAnchor(const Keeper& k, chain::Context& ctx) {
  auto v = emissionDecayAnchorStrict(k, ctx);
  return v ? *v : 0;
}

core::Result<int64_t> emissionDecayAnchorStrict(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(auto raw, ReadKey(k, ctx, EmissionDecayAnchorKey()));
  return decodeEmissionStartStrict(raw);
}

// A non-zero parameter wins, and the stored value is then not read at all.
int64_t EmissionRampStartUnix(const Keeper& k, chain::Context& ctx) {
  auto p = GetParams(k, ctx);
  if (!p) return 0;
  if (p->EmissionRampStartUnix != 0) return p->EmissionRampStartUnix;
  auto raw = ReadKey(k, ctx, EmissionRampStartKey());
  return raw ? decodeEmissionStart(*raw) : 0;
}

core::Result<int64_t> emissionRampStartUnixStrict(const Keeper& k, chain::Context& ctx,
                                                  const Params& p) {
  if (p.EmissionRampStartUnix != 0) return p.EmissionRampStartUnix;
  ASSIGN_OR_RETURN(auto raw, ReadKey(k, ctx, EmissionRampStartKey()));
  return decodeEmissionStartStrict(raw);
}

// Once a non-zero anchor is stored it is returned unchanged, so later changes to the ramp start do
// not shift the decay years. The ramp start is read strictly, so a malformed one fails here
// instead of anchoring the decay at the block time.
core::Result<int64_t> armEmissionDecayAnchorStrict(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(int64_t anchor, emissionDecayAnchorStrict(k, ctx));
  if (anchor != 0) return anchor;
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  ASSIGN_OR_RETURN(int64_t ramp, emissionRampStartUnixStrict(k, ctx, p));
  anchor = ramp != 0 ? ramp : ctx.BlockTime();
  auto store = k.store(ctx);
  RETURN_IF_ERROR(store.Set(EmissionDecayAnchorKey(), emissionStartBE8(anchor)));
  return anchor;
}

// With anchor 1000 and interval 100, now = 1099 gives year 0, 1100 gives 1 and 1250 gives 2. An
// anchor still in the future gives year 0.
uint64_t emissionYearIndex(int64_t anchor, int64_t now, int64_t interval) {
  if (interval > 0 && anchor < now) {
    // Subtracting as unsigned avoids signed overflow for anchors far below zero; the result is
    // right because anchor < now.
    const uint64_t elapsed = static_cast<uint64_t>(now) - static_cast<uint64_t>(anchor);
    return elapsed / static_cast<uint64_t>(interval);
  }
  return 0;
}

// Absence is a normal result, which makes the caller compute a first state; a record that does not
// decode is an error and is not replaced.
core::Result<std::optional<EmissionYearState>> getEmissionYearState(const Keeper& k,
                                                                    chain::Context& ctx) {
  ASSIGN_OR_RETURN(auto raw, ReadKey(k, ctx, EmissionYearStateKey()));
  if (!raw) return std::optional<EmissionYearState>{};
  auto s = DecodeEmissionYearState(*raw);
  if (!s) return core::Fail(core::Error::Wrap("decay: decode year state", s.error()));
  return std::optional<EmissionYearState>(std::move(*s));
}

core::Status setEmissionYearState(const Keeper& k, chain::Context& ctx,
                                  const EmissionYearState& s) {
  auto value = EncodeEmissionYearState(s);
  if (!value) return core::Fail(core::Error::Wrap("decay: encode year state", value.error()));
  auto store = k.store(ctx);
  return store.Set(EmissionYearStateKey(), *value);
}

// May write both the anchor and the year state, so it belongs in code that is allowed to change
// the store.
core::Result<EmissionYearState> refreshEmissionYearState(const Keeper& k, chain::Context& ctx,
                                                         const Params& p,
                                                         const PoolAmounts& pools) {
  ASSIGN_OR_RETURN(int64_t anchor, armEmissionDecayAnchorStrict(k, ctx));
  const uint64_t year = emissionYearIndex(anchor, ctx.BlockTime(), p.EmissionDecayIntervalSeconds);
  ASSIGN_OR_RETURN(auto stored, getEmissionYearState(k, ctx));
  // The test is for equality, so an index that moves back, say after the interval was lengthened,
  // also recomputes the budgets from the current pools.
  if (stored && stored->YearIndex == year) return *stored;
  const bool terminal = Terminal(year, p.EmissionDecayHorizonYears);
  // A pool of 1000 gives a budget of 250; if 750 remain next year, the budget is 187, rounded
  // down. Years that pass without a call are not made up for: the next refresh takes a single
  // quarter.
  auto budget = [&](const core::BigInt& pool) { return terminal ? pool : pool / 4; };
  EmissionYearState s{year, budget(pools[0]), budget(pools[1]), budget(pools[2]),
                      budget(pools[3])};
  RETURN_IF_ERROR(setEmissionYearState(k, ctx, s));
  return s;
}

// 1000 × 10^18 base units do not fit into 64 bits, hence the string. If scaling fails, the
// unscaled amount is the cap.
core::BigInt ClampPerBlockReward(uint64_t target_seconds) {
  const core::BigInt thousand_ost = core::BigInt("1000000000000000000000");
  auto scaled = ScaleRewardPerBlockAtTarget(thousand_ost, target_seconds);
  return scaled ? *scaled : thousand_ost;
}

core::BigInt emissionPerBlock(const Amount& budget, const Params& p) {
  if (!budget || budget->sign() <= 0) return core::BigInt(0);
  const uint64_t t = TargetBlockTimeOrDefault(p);
  // An interval below 1 would make the division below meaningless, so the budget is then spread
  // over 31536000 seconds. emissionYearIndex stays at 0 for such an interval.
  const int64_t year = p.EmissionDecayIntervalSeconds >= 1 ? p.EmissionDecayIntervalSeconds
                                                           : kFallbackDecayYearSeconds;
  // Multiplying first keeps the precision: a budget of 31536000000 with 6-second blocks and a year
  // of 31536000 seconds gives 6000 per block. The remainder is cut off and so stays in the pool.
  const core::BigInt r = *budget * core::BigInt(t) / core::BigInt(year);
  const core::BigInt cap = ClampPerBlockReward(t);
  return r < cap ? r : cap;
}

// The result follows the pool order of the input, which ties pools[0] to the storage budget and so
// on; changing one side means changing both.
core::Result<PoolAmounts> emissionCeilingsFromPools(const Keeper& k, chain::Context& ctx,
                                                    const Params& p, const PoolAmounts& pools) {
  if (!p.EmissionDecayEnabled) return PoolAmounts{};
  ASSIGN_OR_RETURN(EmissionYearState s, refreshEmissionYearState(k, ctx, p, pools));
  return PoolAmounts{emissionPerBlock(s.StorageBudget, p), emissionPerBlock(s.ValidatorBudget, p),
                     emissionPerBlock(s.FoundationBudget, p),
                     emissionPerBlock(s.RetrievalBudget, p)};
}

// Reads the anchor without arming it, so asking the question never starts the decay clock. An
// unreadable anchor counts as missing and gives false.
bool emissionTerminalYear(const Keeper& k, chain::Context& ctx, const Params& p) {
  const int64_t anchor = EmissionDecayAnchor(k, ctx);
  if (anchor == 0) return false;
  return Terminal(emissionYearIndex(anchor, ctx.BlockTime(), p.EmissionDecayIntervalSeconds),
                  p.EmissionDecayHorizonYears);
}

}  // namespace zelk::storage::keeper
