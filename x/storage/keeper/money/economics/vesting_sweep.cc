/*
 * Deletes mining reward buckets once they are paid out and their grace period is over, and
 * recomputes the total still owed from the buckets themselves. The two halves meet in an index
 * sorted by due day: the rebuild writes an entry for each settled bucket, and the sweep takes a
 * bounded batch of due entries. An entry is only a hint, so the sweep loads the bucket again and
 * lets its present state decide between deleting, postponing and dropping. EnsureVestingLiability
 * picks the stored aggregate or the rebuild by the marker, which the rebuild writes last.
 */
#include "x/storage/keeper/money/economics/vesting_sweep.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/money/economics/mining_rewards.h"
#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/keeper/money/economics/vesting_liability.h"

namespace zelk::storage::keeper {

namespace {

// 1 prefix byte + 8 for the due day + 20 for the address + 8 for the bucket day = 37.
constexpr size_t kVestingPruneKeyLen = 37;

// The due day comes first and big-endian, so byte order is due-day order and a scan can stop at
// the first entry that is not yet due. Since the due day is part of the key, one bucket can have
// several entries if it was indexed under different vesting lengths.
core::Bytes PruneKey(uint64_t due_day, const Address& miner, uint64_t bucket_day) {
  core::Bytes key;
  key.reserve(kVestingPruneKeyLen);
  key.push_back(prefix::kVestingPrune);
  AppendU64BigEndian(key, due_day);
  key.insert(key.end(), miner.begin(), miner.end());
  AppendU64BigEndian(key, bucket_day);
  return key;
}

}  // namespace

// With bucket day 100 and 30 vesting days the result is 100 + 30 + 7 = 137.
uint64_t vestingPruneDay(uint64_t bucket_day, uint32_t vesting_days) {
  return bucket_day + vesting_days + kVestingPruneGraceDays;
}

// Absent amounts count as 0, so a bucket with neither amount is settled, as is one that released
// more than its total.
bool bucketSettled(const MiningRewardBucket& b) { return intOrZero(b.Released) >= intOrZero(b.Total); }

// Inverse of PruneKey: due day at offset 1, address at 9 to 28, bucket day at 29. The exact length
// check comes first, so the fixed offsets below stay inside the key.
std::optional<VestingPruneKeyParts> ParseVestingPruneKey(core::ByteView key) {
  if (key.size() != kVestingPruneKeyLen || key[0] != prefix::kVestingPrune) return std::nullopt;
  VestingPruneKeyParts parts;
  parts.due_day = ReadBigEndian(key, 1, 8);
  std::copy(key.begin() + 9, key.begin() + 29, parts.miner.begin());
  parts.bucket_day = ReadBigEndian(key, 29, 8);
  return parts;
}

// Writing the same three key parts again only overwrites the same marker byte, so indexing a
// bucket twice for one due day is harmless.
core::Status indexVestingPruneAt(const Keeper& k, chain::Context& ctx, const Address& miner,
                                 uint64_t bucket_day, uint64_t due_day) {
  auto store = k.store(ctx);
  return store.Set(PruneKey(due_day, miner, bucket_day), core::Bytes{0x01});
}

core::Result<uint64_t> indexVestingPrune(const Keeper& k, chain::Context& ctx,
                                         const Address& miner, uint64_t bucket_day,
                                         uint32_t vesting_days) {
  const uint64_t due = vestingPruneDay(bucket_day, vesting_days);
  RETURN_IF_ERROR(indexVestingPruneAt(k, ctx, miner, bucket_day, due));
  return due;
}

// Collects the entries into a vector and closes the iterator before returning, so the caller can
// delete and write keys without an open scan over them. A limit of 0 or less gives an empty list.
core::Result<std::vector<VestingPruneEntry>> dueVestingPruneEntries(const Keeper& k,
                                                                    chain::Context& ctx,
                                                                    uint64_t today, int limit) {
  std::vector<VestingPruneEntry> out;
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(core::Bytes{prefix::kVestingPrune}));
  for (; it->Valid() && static_cast<int>(out.size()) < limit; it->Next()) {
    auto parts = ParseVestingPruneKey(it->Key());
    if (!parts) {
      const std::string hex = core::HexEncode(it->Key());
      (void)it->Close();
      return core::Fail("vesting prune: malformed index key " + hex);
    }
    // Keys ascend by due day, so every later well-formed entry is due after today as well. The
    // marker check comes after this line, so an entry's marker is examined only once the entry is
    // due.
    if (parts->due_day > today) break;
    if (it->Value().size() != 1 || it->Value()[0] != 0x01) {
      const std::string hex = core::HexEncode(it->Key());
      (void)it->Close();
      return core::Fail("vesting prune: malformed index marker for key " + hex);
    }
    out.push_back({core::Bytes(it->Key().begin(), it->Key().end()), parts->miner,
                   parts->bucket_day});
  }
  RETURN_IF_ERROR(it->Close());
  return out;
}

// Handles each due entry in index order and returns at the first error. Only deleted buckets are
// counted; dropped and moved entries use up the limit but do not raise the result.
core::Result<uint32_t> SweepVestingBuckets(const Keeper& k, chain::Context& ctx, int64_t now,
                                           uint32_t vesting_days, int64_t limit) {
  const uint64_t today = DayOf(now);
  // The upper cap of 1 << 30 keeps the narrowing from int64_t to int within range.
  const int bound = limit <= 0 ? kVestingPruneDefaultLimit
                               : static_cast<int>(std::min<int64_t>(limit, 1 << 30));
  ASSIGN_OR_RETURN(std::vector<VestingPruneEntry> entries,
                   dueVestingPruneEntries(k, ctx, today, bound));
  uint32_t pruned = 0;
  auto store = k.store(ctx);
  for (const VestingPruneEntry& e : entries) {
    const core::Bytes bucket_key = MiningRewardKey(e.addr, e.day);
    ASSIGN_OR_RETURN(auto raw, store.Get(bucket_key));
    // The bucket may already be gone, for instance when an earlier entry for another due day led
    // to its deletion. The leftover entry is removed so that it does not take a place in the next
    // batch.
    if (!raw) {
      RETURN_IF_ERROR(store.Delete(e.key));
      continue;
    }
    auto decoded = DecodeMiningRewardBucket(*raw);
    if (!decoded) {
      return core::Fail(core::Error::WrapText("vesting prune: decode bucket " +
                                                  core::HexEncode(e.addr) + " day " +
                                                  std::to_string(e.day) + ": " +
                                                  decoded.error().Text(),
                                              decoded.error()));
    }
    // The day is stored both in the key and in the value; a mismatch stops the sweep before this
    // entry or its bucket is touched.
    if (decoded->Day != e.day) {
      return core::Fail("vesting prune: bucket day " + std::to_string(decoded->Day) +
                        " does not match index day " + std::to_string(e.day));
    }
    // The old entry goes in all three remaining outcomes: bucket not settled, due day moved,
    // bucket deleted. An unsettled bucket is kept without this entry, so it must be indexed again
    // once it is paid out.
    RETURN_IF_ERROR(store.Delete(e.key));
    if (!bucketSettled(*decoded)) continue;
    // The due day is computed afresh with the current vesting length. A bucket of day 100 indexed
    // at 30 days comes up on day 137; if the length is now 60, the new due day is 167 and the
    // entry moves there. A shortened length does not bring an entry forward, as it is looked at
    // only when its stored day arrives.
    const uint64_t due = vestingPruneDay(decoded->Day, vesting_days);
    if (static_cast<int64_t>(due) > static_cast<int64_t>(today)) {
      RETURN_IF_ERROR(indexVestingPruneAt(k, ctx, e.addr, decoded->Day, due));
      continue;
    }
    RETURN_IF_ERROR(store.Delete(bucket_key));
    ctx.EventManager().Emit(chain::Event{"ostrel.storage_vesting_bucket_pruned", {}}
                                .Add("miner", encoding::AccountAddressToBech32(e.addr))
                                .Add("day", std::to_string(e.day))
                                .Add("total_wei", intOrZero(decoded->Total).str()));
    ++pruned;
  }
  return pruned;
}

// Scans all buckets once, then writes in a fixed order: prune entries, aggregate, marker. An error
// on the way returns before the marker is set, so EnsureVestingLiability does not take a half-done
// rebuild for a finished one.
core::Result<core::BigInt> RebuildVestingLiability(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  core::BigInt sum(0);
  // Settled buckets are remembered here and indexed only after the scan, so nothing is written
  // while the iterator is open.
  std::vector<std::pair<Address, uint64_t>> settled;
  {
    auto store = k.store(ctx);
    ASSIGN_OR_RETURN(auto it, store.PrefixAscending(core::Bytes{prefix::kMiningRewardBucket}));
    for (; it->Valid(); it->Next()) {
      auto read = decodeMiningRewardBucketAt(it->Key(), it->Value());
      if (!read) {
        (void)it->Close();
        return core::Fail(read.error());
      }
      const core::BigInt unpaid = *read->bucket.Total - *read->bucket.Released;
      // Only a positive remainder counts, so a bucket that released more than its total cannot
      // reduce what is owed to others. Buckets of 100 with 40 released and 50 with 50 released add
      // 60 and 0; the second is also noted for the index.
      if (unpaid.sign() > 0) sum += unpaid;
      if (bucketSettled(read->bucket)) settled.emplace_back(read->miner, read->bucket.Day);
    }
    auto closed = it->Close();
    if (!closed) {
      return core::Fail(core::Error::Wrap("vesting rebuild: close bucket iterator", closed.error()));
    }
  }
  for (const auto& [miner, day] : settled) {
    ASSIGN_OR_RETURN(uint64_t due, indexVestingPrune(k, ctx, miner, day, p.MiningRewardVestingDays));
    (void)due;
  }
  RETURN_IF_ERROR(setVestingLiability(k, ctx, sum));
  {
    auto store = k.store(ctx);
    // The marker makes later EnsureVestingLiability calls read the stored value, and it is also
    // the condition for adjustVestingLiability to apply changes, so it must follow the aggregate
    // it vouches for.
    RETURN_IF_ERROR(store.Set(VestingMarkerKey(), core::Bytes{0x01}));
  }
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_vesting_liability_built", {}}
                              .Add("unclaimed_wei", sum.str())
                              .Add("settled_buckets_indexed", std::to_string(settled.size())));
  return sum;
}

// The full scan is paid for only while the marker is missing; a successful rebuild sets it.
core::Result<core::BigInt> EnsureVestingLiability(const Keeper& k, chain::Context& ctx) {
  bool marked = false;
  {
    auto store = k.store(ctx);
    ASSIGN_OR_RETURN(marked, store.Has(VestingMarkerKey()));
  }
  if (marked) return GetVestingLiability(k, ctx);
  return RebuildVestingLiability(k, ctx);
}

}  // namespace zelk::storage::keeper
