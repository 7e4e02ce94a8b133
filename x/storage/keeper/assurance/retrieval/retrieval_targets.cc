/*
 * Lays the active receipts of all miners end to end as one range of positions, turns a position
 * into a probe target, and checks a leaf served for such a target. The count sums the miners'
 * receipt counters; the lookup walks the miners in the same way to find the holder, then pages
 * through that miner's receipts. The lookup answers any failure with no target, whereas
 * verification reports which check failed. Verification does not rely on the target as it was
 * picked: it reads the intent, receipt, miner and shard reference again and applies the same
 * eligibility rule.
 */
#include "x/storage/keeper/assurance/retrieval/retrieval_targets.h"

#include <algorithm>
#include <limits>

#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/registry/miners/registry_errors.h"
#include "x/storage/keeper/upload/receipts/active_listing.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/rules/merkle.h"

namespace zelk::storage::keeper {

namespace {

// The static inside the function is built on the first call, so the error does not depend on
// initialization order between source files.
const core::Error& ErrInvalidRequest() {
  static const core::Error kErr = core::Error::OfKind({"storagev2", 1101}, "invalid request");
  return kErr;
}
const core::Error& ErrIntentNotFound() {
  static const core::Error kErr = core::Error::OfKind({"storagev2", 1102}, "intent not found");
  return kErr;
}
const core::Error& ErrInvalidIntentState() {
  static const core::Error kErr = core::Error::OfKind(
      {"storagev2", 1103}, "intent is not in a valid state for this operation");
  return kErr;
}

// Conditions 3 and 4 of a target: a finalized, active, unrestricted, unexpired intent at a
// positive time that the miner does not own.
bool RewardEligible(const Intent& in, const Miner& m, int64_t now) {
  // An expiry of 0 means none. At now = 100 an intent expiring at 100 is out and one expiring at
  // 101 is still in.
  return now > 0 && in.Status == kIntentStatusFinalized && in.StorageStatus == 3 &&
         in.AccessReason == 0 && (in.ExpiresAtUnix == 0 || in.ExpiresAtUnix > now) &&
         in.Owner != m.Address;
}

// Rounds up without adding leaf_size - 1 to the size, which could wrap near the top of the range.
// 10 bytes in leaves of 4 give 2 + 1 = 3. A leaf size of 0 would divide by zero, so callers must
// rule it out first.
uint64_t LeafCountOf(uint64_t shard_size, uint32_t leaf_size) {
  return shard_size / leaf_size + (shard_size % leaf_size != 0 ? 1 : 0);
}

// Takes a listed row as a hint and confirms it against the receipt, the intent and the shard
// reference. Read errors are folded into no target, which is why the results are tested by hand
// here instead of being returned through the macro.
std::optional<RetrievalTarget> TargetOf(const Keeper& k, chain::Context& ctx, const Miner& m,
                                        const ActiveReceipt& row) {
  auto intent = GetIntent(k, ctx, row.IntentId);
  if (!intent || !intent->found) return std::nullopt;
  const uint32_t slot = uint32_t{row.SegmentIndex} * core::kShardsPerSegment + row.ShardIndex;
  // Tested before the cast to 16 bits, where slot 65536 would turn into 0 and fetch the receipt of
  // another shard.
  if (slot > 65535) return std::nullopt;
  auto receipt = GetReceipt(k, ctx, row.IntentId, static_cast<uint16_t>(slot));
  // The slot's receipt must still name this miner and this shard hash; a row that disagrees with
  // it gives no target.
  if (!receipt || !receipt->found || receipt->value.MinerID != m.MinerID ||
      receipt->value.ShardHash != row.ShardHash) {
    return std::nullopt;
  }
  if (!RewardEligible(intent->value, m, ctx.BlockTime())) return std::nullopt;
  auto ref = GetShardRef(k, ctx, m.MinerID, row.IntentId, row.ShardHash);
  // The upper bound keeps the cast to int64_t below exact, and a size of 0 would have no leaf to
  // probe. The leaf size gets the same treatment for int32_t.
  if (!ref || !ref->found || ref->value.ShardSize == 0 ||
      ref->value.ShardSize > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::nullopt;
  }
  const uint32_t leaf_size = intent->value.LeafSize;
  if (leaf_size == 0 || leaf_size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    return std::nullopt;
  }
  const uint64_t leaves = LeafCountOf(ref->value.ShardSize, leaf_size);
  // The limit of 2^20 leaves matches the 20 path nodes that verification accepts, one for each
  // halving of a binary tree, and it fits the int32_t leaf count.
  if (leaves < 1 || leaves > kMaxRetrievalLeafCount) return std::nullopt;
  RetrievalTarget t;
  t.IntentID = core::HexEncode(row.IntentId);
  t.SegmentIndex = row.SegmentIndex;
  t.ShardIndex = row.ShardIndex;
  t.ShardHash = core::HexEncode(row.ShardHash);
  t.ShardSize = static_cast<int64_t>(ref->value.ShardSize);
  t.SectorCommitment = t.ShardHash;
  t.LeafSize = static_cast<int32_t>(leaf_size);
  t.LeafCount = static_cast<int32_t>(leaves);
  return t;
}

}  // namespace

core::Result<Hash> parseProbeHash32(std::string_view text) {
  ASSIGN_OR_RETURN(core::Bytes b, core::HexDecode(text));
  Hash h{};
  // The length is settled before the copy, which would otherwise run past the end of h or leave
  // part of it zero.
  if (b.size() != h.size()) {
    return core::Fail(Errorf("hash is %d bytes, want %d", {Dec(b.size()), Dec(h.size())}));
  }
  std::copy(b.begin(), b.end(), h.begin());
  return h;
}

core::Result<uint64_t> RetrievalTargetCount(const Keeper& k, chain::Context& ctx) {
  uint64_t total = 0;
  bool overflow = false;
  // Returning true from the callback stops the walk. The callback can't return an error itself, so
  // it leaves a flag that is read once the walk is over.
  RETURN_IF_ERROR(IterateMiners(k, ctx, [&](const Miner& m) {
    if (m.ActiveReceipts > std::numeric_limits<uint64_t>::max() - total) {
      overflow = true;
      return true;
    }
    total += m.ActiveReceipts;
    return false;
  }));
  if (overflow) {
    return core::Fail(
        Wrapf(ErrActiveIndexInvariant(), "active receipt total overflows uint64"));
  }
  return total;
}

// With miners holding 3, 0 and 5 active receipts, position 4 skips the first miner (before = 3),
// passes the second, and stops at the third because 4 - 3 = 1 is below 5. Row 1 of that miner is
// then the target.
std::optional<RetrievalTarget> RetrievalTargetAt(const Keeper& k, chain::Context& ctx,
                                                 uint64_t position) {
  uint64_t before = 0;
  std::optional<Miner> holder;
  auto walked = IterateMiners(k, ctx, [&](const Miner& m) {
    if (m.ActiveReceipts == 0) return false;
    // The subtraction cannot wrap: before grows by a miner's count only when position - before is
    // at least that count, so before never passes position.
    if (position - before < m.ActiveReceipts) {
      holder = m;
      return true;
    }
    before += m.ActiveReceipts;
    return false;
  });
  if (!walked || !holder) return std::nullopt;
  const uint64_t local = position - before;
  uint64_t cursor = 0;
  uint64_t counted = 0;
  // Skips whole pages until the one that holds the row. counted is the number of rows skipped and
  // stays at or below local, by the same reasoning as in the walk over miners.
  while (true) {
    auto page = ListActiveReceipts(k, ctx, holder->MinerID, cursor, kActiveReceiptListLimit);
    if (!page) return std::nullopt;
    if (local - counted < page->rows.size()) {
      return TargetOf(k, ctx, *holder, page->rows[local - counted]);
    }
    // A short page is the last one, and a cursor that does not advance would repeat the same page
    // for ever. Either way the miner's counter promised more rows than the listing gave, so there
    // is no target.
    if (page->rows.size() < kActiveReceiptListLimit || page->next_cursor <= cursor) {
      return std::nullopt;
    }
    counted += page->rows.size();
    cursor = page->next_cursor;
  }
}

// Checks the target's own text and numbers first, then the live state, then the leaf's size, and
// the Merkle proof last. A failure at one step returns at once, so later steps can rely on what
// earlier ones settled.
core::Status VerifyRetrievalLeaf(const Keeper& k, chain::Context& ctx,
                                 const RetrievalTarget& target, int32_t leaf_index,
                                 core::ByteView leaf, const std::vector<std::string>& path) {
  auto intent_id = parseProbeHash32(target.IntentID);
  if (!intent_id) {
    return core::Fail(Wrapf(ErrInvalidRequest(), "intent_id: %s", {intent_id.error().Text()}));
  }
  auto shard_hash = parseProbeHash32(target.ShardHash);
  if (!shard_hash) {
    return core::Fail(Wrapf(ErrInvalidRequest(), "shard_hash: %s", {shard_hash.error().Text()}));
  }
  auto sector = parseProbeHash32(target.SectorCommitment);
  if (!sector) {
    return core::Fail(
        Wrapf(ErrInvalidRequest(), "sector_commitment: %s", {sector.error().Text()}));
  }
  // Negative values are refused here because the signed fields are cast to unsigned types further
  // down.
  if (leaf_index < 0 || target.LeafSize < 1 || target.ShardSize < 1) {
    return core::Fail(Wrapf(ErrInvalidRequest(), "probe geometry"));
  }
  ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, ctx, *intent_id));
  if (!intent.found) return core::Fail(ErrIntentNotFound());
  // Widened to 64 bits before the multiplication, so a large segment index cannot wrap back into
  // the valid slot range.
  const uint64_t slot = uint64_t{target.SegmentIndex} * core::kShardsPerSegment + target.ShardIndex;
  if (slot > 65535) return core::Fail(Wrapf(ErrInvalidRequest(), "probe slot out of range"));
  ASSIGN_OR_RETURN(Found<Receipt> receipt,
                   GetReceipt(k, ctx, *intent_id, static_cast<uint16_t>(slot)));
  if (!receipt.found || receipt.value.ShardHash != *shard_hash) {
    return core::Fail(
        Wrapf(ErrInvalidIntentState(), "probe shard no longer matches the live receipt"));
  }
  // The miner comes from the slot's current receipt, as the target's fields used here carry no
  // miner id.
  ASSIGN_OR_RETURN(Found<Miner> miner, GetMiner(k, ctx, receipt.value.MinerID));
  if (!miner.found) return core::Fail(ErrMinerNotFound());
  if (!RewardEligible(intent.value, miner.value, ctx.BlockTime()) ||
      miner.value.MinerID != receipt.value.MinerID) {
    return core::Fail(
        Wrapf(ErrLifecycleTransition(), "probe target is no longer reward-eligible"));
  }
  ASSIGN_OR_RETURN(Found<ShardRef> ref,
                   GetShardRef(k, ctx, receipt.value.MinerID, *intent_id, *shard_hash));
  // The sizes decide how many leaves there are and how long each is, so they must equal the live
  // ones before any leaf arithmetic. The sector commitment must equal the shard hash, as TargetOf
  // sets it.
  if (!ref.found || ref.value.ShardSize != static_cast<uint64_t>(target.ShardSize) ||
      intent.value.LeafSize != static_cast<uint32_t>(target.LeafSize) || *sector != *shard_hash) {
    return core::Fail(
        Wrapf(ErrInvalidIntentState(), "probe snapshot drifted from the live shard"));
  }
  const uint64_t shard_size = ref.value.ShardSize;
  const uint32_t leaf_size = intent.value.LeafSize;
  const uint64_t leaves = LeafCountOf(shard_size, leaf_size);
  if (static_cast<uint64_t>(leaf_index) >= leaves) {
    return core::Fail(Wrapf(ErrInvalidRequest(), "leaf index %d outside %d leaves",
                            {Dec(leaf_index), Dec(leaves)}));
  }
  // The index test above keeps start below shard_size, so the subtraction cannot wrap. For 10
  // bytes in leaves of 4, leaf 2 starts at 8 and must be exactly 2 bytes long, without padding.
  const uint64_t start = static_cast<uint64_t>(leaf_index) * leaf_size;
  const uint64_t want = std::min<uint64_t>(leaf_size, shard_size - start);
  if (leaf.size() != want) {
    return core::Fail(Wrapf(ErrInvalidRequest(), "leaf is %d bytes, want %d",
                            {Dec(leaf.size()), Dec(want)}));
  }
  // The length is limited before parsing, which bounds the work and the memory a long path could
  // ask for.
  if (path.size() > kMaxRetrievalPathNodes) {
    return core::Fail(Wrapf(ErrInvalidRequest(), "merkle path length %d above %d",
                            {Dec(path.size()), Dec(kMaxRetrievalPathNodes)}));
  }
  std::vector<Hash> nodes;
  nodes.reserve(path.size());
  for (const std::string& text : path) {
    auto node = parseProbeHash32(text);
    if (!node) {
      return core::Fail(Wrapf(ErrInvalidRequest(), "merkle path node: %s", {node.error().Text()}));
    }
    nodes.push_back(*node);
  }
  // The shard hash serves as the root. The leaf's digest is computed here from the served bytes,
  // not taken from the caller.
  if (!VerifyMerkleProof(static_cast<uint32_t>(leaf_index), nodes, *shard_hash,
                         core::Sha256(leaf))) {
    return core::Fail(Wrapf(ErrInvalidRequest(),
                            "merkle proof does not verify against the shard commitment"));
  }
  return {};
}

core::Result<std::string> RetrievalAddress(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> value, k.store(ctx).Get(RetrievalAddressKey()));
  // An address that was never set is empty text and not an error, so callers have to test for
  // empty.
  if (!value) return std::string();
  return std::string(value->begin(), value->end());
}

}  // namespace zelk::storage::keeper
