/*
 * Answers economics calls from fields the test sets, and keeps simple in-memory books for the fees
 * that pass through. Each operation asks the failure switch first, under its own name, then
 * applies its checks, and only then changes the books and the log, so a refused call leaves both
 * as they were. SettleFinalize fills the pending miner release that TerminateFinalized later draws
 * on, so a test that terminates a deal must settle one first or set that balance itself. In the
 * same way, renewal and lifecycle service fees raise the fee pool that ReimburseRelayer lowers.
 */
#include "x/storage/keeper/core/ports/fakes/fake_economics.h"

#include "platform/chain/context.h"
#include "platform/core/status_macros.h"

namespace zelk::storage::keeper::fakes {

namespace {

// An all-zero address stands for "none given" in the session methods below.
bool IsZeroAddress(const Address& a) {
  for (uint8_t b : a) {
    if (b != 0) return false;
  }
  return true;
}

// An absent amount fails this check and the next, so callers may dereference an amount once either
// has passed.
bool Positive(const Amount& a) { return a.has_value() && *a > 0; }
bool NonNegative(const Amount& a) { return a.has_value() && *a >= 0; }
// Multiplies before dividing, so that only the final result is truncated: 999 at 250 basis points
// is 249750 / 10000, which gives 24. An amount of zero or less gives 0, so the result is not
// negative.
core::BigInt Bps(const core::BigInt& amount, uint32_t bps) {
  if (bps == 0 || amount <= 0) return 0;
  return amount * bps / 10000;
}

}  // namespace

// Sets the amounts to an explicit zero because an empty amount is not the same as zero here:
// NonNegative accepts 0 but refuses an absent value, so an unset quote passed on to a charge could
// be refused.
FakeEconomics::FakeEconomics() {
  quote = IntentQuote{core::BigInt(0), core::BigInt(0)};
  // 2000 basis points are 20 percent.
  policy.PermanentReserveBPS = 2000;
  snapshot.SchemaVersion = 2;
  storage_pool_remaining = core::BigInt(0);
  gas_refund = core::BigInt(0);
  renew_quote = RenewalQuote{core::BigInt(0), core::BigInt(0)};
  lifecycle_fees = LifecycleFees{core::BigInt(0), core::BigInt(0), core::BigInt(0)};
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

// `agents` maps an agent to its owner, so one agent key can belong to a single owner at a time.
core::Status FakeEconomics::ValidateSessionAgent(chain::Context&, const Address& owner,
                                                 const Address& agent) {
  RETURN_IF_ERROR(failures.Check("ValidateSessionAgent"));
  // Comes before the lookup, so a session without an agent passes even when `agents` is empty.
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

// The amounts are logged just as they came, without a range check, and the fee pool does not
// change.
core::Status FakeEconomics::ChargeCreate(chain::Context&, const Address& payer,
                                         const Amount& locked_fee, const Amount& service_fee) {
  RETURN_IF_ERROR(failures.Check("ChargeCreate"));
  calls.push_back({"ChargeCreate", payer, locked_fee, service_fee});
  return {};
}

// No payer is passed in, so the log entry carries the zero address. Both amounts may be zero but
// must be present.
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
  // The gas budget may be zero but the fee budget may not. FundSessionGas is stricter and refuses
  // a zero gas budget.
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
  // The entry names the agent, while the returned address is the gas account; a test that looks
  // for the returned address in the log will not find it.
  calls.push_back({"FundSessionGas", agent, gas_budget, std::nullopt});
  // The account the real adapter funds: the one derived from the session id.
  return UploadSessionGasAccount(session_id);
}

// Returns only the gas part of the refund. The fee part is the caller's own `fee_remaining` and
// appears just in the log.
core::Result<Amount> FakeEconomics::CloseSessionEscrow(chain::Context&, const Address& owner,
                                                       const Address& gas_account, const Address&,
                                                       const Amount& fee_remaining) {
  RETURN_IF_ERROR(failures.Check("CloseSessionEscrow"));
  if (!NonNegative(fee_remaining)) return core::Fail("invalid fee refund");
  // Without a gas account there is nothing to refund, so the answer is 0 even when the test has
  // set `gas_refund`.
  const Amount gas = IsZeroAddress(gas_account) ? Amount(core::BigInt(0)) : gas_refund;
  calls.push_back({"CloseSessionEscrow", owner, fee_remaining, gas});
  return gas;
}

core::Status FakeEconomics::ReimburseRelayer(chain::Context&, const Address& recipient,
                                             const Amount& amount) {
  RETURN_IF_ERROR(failures.Check("ReimburseRelayer"));
  // Must come before the pool check, which dereferences the amount.
  if (!Positive(amount)) return core::Fail("reimburse amount must be positive");
  // The pool may be emptied exactly: with 100 in it, 100 is paid and 101 is refused.
  if (fee_pool < *amount) {
    return core::Fail("fee pool liability: have " + fee_pool.str() + ", need " + amount->str());
  }
  fee_pool -= *amount;
  calls.push_back({"ReimburseRelayer", recipient, amount, std::nullopt});
  return {};
}

core::Result<RenewalQuote> FakeEconomics::RenewQuote(chain::Context&, int64_t, int64_t duration) {
  RETURN_IF_ERROR(failures.Check("RenewQuote"));
  // The upper bound is 100 years of 365 days in seconds (100 * 365 * 86400), which does not fit in
  // 32 bits. Both ends of the range are accepted.
  if (duration < 1 || duration > 3'153'600'000) return core::Fail("invalid renewal duration");
  return renew_quote;
}

core::Result<LifecycleFees> FakeEconomics::LifecycleServiceFees(chain::Context&) {
  RETURN_IF_ERROR(failures.Check("LifecycleServiceFees"));
  return lifecycle_fees;
}

core::Result<Amount> FakeEconomics::V2PermanentFundBalance(chain::Context&) {
  RETURN_IF_ERROR(failures.Check("V2PermanentFundBalance"));
  return Amount(permanent_fund);
}

// Only the service fee enters the fee pool; the renewal fee is just logged. A fee of 500 with a
// service fee of 20 raises the pool by 20.
core::Status FakeEconomics::ChargeRenew(chain::Context&, const Address& owner, const Amount& fee,
                                        const Amount& service_fee) {
  RETURN_IF_ERROR(failures.Check("ChargeRenew"));
  if (!NonNegative(fee) || !NonNegative(service_fee)) return core::Fail("invalid renewal charge");
  fee_pool += *service_fee;
  calls.push_back({"ChargeRenew", owner, fee, service_fee});
  return {};
}

// The session id is not recorded, so log entries of different sessions can be told apart only by
// their amounts and order.
core::Status FakeEconomics::ChargeSessionRenew(chain::Context&, const Hash&, const Amount& fee,
                                               const Amount& service_fee) {
  RETURN_IF_ERROR(failures.Check("ChargeSessionRenew"));
  if (!NonNegative(service_fee)) return core::Fail("invalid session renewal service");
  fee_pool += *service_fee;
  calls.push_back({"ChargeSessionRenew", Address{}, fee, service_fee});
  return {};
}

core::Status FakeEconomics::ChargeLifecycleService(chain::Context&, const Address& payer,
                                                   const Amount& fee) {
  RETURN_IF_ERROR(failures.Check("ChargeLifecycleService"));
  if (!NonNegative(fee)) return core::Fail("invalid lifecycle service fee");
  // A zero fee succeeds without a log entry. The check above comes first, so an absent fee is
  // still an error and not taken for zero.
  if (*fee == 0) return {};
  fee_pool += *fee;
  calls.push_back({"ChargeLifecycleService", payer, fee, std::nullopt});
  return {};
}

// Follows the same rules as ChargeLifecycleService, but has no payer to log.
core::Status FakeEconomics::ChargeSessionLifecycleService(chain::Context&, const Amount& fee) {
  RETURN_IF_ERROR(failures.Check("ChargeSessionLifecycleService"));
  if (!NonNegative(fee)) return core::Fail("invalid session lifecycle service fee");
  if (*fee == 0) return {};
  fee_pool += *fee;
  calls.push_back({"ChargeSessionLifecycleService", Address{}, fee, std::nullopt});
  return {};
}

// Records the payer's side only. The fund itself grows in CreditPermanentFund, so a caller has to
// make both calls for a top-up to show in V2PermanentFundBalance.
core::Status FakeEconomics::ChargePermanentTopUp(chain::Context&, const Address& payer,
                                                 const Amount& amount) {
  RETURN_IF_ERROR(failures.Check("ChargePermanentTopUp"));
  if (!Positive(amount)) return core::Fail("invalid permanent top-up");
  calls.push_back({"ChargePermanentTopUp", payer, amount, std::nullopt});
  return {};
}

core::Status FakeEconomics::CreditPermanentFund(chain::Context&, const Amount& amount) {
  RETURN_IF_ERROR(failures.Check("CreditPermanentFund"));
  if (!Positive(amount)) return core::Fail("invalid permanent top-up");
  permanent_fund += *amount;
  calls.push_back({"CreditPermanentFund", Address{}, amount, std::nullopt});
  return {};
}

// Sums what the tranches have not yet released and splits it into refund and fee. The fee is taken
// on the paid fee, not on the remainder. With shares of 600 and 400, of which 200 and 100 are
// released, the remainder is 700; a paid fee of 1000 at 1000 basis points gives a fee of 100 and a
// refund of 600.
core::Result<RefundAndFee> FakeEconomics::TerminateFinalized(
    chain::Context&, std::string_view, const Intent& intent,
    const std::vector<DealReleaseTranche>& tranches, uint16_t bps) {
  RETURN_IF_ERROR(failures.Check("TerminateFinalized"));
  core::BigInt remainder = 0;
  for (const DealReleaseTranche& t : tranches) {
    for (const DealReleaseShare& s : t.Shares) {
      const core::BigInt left = AmountOrZero(s.Share) - AmountOrZero(s.Released);
      // Checked share by share, so that an over-released share cannot be hidden by what others
      // have left.
      if (left < 0) return core::Fail("negative tranche remainder");
      remainder += left;
    }
  }
  // With everything released there is nothing to split: both amounts are zero, and the books and
  // the log stay unchanged.
  if (remainder <= 0) return RefundAndFee{Amount(core::BigInt(0)), Amount(core::BigInt(0))};
  core::BigInt fee = Bps(AmountOrZero(intent.PaidFee), bps);
  // Keeps the refund from going negative. A fee of 500 on a remainder of 300 becomes 300, and the
  // refund is 0.
  if (fee > remainder) fee = remainder;
  if (pending_miner_release < remainder) {
    return core::Fail("pending miner release " + pending_miner_release.str() + " cannot settle " +
                      remainder.str());
  }
  // The refund and the fee both come out of the pending release, so the full remainder is
  // deducted.
  pending_miner_release -= remainder;
  calls.push_back({"TerminateFinalized", Address{}, Amount(remainder - fee), Amount(fee)});
  return RefundAndFee{Amount(remainder - fee), Amount(fee)};
}

// Takes a cancellation fee from the locked fee, divides it among the miners in proportion to their
// counts and refunds the rest. A locked fee of 1000 at 1000 basis points gives a fee of 100; three
// miners with a count of 1 each get 33, 33 and 34, and 900 is refunded.
core::Result<RefundAndFee> FakeEconomics::SettleUnfinalized(
    chain::Context&, std::string_view, const Intent& intent, const FeeSnapshot* snap,
    bool voluntary, const std::map<uint32_t, uint16_t>& counts,
    const std::map<uint32_t, Address>& addresses) {
  RETURN_IF_ERROR(failures.Check("SettleUnfinalized"));
  const core::BigInt locked = AmountOrZero(intent.LockedFee);
  if (locked < 0) return core::Fail("negative locked fee");
  uint64_t total = 0;
  for (const auto& [miner, n] : counts) {
    // Settled for all miners before a payment is logged, so the lookup with at() further down
    // finds its key. A miner with a count of zero needs no address.
    if (n != 0 && !addresses.contains(miner)) {
      return core::Fail("miner " + std::to_string(miner) + " address is missing");
    }
    total += n;
  }
  // With no counts there is nobody to pay, so the whole locked fee is refunded. This also keeps
  // the division by `total` below from dividing by zero.
  if (total == 0) return RefundAndFee{Amount(locked), Amount(core::BigInt(0))};
  const uint16_t bps =
      voluntary ? intent.Policy.VoluntaryCancellationFeeBPS : intent.Policy.CancellationFeeBPS;
  core::BigInt fee = Bps(locked, bps);
  // A snapshot, when given, takes precedence over the fake's own minimum.
  const core::BigInt floor =
      snap != nullptr ? AmountOrZero(snap->MinCancellationFee) : min_cancellation_fee;
  if (fee < floor) fee = floor;
  // Applied after the minimum, so the locked fee has the last word: with 30 locked and a minimum
  // of 50 the fee is 30 and the refund 0.
  if (fee > locked) fee = locked;
  core::BigInt paid = 0;
  uint64_t seen = 0;
  for (const auto& [miner, n] : counts) {
    // Skipped miners must not reach the share below: a zero count after the last paid miner would
    // otherwise still see `seen` equal to `total`.
    if (n == 0) continue;
    seen += n;
    // `seen` reaches `total` at the last miner with a count, who takes what is left of the fee.
    // The truncated shares thus add up to exactly the fee.
    const core::BigInt share = seen == total ? fee - paid : fee * n / total;
    paid += share;
    calls.push_back({"PayCancellationShare", addresses.at(miner), Amount(share), std::nullopt});
  }
  // The summary entry follows the entries of the single shares, in ascending order of miner.
  calls.push_back({"SettleUnfinalized", Address{}, Amount(locked - fee), Amount(fee)});
  return RefundAndFee{Amount(locked - fee), Amount(fee)};
}

core::Status FakeEconomics::RefundUnfinalized(chain::Context&, const Address& owner,
                                              const Amount& amount) {
  RETURN_IF_ERROR(failures.Check("RefundUnfinalized"));
  if (!NonNegative(amount)) return core::Fail("invalid unfinalized refund");
  // A zero refund is a success that leaves no log entry.
  if (*amount == 0) return {};
  calls.push_back({"RefundUnfinalized", owner, amount, std::nullopt});
  return {};
}

core::Result<uint32_t> FakeEconomics::SweepPermanentSubsidies(chain::Context&, int64_t now,
                                                              uint32_t limit) {
  RETURN_IF_ERROR(failures.Check("SweepPermanentSubsidies"));
  // The limit is only logged; it does not cap the number of entries answered.
  calls.push_back({"SweepPermanentSubsidies", Address{}, Amount(core::BigInt(now)),
                   Amount(core::BigInt(limit))});
  return subsidy_entries;
}

// With 1000 locked and a reserve of 200 the base is 800. Shares of 500, 300 and 200 basis points
// take 40, 24 and 16, so the settlement must name a miner pool of 720.
core::Result<SettledFee> FakeEconomics::SettleFinalize(chain::Context& ctx,
                                                       std::string_view intent_id,
                                                       const FinalizeSettlement& settlement) {
  RETURN_IF_ERROR(failures.Check("SettleFinalize"));
  // Absent amounts count as zero in the arithmetic, so a missing miner pool passes only when the
  // computed pool is zero too.
  const core::BigInt locked = settlement.LockedFee.value_or(core::BigInt(0));
  const core::BigInt reserve = settlement.PermanentReserve.value_or(core::BigInt(0));
  const core::BigInt miner_pool = settlement.MinerPool.value_or(core::BigInt(0));
  // Added in 64 bits so that large shares cannot wrap around and slip under the limit of 10,000.
  const uint64_t shares = uint64_t{settlement.FoundationShareBps} + settlement.ValidatorShareBps +
                          settlement.RetrievalShareBps;
  if (locked < 0 || reserve < 0 || reserve > locked || shares > 10'000) {
    return core::Fail("invalid finalize settlement");
  }
  const core::BigInt base = locked - reserve;
  core::BigInt pool = base;
  for (uint32_t bps : {settlement.FoundationShareBps, settlement.ValidatorShareBps,
                       settlement.RetrievalShareBps}) {
    // Each share is truncated by itself and the rounding stays with the miners. On a base of 999,
    // three shares of 100 basis points take 9 each and leave 972; one share of 300 would take 29
    // and leave 970.
    pool -= base * core::BigInt(bps) / core::BigInt(10'000);
  }
  if (pool != miner_pool) {
    // As the keeper says it: the pool the shares leave, then the one the settlement names.
    return core::Fail("miner pool " + pool.str() + " does not match settlement " +
                      (settlement.MinerPool ? settlement.MinerPool->str() : "<nil>"));
  }
  // The books change only after the pool has matched. Only the pool and the reserve are booked;
  // the three shares are not credited anywhere.
  pending_miner_release += pool;
  permanent_fund += reserve;
  // The log keeps the amounts as given, so an absent one stays absent here, while the event below
  // shows it as zero.
  calls.push_back({"SettleFinalize", Address{}, settlement.LockedFee, settlement.MinerPool});
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_fee_settled", {}}
                              .Add("intent_id", std::string(intent_id))
                              .Add("paid_fee", locked.str())
                              .Add("permanent_reserve", reserve.str())
                              .Add("pending_miner_release", pool.str()));
  return SettledFee{locked, core::BigInt(0)};
}

core::Result<MinerPolicyTerms> FakeEconomics::MinerPolicy(chain::Context&) {
  RETURN_IF_ERROR(failures.Check("MinerPolicy"));
  return miner_policy;
}

// Only logs the stake. No balance is kept, so PayOutMinerStake does not check a payout against
// earlier escrows.
core::Status FakeEconomics::EscrowMinerStake(chain::Context&, const Address& account,
                                             const Amount& amount) {
  RETURN_IF_ERROR(failures.Check("EscrowMinerStake"));
  if (!Positive(amount)) return core::Fail("invalid miner stake amount");
  calls.push_back({"EscrowMinerStake", account, amount, std::nullopt});
  return {};
}

core::Status FakeEconomics::PayOutMinerStake(chain::Context&, const Address& account,
                                             const Amount& amount) {
  RETURN_IF_ERROR(failures.Check("PayOutMinerStake"));
  if (!NonNegative(amount)) return core::Fail("invalid miner payout amount");
  // A zero payout succeeds without an entry, while a negative or absent one has already failed
  // above.
  if (amount->is_zero()) return {};
  calls.push_back({"PayOutMinerStake", account, amount, std::nullopt});
  return {};
}

core::Result<Found<EpochState>> FakeEconomics::GetEpochState(chain::Context&) {
  RETURN_IF_ERROR(failures.Check("GetEpochState"));
  // No open epoch is a normal answer and not an error, so callers must look at the result's flag.
  if (!epoch) return Found<EpochState>{};
  return Found<EpochState>{*epoch, true};
}

core::Result<RewardPools> FakeEconomics::GetRewardPools(chain::Context&) {
  RETURN_IF_ERROR(failures.Check("GetRewardPools"));
  return reward_pools;
}

// Replaces the whole ledger, so a caller that changes one pool must start from what GetRewardPools
// gave. The write is not logged; tests read `reward_pools`.
core::Status FakeEconomics::SetRewardPools(chain::Context&, const RewardPools& pools) {
  RETURN_IF_ERROR(failures.Check("SetRewardPools"));
  reward_pools = pools;
  return {};
}

core::Status FakeEconomics::PayOutInt(chain::Context&, const Address& account,
                                      const Amount& amount) {
  RETURN_IF_ERROR(failures.Check("PayOutInt"));
  // Zero, negative and absent amounts are all skipped as a success, unlike in PayOutMinerStake,
  // which refuses the last two.
  if (!Positive(amount)) return {};
  calls.push_back({"PayOutInt", account, amount, std::nullopt});
  return {};
}

core::Result<CollectionFees> FakeEconomics::CollectionServiceFees(chain::Context&) {
  RETURN_IF_ERROR(failures.Check("CollectionServiceFees"));
  return collection_fees;
}

// Unlike the lifecycle charges, this one does not raise the fee pool.
core::Status FakeEconomics::ChargeCollectionService(chain::Context&, const Address& payer,
                                                    const Amount& amount) {
  RETURN_IF_ERROR(failures.Check("ChargeCollectionService"));
  if (!NonNegative(amount)) return core::Fail("invalid collection service fee");
  if (amount->is_zero()) return {};
  calls.push_back({"ChargeCollectionService", payer, amount, std::nullopt});
  return {};
}

core::Result<int64_t> FakeEconomics::DelegatedEnvelopeMaxExpiry(chain::Context&) {
  RETURN_IF_ERROR(failures.Check("DelegatedEnvelopeMaxExpiry"));
  return delegated_envelope_max_expiry;
}

core::Result<EpochMiningBudget> FakeEconomics::GetEpochMiningBudget(chain::Context&) {
  RETURN_IF_ERROR(failures.Check("GetEpochMiningBudget"));
  return mining_budget;
}

// Replaces the budget as a whole and leaves no log entry; tests read `mining_budget`.
core::Status FakeEconomics::SetEpochMiningBudget(chain::Context&, const EpochMiningBudget& budget) {
  RETURN_IF_ERROR(failures.Check("SetEpochMiningBudget"));
  mining_budget = budget;
  return {};
}

core::Result<EmissionPools> FakeEconomics::GetEmissionPools(chain::Context&) {
  RETURN_IF_ERROR(failures.Check("GetEmissionPools"));
  return emission_pools;
}

core::Status FakeEconomics::SetEmissionPools(chain::Context&, const EmissionPools& pools) {
  RETURN_IF_ERROR(failures.Check("SetEmissionPools"));
  emission_pools = pools;
  return {};
}

// Only logs the reward. Neither the mining budget nor the emission pools are lowered here; those
// change through their own setters. Amounts that are not positive are skipped as in PayOutInt.
core::Status FakeEconomics::AccrueMiningReward(chain::Context&, const Address& account,
                                               const Amount& amount) {
  RETURN_IF_ERROR(failures.Check("AccrueMiningReward"));
  if (!Positive(amount)) return {};
  calls.push_back({"AccrueMiningReward", account, amount, std::nullopt});
  return {};
}

}  // namespace zelk::storage::keeper::fakes
