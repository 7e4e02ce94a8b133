/*
 * Retires miners, either in one step or through a cooldown queue. DeregisterMiner loads the
 * signer's record, refuses it while minerExitBlockers finds work still tied to the miner, charges
 * the fee, and then either pays the stake at once or marks the miner exiting and queues it with
 * indexMinerRedeem. SweepMinerRedemptions later walks the due part of that queue and finishes
 * those exits. The amount owed stays in the miner record, not in the queue, so the sweep pays only
 * when a due entry and an exiting record are both present.
 */
#include "x/storage/keeper/registry/miners/miner_exit.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/registry/miners/miner_registration.h"
#include "x/storage/keeper/registry/miners/miner_signer.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/registry/miners/registry_errors.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/records/state_intent.h"

namespace zelk::storage::keeper {

namespace {

// Does no bounds check of its own, so callers compare the key length first; a width above 8 would
// shift the leading bytes out. The bytes 00 00 01 02 read with width 4 give 258.
uint64_t BigEndianAt(core::ByteView b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | b[at + i];
  return v;
}

bool Unfinalized(uint8_t status) {
  return status == kIntentStatusPending || status == kIntentStatusCommitting ||
         status == kIntentStatusUploaded;
}

// The first pending activation of `miner_id` for an unfinished intent, walked over every
// pending activation of the store.
core::Result<bool> HoldsUnfinalizedReceipts(const Keeper& k, chain::Context& ctx,
                                            uint32_t miner_id) {
  // The intents are gathered first and looked up after the iterator is closed, so GetIntent does
  // not run during the walk.
  std::vector<Hash> intents;
  {
    ASSIGN_OR_RETURN(auto it,
                     k.store(ctx).PrefixAscending(core::Bytes{prefix::kPendingActivation}));
    for (; it->Valid(); it->Next()) {
      core::ByteView key = it->Key();
      if (key.size() != kPendingActivationKeyLen) {
        core::Status closed = it->Close();
        (void)closed;  // the malformed key is the error to report
        return core::Fail(ErrMinerRecordInvalid());
      }
      // A key is the prefix byte, the 32-byte intent id at offset 1, the miner id at 33 and two
      // more bytes. The miner id comes after the intent id, so no prefix can select one miner and
      // the walk has to filter.
      if (BigEndianAt(key, 33, 4) != miner_id) continue;
      Hash id{};
      std::copy_n(key.begin() + 1, id.size(), id.begin());
      // Comparing with the last id is enough to drop duplicates: keys sort by intent first, so one
      // intent's entries for this miner arrive one after another.
      if (intents.empty() || intents.back() != id) intents.push_back(id);
    }
    RETURN_IF_ERROR(it->Close());
  }
  for (const Hash& id : intents) {
    ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, ctx, id));
    // A pending activation whose intent record is gone does not block the exit.
    if (intent.found && Unfinalized(intent.value.Status)) return true;
  }
  return false;
}

}  // namespace

// Tests the counters held in the record first and leaves the store walk for last, so a miner with
// a non-zero counter is refused without the cost of that walk.
core::Status minerExitBlockers(const Keeper& k, chain::Context& ctx, const Miner& miner) {
  if (miner.StoredBytes != 0) {
    return core::Fail(Wrapf(ErrMinerStateForbids(), "miner still holds active storage"));
  }
  if (miner.ReservedBytes != 0) {
    return core::Fail(
        Wrapf(ErrMinerStateForbids(), "miner still holds pending assignment reservations"));
  }
  if (miner.ActiveReceipts != 0) {
    return core::Fail(Wrapf(ErrMinerStateForbids(), "miner still holds active receipts"));
  }
  ASSIGN_OR_RETURN(bool unfinalized, HoldsUnfinalizedReceipts(k, ctx, miner.MinerID));
  if (unfinalized) {
    return core::Fail(
        Wrapf(ErrMinerStateForbids(), "miner still holds unfinalized storage receipts"));
  }
  return {};
}

core::Status indexMinerRedeem(const Keeper& k, chain::Context& ctx, int64_t redeem_unix,
                              uint32_t miner_id) {
  // The sweep takes both the time and the miner id from the key and never reads this value.
  return k.store(ctx).Set(RedemptionKey(redeem_unix, miner_id), core::Bytes{0x01});
}

core::Result<MsgDeregisterMinerResponse> DeregisterMiner(const Keeper& k, chain::Context& ctx,
                                                         const MsgDeregisterMiner& msg) {
  RETURN_IF_ERROR(k.requireSurfaceWritable(ctx));
  ASSIGN_OR_RETURN(MinerSigner signer, minerSignerAddress(msg.Signer));
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
  ASSIGN_OR_RETURN(Found<Miner> found, GetMinerByAddress(k, ctx, signer.address));
  if (!found.found) return core::Fail(ErrMinerNotFound());
  Miner m = std::move(found.value);
  if (m.Status != kMinerStatusActive && m.Status != kMinerStatusDraining) {
    return core::Fail(
        Wrapf(ErrMinerStateForbids(), "miner status %s", {MinerStatusText(m.Status)}));
  }
  // Runs before the fee and any payout, so a blocked miner is refused before money moves.
  RETURN_IF_ERROR(minerExitBlockers(k, ctx, m));
  ASSIGN_OR_RETURN(MinerPolicyTerms policy, economics->MinerPolicy(ctx));
  if (policy.deregister_fee.sign() > 0) {
    RETURN_IF_ERROR(
        economics->ChargeLifecycleService(ctx, signer.address, policy.deregister_fee));
  }
  const uint64_t height = static_cast<uint64_t>(ctx.BlockHeight());
  const core::BigInt stake = AmountOrZero(m.Stake);
  // A negative cooldown counts as none, which leads to the immediate payout below.
  const int64_t cooldown = policy.cooldown_seconds < 0 ? 0 : policy.cooldown_seconds;
  MsgDeregisterMinerResponse resp;
  resp.MinerId = m.MinerID;
  // Both conditions are needed to queue: with a stake of 500 and a cooldown of 0 the 500 is paid
  // now, and with a stake of 0 there is nothing to wait for, whatever the cooldown.
  if (stake.sign() > 0 && cooldown > 0) {
    m.Status = kMinerStatusExiting;
    m.DeregisteredHeight = height;
    // m.Stake is left untouched here, because the sweep reads the amount to pay from this record.
    RETURN_IF_ERROR(SetMiner(k, ctx, m));
    const int64_t now = ctx.BlockTime();
    // The test subtracts instead of adding, since now + cooldown could overflow. With a cooldown
    // of 100 and now 50 below the maximum, now exceeds maximum - 100 and the time is held at the
    // maximum.
    const int64_t redeem_at = now > std::numeric_limits<int64_t>::max() - cooldown
                                  ? std::numeric_limits<int64_t>::max()
                                  : now + cooldown;
    RETURN_IF_ERROR(indexMinerRedeem(k, ctx, redeem_at, m.MinerID));
    ctx.EventManager().Emit(chain::Event{"ostrel.storage.deregister_miner", {}}
                                .Add("miner_id", Dec(m.MinerID))
                                .Add("status", "exiting")
                                .Add("redeem_at_unix", Dec(redeem_at))
                                .Add("stake_wei", stake.str()));
    resp.Status = "exiting";
    return resp;
  }
  if (stake.sign() > 0) RETURN_IF_ERROR(economics->PayOutMinerStake(ctx, signer.address, stake));
  m.Status = kMinerStatusExited;
  // The event below still reports the amount paid, as it uses the copy taken before this reset.
  m.Stake = core::BigInt(0);
  m.DeregisteredHeight = height;
  RETURN_IF_ERROR(SetMiner(k, ctx, m));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage.deregister_miner", {}}
                              .Add("miner_id", Dec(m.MinerID))
                              .Add("status", "exited")
                              .Add("stake_wei", stake.str()));
  resp.Status = "exited";
  return resp;
}

// Works in two passes: a walk that collects due entries and malformed keys, then deletions and
// payouts once the iterator is closed.
RedemptionSweep SweepMinerRedemptions(const Keeper& k, chain::Context& ctx, int64_t now,
                                      int limit) {
  if (limit <= 0) limit = kDefaultRedemptionLimit;
  RedemptionSweep out;
  std::vector<std::pair<core::Bytes, uint32_t>> due;
  chain::GasKVStore st = k.store(ctx);
  {
    auto it = st.PrefixAscending(RedemptionPrefix());
    if (!it) return {0, core::Fail(it.error())};
    std::vector<core::Bytes> malformed;
    // The limit counts collected entries, stale ones included, so a call may pay fewer miners than
    // the limit although more are due. Malformed keys do not count towards it.
    for (; (*it)->Valid() && static_cast<int>(due.size()) < limit; (*it)->Next()) {
      core::ByteView key = (*it)->Key();
      if (key.size() != kRedemptionKeyLen) {
        malformed.emplace_back(key.begin(), key.end());
        continue;
      }
      // Byte 0 is the prefix, bytes 1 to 8 the time and bytes 9 to 12 the miner id, 13 bytes in
      // total.
      const int64_t redeem_at = static_cast<int64_t>(BigEndianAt(key, 1, 8));
      // Keys come in time order, so the first entry that is not yet due ends the walk.
      if (redeem_at > now) break;
      due.emplace_back(core::Bytes(key.begin(), key.end()),
                       static_cast<uint32_t>(BigEndianAt(key, 9, 4)));
    }
    if (auto closed = (*it)->Close(); !closed) return {0, closed};
    // The store's walk tolerates deleting the entry it stands on; deleting after the close
    // keeps this walk's reads and writes apart all the same.
    for (const core::Bytes& key : malformed) {
      if (auto d = st.Delete(key); !d) return {0, d};
    }
  }
  for (auto& [key, miner_id] : due) {
    auto found = GetMiner(k, ctx, miner_id);
    if (!found) return {out.redeemed, core::Fail(found.error())};
    // Guards against paying twice: a miner that has already left the exiting state only loses its
    // queue entry.
    if (!found->found || found->value.Status != kMinerStatusExiting) {
      if (auto d = st.Delete(key); !d) return {out.redeemed, d};
      continue;
    }
    Miner m = std::move(found->value);
    const core::BigInt stake = AmountOrZero(m.Stake);
    // The economics adapter is requested only when there is a stake to pay, so an exiting miner
    // without one can finish while the adapter is unavailable.
    if (stake.sign() > 0) {
      auto economics = k.requireEconomics();
      if (!economics) return {out.redeemed, core::Fail(economics.error())};
      // No message signer exists here, so the payout goes to the address in the miner record.
      if (auto paid = (*economics)->PayOutMinerStake(ctx, m.Address, stake); !paid) {
        return {out.redeemed, paid};
      }
    }
    m.Status = kMinerStatusExited;
    m.Stake = core::BigInt(0);
    // The record leaves the exiting state before its entry is deleted; an entry that outlived this
    // write would be dropped by a later sweep without a payment.
    if (auto set = SetMiner(k, ctx, m); !set) return {out.redeemed, set};
    if (auto d = st.Delete(key); !d) return {out.redeemed, d};
    ctx.EventManager().Emit(chain::Event{"ostrel.storage.redeem_miner", {}}
                                .Add("miner_id", Dec(m.MinerID))
                                .Add("stake_wei", stake.str()));
    ++out.redeemed;
  }
  return out;
}

}  // namespace zelk::storage::keeper
