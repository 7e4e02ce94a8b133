// The three passes of the epoch distribution and its seal.
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/assurance/retrieval/retrieval_penalty.h"
#include "x/storage/keeper/assurance/retrieval/retrieval_state.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/money/economics/epoch_budget.h"
#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/keeper/money/economics/tokens_released.h"
#include "x/storage/keeper/money/economics/vesting_liability.h"
#include "x/storage/keeper/money/economics/vesting_sweep.h"
#include "x/storage/keeper/money/emission/epoch_distribution.h"
#include "x/storage/keeper/money/emission/reward_weight.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

// One prefix byte plus the eight sequence bytes that epochPayPass reads back from offset 1.
constexpr size_t kWeightKeyLen = 9;

// The sequence is big-endian, so byte order equals numeric order and an ascending prefix scan
// returns rows in the order they were weighted. Row 255 ends in 00 FF and sorts before row 256,
// which ends in 01 00.
core::Bytes WeightRowKey(uint64_t seq) {
  core::Bytes key;
  key.reserve(kWeightKeyLen);
  key.push_back(prefix::kEpochWeight);
  AppendU64BigEndian(key, seq);
  return key;
}

std::string InEpoch(const EpochDistribution& d, const std::string& rest) {
  return "epoch distribution " + d.EpochID + ": " + rest;
}

core::Error MinerInvalid(const std::string& text) {
  return core::Error::WrapText(text, ErrMinerRecordInvalid());
}

// Accepts 0 up to 2^128 - 1.
bool FitsU128(const core::BigInt& v) { return v.sign() >= 0 && v < (core::BigInt(1) << 128); }

const char* Flag(bool b) { return b ? "true" : "false"; }

// Owns a copy of the key, because epochPayPass deletes the row after the iterator that produced
// the key has been closed.
struct PayRow {
  core::Bytes key;
  EpochWeight w;
};

// What the weight and judge passes walk: the frozen parameters and the next miners after the
// record's cursor.
struct CursorScan {
  Params params;
  BoundedMiners scan;
};

core::Result<CursorScan> ScanAfterCursor(const Keeper& k, chain::Context& ctx,
                                         const EpochDistribution& d, uint32_t limit);

}  // namespace

// Returns at most `limit` miners with ids above `after`, in ascending id order. `finished` is set
// only when no miner is left beyond the returned ones, so a caller can stop without an extra empty
// call. A limit of 0 reads nothing and reports unfinished.
core::Result<BoundedMiners> collectMinersBounded(const Keeper& k, chain::Context& ctx,
                                                 uint32_t after, uint32_t limit) {
  BoundedMiners out;
  if (limit == 0) return out;
  // No 32-bit id lies above the maximum, so the walk is over without reading the store.
  if (after == std::numeric_limits<uint32_t>::max()) {
    out.finished = true;
    return out;
  }
  core::Bytes start{prefix::kMiner};
  // The key of `after` with one zero byte appended is the smallest key strictly greater than it.
  // For after = 5 the start is the prefix, 00 00 00 05, then 00, which sorts behind miner 5 and
  // ahead of miner 6. An `after` of 0 starts at the bare prefix, meaning no miner has been read
  // yet.
  if (after != 0) {
    for (int shift = 24; shift >= 0; shift -= 8) start.push_back(static_cast<uint8_t>(after >> shift));
    start.push_back(0x00);
  }
  const core::Bytes end{prefix::kMinerAddress};
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto it, store.Ascending(start, core::ByteView(end)));
  // Closes the iterator and drops the result of that close, so the caller sees the error that
  // stopped the scan.
  auto fail = [&](core::Error e) -> core::Result<BoundedMiners> {
    (void)it->Close();
    return core::Fail(std::move(e));
  };
  for (; it->Valid(); it->Next()) {
    // Tested while the iterator still stands on a key, so an unfinished result means at least one
    // more key exists. With a limit of 2 and exactly two miners left, the loop ends by itself and
    // reports finished.
    if (out.miners.size() >= limit) {
      RETURN_IF_ERROR(it->Close());
      return out;
    }
    const core::ByteView key = it->Key();
    if (key.size() != kMinerKeyLen || key[0] != prefix::kMiner) {
      return fail(core::Error::New("epoch distribution: malformed miner key " + core::HexEncode(key)));
    }
    const auto id = static_cast<uint32_t>(ReadBigEndian(key, 1, 4));
    // Id 0 is reserved for a cursor that has not moved, so no stored miner may use it.
    if (id == 0) {
      return fail(MinerInvalid("epoch distribution: " + ErrMinerRecordInvalid().Text() +
                               ": zero miner key"));
    }
    auto m = DecodeMiner(it->Value());
    if (!m) {
      return fail(core::Error::Wrap("epoch distribution: miner " + std::to_string(id), m.error()));
    }
    // The passes move their cursor by the MinerID in the value while the scan is ordered by the
    // key. If the two differed, the next call could skip miners or visit them twice.
    if (m->MinerID != id) {
      return fail(MinerInvalid("epoch distribution: " + ErrMinerRecordInvalid().Text() +
                               ": miner key " + std::to_string(id) + " value " +
                               std::to_string(m->MinerID)));
    }
    out.miners.push_back(std::move(*m));
  }
  RETURN_IF_ERROR(it->Close());
  out.finished = true;
  return out;
}

namespace {

// Parameters are taken from the distribution record rather than from the store, so every call of a
// pass applies the same ones even if the live parameters change between calls.
core::Result<CursorScan> ScanAfterCursor(const Keeper& k, chain::Context& ctx,
                                         const EpochDistribution& d, uint32_t limit) {
  ASSIGN_OR_RETURN(Params p, frozenParams(d));
  ASSIGN_OR_RETURN(BoundedMiners scan, collectMinersBounded(k, ctx, d.Cursor, limit));
  return CursorScan{std::move(p), std::move(scan)};
}

}  // namespace

core::Status setEpochWeight(const Keeper& k, chain::Context& ctx, uint64_t seq,
                            const EpochWeight& w) {
  ASSIGN_OR_RETURN(core::Bytes value, EncodeEpochWeight(w));
  auto store = k.store(ctx);
  return store.Set(WeightRowKey(seq), value);
}

// Writes a numbered weight row for each eligible miner among the next `limit` after d.Cursor, and
// adds its weight to d.TotalWeight. Only `d` in memory is updated; the caller has to carry it into
// the next call together with the rows. The bootstrap rate and the time come from the record, so
// miners weighted in different calls are measured alike.
core::Result<PassProgress> epochWeightPass(const Keeper& k, chain::Context& ctx,
                                           EpochDistribution& d, uint32_t limit) {
  if (limit == 0) return PassProgress{};
  ASSIGN_OR_RETURN(CursorScan walk, ScanAfterCursor(k, ctx, d, limit));
  const Params& p = walk.params;
  const BoundedMiners& scan = walk.scan;
  for (const Miner& m : scan.miners) {
    ASSIGN_OR_RETURN(Found<RetrievalState> rs, GetRetrievalState(k, ctx, m.MinerID));
    const uint32_t q = retrievalQualityBps(rs.value, d.Now);
    ASSIGN_OR_RETURN(EpochWeightResult w, epochWeightForMiner(k, ctx, d.BootBps, q, d.Now, m, p));
    if (w.eligible) {
      const core::BigInt total = intOrZero(d.TotalWeight) + *w.row.Weight;
      // All three values are checked before the row is written or the record changed. A total of
      // 2^128 - 1 plus a weight of 1 fails here.
      if (!FitsU128(*w.row.Weight) || !FitsU128(intOrZero(d.TotalWeight)) || !FitsU128(total)) {
        return core::Fail(core::Error::WrapText(
            InEpoch(d, ErrU128Overflow().Text() + ": total weight"), ErrU128Overflow()));
      }
      // The row takes the count before the increment as its number, so ineligible miners leave no
      // gap. epochPayPass relies on this unbroken sequence.
      RETURN_IF_ERROR(setEpochWeight(k, ctx, d.Weighted, w.row));
      ++d.Weighted;
      d.TotalWeight = total;
    }
    // Moves for ineligible miners too; otherwise a batch without any eligible miner would be read
    // again on each call.
    d.Cursor = m.MinerID;
  }
  return PassProgress{static_cast<uint32_t>(scan.miners.size()), scan.finished};
}

// Settles up to `limit` weight rows in sequence order. Settled rows are deleted, so each call
// starts at the front of the prefix and needs no cursor; d.Miners counts the rows settled so far.
// Rows are first collected and checked, and only then paid, so a malformed row in the batch stops
// the call before any money moves.
core::Result<PassProgress> epochPayPass(const Keeper& k, chain::Context& ctx,
                                        EpochDistribution& d, uint32_t limit) {
  if (limit == 0) return PassProgress{};
  std::vector<PayRow> rows;
  uint32_t read = 0;
  bool finished = true;
  {
    // The scope ends the scan before the deletes and reward writes below begin.
    auto store = k.store(ctx);
    ASSIGN_OR_RETURN(auto it, store.PrefixAscending(core::Bytes{prefix::kEpochWeight}));
    auto fail = [&](const std::string& text) {
      (void)it->Close();
      return core::Fail(InEpoch(d, text));
    };
    for (; it->Valid(); it->Next()) {
      if (read >= limit) {
        finished = false;
        break;
      }
      ++read;
      const core::ByteView key = it->Key();
      if (key.size() != kWeightKeyLen || key[0] != prefix::kEpochWeight) {
        return fail("malformed frozen weight key " + core::HexEncode(key));
      }
      const uint64_t seq = ReadBigEndian(key, 1, 8);
      // Rows below d.Miners are already gone, so the first one left must carry exactly that
      // number. With 40 rows settled and 2 collected in this call, the next key must be 42.
      const uint64_t want = d.Miners + rows.size();
      if (seq != want) {
        return fail("frozen weight sequence " + std::to_string(seq) + ", want " +
                    std::to_string(want));
      }
      auto w = DecodeEpochWeight(it->Value());
      if (!w) {
        const std::string text =
            InEpoch(d, "decode frozen weight row " + std::to_string(seq) + ": " + w.error().Text());
        (void)it->Close();
        return core::Fail(core::Error::WrapText(text, w.error()));
      }
      // The weight pass stores positive weights only. Rejecting an absent weight here, which
      // counts as zero, also lets the share calculation dereference Weight without another test.
      if (w->MinerID == 0 || w->MinerAddress == Address{} || intOrZero(w->Weight).sign() <= 0) {
        return fail("invalid frozen weight row " + std::to_string(seq));
      }
      rows.push_back({core::Bytes(key.begin(), key.end()), std::move(*w)});
    }
    RETURN_IF_ERROR(it->Close());
  }
  // Once the prefix is exhausted, the rows in hand must be exactly those weighted but not yet
  // settled. The first test catches a record with more settled than weighted rows before the
  // difference is compared.
  if (finished && (d.Weighted < d.Miners || rows.size() != d.Weighted - d.Miners)) {
    return core::Fail(InEpoch(d, "frozen row count " + std::to_string(rows.size()) + ", want " +
                                     std::to_string(d.Weighted - d.Miners)));
  }
  // Leaves before the weight and budget checks, so an epoch in which no miner was eligible gets
  // through with a total weight of 0.
  if (rows.empty()) return PassProgress{read, finished};

  const core::BigInt total_weight = intOrZero(d.TotalWeight);
  if (total_weight.sign() <= 0) {
    return core::Fail(InEpoch(d, "non-positive total weight for frozen rows"));
  }
  ASSIGN_OR_RETURN(EpochMiningBudget b, GetEpochMiningBudgetStrict(k, ctx));
  // The budget must already stand at the next epoch, with the undistributed money of this one held
  // in DistributionReserved.
  if (b.EpochId != d.NextEpochID) {
    return core::Fail(Errorf("epoch distribution %s: budget epoch %q, want %q",
                             {d.EpochID, b.EpochId, d.NextEpochID}));
  }
  const core::BigInt amount = intOrZero(d.Amount);
  core::BigInt distributed = intOrZero(d.Distributed);
  core::BigInt reserve = intOrZero(b.DistributionReserved);
  // This equality holds between calls: with an amount of 1000 and 300 distributed, the reserve
  // must be 700. A mismatch stops the call before any row is deleted.
  if (reserve != amount - distributed) {
    return core::Fail(InEpoch(d, "frozen reserve " + reserve.str() +
                                     " does not match undistributed amount " +
                                     (amount - distributed).str()));
  }
  core::BigInt paid(0);
  bool liability_ready = false;
  auto store = k.store(ctx);
  for (const PayRow& row : rows) {
    // Shares round down, so the final row takes whatever remains. An amount of 100 over three
    // equal weights pays 33, 33 and 34. Each other share uses the full amount and the full total
    // weight, so the batch size does not change what a miner gets.
    const bool last = d.Weighted == d.Miners + 1;
    const core::BigInt share =
        last ? amount - distributed : amount * *row.w.Weight / total_weight;
    if (share.sign() < 0 || distributed + share > amount || share > reserve) {
      return core::Fail(InEpoch(d, "invalid share " + share.str() + " against frozen reserve " +
                                       reserve.str()));
    }
    // Counting and deleting come before the zero test, so a share that rounds to nothing still
    // settles its row. An amount of 5 with weight 1 of 10 gives 0: no accrual and no event, but
    // the sequence moves on.
    ++d.Miners;
    RETURN_IF_ERROR(store.Delete(row.key));
    if (share.sign() <= 0) continue;
    // Done once per call, ahead of the first accrual, and not at all when every share is zero.
    if (!liability_ready) {
      ASSIGN_OR_RETURN(core::BigInt liability, EnsureVestingLiability(k, ctx));
      (void)liability;
      liability_ready = true;
    }
    RETURN_IF_ERROR(accrueMiningReward(k, ctx, row.w.MinerAddress, share));
    // The reserve falls by exactly what the distributed sum gains, which keeps the equality
    // checked at the top true for the next call.
    reserve -= share;
    distributed += share;
    paid += share;
    ctx.EventManager().Emit(
        chain::Event{"ostrel.storage_mining_reward", {}}
            .Add("epoch_id", d.EpochID)
            .Add("miner_id", std::to_string(row.w.MinerID))
            .Add("miner", encoding::AccountAddressToBech32(row.w.MinerAddress))
            .Add("amount_wei", share.str())
            .Add("weight", intOrZero(row.w.Weight).str())
            .Add("stored_bytes", std::to_string(row.w.StoredBytes))
            .Add("effective_bytes", intOrZero(row.w.EffectiveBytes).str())
            .Add("boot_bytes", intOrZero(row.w.BootBytes).str())
            .Add("boot_weight_bytes", intOrZero(row.w.BootWeightBytes).str())
            .Add("boot_bps", std::to_string(d.BootBps))
            .Add("capacity_cap_bytes", intOrZero(row.w.CapacityCapBytes).str())
            .Add("capacity_cap_enabled", Flag(row.w.CapacityCapEnabled))
            .Add("capacity_cap_applied", Flag(row.w.CapacityCapApplied)));
  }
  // Written back only after the whole batch. An error inside the loop returns with d.Miners
  // advanced and some rows deleted but this sum unchanged, so neither the record nor the writes of
  // a failed call may be kept.
  d.Distributed = distributed;
  if (paid.sign() > 0) {
    RETURN_IF_ERROR(SetEpochMiningBudget(k, ctx, b.EpochId, b.Remaining, reserve));
  }
  return PassProgress{read, finished};
}

// Closes the retrieval window of the next `limit` miners, whatever their status or weight. It
// walks the same d.Cursor as epochWeightPass, so the cursor must be 0 when either pass begins, or
// the miners up to it are left out.
core::Result<PassProgress> epochJudgePass(const Keeper& k, chain::Context& ctx,
                                          EpochDistribution& d, uint32_t limit) {
  if (limit == 0) return PassProgress{};
  ASSIGN_OR_RETURN(CursorScan walk, ScanAfterCursor(k, ctx, d, limit));
  const Params& p = walk.params;
  const BoundedMiners& scan = walk.scan;
  for (const Miner& m : scan.miners) {
    // The raw stored bytes are kept to tell later whether judging changed anything.
    std::optional<core::Bytes> before;
    {
      auto store = k.store(ctx);
      ASSIGN_OR_RETURN(before, store.Get(RetrievalStateKey(m.MinerID)));
    }
    ASSIGN_OR_RETURN(Found<RetrievalState> rs, GetRetrievalState(k, ctx, m.MinerID));
    RetrievalState state = rs.value;
    if (!rs.found) {
      state = RetrievalState{};
      state.SchemaVersion = 2;
      state.MinerID = m.MinerID;
    }
    const bool judged =
        judgeRetrievalWindow(&state, d.JudgeEpoch, p.RetrievalJudgeIntervalEpochs, p);
    ASSIGN_OR_RETURN(core::Bytes after, EncodeRetrievalState(state));
    // Skips the write when the encoded state equals the stored bytes. A miner without a stored
    // state gets one here even if no window was judged.
    if (!before || *before != after) RETURN_IF_ERROR(SetRetrievalState(k, ctx, state));
    if (judged) {
      ctx.EventManager().Emit(chain::Event{"ostrel.storage_retrieval_window_judged", {}}
                                  .Add("epoch_id", d.EpochID)
                                  .Add("miner_id", std::to_string(m.MinerID))
                                  .Add("judge_epoch", std::to_string(d.JudgeEpoch))
                                  .Add("quality_bps", std::to_string(state.RetrievalQualityBps))
                                  .Add("bad_windows", std::to_string(state.RetrievalBadWindows)));
      // Receives the miner id and not the state, so the judged state has to be stored before this
      // call for a store read to see it.
      RETURN_IF_ERROR(applyRetrievalPenalty(k, ctx, m.MinerID, d.Now, p));
    }
    d.Cursor = m.MinerID;
  }
  return PassProgress{static_cast<uint32_t>(scan.miners.size()), scan.finished};
}

// Closes the distribution after the last row is settled. All checks run before the first write;
// then the leftover goes back, the reserve is emptied, the paid sum is added to the released
// tokens, and the record is cleared. Returns the sum distributed.
core::Result<core::BigInt> sealEpochDistribution(const Keeper& k, chain::Context& ctx,
                                                 const EpochDistribution& d) {
  if (d.Miners != d.Weighted) {
    return core::Fail(InEpoch(d, "pass 3 has " + std::to_string(d.Miners) +
                                     " paid miners for " + std::to_string(d.Weighted) +
                                     " weighted rows"));
  }
  {
    // Equal counters alone do not prove the prefix is empty. A row left behind would break the
    // sequence check of a later distribution.
    auto store = k.store(ctx);
    ASSIGN_OR_RETURN(auto it, store.PrefixAscending(core::Bytes{prefix::kEpochWeight}));
    const bool any = it->Valid();
    auto closed = it->Close();
    if (!closed) {
      return core::Fail(core::Error::Wrap(InEpoch(d, "inspect frozen weights"), closed.error()));
    }
    if (any) return core::Fail(InEpoch(d, "pass 3 still has unpaid frozen weight rows"));
  }
  const core::BigInt distributed = intOrZero(d.Distributed);
  const core::BigInt leftover = intOrZero(d.Amount) - distributed;
  ASSIGN_OR_RETURN(EpochMiningBudget b, GetEpochMiningBudgetStrict(k, ctx));
  const core::BigInt reserve = intOrZero(b.DistributionReserved);
  // The last row takes the remainder, so the leftover is 0 whenever any row was paid. With no
  // weighted miner it is the whole amount: 1000 budgeted and 0 distributed returns 1000.
  if (b.EpochId != d.NextEpochID || reserve != leftover) {
    return core::Fail(Errorf("epoch distribution %s: budget {%q, %s} cannot cover leftover %s exactly",
                             {d.EpochID, b.EpochId, reserve.str(), leftover.str()}));
  }
  RETURN_IF_ERROR(returnUnallocatedBudget(k, ctx, leftover));
  // The check above made both values equal, so this sets the reserve to 0 and leaves Remaining as
  // it was read.
  RETURN_IF_ERROR(SetEpochMiningBudget(k, ctx, b.EpochId, b.Remaining, reserve - leftover));
  RETURN_IF_ERROR(AddTokensReleased(k, ctx, distributed));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_epoch_distribution", {}}
                              .Add("epoch_id", d.EpochID)
                              .Add("budget_wei", intOrZero(d.Amount).str())
                              .Add("distributed_wei", distributed.str())
                              .Add("miners", std::to_string(d.Weighted)));
  RETURN_IF_ERROR(clearEpochDistribution(k, ctx));
  return distributed;
}

}  // namespace zelk::storage::keeper
