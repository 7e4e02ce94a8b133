/*
 * Starts, resumes and finishes the payout of a closing epoch, with all progress kept in a single
 * stored record. startEpochDistribution freezes the inputs in that record and moves the budget on
 * to the successor epoch. advanceEpochDistribution then loads the record, runs the pass it names
 * within a work limit and stores it again, going from weight to pay to judge and ending in the
 * seal. The run functions wrap this in a branched context, for one bounded step or for the whole
 * job.
 */
#include "x/storage/keeper/money/emission/epoch_distribution.h"

#include <limits>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/proto/message.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/money/economics/epoch_budget.h"
#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/keeper/money/emission/reward_weight.h"
#include "x/storage/types/params/params_normalize.h"
#include "x/storage/types/params/params_validate.h"

namespace zelk::storage::keeper {

namespace {

// "epoch distribution <epoch>: <rest>".
std::string Named(std::string_view epoch, std::string_view rest) {
  return "epoch distribution " + std::string(epoch) + ": " + std::string(rest);
}

// Names both epochs, the one stored and the one asked for, since only one distribution can occupy
// the record at a time.
core::Error InFlight(std::string_view stored, std::string_view asked) {
  return core::Error::New("epoch distribution " + std::string(stored) +
                          " is in flight; refusing to advance " + std::string(asked));
}

// The stored record, or a fresh one for `closing_epoch`; a record of another epoch refused.
core::Result<EpochDistribution> OpenOrStart(const Keeper& k, chain::Context& ctx,
                                            std::string_view closing_epoch) {
  ASSIGN_OR_RETURN(Found<EpochDistribution> d, getEpochDistribution(k, ctx));
  if (d.found) {
    if (d.value.EpochID != closing_epoch) return core::Fail(InFlight(d.value.EpochID, closing_epoch));
    return d.value;
  }
  // The fresh record is read back from the store, so the caller gets the decoded form that later
  // blocks will also see.
  RETURN_IF_ERROR(startEpochDistribution(k, ctx, closing_epoch));
  ASSIGN_OR_RETURN(d, getEpochDistribution(k, ctx));
  return d.value;
}

}  // namespace

core::Result<Found<EpochDistribution>> getEpochDistribution(const Keeper& k, chain::Context& ctx) {
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto raw, store.Get(EpochDistributionKey()));
  // No record is a normal state, reported as not found; only a failed read or decode is an error.
  if (!raw) return Found<EpochDistribution>{};
  auto d = DecodeEpochDistribution(*raw);
  if (!d) return core::Fail(core::Error::Wrap("epoch distribution", d.error()));
  return Found<EpochDistribution>{std::move(*d), true};
}

core::Result<Found<EpochDistribution>> EpochDistributionInFlight(const Keeper& k,
                                                                 chain::Context& ctx) {
  return getEpochDistribution(k, ctx);
}

core::Status setEpochDistribution(const Keeper& k, chain::Context& ctx,
                                  const EpochDistribution& d) {
  ASSIGN_OR_RETURN(core::Bytes value, EncodeEpochDistribution(d));
  auto store = k.store(ctx);
  return store.Set(EpochDistributionKey(), value);
}

core::Status clearEpochDistribution(const Keeper& k, chain::Context& ctx) {
  auto store = k.store(ctx);
  // Keys are copied and the iterator closed before the first delete, so the store is not changed
  // while it is being iterated.
  std::vector<core::Bytes> rows;
  {
    ASSIGN_OR_RETURN(auto it, store.PrefixAscending(core::Bytes{prefix::kEpochWeight}));
    for (; it->Valid(); it->Next()) rows.emplace_back(it->Key().begin(), it->Key().end());
    RETURN_IF_ERROR(it->Close());
  }
  for (const core::Bytes& key : rows) RETURN_IF_ERROR(store.Delete(key));
  // The record goes last, after the rows that depend on it.
  return store.Delete(EpochDistributionKey());
}

// Weight rows belong to a running distribution. Rows found without one would mix old weights into
// the new payout, so a start is refused while even a single row exists.
core::Status ensureNoEpochWeightRows(const Keeper& k, chain::Context& ctx) {
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(core::Bytes{prefix::kEpochWeight}));
  if (it->Valid()) {
    const std::string hex = core::HexEncode(it->Key());
    (void)it->Close();
    return core::Fail("epoch distribution: orphan weight row " + hex + " without a close cursor");
  }
  return it->Close();
}

// Repeats the normalising and validation done at the start, so a record whose parameters no longer
// pass is refused rather than used.
core::Result<Params> frozenParams(const EpochDistribution& d) {
  Params p;
  if (auto decoded = proto::UnmarshalFresh(p, d.Params); !decoded) {
    return core::Fail(
        core::Error::Wrap(Named(d.EpochID, "decode frozen params"), decoded.error()));
  }
  Normalize(p);
  if (auto valid = Validate(p); !valid) {
    return core::Fail(core::Error::Wrap(Named(d.EpochID, "validate frozen params"), valid.error()));
  }
  return p;
}

// Every check comes before the budget is rewritten. The parameters are stored in encoded form, so
// a change made while the distribution runs does not affect it.
core::Status startEpochDistribution(const Keeper& k, chain::Context& ctx,
                                    std::string_view closing_epoch) {
  ASSIGN_OR_RETURN(uint64_t n, ParseEpochID(closing_epoch));
  ASSIGN_OR_RETURN(std::string successor, NextEpochID(closing_epoch));
  RETURN_IF_ERROR(ensureNoEpochWeightRows(k, ctx));
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  Normalize(p);
  if (auto valid = Validate(p); !valid) {
    return core::Fail(core::Error::Wrap(Named(closing_epoch, "frozen params"), valid.error()));
  }
  ASSIGN_OR_RETURN(core::Bytes encoded, p.Marshal());
  ASSIGN_OR_RETURN(EpochMiningBudget b, GetEpochMiningBudgetStrict(k, ctx));
  const core::BigInt reserved = intOrZero(b.DistributionReserved);
  // A reserve above zero is money owed by an earlier distribution; starting anew would overwrite
  // it with this epoch's amount.
  if (reserved.sign() > 0) {
    return core::Fail(Named(closing_epoch, "frozen liability " + reserved.str() +
                                               " requires its existing close cursor"));
  }
  // The budget moves to the successor when a distribution starts, so finding it there means this
  // epoch has already been through that step.
  if (b.EpochId == successor) {
    return core::Fail(Named(closing_epoch, "budget already belongs to sealed successor " + successor));
  }
  core::BigInt amount(0);
  // Closing epoch_4 with an epoch_4 budget of 900 distributes 900. If the budget names some other
  // epoch, its remainder goes back instead and epoch_4 distributes 0; a budget without an epoch
  // counts as the closing one's.
  if (!b.EpochId.empty() && b.EpochId != closing_epoch) {
    RETURN_IF_ERROR(returnUnallocatedBudget(k, ctx, intOrZero(b.Remaining)));
  } else {
    amount = intOrZero(b.Remaining);
  }
  EpochDistribution d;
  d.SchemaVersion = 2;
  d.Pass = kEpochPassWeight;
  d.EpochID = std::string(closing_epoch);
  d.JudgeEpoch = n;
  d.NextEpochID = successor;
  d.Amount = amount;
  d.Distributed = core::BigInt(0);
  d.TotalWeight = core::BigInt(0);
  d.Params = std::move(encoded);
  d.Now = ctx.BlockTime();
  d.StartedAtHeight = static_cast<uint64_t>(ctx.BlockHeight());
  // With nothing to pay, the weight and pay passes are skipped, and so is the bootstrap rate they
  // would need. The judge pass still runs, because miners are judged whether or not there was a
  // budget.
  if (amount.sign() > 0) {
    auto rate = bootstrapRateBpsStrict(k, ctx, p);
    if (!rate) {
      return core::Fail(
          core::Error::Wrap("epoch distribution " + std::string(closing_epoch), rate.error()));
    }
    d.BootBps = *rate;
  } else {
    d.Pass = kEpochPassJudge;
  }
  // From here on new emission collects under the successor from zero, while the closing amount is
  // held apart as the reserve. In the example that is epoch_5 with 0 remaining and 900 reserved.
  RETURN_IF_ERROR(SetEpochMiningBudget(k, ctx, successor, core::BigInt(0), amount));
  return setEpochDistribution(k, ctx, d);
}

// Works directly in the given context, so a failure can leave partial writes there;
// runEpochDistribution adds the branch that discards them. The epoch id is parsed first, to reject
// a malformed one before the store is read.
core::Result<EpochDistributionStep> runEpochDistributionOnce(const Keeper& k,
                                                             chain::Context& ctx,
                                                             std::string_view closing_epoch) {
  ASSIGN_OR_RETURN(uint64_t n, ParseEpochID(closing_epoch));
  (void)n;
  ASSIGN_OR_RETURN(EpochDistribution d, OpenOrStart(k, ctx, closing_epoch));
  (void)d;
  return advanceEpochDistribution(k, ctx, kEpochDistributionWorkPerBlock);
}

core::Result<EpochDistributionStep> runEpochDistribution(const Keeper& k, chain::Context& ctx,
                                                         std::string_view closing_epoch) {
  auto branch = k.cacheContext(ctx);
  ASSIGN_OR_RETURN(EpochDistributionStep step,
                   runEpochDistributionOnce(k, branch->Ctx(), closing_epoch));
  branch->Write();
  return step;
}

// Repeats bounded steps in one branch and writes it only after the seal, so an error in any step
// drops the whole distribution, including a record started here.
core::Result<core::BigInt> DistributeEpochBudget(const Keeper& k, chain::Context& ctx,
                                                 std::string_view closing_epoch) {
  auto branch = k.cacheContext(ctx);
  ASSIGN_OR_RETURN(EpochDistribution d, OpenOrStart(k, branch->Ctx(), closing_epoch));
  (void)d;
  for (;;) {
    ASSIGN_OR_RETURN(EpochDistributionStep step,
                     advanceEpochDistribution(k, branch->Ctx(), kEpochDistributionWorkPerBlock));
    if (step.done) {
      branch->Write();
      return step.distributed;
    }
  }
}

// Work left over by a finished pass goes to the next one: with a limit of 500, a weight pass that
// ends after 120 units leaves 380 for the pay pass.
core::Result<EpochDistributionStep> advanceEpochDistribution(const Keeper& k,
                                                             chain::Context& ctx,
                                                             uint32_t work) {
  uint64_t used = 0;
  for (;;) {
    ASSIGN_OR_RETURN(Found<EpochDistribution> got, getEpochDistribution(k, ctx));
    // Without a record there is nothing to advance, which counts as done with 0 distributed.
    if (!got.found) return EpochDistributionStep{true, core::BigInt(0)};
    EpochDistribution& d = got.value;
    const uint64_t left = used < work ? work - used : 0;
    const uint32_t limit = static_cast<uint32_t>(
        std::min<uint64_t>(left, std::numeric_limits<uint32_t>::max()));
    PassProgress progress;
    switch (d.Pass) {
      case kEpochPassWeight: {
        ASSIGN_OR_RETURN(progress, epochWeightPass(k, ctx, d, limit));
        break;
      }
      case kEpochPassPay: {
        ASSIGN_OR_RETURN(progress, epochPayPass(k, ctx, d, limit));
        break;
      }
      // Takes the judge pass and any other pass value. It is the last pass, so finishing it leads
      // straight to the seal, with no further save because the seal deletes the record.
      default: {
        ASSIGN_OR_RETURN(progress, epochJudgePass(k, ctx, d, limit));
        if (!progress.finished) {
          RETURN_IF_ERROR(setEpochDistribution(k, ctx, d));
          return EpochDistributionStep{false, core::BigInt(0)};
        }
        ASSIGN_OR_RETURN(core::BigInt distributed, sealEpochDistribution(k, ctx, d));
        return EpochDistributionStep{true, std::move(distributed)};
      }
    }
    if (!progress.finished) {
      // The pass has updated the record in memory only; without this save the next call would
      // repeat the same work.
      RETURN_IF_ERROR(setEpochDistribution(k, ctx, d));
      return EpochDistributionStep{false, core::BigInt(0)};
    }
    used += progress.processed;
    d.Pass = d.Pass == kEpochPassWeight ? kEpochPassPay : kEpochPassJudge;
    // Each pass counts its own position, so the next one must begin at 0 and not where the last
    // one stopped.
    d.Cursor = 0;
    RETURN_IF_ERROR(setEpochDistribution(k, ctx, d));
    // Stops after the switch is stored, so the next call begins the new pass. Going on would call
    // it with a limit of 0, which does no work.
    if (used >= work) return EpochDistributionStep{false, core::BigInt(0)};
  }
}

}  // namespace zelk::storage::keeper
