/*
 * Turns stored registry records into the messages that queries return. Hashes and ids become text,
 * owner and miner addresses go out in both bech32 and EVM form, and small numeric codes become
 * words through the helpers at the top. The views write nothing to the store. Those that take a
 * keeper use it to look up what the record itself lacks, such as a miner's address from its id or
 * the root of a challenged segment; the envelope, collection and record views work from their
 * arguments alone.
 */
#include "x/storage/keeper/service/queries/registry_views.h"

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/retrieval/retrieval_state.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/state/prefix_rows.h"
#include "x/storage/keeper/money/economics/mining_rewards.h"
#include "x/storage/keeper/service/queries/query_scans.h"
#include "x/storage/keeper/service/queries/query_text.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::storage::keeper {
namespace {

// Code 0 and codes above 3 share one word, so the number itself is lost to the client, unlike in
// `DeleteReason`.
std::string RepairReason(uint8_t v) {
  switch (v) {
    case 1:
      return "unavailable_miner";
    case 2:
      return "missing_shard";
    case 3:
      return "proof_timeout";
    default:
      return "unknown";
  }
}

std::string RepairStatus(uint8_t v) {
  switch (v) {
    case 1:
      return "open";
    case 2:
      return "pending";
    case 3:
      return "claimed";
    case 4:
      return "completed";
    case 5:
      return "expired";
    default:
      return "unknown";
  }
}

// The numbering differs from `RepairStatus`: 2 is "completed" here but "pending" there, and 3 is
// "expired" here but "claimed" there, so the two tables can't be merged.
std::string DeleteStatus(uint8_t v) {
  switch (v) {
    case 1:
      return "pending";
    case 2:
      return "completed";
    case 3:
      return "expired";
    default:
      return "unknown";
  }
}

// An unlisted code keeps its number: 7 gives "unknown_7". `std::to_string` takes the byte as an
// integer, so digits come out rather than a character.
std::string DeleteReason(uint8_t v) {
  switch (v) {
    case 1:
      return "intent_purge";
    case 2:
      return "miner_drain";
    default:
      return "unknown_" + std::to_string(v);
  }
}

// An unlisted type gives an empty string, not "unknown". `envelopeView` tests the same codes again
// for the share fields, so a new type has to be considered in both places.
std::string RecipientTypeName(uint8_t v) {
  switch (v) {
    case 1:
      return "owner";
    case 2:
      return "address";
    case 3:
      return "agent";
    case 4:
      return "passcode";
    case 5:
      return "share";
    default:
      return {};
  }
}

}  // namespace

// The reads that can fail come first, so an error returns before any field of the view is filled.
// The rest is copying and rendering.
core::Result<MinerView> minerView(const Keeper& k, chain::Context& ctx, const Miner& m) {
  // `rs_found.found` isn't consulted below: the retrieval fields are filled from `rs_found.value`
  // whether or not a state was stored.
  ASSIGN_OR_RETURN(Found<RetrievalState> rs_found, GetRetrievalState(k, ctx, m.MinerID));
  ASSIGN_OR_RETURN(MiningRewards rewards, MiningRewardsView(k, ctx, m.Address));
  const int64_t redeem_at = minerRedeemAt(k, ctx, m.MinerID);
  const RetrievalState& rs = rs_found.value;
  MinerView v;
  v.MinerAddress = renderAddrBech32(m.Address);
  v.MinerAddressEvm = renderAddrEvm(m.Address);
  v.PublicKey = core::HexEncode(m.PublicKey);
  v.Endpoint = m.Endpoint;
  v.CapacityBytes = m.CapacityBytes;
  v.UsedBytes = m.UsedBytes;
  v.ReservedBytes = m.ReservedBytes;
  v.StoredBytes = m.StoredBytes;
  v.Stake = amountOrZero(m.Stake);
  v.Status = minerStatusString(m.Status);
  v.ProofSuccess = m.ProofSuccess;
  v.ProofFailure = m.ProofFailure;
  v.ConsecutiveFailures = m.ConsecutiveFailures;
  v.ChallengesAssigned = m.ChallengesAssigned;
  v.LastChallengedAtUnix = m.LastChallengedAtUnix;
  // The one reward figure taken from the mining rewards is this total; the figures by kind are set
  // to zero at the end.
  v.Rewards = rewards.TotalEarned;
  v.RetrievalProbeSuccess = rs.RetrievalProbeSuccess;
  v.RetrievalProbeBytes = rs.RetrievalProbeBytes;
  v.RetrievalJudgeEpoch = rs.RetrievalJudgeEpoch;
  v.RetrievalWindowAssigned = rs.RetrievalWindowAssigned;
  v.RetrievalWindowMissed = rs.RetrievalWindowMissed;
  v.RetrievalBadWindows = rs.RetrievalBadWindows;
  v.RetrievalQualityBps = rs.RetrievalQualityBps;
  v.RetrievalJudgedWindows = rs.RetrievalJudgedWindows;
  v.RetrievalSuspendUntilUnix = rs.RetrievalSuspendUntilUnix;
  v.RetrievalProbeEpoch = rs.RetrievalProbeEpoch;
  v.RetrievalEpochProbes = rs.RetrievalEpochProbes;
  // Both slash fields come from the retrieval state, so they tell of retrieval slashes alone.
  v.LastSlashAtUnix = rs.LastRetrievalSlashAtUnix;
  v.TotalSlashed = amountOrZero(rs.TotalRetrievalSlashed);
  v.RedeemAtUnix = redeem_at;
  v.PeerId = m.PeerId;
  v.PeerAddrs = m.PeerAddrs;
  v.LastAnnouncedAtUnix = m.LastAnnouncedAtUnix;
  v.Drain.Active = m.Status == 2;
  v.MinerId = m.MinerID;
  // These amounts are fixed zeros, not figures read from the store. The loop goes through pointers
  // so that the fields of `v` and of its nested `Drain` are assigned in place.
  for (proto::BigIntField* f :
       {&v.StorageRewards, &v.RepairRewards, &v.RetrievalRewards, &v.PendingMinerRelease,
        &v.Drain.Escrow, &v.Drain.FeePerGib, &v.Drain.MinTaskFee}) {
    *f = core::BigInt(0);
  }
  return v;
}

// `challenge_id` is passed in because the view takes it from the caller, not from the record. A
// failed intent or segment read costs the segment root but not the rest of the view.
ChallengeView challengeView(const Keeper& k, chain::Context& ctx, const Hash& challenge_id,
                            const Challenge& c) {
  ChallengeView v;
  v.ChallengeId = hex32(challenge_id);
  v.IntentId = intentIDText(c.IntentID);
  v.MinerAddress = minerAddressByID(k, ctx, c.MinerID);
  v.MinerAddressEvm = minerAddressEvmByID(k, ctx, c.MinerID);
  v.ShardHash = hex32(c.ShardHash);
  v.ChallengeHash = hex32(c.ChallengeHash);
  v.SectorCommitment = hex32(c.SectorCommitment);
  v.MinerSeal = hex32(c.MinerSeal);
  v.MinerPublicKey = core::HexEncode(c.MinerPublicKey);
  v.Nonce = c.Nonce;
  v.DeadlineUnix = c.DeadlineUnix;
  v.Expired = c.Expired;
  v.ProofType = c.ProofType;
  v.SegmentId = c.SegmentIndex;
  v.ShardIndex = c.ShardIndex;
  v.ShardSize = static_cast<int64_t>(c.ShardSize);
  v.LeafSize = static_cast<int32_t>(c.LeafSize);
  v.SampleCount = static_cast<int32_t>(c.SampleCount);
  for (uint32_t i : c.LeafIndices) v.LeafIndices.push_back(static_cast<int32_t>(i));
  // Repeats the first entry of the list: for indices 7 and 2 it is 7. An empty list also gives 0,
  // so a reader has to look at `LeafIndices` to tell "leaf 0" from "no leaves".
  v.LeafIndex = c.LeafIndices.empty() ? 0 : static_cast<int32_t>(c.LeafIndices.front());
  v.Reward = core::BigInt(0);
  // The intent is read first because its `CommitMode` decides how the segment state is looked up.
  // Each result is tested twice, once for a failed read and once for an absent row; in either case
  // `SegmentRoot` stays unset.
  auto intent = GetIntent(k, ctx, c.IntentID);
  if (intent && intent->found) {
    auto seg = GetSegmentState(k, ctx, c.IntentID, c.SegmentIndex, intent->value.CommitMode == 1);
    if (seg && seg->found) v.SegmentRoot = hex32(seg->value.Root);
  }
  return v;
}

RepairTaskView repairTaskView(const Keeper& k, chain::Context& ctx, const RepairTask& t) {
  RepairTaskView v;
  // The id is built from the segment, shard and intent, without the assignee, so it stays the same
  // when the task changes hands.
  v.TaskId = formatTaskID("repair", t.SegmentIndex, t.ShardIndex, t.IntentID);
  v.IntentId = intentIDText(t.IntentID);
  v.SegmentIndex = t.SegmentIndex;
  v.ShardIndex = t.ShardIndex;
  v.ShardSize = static_cast<int64_t>(t.ShardSize);
  v.ShardHash = hex32(t.ShardHash);
  v.ShardCid = t.ShardCID;
  v.Reason = RepairReason(t.Reason);
  v.Status = RepairStatus(t.Status);
  // The lookup doesn't depend on the status, so it also runs for a task that is still open.
  v.Assignee = minerAddressByID(k, ctx, t.AssigneeID);
  v.AssigneeEvm = minerAddressEvmByID(k, ctx, t.AssigneeID);
  v.Reward = amountOrZero(t.Reward);
  v.CreatedAtUnix = t.CreatedAtUnix;
  v.DeadlineUnix = t.DeadlineUnix;
  v.CompletedAtUnix = t.CompletedAtUnix;
  v.ClaimDeadlineUnix = t.ClaimDeadlineUnix;
  v.ProofLeafIndex = static_cast<int32_t>(t.ProofLeafIndex);
  v.ProofLeafSize = static_cast<int32_t>(t.ProofLeafSize);
  return v;
}

DeleteTaskView deleteTaskView(const Keeper& k, chain::Context& ctx, const DeleteTask& t) {
  DeleteTaskView v;
  // Unlike a repair id, this one also takes in the miner, reason, generation and shard hash, which
  // tells apart deletions of the same shard place.
  v.TaskId = FormatDeleteTaskID(t.SegmentIndex, t.ShardIndex, t.MinerID, t.Reason, t.Generation,
                                t.IntentID, t.ShardHash);
  v.IntentId = intentIDText(t.IntentID);
  v.MinerAddress = minerAddressByID(k, ctx, t.MinerID);
  v.MinerAddressEvm = minerAddressEvmByID(k, ctx, t.MinerID);
  v.SegmentIndex = t.SegmentIndex;
  v.ShardIndex = t.ShardIndex;
  v.ShardHash = hex32(t.ShardHash);
  v.ShardCid = t.ShardCID;
  v.Status = DeleteStatus(t.Status);
  v.Reason = DeleteReason(t.Reason);
  v.CreatedAtUnix = t.CreatedAtUnix;
  v.DeadlineUnix = t.DeadlineUnix;
  v.CompletedAtUnix = t.CompletedAtUnix;
  v.Reward = core::BigInt(0);
  return v;
}

// Revoked and expired envelopes are rendered in full like the others; a caller that wants to hide
// them must filter by `Revoked` and `ExpiresAtUnix` itself.
KeyEnvelope envelopeView(const Hash& envelope_id, const Envelope& e) {
  KeyEnvelope v;
  v.EnvelopeId = hex32(envelope_id);
  v.IntentId = intentIDText(e.IntentID);
  v.Owner = renderAddrBech32(e.Owner);
  v.OwnerEvm = renderAddrEvm(e.Owner);
  v.Recipient = renderAddrBech32(e.Recipient);
  v.RecipientEvm = renderAddrEvm(e.Recipient);
  v.RecipientType = RecipientTypeName(e.RecipientType);
  // A share has no id of its own: for these types the envelope id serves as one. Type 5 gets a
  // `ShareId` and mode "link_fragment", type 2 a `ShareId` and mode "address", while types 1 and 3
  // leave both fields empty.
  if (e.RecipientType == 2 || e.RecipientType == 4 || e.RecipientType == 5) {
    v.ShareId = hex32(envelope_id);
  }
  if (e.RecipientType == 2) v.Mode = "address";
  if (e.RecipientType == 4 || e.RecipientType == 5) v.Mode = "link_fragment";
  v.Algorithm = e.Algorithm;
  v.ListingId = e.ListingID;
  // The stored bytes are hex-encoded as they are; nothing is decrypted here.
  v.EncryptedDataKey = core::HexEncode(e.EncryptedDataKey);
  v.Nonce = core::HexEncode(e.Nonce);
  v.EphemeralPublicKey = core::HexEncode(e.EphemeralPublicKey);
  v.Salt = core::HexEncode(e.Salt);
  v.DataKeyHash = hex32(e.DataKeyHash);
  v.ExpiresAtUnix = e.ExpiresAtUnix;
  v.Revoked = e.Revoked;
  v.KeyEpoch = e.KeyEpoch;
  return v;
}

DataCollection collectionView(const Hash& collection_id, const Collection& c) {
  DataCollection v;
  v.CollectionId = hex32(collection_id);
  v.User = renderAddrBech32(c.Owner);
  v.UserEvm = renderAddrEvm(c.Owner);
  v.Name = c.Name;
  v.Description = c.Description;
  v.CreatedAtUnix = c.CreatedAtUnix;
  v.UpdatedAtUnix = c.UpdatedAtUnix;
  return v;
}

DataRecord recordView(const Hash& record_id, const Record& r) {
  DataRecord v;
  v.RecordId = hex32(record_id);
  v.CollectionId = hex32(r.CollectionID);
  v.User = renderAddrBech32(r.Owner);
  v.UserEvm = renderAddrEvm(r.Owner);
  v.IntentId = intentIDText(r.IntentID);
  // The deal and parent are optional, so an unset one becomes an empty string. The two roots below
  // use `hex32` instead and show an unset hash as 64 zeros.
  v.DealId = hex32OrEmpty(r.DealID);
  v.ParentRecord = hex32OrEmpty(r.ParentRecord);
  v.Kind = r.Kind;
  v.Key = r.Key;
  v.FileRoot = hex32(r.FileRoot);
  v.ManifestRoot = hex32(r.ManifestRoot);
  v.CreatedAtUnix = r.CreatedAtUnix;
  return v;
}

}  // namespace zelk::storage::keeper
