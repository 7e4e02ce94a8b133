// Charging payers and splitting settled fees among the beneficiaries.
//
// A service fee moves whole into "storagev2_fee_pool" and is booked in StorageFeePool; a
// storage fee is locked in "storagev2" and carried by its intent's LockedFee. Every charge
// that opens a branch leaves no coins moved, no ledger changed and no event when it fails.
//
// Events: "ostrel.storage.service_fee" (payer, amount_wei), once per charged service fee;
// "ostrel.storage.release" (pool, recipient, amount_wei), once per paid beneficiary share.
#pragma once

#include <string_view>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

struct FeeShares {
  core::BigInt foundation;
  core::BigInt validator;
  core::BigInt retrieval;
  core::BigInt remainder;  // amount - the three shares: the miners' part, with all dust
};

struct BeneficiaryPayout {
  core::BigInt total;   // the three shares together
  core::BigInt unpaid;  // the shares that could not be delivered
};


// Adds a charged service fee to StorageFeePool and announces it with `payer_text` (an account's
// bech32 text, or the module name when the escrow paid); the coins have already moved.
core::Status bookServiceFee(const Keeper& k, chain::Context& ctx, std::string_view payer_text,
                            const core::BigInt& fee);
// A positive fee from the payer to the fee pool, booked and announced; nothing for an unset,
// zero or negative fee. 1105 "service fee: %s" on a refused transfer.
core::Status chargeServiceFee(const Keeper& k, chain::Context& ctx, const Address& payer,
                              const Amount& fee);
// In a branch: the locked fee to "storagev2" ("lock storage fee: %w"), then the service fee.
core::Status ChargeCreate(const Keeper& k, chain::Context& ctx, const Address& payer,
                          const Amount& locked_fee, const Amount& service_fee);
// 1101 "invalid renewal charge" for an unset or negative amount; in a branch: the renewal fee
// to "storagev2" (1105 "lock renewal fee: %s"), then the service fee.
core::Status ChargeRenew(const Keeper& k, chain::Context& ctx, const Address& payer,
                         const Amount& renewal_fee, const Amount& service_fee);
// 1101 "invalid lifecycle service fee" for an unset or negative fee; else chargeServiceFee.
core::Status ChargeLifecycleService(const Keeper& k, chain::Context& ctx, const Address& payer,
                                    const Amount& fee);
// 1101 "invalid collection service fee" for an unset or negative fee; else chargeServiceFee.
core::Status ChargeCollectionService(const Keeper& k, chain::Context& ctx, const Address& payer,
                                     const Amount& fee);
// 1101 "permanent top-up must be positive"; the amount to "storagev2", the bank's error
// unchanged. Books nothing: the caller credits the permanent fund.
core::Status ChargePermanentTopUp(const Keeper& k, chain::Context& ctx, const Address& payer,
                                  const Amount& amount);

// The three beneficiary shares of `amount` under the parameters, each on the whole amount.
FeeShares splitFeeShares(const core::BigInt& amount, const Params& params);
// Pays the foundation and retrieval shares to their recorded recipients and the validator
// share to "fee_collector", in that order, each from "storagev2"; a share without a usable
// recipient or whose transfer is refused counts as unpaid. Never fails on a payment.
core::Result<BeneficiaryPayout> payFeeBeneficiaries(const Keeper& k, chain::Context& ctx,
                                                    const core::BigInt& foundation,
                                                    const core::BigInt& validator,
                                                    const core::BigInt& retrieval);
// One "ostrel.storage.release" event for a positive amount.
void emitRelease(chain::Context& ctx, std::string_view pool, std::string_view recipient,
                 const core::BigInt& amount);

}  // namespace zelk::storage::keeper
