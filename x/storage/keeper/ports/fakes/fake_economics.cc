/*
 * Test double for the storage economics: answers come from public fields set by the test, and
 * charges and payments become entries in `calls` instead of coin movements. Each operation here
 * asks `failures` under its own name first, so a forced failure returns before any argument check,
 * log entry or pool change. The charging methods then mostly check amounts and log, while the
 * settlement methods do real integer arithmetic and return how a locked or remaining amount
 * divides into refund and fee. State is shared through `calls` and `fee_pool`, so the order in
 * which a test makes its calls is the order it reads back.
 */
#include "x/storage/keeper/ports/fakes/fake_economics.h"

#include <string>

#include "platform/chain/context.h"
#include "platform/core/status_macros.h"

namespace zelk::storage::keeper::fakes {

namespace {

// The all-zero address stands for "none given" in the methods below: no agent in
// ValidateSessionAgent, no gas account in CloseSessionEscrow.
bool IsZeroAddress(const Address& a) {
  for (uint8_t b : a) {
    if (b != 0) return false;
  }
  return true;
}

// An Amount may hold no value. Both helpers reject that case before reading the number, so an
// absent amount counts as neither positive nor non-negative and callers may dereference after a
// passed check.
bool Positive(const Amount& a) { return a.has_value() && *a > 0; }
bool NonNegative(const Amount& a) { return a.has_value() && *a >= 0; }

}  // namespace

// The amounts start as a present zero, not as absent, so a test that sets nothing still gets
// values it can compute with.
FakeEconomics::FakeEconomics() {
  quote = IntentQuote{core::BigInt(0), core::BigInt(0)};
  policy.PermanentReserveBPS = 2000;
  snapshot.SchemaVersion = 2;
  storage_pool_remaining = core::BigInt(0);
  gas_refund = core::BigInt(0);
}

core::Result<IntentQuote> FakeEconomics::Quote(chain::Context&, int64_t, int64_t) {
  RETURN_IF_ERROR(failures.Check("Quote"));
  return quote;
}

core::Result<Policy> FakeEconomics::IntentPolicy(chain::Context&) {
  RETURN_IF_ERROR(failures.Check("IntentPolicy"));
  return policy;
}

core::Result<FeeSnapshot> FakeEconomics::SessionFeeSnapshot(chain::Context&) {
  RETURN_IF_ERROR(failures.Check("SessionFeeSnapshot"));
  return snapshot;
}

core::Status FakeEconomics::ValidateSessionAgent(chain::Context&, const Address& owner,
                                                 const Address& agent) {
  RETURN_IF_ERROR(failures.Check("ValidateSessionAgent"));
  // A session without an agent is accepted whatever `agents` holds. A given agent must be
  // registered, and to this same owner; the two failures have different texts so that a test can
  // tell them apart.
  if (IsZeroAddress(agent)) return {};
  auto it = agents.find(agent);
  if (it == agents.end()) return core::Fail("agent key is not registered");
  if (it->second != owner) return core::Fail("agent key belongs to another master");
  return {};
}

core::Result<Amount> FakeEconomics::StoragePoolRemaining(chain::Context&) {
  RETURN_IF_ERROR(failures.Check("StoragePoolRemaining"));
  return storage_pool_remaining;
}

core::Result<FinalizePolicyTerms> FakeEconomics::FinalizePolicy(chain::Context&) {
  RETURN_IF_ERROR(failures.Check("FinalizePolicy"));
  return finalize_policy;
}

core::Status FakeEconomics::ChargeCreate(chain::Context&, const Address& payer,
                                         const Amount& locked_fee, const Amount& service_fee) {
  RETURN_IF_ERROR(failures.Check("ChargeCreate"));
  // The amounts are logged just as given, absent ones included; unlike the session charges below,
  // no sign check comes first.
  calls.push_back({"ChargeCreate", payer, locked_fee, service_fee});
  return {};
}

core::Status FakeEconomics::ChargeSessionIntent(chain::Context&, const Amount& locked_fee,
                                                const Amount& service_fee) {
  RETURN_IF_ERROR(failures.Check("ChargeSessionIntent"));
  if (!NonNegative(locked_fee) || !NonNegative(service_fee)) {
    return core::Fail("invalid session intent charge");
  }
  calls.push_back({"ChargeSessionIntent", Address{}, locked_fee, service_fee});
  return {};
}

core::Status FakeEconomics::ChargeSessionCreate(chain::Context&, const Address& owner,
                                                const Amount& fee_budget,
                                                const Amount& gas_budget) {
  RETURN_IF_ERROR(failures.Check("ChargeSessionCreate"));
  // The fee budget must be above zero, while a gas budget of zero is allowed: such a session has
  // no gas to fund, and FundSessionGas would refuse that amount.
  if (!Positive(fee_budget) || !NonNegative(gas_budget)) {
    return core::Fail("invalid session budgets");
  }
  calls.push_back({"ChargeSessionCreate", owner, fee_budget, gas_budget});
  return {};
}

core::Result<Address> FakeEconomics::FundSessionGas(chain::Context&, const Hash& session_id,
                                                    const Address& agent, const Amount& gas_budget,
                                                    int64_t) {
  RETURN_IF_ERROR(failures.Check("FundSessionGas"));
  if (!Positive(gas_budget) || IsZeroAddress(agent)) {
    return core::Fail("gas funding requires a positive budget and an agent");
  }
  // The log names the agent, not the derived gas account, which the caller gets only as the return
  // value.
  calls.push_back({"FundSessionGas", agent, gas_budget, std::nullopt});
  // The account the real adapter funds: the one derived from the session id.
  return UploadSessionGasAccount(session_id);
}

core::Result<Amount> FakeEconomics::CloseSessionEscrow(chain::Context&, const Address& owner,
                                                       const Address& gas_account, const Address&,
                                                       const Amount& fee_remaining) {
  RETURN_IF_ERROR(failures.Check("CloseSessionEscrow"));
  if (!NonNegative(fee_remaining)) return core::Fail("invalid fee refund");
  // Without a gas account there is nothing to give back, so the refund is zero even when the test
  // has set `gas_refund`. The same value is logged and returned.
  const Amount gas = IsZeroAddress(gas_account) ? Amount(core::BigInt(0)) : gas_refund;
  calls.push_back({"CloseSessionEscrow", owner, fee_remaining, gas});
  return gas;
}

core::Status FakeEconomics::ReimburseRelayer(chain::Context&, const Address& recipient,
                                             const Amount& amount) {
  RETURN_IF_ERROR(failures.Check("ReimburseRelayer"));
  if (!Positive(amount)) return core::Fail("reimburse amount must be positive");
  // The pool is compared before it is lowered, so it cannot go negative here and a refused payment
  // leaves both pool and log as they were. With 100 in the pool, a request for 100 empties it and
  // one for 101 fails.
  if (fee_pool < *amount) {
    return core::Fail("fee pool liability: have " + fee_pool.str() + ", need " + amount->str());
  }
  fee_pool -= *amount;
  calls.push_back({"ReimburseRelayer", recipient, amount, std::nullopt});
  return {};
}

// Splits the locked fee of an unfinalized intent into refund and cancellation fee, and shares the
// fee among miners by receipt count. For example, locked 1000 at 500 basis points gives a fee of
// 50; with counts 1 and 2 the miners get 16 and 34, and the result is a refund of 950 and a fee of
// 50.
core::Result<RefundAndFee> FakeEconomics::SettleUnfinalized(
    chain::Context&, std::string_view, const Intent& intent, const FeeSnapshot* snapshot,
    bool voluntary, const std::map<uint32_t, uint16_t>& receipts_by_miner,
    const std::map<uint32_t, Address>& address_by_miner) {
  RETURN_IF_ERROR(failures.Check("SettleUnfinalized"));
  // A split forced by the test is returned as it is, before the checks below and without logging
  // miner payments.
  if (forced_split) return *forced_split;
  const core::BigInt locked = intent.LockedFee.value_or(core::BigInt(0));
  if (locked < 0) return core::Fail("negative locked fee");
  uint64_t total = 0;
  // This first pass finds the total and proves that each miner with receipts has an address. It
  // must finish before the paying pass: a missing address then fails with no payment logged, and
  // the later `at` lookup cannot throw.
  for (const auto& [miner, count] : receipts_by_miner) {
    if (count == 0) continue;
    if (!address_by_miner.contains(miner)) {
      return core::Fail("miner " + std::to_string(miner) + " address is missing");
    }
    total += count;
  }
  // With no receipts there is nobody to pay, so the whole locked fee goes back and the minimum fee
  // is not applied.
  if (total == 0) return RefundAndFee{locked, core::BigInt(0)};
  const uint16_t bps = voluntary ? intent.Policy.VoluntaryCancellationFeeBPS
                                 : intent.Policy.CancellationFeeBPS;
  core::BigInt fee = locked * bps / 10000;
  const Amount& min_fee = snapshot ? snapshot->MinCancellationFee : min_cancellation_fee;
  // The minimum is applied before the cap, so the fee cannot exceed what was locked. With 1000
  // locked and a computed fee of 50, a minimum of 80 gives 80, and a minimum of 2000 gives 1000
  // and a refund of zero.
  if (min_fee && fee < *min_fee) fee = *min_fee;
  if (fee > locked) fee = locked;
  core::BigInt paid = 0;
  uint64_t seen = 0;
  for (const auto& [miner, count] : receipts_by_miner) {
    if (count == 0) continue;
    seen += count;
    // Division truncates, so the last miner with receipts takes what is left and the shares add up
    // to exactly the fee. Zero counts are skipped in both passes, which is why `seen` reaches
    // `total` only at that miner.
    const core::BigInt share = seen == total ? fee - paid : fee * count / total;
    paid += share;
    calls.push_back({"PayMiner", address_by_miner.at(miner), share, std::nullopt});
  }
  return RefundAndFee{locked - fee, fee};
}

core::Status FakeEconomics::RefundUnfinalized(chain::Context&, const Address& owner,
                                              const Amount& amount) {
  RETURN_IF_ERROR(failures.Check("RefundUnfinalized"));
  if (!NonNegative(amount)) return core::Fail("invalid unfinalized refund");
  // A zero refund succeeds without a log entry, so tests should not expect a call for it.
  if (*amount == 0) return {};
  calls.push_back({"RefundUnfinalized", owner, amount, std::nullopt});
  return {};
}

core::Result<RefundAndFee> FakeEconomics::TerminateFinalized(
    chain::Context&, std::string_view, const Intent& intent,
    const std::vector<DealReleaseTranche>& deal_tranches, uint16_t rate_bps) {
  RETURN_IF_ERROR(failures.Check("TerminateFinalized"));
  if (forced_split) return *forced_split;
  core::BigInt remainder = 0;
  // The remainder is what the tranches have not yet released, with absent amounts read as zero. A
  // share released beyond its size is an error by itself, so it cannot be hidden by a surplus in
  // another share.
  for (const DealReleaseTranche& t : deal_tranches) {
    for (const DealReleaseShare& sh : t.Shares) {
      const core::BigInt left =
          sh.Share.value_or(core::BigInt(0)) - sh.Released.value_or(core::BigInt(0));
      if (left < 0) return core::Fail("negative tranche remainder");
      remainder += left;
    }
  }
  if (remainder <= 0) return RefundAndFee{core::BigInt(0), core::BigInt(0)};
  core::BigInt fee = intent.PaidFee.value_or(core::BigInt(0)) * rate_bps / 10000;
  // The fee is a part of the paid fee but comes out of the remainder, so it is capped there. With
  // 1000 paid, 500 basis points and 60 unreleased, the fee is 50 and the refund 10; at 1000 basis
  // points the fee of 100 drops to 60 and the refund is zero.
  if (fee > remainder) fee = remainder;
  if (fee > 0) calls.push_back({"PayFeeSink", Address{}, fee, std::nullopt});
  return RefundAndFee{remainder - fee, fee};
}

core::Result<SettledFee> FakeEconomics::SettleFinalize(chain::Context& ctx,
                                                       std::string_view intent_id,
                                                       const FinalizeSettlement& settlement) {
  RETURN_IF_ERROR(failures.Check("SettleFinalize"));
  const core::BigInt locked = settlement.LockedFee.value_or(core::BigInt(0));
  const core::BigInt reserve = settlement.PermanentReserve.value_or(core::BigInt(0));
  const core::BigInt miner_pool = settlement.MinerPool.value_or(core::BigInt(0));
  // The shares are added in 64 bits so that large values cannot wrap round and pass the 10'000
  // limit.
  const uint64_t shares = uint64_t{settlement.FoundationShareBps} + settlement.ValidatorShareBps +
                          settlement.RetrievalShareBps;
  if (locked < 0 || reserve < 0 || reserve > locked || shares > 10'000) {
    return core::Fail("invalid finalize settlement");
  }
  const core::BigInt base = locked - reserve;
  core::BigInt pool = base;
  // Each share is truncated on its own and the pool keeps the fractions. On a base of 99, three
  // shares of 100 basis points each take 0 and leave 99, whereas one cut of 300 would take 2 and
  // leave 97. The caller's miner pool must equal this result exactly, so it has to round the same
  // way.
  for (uint32_t bps : {settlement.FoundationShareBps, settlement.ValidatorShareBps,
                       settlement.RetrievalShareBps}) {
    pool -= base * core::BigInt(bps) / core::BigInt(10'000);
  }
  if (pool != miner_pool) {
    return core::Fail("miner pool " + miner_pool.str() + " does not match settlement " +
                      pool.str());
  }
  // Logged and emitted only after the pool matches, so a refused settlement leaves no trace. The
  // event carries computed numbers, with an absent locked fee shown as zero, while the log keeps
  // the amounts as passed.
  calls.push_back({"SettleFinalize", Address{}, settlement.LockedFee, settlement.MinerPool});
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_fee_settled", {}}
                              .Add("intent_id", std::string(intent_id))
                              .Add("paid_fee", locked.str())
                              .Add("permanent_reserve", reserve.str())
                              .Add("pending_miner_release", pool.str()));
  return SettledFee{locked, core::BigInt(0)};
}

}  // namespace zelk::storage::keeper::fakes
