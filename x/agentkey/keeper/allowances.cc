// Allowances (the spending ledger of each agent key: total and daily limits with what was
// spent against each, daily windows ending at UTC midnight) and encryption-key records.
#include "platform/chain/context.h"
#include "platform/core/status_macros.h"
#include "x/agentkey/keeper/amounts.h"
#include "x/agentkey/keeper/keeper.h"
#include "x/agentkey/keeper/module_errors.h"
#include "x/agentkey/keeper/record_store.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/store_keys.h"

namespace zelk::agentkey {
namespace {

// The stored value for "no limit", and the lowest value that CheckLimit accepts.
const chain::Int kUnlimitedInt(-1);

// Accepts -1, 0 and anything positive; -2 is refused.
core::Status CheckLimit(const chain::Int& limit) {
  if (limit < kUnlimitedInt) {
    return FailWith(kErrInvalidRequest, "-1 is the only negative limit (unlimited)");
  }
  return {};
}

// Gives a - b, or zero where that would be negative: 5 - 8 gives 0. Usage must not drop below
// zero, or a refund would add room beyond the limit.
core::Result<chain::Int> SubFloorZero(const chain::Int& a, const chain::Int& b) {
  ASSIGN_OR_RETURN(chain::Int d, a.Sub(b));
  return d.IsNegative() ? chain::Int() : d;
}

}  // namespace

core::Result<std::optional<v1::Allowance>> Keeper::GetAllowance(chain::Context& ctx,
                                                                std::string_view agent) const {
  auto st = store(ctx);
  return ReadRecord<v1::Allowance>(st, AllowanceStoreKey(agent));
}

// Stores the record under its own AgentAddress and does not look at limits or status; the methods
// below check those before they call it.
core::Status Keeper::SetAllowance(chain::Context& ctx, const v1::Allowance& allowance) const {
  auto st = store(ctx);
  return WriteRecord(st, AllowanceStoreKey(allowance.AgentAddress), allowance);
}

core::Status Keeper::IterateAllowances(
    chain::Context& ctx, const std::function<bool(const v1::Allowance&)>& visit) const {
  auto st = store(ctx);
  return WalkRecords<v1::Allowance>(st, core::Bytes{kAllowancePrefix},
                                    [&](core::ByteView, const v1::Allowance& a) { return visit(a); });
}

// Opens the ledger of a key with nothing used. Both limits are checked before the record is built,
// so a bad one leaves nothing stored.
core::Result<v1::Allowance> Keeper::CreateAllowance(chain::Context& ctx, const v1::AgentKey& key,
                                                    const chain::Int& total,
                                                    const chain::Int& daily) const {
  RETURN_IF_ERROR(CheckLimit(total));
  RETURN_IF_ERROR(CheckLimit(daily));
  v1::Allowance a;
  a.AgentAddress = key.Address;
  a.TotalLimit = FieldOf(total);
  a.TotalUsed = FieldOf(chain::Int());
  a.DailyLimit = FieldOf(daily);
  a.DailyUsed = FieldOf(chain::Int());
  a.Status = std::string(kStatusActive);
  // A window end already set on the key is taken over, so that key and ledger share it. Otherwise
  // it is the next midnight after the block time, also for an unlimited daily limit (-1 is not
  // zero). With a daily limit of zero it is left unset, and SpendAllowance fills it in.
  if (key.DayResetAt != 0) {
    a.DayResetAt = key.DayResetAt;
  } else if (!daily.IsZero()) {
    a.DayResetAt = nextUTCMidnight(ctx.BlockTime());
  }
  RETURN_IF_ERROR(SetAllowance(ctx, a));
  return a;
}

// Books a spend against both limits. The work is done on a copy of the ledger, and the new usage
// is stored only after the status, expiry and limit checks have passed.
core::Status Keeper::SpendAllowance(chain::Context& ctx, std::string_view agent,
                                    const chain::Int& amount) const {
  ASSIGN_OR_RETURN(std::optional<v1::Allowance> a, GetAllowance(ctx, agent));
  // Without a ledger there is no limit to spend against, so this is refused and not taken as
  // unlimited.
  if (!a) return FailWith(kErrLimitExceeded, "allowance ledger is missing");
  // Ledger and key each have a status of their own, and a revoked ledger blocks the spend even
  // while its key is active.
  if (a->Status == kStatusRevoked) return FailWith(kErrAgentKeyInactive, "allowance revoked");
  ASSIGN_OR_RETURN(std::optional<v1::AgentKey> key, FindKey(ctx, agent));
  if (!key) return FailWith(kErrAgentKeyInactive, "agent key is missing");
  if (key->Status != kStatusActive) {
    return FailWith(kErrAgentKeyInactive, "agent key is " + key->Status);
  }
  const int64_t now = ctx.BlockTime();
  // An expiry of 0 means that the key does not expire. The expiry second itself is already too
  // late: with an expiry of 1000, a block at 999 passes and one at 1000 does not.
  if (key->ExpiresAtUnix > 0 && now >= key->ExpiresAtUnix) {
    return FailWith(kErrAgentKeyInactive, "agent key expired");
  }
  // Fees already paid through the fee allowance count before this spend is checked.
  ASSIGN_OR_RETURN([[maybe_unused]] bool counted, countGrantedFees(ctx, *key, *a));
  // Read only after the fees were counted, since an earlier value would miss them.
  ASSIGN_OR_RETURN(chain::Int daily_used, AmountOf(a->DailyUsed));
  // Nothing runs at midnight; the first spend after a window has ended starts the count again from
  // zero. The new window is in the copy only, so a spend refused below does not save it.
  if (a->DayResetAt == 0 || a->DayResetAt < now) {
    daily_used = chain::Int();
    a->DayResetAt = nextUTCMidnight(now);
  }
  ASSIGN_OR_RETURN(chain::Int daily_limit, AmountOf(a->DailyLimit));
  ASSIGN_OR_RETURN(chain::Int total_used, AmountOf(a->TotalUsed));
  ASSIGN_OR_RETURN(chain::Int total_limit, AmountOf(a->TotalLimit));
  // The daily limit is tested first, so a spend that breaks both limits reports the daily one.
  if (limitExceeded(daily_used, amount, daily_limit)) {
    return FailWith(kErrLimitExceeded, "daily limit exceeded");
  }
  if (limitExceeded(total_used, amount, total_limit)) {
    return FailWith(kErrLimitExceeded, "total limit exceeded");
  }
  // Both sums are made before either field changes, as an addition can fail.
  ASSIGN_OR_RETURN(chain::Int new_daily, daily_used.Add(amount));
  ASSIGN_OR_RETURN(chain::Int new_total, total_used.Add(amount));
  a->DailyUsed = FieldOf(new_daily);
  a->TotalUsed = FieldOf(new_total);
  RETURN_IF_ERROR(SetAllowance(ctx, *a));
  // Runs on the updated ledger so that the fee grant follows the new usage. Its error reaches the
  // caller after the ledger has been written.
  return syncFeeGrantToUsage(ctx, *key, *a);
}

// Takes an amount back off both usages, each stopping at zero on its own: with 100 used in total
// and 20 today, a refund of 30 leaves 70 and 0.
core::Status Keeper::RefundAllowance(chain::Context& ctx, std::string_view agent,
                                     const chain::Int& amount) const {
  // Subtracting a negative amount would raise the usage. This comes before the lookup, so such a
  // call succeeds even without a ledger.
  if (!amount.IsPositive()) return {};
  ASSIGN_OR_RETURN(std::optional<v1::Allowance> a, GetAllowance(ctx, agent));
  if (!a) return FailWith(kErrLimitExceeded, "allowance ledger is missing");
  // A settlement still runs for a key revoked or removed since its advance; then there is no
  // fee allowance to keep in step.
  ASSIGN_OR_RETURN(std::optional<v1::AgentKey> key, FindKey(ctx, agent));
  if (key) {
    ASSIGN_OR_RETURN([[maybe_unused]] bool counted, countGrantedFees(ctx, *key, *a));
  }
  ASSIGN_OR_RETURN(chain::Int total_used, AmountOf(a->TotalUsed));
  ASSIGN_OR_RETURN(chain::Int daily_used, AmountOf(a->DailyUsed));
  ASSIGN_OR_RETURN(chain::Int new_total, SubFloorZero(total_used, amount));
  ASSIGN_OR_RETURN(chain::Int new_daily, SubFloorZero(daily_used, amount));
  a->TotalUsed = FieldOf(new_total);
  a->DailyUsed = FieldOf(new_daily);
  RETURN_IF_ERROR(SetAllowance(ctx, *a));
  // The refund is booked in any case; only the fee grant is left alone when key or ledger is no
  // longer active.
  if (!key || a->Status == kStatusRevoked || key->Status != kStatusActive) return {};
  return syncFeeGrantToUsage(ctx, *key, *a);
}

// The flags choose which limits change, and the argument of an unset flag is ignored. The record
// is stored once, after both checks, so a good total with a bad daily limit changes neither.
core::Result<v1::Allowance> Keeper::UpdateAllowanceLimits(chain::Context& ctx,
                                                          std::string_view agent, bool set_total,
                                                          bool set_daily, const chain::Int& total,
                                                          const chain::Int& daily) const {
  ASSIGN_OR_RETURN(std::optional<v1::Allowance> a, GetAllowance(ctx, agent));
  if (!a) {
    // The key is looked up only to choose the error: a known key without a ledger, or an unknown
    // key.
    ASSIGN_OR_RETURN(std::optional<v1::AgentKey> key, FindKey(ctx, agent));
    if (key) return FailWith(kErrInvalidRequest, "allowance ledger is missing");
    return FailCode(kErrAgentKeyNotFound);
  }
  if (set_total) {
    RETURN_IF_ERROR(CheckLimit(total));
    ASSIGN_OR_RETURN(chain::Int used, AmountOf(a->TotalUsed));
    // Only a positive limit is compared with the usage, because -1 would otherwise count as below
    // it. With 50 used, 49 is refused and 50 is accepted.
    if (total.IsPositive() && total < used) {
      return FailWith(kErrInvalidRequest, "total_limit below used_limit");
    }
    a->TotalLimit = FieldOf(total);
  }
  if (set_daily) {
    RETURN_IF_ERROR(CheckLimit(daily));
    ASSIGN_OR_RETURN(chain::Int used, AmountOf(a->DailyUsed));
    if (daily.IsPositive() && daily < used) {
      return FailWith(kErrInvalidRequest, "daily_limit below used_today");
    }
    a->DailyLimit = FieldOf(daily);
  }
  RETURN_IF_ERROR(SetAllowance(ctx, *a));
  return *a;
}

// A missing ledger counts as done, so revoking can be repeated. The record stays with its usage,
// which lets RefundAllowance still book a late refund.
core::Status Keeper::RevokeAllowance(chain::Context& ctx, std::string_view agent) const {
  ASSIGN_OR_RETURN(std::optional<v1::Allowance> a, GetAllowance(ctx, agent));
  if (!a) return {};
  a->Status = std::string(kStatusRevoked);
  return SetAllowance(ctx, *a);
}

core::Result<std::optional<v1::EncryptionKeyRecord>> Keeper::GetEncryptionKey(
    chain::Context& ctx, std::string_view owner) const {
  auto st = store(ctx);
  return ReadRecord<v1::EncryptionKeyRecord>(st, EncryptionKeyStoreKey(owner));
}

// The store key comes from the record's own Owner, so an owner has one record at a time.
core::Status Keeper::SetEncryptionKey(chain::Context& ctx,
                                      const v1::EncryptionKeyRecord& rec) const {
  auto st = store(ctx);
  return WriteRecord(st, EncryptionKeyStoreKey(rec.Owner), rec);
}

core::Status Keeper::IterateEncryptionKeys(
    chain::Context& ctx, const std::function<bool(const v1::EncryptionKeyRecord&)>& visit) const {
  auto st = store(ctx);
  // Allowances lie in the same store, and the prefix keeps the walk to encryption-key records.
  return WalkRecords<v1::EncryptionKeyRecord>(
      st, core::Bytes{kEncryptionKeyPrefix},
      [&](core::ByteView, const v1::EncryptionKeyRecord& r) { return visit(r); });
}

}  // namespace zelk::agentkey
