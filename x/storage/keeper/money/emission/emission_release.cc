/*
 * Pays out one block's emission from four pool balances. ReleasePerBlock first reads the state it
 * depends on, then debits local copies of the pools in the order foundation, retrieval, validator,
 * storage, and writes the pools, the permanent fund and the released counter once at the end. The
 * helpers compute shares or move coins but leave the balances alone, so ReleasePerBlock must
 * subtract what they report as paid. The storage share is only booked on an epoch budget, to be
 * paid when that epoch is distributed.
 */
#include "x/storage/keeper/money/emission/emission_release.h"

#include <utility>

#include "platform/chain/module_address.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "platform/encoding/bech32.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/money/economics/epoch_budget.h"
#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/keeper/money/economics/tokens_released.h"
#include "x/storage/keeper/money/emission/emission_decay.h"
#include "x/storage/keeper/money/emission/emission_ramp.h"
#include "x/storage/keeper/money/emission/epoch_clock.h"
#include "x/storage/types/params/params_validate.h"

namespace zelk::storage::keeper {

namespace {

constexpr std::string_view kFeeCollector = "fee_collector";

// Amounts of zero or less give no event, so callers can hand over a share without testing it
// first.
void emitPerBlockRelease(chain::Context& ctx, std::string_view pool, std::string_view recipient,
                         const core::BigInt& amount) {
  if (amount.sign() <= 0) return;
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_release", {}}
                              .Add("pool", std::string(pool))
                              .Add("recipient", std::string(recipient))
                              .Add("amount_wei", amount.str()));
}

core::Error Stage(std::string_view what, const core::Error& cause) {
  return core::Error::Wrap("tokenomics: " + std::string(what), cause);
}

// Passes a good result through unchanged and labels a failed one with its stage, so a params read
// that fails carries "tokenomics: load params".
template <typename T>
core::Result<T> Preflight(core::Result<T> r, std::string_view what) {
  if (!r) return core::Fail(Stage(what, r.error()));
  return r;
}

core::BigInt Min(const core::BigInt& a, const core::BigInt& b) { return a < b ? a : b; }

}  // namespace

// Multiplying first keeps small rates from vanishing in the division, which truncates: 1,999 at
// 500 bps is 999,500 / 10,000, so 99. Callers take their net by subtraction, so the lost fraction
// stays in the net share.
core::BigInt permanentFundInjection(const core::BigInt& amount, uint32_t bps) {
  if (amount.sign() <= 0 || bps == 0) return core::BigInt(0);
  return amount * core::BigInt(bps) / core::BigInt(10'000);
}

// Finds the validator by consensus address and re-encodes the bytes of its operator address as an
// account address. Every failure, a lookup error included, gives an empty string, so an unknown
// proposer does not stop the release.
std::string blockProposerAccount(const Keeper& k, chain::Context& ctx) {
  if (k.Staking() == nullptr) return {};
  if (ctx.ProposerAddress().empty()) return {};
  auto v = k.Staking()->GetValidatorByConsAddr(ctx, ctx.ProposerAddress());
  if (!v || !v->has_value()) return {};
  auto decoded = encoding::DecodeAndConvert((*v)->operator_address);
  // The length is tested before the copy below, because std::copy does not check the room in addr.
  if (!decoded || decoded->hrp != "cosmosvaloper" || decoded->data.size() != 20) return {};
  encoding::AccountAddress addr{};
  std::copy(decoded->data.begin(), decoded->data.end(), addr.begin());
  return encoding::AccountAddressToBech32(addr);
}

// Pays the whole amount or fails; there is no partial result. The pool is not debited here, so the
// caller has to subtract the returned value.
core::Result<core::BigInt> payPerBlockBeneficiary(const Keeper& k, chain::Context& ctx,
                                                  std::string_view name,
                                                  core::ByteView address_key,
                                                  const core::BigInt& amount) {
  // Tested before the address is read, so an unconfigured beneficiary is no error while nothing is
  // due to it.
  if (amount.sign() <= 0) return core::BigInt(0);
  ASSIGN_OR_RETURN(std::string text, tokenomicsAddress(k, ctx, address_key));
  if (text.empty()) return core::Fail(std::string(name) + " beneficiary is not configured");
  const std::string context = std::string(name) + " beneficiary";
  auto addr = encoding::AccountAddressFromBech32(text);
  if (!addr) return core::Fail(core::Error::Wrap(context, addr.error()));
  auto paid = payOutInt(k, ctx, *addr, amount);
  if (!paid) return core::Fail(core::Error::Wrap(context, paid.error()));
  emitPerBlockRelease(ctx, name, text, amount);
  return amount;
}

core::Status ReleasePerBlock(const Keeper& k, chain::Context& ctx) {
  {
    // Until the tokenomics marker is stored the release succeeds without doing anything, so the
    // strict reads below cannot fail a chain that has not been initialised.
    auto store = k.store(ctx);
    ASSIGN_OR_RETURN(bool initialised, store.Has(TokenomicsMarkerKey()));
    if (!initialised) return {};
  }
  ASSIGN_OR_RETURN(Params p, Preflight(GetParams(k, ctx), "load params"));
  if (auto valid = Validate(p); !valid) return core::Fail(Stage("validate params", valid.error()));
  ASSIGN_OR_RETURN(EmissionPools pools,
                   Preflight(RequireEmissionPools(k, ctx), "load emission pools"));
  // The values read here and in the ramp branch are dropped. They are read so that a missing or
  // unreadable one fails the call before a payment is made, and only when the feature that needs
  // them is enabled.
  if (p.EmissionDecayEnabled) {
    ASSIGN_OR_RETURN(int64_t anchor,
                     Preflight(emissionDecayAnchorStrict(k, ctx), "preflight decay anchor"));
    (void)anchor;
  }
  if (p.EmissionRampEnabled) {
    ASSIGN_OR_RETURN(int64_t ramp,
                     Preflight(emissionRampStartUnixStrict(k, ctx, p), "preflight ramp start"));
    (void)ramp;
    ASSIGN_OR_RETURN(uint64_t window, Preflight(networkCapacityWindowMinStrict(k, ctx, p),
                                                "preflight capacity snapshot"));
    (void)window;
  }
  ASSIGN_OR_RETURN(RewardPools rewards, Preflight(GetRewardPools(k, ctx), "load reward pools"));
  ASSIGN_OR_RETURN(auto year, Preflight(getEmissionYearState(k, ctx), "preflight decay year"));
  (void)year;
  // The counter is added to in the last step, after coins have moved, so an unreadable one has to
  // be found now.
  ASSIGN_OR_RETURN(core::BigInt released_before,
                   Preflight(GetTokensReleasedStrict(k, ctx), "preflight released counter"));
  (void)released_before;
  ASSIGN_OR_RETURN(std::string reservation,
                   Preflight(reservationEpochID(k, ctx), "resolve reservation epoch"));
  ASSIGN_OR_RETURN(EpochMiningBudget budget,
                   Preflight(GetEpochMiningBudgetStrict(k, ctx), "preflight epoch budget"));
  (void)budget;
  // Working copies: the steps below debit these, and the store sees them only in the final save.
  core::BigInt storage = intOrZero(pools.StoragePoolRemaining);
  core::BigInt validator = intOrZero(pools.ValidatorPoolRemaining);
  core::BigInt foundation = intOrZero(pools.FoundationPoolRemaining);
  core::BigInt retrieval = intOrZero(pools.RetrievalPoolRemaining);
  // The result is indexed in the order of this list: 0 storage, 1 validator, 2 foundation, 3
  // retrieval.
  ASSIGN_OR_RETURN(PoolAmounts ceilings,
                   Preflight(emissionCeilingsFromPools(k, ctx, p,
                                                       {storage, validator, foundation, retrieval}),
                             "decay ceilings"));

  // Total for the released counter. The storage share is left out because the seal of the epoch
  // distribution counts it once it is paid; adding it here would count it twice.
  core::BigInt released(0);
  bool pools_changed = false;
  bool rewards_changed = false;
  core::BigInt permanent = intOrZero(rewards.PermanentFundRemaining);

  // Beneficiaries.
  struct Row {
    std::string_view name;
    core::Bytes key;
    core::BigInt cap;
    // Points at the working copy above, so debiting a row changes the balance saved at the end.
    core::BigInt* pool;
  };
  Row rows[] = {
      {"foundation", FoundationAddressKey(), ceilings[2], &foundation},
      {"retrieval", RetrievalAddressKey(), EffectiveRetrievalRewardPerBlock(k, ctx, ceilings[3], p),
       &retrieval},
  };
  for (Row& row : rows) {
    // Capping at the balance keeps the pool from going negative: a cap of 50 with 30 left pays 30
    // and empties it.
    const core::BigInt amount = Min(row.cap, *row.pool);
    auto paid = payPerBlockBeneficiary(k, ctx, row.name, row.key, amount);
    if (!paid) {
      ctx.Logger().Error("tokenomics: beneficiary payout stopped",
                         {{"pool", std::string(row.name)}, {"err", paid.error().Text()}});
      // The row's pool is not debited, and the remaining rows and pools still get their turn.
      continue;
    }
    if (paid->sign() > 0) {
      *row.pool -= *paid;
      released += *paid;
      pools_changed = true;
    }
  }

  // Validator pool.
  const core::BigInt a = Min(ceilings[1], validator);
  if (a.sign() > 0) {
    // With 1,001 due, 1,000 bps injection and 5,000 bps proposer share: injection 100, net 901,
    // proposer 450, collector 451. The collector takes the remainder by subtraction, so the parts
    // add up to 1,001 whatever the truncation.
    const core::BigInt injection = permanentFundInjection(a, p.PermanentFundInjectionBps);
    const core::BigInt net = a - injection;
    core::BigInt proposer_share =
        net.sign() > 0 && p.ValidatorProducerShareBps != 0
            ? net * core::BigInt(p.ValidatorProducerShareBps) / core::BigInt(10'000)
            : core::BigInt(0);
    if (proposer_share.sign() > 0) {
      const std::string proposer = blockProposerAccount(k, ctx);
      auto addr = proposer.empty() ? core::Result<encoding::AccountAddress>(core::Fail("none"))
                                   : encoding::AccountAddressFromBech32(proposer);
      if (!addr || !payOutInt(k, ctx, *addr, proposer_share)) {
        // Zeroing the share makes the subtraction below hand the collector the full net, 901 in
        // the example.
        proposer_share = core::BigInt(0);
      } else {
        emitPerBlockRelease(ctx, "validator_proposer", proposer, proposer_share);
      }
    }
    core::BigInt collector_share = net - proposer_share;
    if (collector_share.sign() > 0) {
      auto coins = escrowCoinsInt(k, collector_share);
      chain::BankKeeper* bank = k.Bank();
      if (!coins || bank == nullptr ||
          !bank->SendCoinsFromModuleToModule(ctx, kModuleAccountName, kFeeCollector, *coins)) {
        // A missing bank keeper or a failed transfer leaves this share in the validator pool,
        // since the debit below covers only what was placed: 550 of the 1,001 in the example.
        collector_share = core::BigInt(0);
      } else {
        emitPerBlockRelease(ctx, "validator", chain::ModuleAddressBech32(kFeeCollector),
                            collector_share);
      }
    }
    // The injection needs no transfer, so it counts even when both payments failed.
    const core::BigInt total = injection + proposer_share + collector_share;
    if (total.sign() > 0) {
      validator -= total;
      permanent += injection;
      released += total;
      emitPerBlockRelease(ctx, "permanent_fund", "permanent_fund", injection);
      pools_changed = true;
      rewards_changed = injection.sign() > 0;
    }
  }

  // Storage pool.
  ASSIGN_OR_RETURN(core::BigInt effective, EffectiveStorageRewardPerBlock(k, ctx, ceilings[0], p));
  const core::BigInt s = Min(effective, storage);
  if (s.sign() > 0) {
    const core::BigInt injection = permanentFundInjection(s, p.PermanentFundInjectionBps);
    const core::BigInt share = s - injection;
    // The full amount is debited first, and whatever the budget does not take is added back below.
    storage -= s;
    permanent += injection;
    // Only the injection is final in this block; the share is still waiting for its epoch to be
    // distributed.
    released += injection;
    if (injection.sign() > 0) rewards_changed = true;
    emitPerBlockRelease(ctx, "permanent_fund", "permanent_fund", injection);
    auto returned = AddEpochMiningBudget(k, ctx, reservation, share);
    if (!returned) {
      storage += share;
      ctx.Logger().Error("tokenomics: reserve epoch budget", {{"err", returned.error().Text()}});
    } else {
      // On success the call gives back the part to be returned to the pool, so only the rest stays
      // debited.
      storage += *returned;
    }
    pools_changed = true;
  }

  // Saved once from the working copies and skipped when nothing changed. The coins have already
  // moved by now, so the errors from here on carry the released total.
  if (pools_changed) {
    EmissionPools next{storage, validator, foundation, retrieval};
    if (auto saved = SetEmissionPools(k, ctx, next); !saved) {
      return core::Fail(Stage("save emission pools after paying " + released.str() + " wei",
                              saved.error()));
    }
  }
  if (rewards_changed) {
    // Only this field is replaced; the other reward pools are written back as they were loaded in
    // the preflight.
    rewards.PermanentFundRemaining = permanent;
    if (auto saved = SetRewardPools(k, ctx, rewards); !saved) {
      return core::Fail(Stage("save reward pools after paying " + released.str() + " wei",
                              saved.error()));
    }
  }
  if (released.sign() > 0) {
    if (auto added = AddTokensReleased(k, ctx, released); !added) {
      return core::Fail(Stage("account released " + released.str() + " wei", added.error()));
    }
  }
  return {};
}

}  // namespace zelk::storage::keeper
