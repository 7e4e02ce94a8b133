/*
 * Stores the two money ledgers as whole records and moves module coins for the rest of the
 * economics code. Each ledger has a getter that decodes the full record and a setter that replaces
 * it, so a change is a read, an edit of the copy and a write. An outgoing payment passes the
 * amount check, the bank lookup and the coin conversion, in that order, before the bank is called.
 */
#include "x/storage/keeper/money/economics/pools.h"

#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/money/economics/economics_errors.h"
#include "x/storage/keeper/money/economics/tokenomics_address.h"

namespace zelk::storage::keeper {

core::Result<RewardPools> GetRewardPools(const Keeper& k, chain::Context& ctx) {
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto raw, store.Get(RewardPoolsKey()));
  if (!raw) return ZeroRewardPools();
  return DecodeRewardPools(*raw);
}

// All amounts are stored together, so writing a copy that was read before another write to the
// same ledger undoes that other write.
core::Status SetRewardPools(const Keeper& k, chain::Context& ctx, const RewardPools& pools) {
  ASSIGN_OR_RETURN(core::Bytes value, EncodeRewardPools(pools));
  auto store = k.store(ctx);
  return store.Set(RewardPoolsKey(), value);
}

core::Result<EmissionPools> GetEmissionPools(const Keeper& k, chain::Context& ctx) {
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto raw, store.Get(EmissionPoolsKey()));
  if (!raw) return ZeroEmissionPools();
  return DecodeEmissionPools(*raw);
}

// Tells a ledger that was never written from one that holds zeros, which GetEmissionPools cannot
// do.
core::Result<EmissionPools> RequireEmissionPools(const Keeper& k, chain::Context& ctx) {
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto raw, store.Get(EmissionPoolsKey()));
  if (!raw) return core::Fail("emission pools ledger is not initialized");
  return DecodeEmissionPools(*raw);
}

core::Status SetEmissionPools(const Keeper& k, chain::Context& ctx, const EmissionPools& pools) {
  ASSIGN_OR_RETURN(core::Bytes value, EncodeEmissionPools(pools));
  auto store = k.store(ctx);
  return store.Set(EmissionPoolsKey(), value);
}

core::Result<std::string> tokenomicsAddress(const Keeper& k, chain::Context& ctx,
                                            core::ByteView key) {
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto raw, store.Get(key));
  // An absent key and a stored empty text look the same to the caller, and the text is not parsed
  // as an address here.
  if (!raw) return std::string();
  return std::string(raw->begin(), raw->end());
}

core::Result<chain::Coins> escrowCoinsInt(const Keeper& k, const core::BigInt& amount) {
  if (amount.sign() <= 0) return chain::Coins();
  // An amount that chain::Int refuses ends here with the conversion's error, before a coin is
  // built.
  ASSIGN_OR_RETURN(chain::Int value, chain::Int::FromBigInt(amount));
  return chain::Coins::Of(k.FeeDenom(), value);
}

core::Status payOutInt(const Keeper& k, chain::Context& ctx, const Address& recipient,
                       const core::BigInt& amount) {
  // Tested before the bank lookup, so a payment of zero succeeds even when no bank is wired.
  if (amount.sign() <= 0) return {};
  ASSIGN_OR_RETURN(chain::BankKeeper * bank, requireBank(k));
  ASSIGN_OR_RETURN(chain::Coins coins, escrowCoinsInt(k, amount));
  return bank->SendCoinsFromModuleToAccount(ctx, kModuleAccountName, recipient, coins);
}

core::Result<Address> feeSinkAddress() {
  auto text = LegacyAddressToBech32("0x0000000000000000000000000000000000000000");
  if (!text) return core::Fail(InvalidRequestError("fee sink address: " + text.error().Text()));
  auto address = encoding::AccountAddressFromBech32(*text);
  if (!address) {
    return core::Fail(InvalidRequestError("fee sink address: " + address.error().Text()));
  }
  return *address;
}

core::Result<chain::BankKeeper*> requireBank(const Keeper& k) {
  if (k.Bank() == nullptr) return core::Fail(ErrBankNotWired());
  return k.Bank();
}

}  // namespace zelk::storage::keeper
