#include "x/storage/keeper/ports/fakes/fake_economics.h"

#include "platform/core/status_macros.h"

namespace zelk::storage::keeper::fakes {

namespace {

bool IsZeroAddress(const Address& a) {
  for (uint8_t b : a) {
    if (b != 0) return false;
  }
  return true;
}

bool Positive(const Amount& a) { return a.has_value() && *a > 0; }
bool NonNegative(const Amount& a) { return a.has_value() && *a >= 0; }

}  // namespace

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

core::Status FakeEconomics::ChargeCreate(chain::Context&, const Address& payer,
                                         const Amount& locked_fee, const Amount& service_fee) {
  RETURN_IF_ERROR(failures.Check("ChargeCreate"));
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
  calls.push_back({"FundSessionGas", agent, gas_budget, std::nullopt});
  // The account the real adapter funds: the one derived from the session id.
  return UploadSessionGasAccount(session_id);
}

core::Result<Amount> FakeEconomics::CloseSessionEscrow(chain::Context&, const Address& owner,
                                                       const Address& gas_account, const Address&,
                                                       const Amount& fee_remaining) {
  RETURN_IF_ERROR(failures.Check("CloseSessionEscrow"));
  if (!NonNegative(fee_remaining)) return core::Fail("invalid fee refund");
  const Amount gas = IsZeroAddress(gas_account) ? Amount(core::BigInt(0)) : gas_refund;
  calls.push_back({"CloseSessionEscrow", owner, fee_remaining, gas});
  return gas;
}

core::Status FakeEconomics::ReimburseRelayer(chain::Context&, const Address& recipient,
                                             const Amount& amount) {
  RETURN_IF_ERROR(failures.Check("ReimburseRelayer"));
  if (!Positive(amount)) return core::Fail("reimburse amount must be positive");
  if (fee_pool < *amount) {
    return core::Fail("fee pool liability: have " + fee_pool.str() + ", need " + amount->str());
  }
  fee_pool -= *amount;
  calls.push_back({"ReimburseRelayer", recipient, amount, std::nullopt});
  return {};
}

core::Result<MinerPolicyTerms> FakeEconomics::MinerPolicy(chain::Context&) {
  RETURN_IF_ERROR(failures.Check("MinerPolicy"));
  return miner_policy;
}

core::Status FakeEconomics::ChargeLifecycleService(chain::Context&, const Address& payer,
                                                   const Amount& amount) {
  RETURN_IF_ERROR(failures.Check("ChargeLifecycleService"));
  if (!NonNegative(amount)) return core::Fail("invalid lifecycle service fee");
  if (amount->is_zero()) return {};
  calls.push_back({"ChargeLifecycleService", payer, amount, std::nullopt});
  return {};
}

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
  if (amount->is_zero()) return {};
  calls.push_back({"PayOutMinerStake", account, amount, std::nullopt});
  return {};
}

core::Result<Found<EpochState>> FakeEconomics::GetEpochState(chain::Context&) {
  RETURN_IF_ERROR(failures.Check("GetEpochState"));
  if (!epoch) return Found<EpochState>{};
  return Found<EpochState>{*epoch, true};
}

core::Result<RewardPools> FakeEconomics::GetRewardPools(chain::Context&) {
  RETURN_IF_ERROR(failures.Check("GetRewardPools"));
  return reward_pools;
}

core::Status FakeEconomics::SetRewardPools(chain::Context&, const RewardPools& pools) {
  RETURN_IF_ERROR(failures.Check("SetRewardPools"));
  reward_pools = pools;
  return {};
}

core::Status FakeEconomics::PayOutInt(chain::Context&, const Address& account,
                                      const Amount& amount) {
  RETURN_IF_ERROR(failures.Check("PayOutInt"));
  if (!Positive(amount)) return {};
  calls.push_back({"PayOutInt", account, amount, std::nullopt});
  return {};
}

core::Result<CollectionFees> FakeEconomics::CollectionServiceFees(chain::Context&) {
  RETURN_IF_ERROR(failures.Check("CollectionServiceFees"));
  return collection_fees;
}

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

}  // namespace zelk::storage::keeper::fakes
