/*
 * Compares the money the storage module holds with what it owes. BuildSolvencyReport gathers the
 * booked pools and budgets, adds the open intents, upload sessions and miner stakes found by
 * walking the store, and sets the sum against the account balances. CheckSolvency turns an
 * unbalanced report into a log entry, an event and, if the parameters ask for it, an error;
 * CheckSolvencyIfDue runs that at block intervals. A malformed key or undecodable record fails the
 * walk instead of being skipped, since a claim left out would look like a surplus.
 */
#include "x/storage/keeper/money/economics/solvency.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/chain/module_address.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/money/economics/economics_errors.h"
#include "x/storage/keeper/money/economics/epoch_budget.h"
#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/keeper/money/economics/vesting_liability.h"
#include "x/storage/types/records/all_zero.h"
#include "x/storage/types/records/state_epoch_budget.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_miner.h"
#include "x/storage/types/records/state_session.h"

namespace zelk::storage::keeper {

namespace {

core::Error Wrapped(std::string_view context, const core::Error& cause) {
  return core::Error::Wrap(context, cause);
}

// Closes the walk before handing back the scan's failure.
core::Error CloseWith(chain::Iterator& it, core::Error failure) {
  (void)it.Close();  // the scan's own failure is the one reported
  return failure;
}

// Needs a bank keeper to be set. BuildSolvencyReport checks that before its walks, so a direct
// caller of uploadSessionLiabilities has to make sure of it too.
core::Result<core::BigInt> Balance(const Keeper& k, chain::Context& ctx, const Address& of) {
  ASSIGN_OR_RETURN(chain::Coin coin, k.Bank()->GetBalance(ctx, of, k.FeeDenom()));
  return coin.amount.Big();
}

}  // namespace

core::Result<core::BigInt> openIntentLiabilities(const Keeper& k, chain::Context& ctx) {
  // The escrow-holding intents are indexed (SetIntent keeps the index): the check costs what
  // is open now, not every intent the chain has ever stored.
  auto store = k.store(ctx);
  // The ids are collected first and the intents read after the iterator is closed, so these reads
  // do not run inside an open walk.
  std::vector<Hash> open;
  {
    ASSIGN_OR_RETURN(auto it, store.PrefixAscending(OpenIntentsPrefix()));
    for (; it->Valid(); it->Next()) {
      core::ByteView key = it->Key();
      if (key.size() != kOpenIntentKeyLen) {
        return core::Fail(CloseWith(*it, core::Error::New("solvency: malformed open intent key " +
                                                          core::HexEncode(key))));
      }
      Hash id{};
      // The intent id is the last 32 bytes of the key, which is why the length is checked first.
      // It is copied because the key is just a view of the iterator's current row.
      std::copy(key.end() - 32, key.end(), id.begin());
      open.push_back(id);
    }
    auto closed = it->Close();
    if (!closed) return core::Fail(Wrapped("solvency: close intent scan", closed.error()));
  }
  core::BigInt sum = 0;
  for (const Hash& id : open) {
    auto intent = GetIntent(k, ctx, id);
    if (!intent) {
      return core::Fail(core::Error::WrapText(
          "solvency: decode intent " + core::HexEncode(id) + ": " + intent.error().Text(),
          intent.error()));
    }
    // An index entry without its intent is an error, not a zero: the amount it stood for is
    // unknown, so the sum could not be relied on.
    if (!intent->found) {
      return core::Fail(core::Error::New("solvency: indexed open intent " + core::HexEncode(id) +
                                         " not found"));
    }
    // The status is tested again on the record itself, so an indexed intent that no longer holds
    // escrow adds nothing.
    if (HoldsEscrow(intent->value.Status)) sum += intOrZero(intent->value.LockedFee);
  }
  return sum;
}

// Sums the unspent fee budgets and the gas account balances of the sessions that are not closed.
// The walk passes over closed sessions as well, so its cost grows with the session rows stored,
// not just with the open ones.
core::Result<SessionLiabilities> uploadSessionLiabilities(const Keeper& k, chain::Context& ctx) {
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(core::Bytes{prefix::kUploadSessions}));
  SessionLiabilities out{0, 0};
  for (; it->Valid(); it->Next()) {
    core::ByteView key = it->Key();
    if (key.size() < 2) {
      return core::Fail(CloseWith(
          *it, core::Error::New("solvency: malformed session key " + core::HexEncode(key))));
    }
    // Other kinds of rows share this prefix and are told apart by the second byte; the length
    // check above makes that byte readable.
    if (key[1] != prefix::kRecord) continue;
    // A session row key is the prefix byte, the record byte and a 32-byte session id, 34 bytes in
    // all.
    if (key.size() != 34) {
      return core::Fail(CloseWith(
          *it, core::Error::New("solvency: malformed session row key " + core::HexEncode(key))));
    }
    auto session = DecodeUploadSession(it->Value());
    if (!session) {
      return core::Fail(CloseWith(
          *it, core::Error::WrapText("solvency: decode session " +
                                         core::HexEncode(key.subspan(2)) + ": " +
                                         session.error().Text(),
                                     session.error())));
    }
    // Skipped before the gas lookup, so whatever a closed session's gas account still holds enters
    // neither the liabilities nor the external assets.
    if (session->Status == kSessionStatusClosed) continue;
    out.fee += intOrZero(session->FeeRemaining);
    if (!AllZero(session->GasAccount)) {
      auto gas = Balance(k, ctx, session->GasAccount);
      if (!gas) return core::Fail(CloseWith(*it, gas.error()));
      // The live balance is used, not the original gas budget, because the agent's transactions
      // draw the account down.
      out.gas += *gas;
    }
  }
  auto closed = it->Close();
  if (!closed) return core::Fail(Wrapped("solvency: close session scan", closed.error()));
  return out;
}

core::Result<core::BigInt> minerStakeLiabilities(const Keeper& k, chain::Context& ctx) {
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(core::Bytes{prefix::kMiner}));
  core::BigInt sum = 0;
  for (; it->Valid(); it->Next()) {
    core::ByteView key = it->Key();
    if (key.size() != 5 || key[0] != prefix::kMiner) {
      return core::Fail(CloseWith(
          *it, core::Error::New("solvency: malformed miner key " + core::HexEncode(key))));
    }
    // The id is stored big-endian after the prefix byte: the bytes 00 00 01 02 give 258.
    const uint32_t id = (uint32_t{key[1]} << 24) | (uint32_t{key[2]} << 16) |
                        (uint32_t{key[3]} << 8) | uint32_t{key[4]};
    if (id == 0) return core::Fail(CloseWith(*it, core::Error::New("solvency: zero miner ID")));
    auto miner = DecodeMiner(it->Value());
    if (!miner) {
      return core::Fail(CloseWith(
          *it, core::Error::WrapText("solvency: decode miner " + std::to_string(id) + ": " +
                                         miner.error().Text(),
                                     miner.error())));
    }
    // The record must carry the id it is filed under; otherwise the stake could belong to another
    // miner or be counted twice.
    if (miner->MinerID != id) {
      return core::Fail(CloseWith(*it, core::Error::New("solvency: miner key " +
                                                        std::to_string(id) + " value " +
                                                        std::to_string(miner->MinerID))));
    }
    sum += intOrZero(miner->Stake);
  }
  auto closed = it->Close();
  if (!closed) return core::Fail(Wrapped("solvency: close miner scan", closed.error()));
  return sum;
}

// Any failed read fails the whole report, so a report that is returned has its full set of
// components. Balanced may still be false in it: judging the difference is up to the caller.
core::Result<SolvencyReport> BuildSolvencyReport(const Keeper& k, chain::Context& ctx) {
  if (k.Bank() == nullptr || k.FeeDenom().empty()) {
    return core::Fail("solvency requires a bank keeper and fee denom");
  }
  auto rewards = GetRewardPools(k, ctx);
  if (!rewards) return core::Fail(Wrapped("solvency reward pools", rewards.error()));
  auto emission = GetEmissionPools(k, ctx);
  if (!emission) return core::Fail(Wrapped("solvency emission pools", emission.error()));
  auto budget = GetEpochMiningBudgetStrict(k, ctx);
  if (!budget) return core::Fail(Wrapped("solvency epoch budget", budget.error()));
  auto vesting = RequireVestingLiability(k, ctx);
  if (!vesting) return core::Fail(Wrapped("solvency vesting liability", vesting.error()));

  SolvencyReport r;
  // Null amounts are listed as zero, so the components added without a condition appear even when
  // nothing is owed.
  auto add = [&r](std::string name, const Amount& a) {
    r.Components.push_back(SolvencyComponent{std::move(name), intOrZero(a)});
  };
  add("storage_fee_pool", rewards->StorageFeePool);
  add("pending_miner_release", rewards->PendingMinerRelease);
  add("permanent_fund", rewards->PermanentFundRemaining);
  add("slashed_compensation", rewards->SlashedCompensation);
  add("pending_repair_rewards", rewards->PendingRepairRewards);
  add("emission_storage", emission->StoragePoolRemaining);
  add("emission_validator", emission->ValidatorPoolRemaining);
  add("emission_foundation", emission->FoundationPoolRemaining);
  add("emission_retrieval", emission->RetrievalPoolRemaining);
  add("epoch_mining_budget", budget->Remaining);
  add("vesting_liability", *vesting);
  // Listed just when something is reserved, so the number of components can differ between
  // reports.
  if (intOrZero(budget->DistributionReserved).sign() > 0) {
    add("frozen_epoch_distribution", budget->DistributionReserved);
  }
  ASSIGN_OR_RETURN(core::BigInt escrow, openIntentLiabilities(k, ctx));
  ASSIGN_OR_RETURN(SessionLiabilities sessions, uploadSessionLiabilities(k, ctx));
  ASSIGN_OR_RETURN(core::BigInt stakes, minerStakeLiabilities(k, ctx));
  add("open_intent_escrow", escrow);
  add("upload_session_fee", sessions.fee);
  add("upload_session_gas", sessions.gas);
  add("miner_stakes", stakes);

  r.Liabilities = 0;
  for (const SolvencyComponent& c : r.Components) {
    // A negative component would hide a debt elsewhere: -40 beside 100 would add up to 60. It is
    // reported by name instead of being summed.
    if (c.Amount.sign() < 0) {
      return core::Fail("solvency component " + c.Name + " is negative: " + c.Amount.str());
    }
    r.Liabilities += c.Amount;
  }
  ASSIGN_OR_RETURN(r.ModuleBalance, Balance(k, ctx, chain::ModuleAddress(kModuleAccountName)));
  ASSIGN_OR_RETURN(r.FeePoolBalance, Balance(k, ctx, chain::ModuleAddress(kFeePoolAccountName)));
  // The session gas lies in accounts of its own, outside the two balances above. It was added to
  // the liabilities as "upload_session_gas", so it has to stand on the asset side too, or each
  // funded session would show up as a shortage.
  r.ExternalAssets = sessions.gas;
  // With 900 in the module, 100 in the fee pool, 50 of session gas and liabilities of 1050, the
  // delta is 0. A negative delta is a shortage and a positive one an unbooked surplus; both count
  // as unbalanced.
  r.Delta = r.ModuleBalance + r.FeePoolBalance + r.ExternalAssets - r.Liabilities;
  r.Balanced = r.Delta.is_zero();
  return r;
}

// A report that cannot be built is returned as an error whatever the halt parameter says; that
// parameter governs real mismatches alone.
core::Status CheckSolvency(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(SolvencyReport r, BuildSolvencyReport(k, ctx));
  if (r.Balanced) return {};
  ctx.Logger().Error("storage solvency mismatch",
                     {{"module_balance", r.ModuleBalance.str()},
                      {"fee_pool_balance", r.FeePoolBalance.str()},
                      {"external_assets", r.ExternalAssets.str()},
                      {"liabilities", r.Liabilities.str()},
                      {"delta", r.Delta.str()}});
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_solvency_mismatch", {}}
                              .Add("module_balance_wei", r.ModuleBalance.str())
                              .Add("fee_pool_balance_wei", r.FeePoolBalance.str())
                              .Add("external_assets_wei", r.ExternalAssets.str())
                              .Add("liabilities_wei", r.Liabilities.str())
                              .Add("delta_wei", r.Delta.str()));
  // Read after the log entry and the event, so a mismatch is announced even when the chain is set
  // to carry on. With the halt parameter off the caller gets success and cannot tell the mismatch
  // from a balanced state.
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  if (!p.SolvencyHaltOnMismatch) return {};
  const core::BigInt assets = r.ModuleBalance + r.FeePoolBalance + r.ExternalAssets;
  return core::Fail(core::Error::WrapText(ErrStorageSolvency().Text() + ": assets " +
                                              assets.str() + ", liabilities " +
                                              r.Liabilities.str() + ", delta " + r.Delta.str(),
                                          ErrStorageSolvency()));
}

core::Status CheckSolvencyIfDue(const Keeper& k, chain::Context& ctx) {
  // The full walk is too broad to repeat at each height, so other heights return success without
  // having checked anything. Height 0 counts as a multiple and is checked.
  if (ctx.BlockHeight() % kSolvencyCheckInterval != 0) return {};
  return CheckSolvency(k, ctx);
}

}  // namespace zelk::storage::keeper
