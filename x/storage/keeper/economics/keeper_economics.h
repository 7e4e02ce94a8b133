// The keeper's own economics: the EconomicsKeeper port answered by the economics operations
// of this folder over a keeper's store, bank, fee-grant service, router and agent keys.
//
//   KeeperEconomics economics(keeper);            // the keeper's services, as wired
//   keeper = keeper.WithEconomics(&economics);    // the deal lifecycle reaches it there
//
// The object holds a copy of the keeper it was made from (a small value of pointers) and must
// outlive every keeper that points at it.
#pragma once

#include "x/storage/keeper/base/keeper.h"
#include "x/storage/keeper/ports/economics_keeper.h"

namespace zelk::storage::keeper {

class KeeperEconomics final : public EconomicsKeeper {
 public:
  explicit KeeperEconomics(Keeper keeper) : keeper_(std::move(keeper)) {}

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

  const Keeper& keeper() const { return keeper_; }

 private:
  Keeper keeper_;
};

}  // namespace zelk::storage::keeper
