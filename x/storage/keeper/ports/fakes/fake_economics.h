// An economics adapter for tests: fixed answers the test sets, a log of every charge and
// payment, and a recorded fee pool that reimbursements draw on. Nothing moves coins and the
// fake keeps its state in memory, so a dropped branch does not undo what it logged; tests
// that need the store's rollback read the store. Any operation can be made to fail by its
// method name through `failures` ("Quote", "ChargeCreate", ...), and then changes nothing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/chain/fakes/failure_switch.h"
#include "x/storage/keeper/ports/economics_keeper.h"

namespace zelk::storage::keeper::fakes {

// One logged call: the operation's name, the account it concerns (payer, owner, recipient or
// agent; zero when none) and up to two amounts in argument order.
struct EconomicsCall {
  std::string operation;
  Address account{};
  Amount first;
  Amount second;
  bool operator==(const EconomicsCall&) const = default;
};

class FakeEconomics final : public EconomicsKeeper {
 public:
  FakeEconomics();

  core::Result<IntentQuote> Quote(chain::Context& ctx, int64_t file_size,
                                  int64_t duration_seconds) override;
  core::Result<Policy> IntentPolicy(chain::Context& ctx) override;
  core::Result<FeeSnapshot> SessionFeeSnapshot(chain::Context& ctx) override;
  core::Status ValidateSessionAgent(chain::Context& ctx, const Address& owner,
                                    const Address& agent) override;
  core::Result<Amount> StoragePoolRemaining(chain::Context& ctx) override;
  core::Status ChargeCreate(chain::Context& ctx, const Address& payer, const Amount& locked_fee,
                            const Amount& service_fee) override;
  core::Status ChargeSessionIntent(chain::Context& ctx, const Amount& locked_fee,
                                   const Amount& service_fee) override;
  core::Status ChargeSessionCreate(chain::Context& ctx, const Address& owner,
                                   const Amount& fee_budget, const Amount& gas_budget) override;
  core::Result<Address> FundSessionGas(chain::Context& ctx, const Hash& session_id,
                                       const Address& agent, const Amount& gas_budget,
                                       int64_t expires_unix) override;
  core::Result<Amount> CloseSessionEscrow(chain::Context& ctx, const Address& owner,
                                          const Address& gas_account, const Address& agent,
                                          const Amount& fee_remaining) override;
  core::Status ReimburseRelayer(chain::Context& ctx, const Address& recipient,
                                const Amount& amount) override;
  core::Result<MinerPolicyTerms> MinerPolicy(chain::Context& ctx) override;
  core::Status ChargeLifecycleService(chain::Context& ctx, const Address& payer,
                                      const Amount& amount) override;
  core::Status EscrowMinerStake(chain::Context& ctx, const Address& account,
                                const Amount& amount) override;
  core::Status PayOutMinerStake(chain::Context& ctx, const Address& account,
                                const Amount& amount) override;
  core::Result<Found<EpochState>> GetEpochState(chain::Context& ctx) override;
  core::Result<RewardPools> GetRewardPools(chain::Context& ctx) override;
  core::Status SetRewardPools(chain::Context& ctx, const RewardPools& pools) override;
  core::Status PayOutInt(chain::Context& ctx, const Address& account,
                         const Amount& amount) override;
  core::Result<CollectionFees> CollectionServiceFees(chain::Context& ctx) override;
  core::Status ChargeCollectionService(chain::Context& ctx, const Address& payer,
                                       const Amount& amount) override;
  core::Result<int64_t> DelegatedEnvelopeMaxExpiry(chain::Context& ctx) override;

  // Answers, set by the test. Quote gives `quote` whatever the size and duration.
  IntentQuote quote;
  Policy policy;
  FeeSnapshot snapshot;
  Amount storage_pool_remaining;
  // The recorded fee pool; ReimburseRelayer refuses more than it holds and lowers it.
  core::BigInt fee_pool = 0;
  // The gas refunded by CloseSessionEscrow when a gas account is given.
  Amount gas_refund;
  // Agent keys that ValidateSessionAgent accepts, by agent, with their owner.
  std::map<Address, Address> agents;
  // The miner terms MinerPolicy gives.
  MinerPolicyTerms miner_policy;
  // The open epoch GetEpochState gives; none while unset.
  std::optional<EpochState> epoch;
  // The reward ledger GetRewardPools gives and SetRewardPools replaces.
  RewardPools reward_pools = ZeroRewardPools();
  // The collection fees CollectionServiceFees gives.
  CollectionFees collection_fees;
  // The delegated envelope expiry cap DelegatedEnvelopeMaxExpiry gives.
  int64_t delegated_envelope_max_expiry = 0;

  chain::fakes::FailureSwitch failures;
  std::vector<EconomicsCall> calls;
};

}  // namespace zelk::storage::keeper::fakes
