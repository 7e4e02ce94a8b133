/*
 * Turns a create-intent message into a paid, assigned and stored intent. CheckMessage validates
 * the message and collects the parsed values, then the quote fixes the fees and tells whether an
 * upload session or the owner pays. The intent id is derived next, because the assigner needs it
 * to place segments on miners. The charge follows, then CreateIntent stores the records and the
 * events go out. Checks and quote come before the charge, so a bad message or a wrong fee is
 * refused before money moves.
 */
#include "x/storage/keeper/upload/intents/create_storage_intent.h"

#include <algorithm>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/state/counters.h"
#include "x/storage/keeper/upload/assignment/assignment_candidates.h"
#include "x/storage/keeper/upload/intents/create_intent.h"
#include "x/storage/keeper/upload/intents/encryption.h"
#include "x/storage/keeper/upload/intents/hash32.h"
#include "x/storage/keeper/upload/intents/intent_limits.h"
#include "x/storage/keeper/upload/intents/quote_create_intent.h"
#include "x/storage/keeper/upload/intents/segment_plans.h"
#include "x/storage/keeper/upload/sessions/session_store.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/rules/ids.h"
#include "x/storage/types/rules/merkle.h"

namespace zelk::storage::keeper {

namespace {

// The checks of the message that need no state: fields, geometry, hashes, encryption.
struct CheckedMessage {
  // Taken from the signer, so whoever signs the message owns the intent.
  Address owner{};
  ValidatedSegments segments;
  Hash file_root{};
  std::vector<std::array<Hash, 6>> shard_hashes;
  ValidatedEncryption encryption;
  bool has_collection = false;
  Hash collection_id{};
  // The deadline in effect: the message's own, or the default window when the message gives zero.
  int64_t deadline = 0;
};

// A bech32 string can carry other lengths than 20 bytes, so the size is compared before the copy
// into the fixed array; a valid 32-byte account is refused here.
core::Result<Address> ParseSigner(std::string_view signer) {
  auto bytes = encoding::AccountBytesFromBech32(signer);
  if (!bytes) return core::Fail(core::Error::Wrap("invalid signer", bytes.error()));
  Address a{};
  if (bytes->size() != a.size()) return core::Fail("signer must be a 20-byte address");
  std::copy(bytes->begin(), bytes->end(), a.begin());
  return a;
}

// Applies to both sources of a policy, the session's fee snapshot and the economics keeper. A rate
// equal to the limit passes. The error text spells the limit out, so it has to change together
// with kMaxPolicyRateBps.
core::Status CheckPolicyRates(const Policy& p) {
  for (uint16_t rate : {p.PermanentReserveBPS, p.CancellationFeeBPS,
                        p.VoluntaryCancellationFeeBPS, p.EarlyTerminationFeeBPS}) {
    if (rate > kMaxPolicyRateBps) {
      return core::Fail(Errorf("intent policy rate %d exceeds 10000 bps", {Dec(rate)}));
    }
  }
  return {};
}

// Needs the registry only when a collection is named, and reads the block time for the deadline.
// It writes nothing. The order of the checks decides which error a message with several faults
// gets.
core::Result<CheckedMessage> CheckMessage(const Keeper& k, chain::Context& ctx,
                                          const MsgCreateIntent& msg) {
  CheckedMessage c;
  ASSIGN_OR_RETURN(c.owner, ParseSigner(msg.Signer));
  if (msg.FileName.size() > kMaxIntentFileNameBytes) {
    return core::Fail("file name exceeds 512 bytes");
  }
  if (msg.FileSize == 0 || msg.FileSize > kMaxIntentFileSize) {
    return core::Fail(Errorf("file size %d is outside the bounds", {Dec(msg.FileSize)}));
  }
  if (msg.LeafSize != kIntentLeafSize) {
    return core::Fail(
        Errorf("leaf size %d, want %d", {Dec(msg.LeafSize), Dec(kIntentLeafSize)}));
  }
  // The cast turns a negative duration into a huge number, so one comparison refuses both ends: -1
  // becomes 18446744073709551615. Zero passes.
  if (static_cast<uint64_t>(msg.DurationSeconds) > kMaxIntentDurationSeconds) {
    return core::Fail(Errorf("duration %d exceeds %d",
                             {Dec(msg.DurationSeconds), Dec(kMaxIntentDurationSeconds)}));
  }
  if (!msg.CollectionId.empty()) {
    ASSIGN_OR_RETURN(c.collection_id, Hash32(msg.CollectionId, "collection_id"));
    ASSIGN_OR_RETURN(RegistryKeeper * registry, k.requireRegistry());
    ASSIGN_OR_RETURN(Found<Collection> col, registry->GetCollection(ctx, c.collection_id));
    if (!col.found) {
      static const core::Error kNotFound = core::Error::New("collection not found");
      return core::Fail(Wrapf(kNotFound, "%s", {core::HexEncode(c.collection_id)}));
    }
    // The owner here is the signer, so an intent can be filed only under the signer's own
    // collection.
    if (col.value.Owner != c.owner) return core::Fail("collection owner mismatch");
    c.has_collection = true;
  }
  ASSIGN_OR_RETURN(c.segments, ValidateSegmentPlans(msg.Segments, msg.FileSize));
  const uint16_t count = static_cast<uint16_t>(c.segments.sizes.size());
  if (msg.AutoFinalize && static_cast<uint16_t>(count * 6) > kMaxAutoFinalizeReceipts) {
    return core::Fail("auto-finalize intent exceeds receipt cap");
  }
  ASSIGN_OR_RETURN(c.file_root, Hash32(msg.FileRoot, "file_root"));
  // Ties the claimed file root to the segment roots; the shard hashes are then validated against
  // those same roots.
  if (MerkleRoot(c.segments.roots) != c.file_root) {
    return core::Fail("file_root does not match the segment roots");
  }
  ASSIGN_OR_RETURN(c.shard_hashes, ValidateShardHashes(msg.ShardHashes, count, c.segments.roots));
  ASSIGN_OR_RETURN(c.encryption, ValidateEncryption(msg.Encryption));
  const int64_t now = ctx.BlockTime();
  c.deadline = msg.DeadlineUnix == 0 ? now + kDefaultUploadWindowSeconds : msg.DeadlineUnix;
  // The default deadline goes through this check too. At block time 1,000 a deadline of 1,000 is
  // refused and 1,001 is accepted, up to 1,000 plus the maximum window inclusive. Testing for a
  // past deadline first keeps the subtraction positive.
  if (c.deadline <= now || c.deadline - now > kMaxUploadWindowSeconds) {
    return core::Fail(
        Errorf("upload deadline %d is outside the accepted window", {Dec(c.deadline)}));
  }
  return c;
}

// Assembles the record from values that are already checked, and does no checks of its own. It
// runs after the charge, which the fee fields rely on.
Intent BuildIntent(const MsgCreateIntent& msg, const CheckedMessage& c, uint8_t commit_mode,
                   const Policy& policy, const core::BigInt& locked, uint64_t height,
                   const CreateIntentQuote& quote) {
  Intent in;
  in.SchemaVersion = 2;
  in.Owner = c.owner;
  in.FileName = msg.FileName;
  in.FileSize = msg.FileSize;
  // The first segment's size stands for the intent; each segment's own size is kept in its segment
  // record. Taking the front needs at least one segment.
  in.SegmentSize = c.segments.sizes.front();
  in.SegmentCount = static_cast<uint16_t>(c.segments.sizes.size());
  in.FileRoot = c.file_root;
  in.DataShards = kIntentDataShards;
  in.ParityShards = kIntentParityShards;
  in.LeafSize = kIntentLeafSize;
  in.CommitMode = commit_mode;
  in.Policy = policy;
  in.EncryptionAlgorithm = c.encryption.algorithm;
  in.KeyEnvelopeID = c.encryption.key_envelope_id;
  in.ContentHash = c.encryption.content_hash;
  in.KeyHash = c.encryption.key_hash;
  in.HasCollection = c.has_collection;
  in.CollectionID = c.collection_id;
  in.DeadlineUnix = c.deadline;
  in.CreatedHeight = height;
  in.Status = kIntentStatusPending;
  in.StorageStatus = kStorageStatusAwaitingUpload;
  in.AccessStatus = c.encryption.access_status;
  in.AccessReason = 0;
  // The storage fee starts out fully locked with nothing paid; settlement at finalisation later
  // moves it to PaidFee.
  in.LockedFee = locked;
  in.PaidFee = core::BigInt(0);
  // Can be set outright because both payment paths charge the service fee before this record is
  // built.
  in.ServiceFeePaid = true;
  in.HasSession = quote.session_backed;
  if (quote.session_backed) in.SessionID = quote.session_id;
  in.AutoFinalize = msg.AutoFinalize;
  return in;
}

}  // namespace

// Shorthand for the pinned commit mode, under which the shard hashes are stored with the segments.
core::Result<MsgCreateIntentResponse> CreateStorageIntent(const Keeper& k, chain::Context& ctx,
                                                          const MsgCreateIntent& msg) {
  return CreateStorageIntent(k, ctx, msg, kCommitModePinned);
}

core::Result<MsgCreateIntentResponse> CreateStorageIntent(const Keeper& k, chain::Context& ctx,
                                                          const MsgCreateIntent& msg,
                                                          uint8_t commit_mode) {
  return CreateStorageIntent(k, ctx, msg, commit_mode, AssignSegments);
}

// The full form, which the shorter overloads end in; it lets the caller replace the way segments
// are placed on miners. The assigner must return one entry per segment size, in the same order,
// because the entries are read by position below.
core::Result<MsgCreateIntentResponse> CreateStorageIntent(const Keeper& k, chain::Context& ctx,
                                                          const MsgCreateIntent& msg,
                                                          uint8_t commit_mode,
                                                          const SegmentAssigner& assign) {
  // Asked for first, so a keeper without an economics adapter refuses before any other work.
  ASSIGN_OR_RETURN(EconomicsKeeper * econ, k.requireEconomics());
  ASSIGN_OR_RETURN(CheckedMessage c, CheckMessage(k, ctx, msg));
  ASSIGN_OR_RETURN(CreateIntentQuote quote, QuoteCreateIntent(k, ctx, msg));
  const core::BigInt fee = AmountOrZero(quote.storage_fee);
  const core::BigInt service = AmountOrZero(quote.service_fee);
  core::BigInt locked = fee;
  // A missing or zero fee accepts the quote; any other value must match it exactly. With a quote
  // of 1,000, a stated 0 locks 1,000 and a stated 999 is refused. Either way locked equals the
  // quoted storage fee from here on.
  if (msg.LockedFee && *msg.LockedFee != 0) {
    locked = *msg.LockedFee;
    if (locked != fee) {
      return core::Fail(Errorf("locked fee %s does not equal quote %s",
                               {core::ToDecimal(locked), core::ToDecimal(fee)}));
    }
  }
  Policy policy;
  if (quote.session_backed) {
    // A session-backed intent takes its rates from the session's snapshot instead of asking the
    // economics keeper for its policy.
    const FeeSnapshot& snap = quote.session.FeeSnapshot;
    policy.PermanentReserveBPS = snap.PermanentReserveBPS;
    policy.CancellationFeeBPS = snap.CancellationFeeBps;
    policy.VoluntaryCancellationFeeBPS = snap.VoluntaryCancellationFeeBPS;
    policy.EarlyTerminationFeeBPS = snap.EarlyTerminationFeeBPS;
  } else {
    ASSIGN_OR_RETURN(policy, econ->IntentPolicy(ctx));
  }
  // Set after the branches because the economics keeper's policy replaces the whole struct; the
  // duration comes from the message in both cases.
  policy.DurationSeconds = static_cast<uint32_t>(msg.DurationSeconds);
  RETURN_IF_ERROR(CheckPolicyRates(policy));

  const uint64_t height = static_cast<uint64_t>(ctx.BlockHeight());
  ASSIGN_OR_RETURN(uint64_t counter, NextIntentCounter(k, ctx));
  // The counter is part of the id's input, so the id does not rest on chain, height, owner and
  // file root alone, which can be equal for two intents in one block.
  ASSIGN_OR_RETURN(Hash intent_id, IntentID(ctx.ChainId(), height, counter, c.owner, c.file_root));
  ASSIGN_OR_RETURN(IntentAssignment assignment,
                   assign(k, ctx, c.segments.sizes, intent_id));

  if (quote.session_backed) {
    UploadSession s = quote.session;
    const core::BigInt total = locked + service;
    const core::BigInt remaining = AmountOrZero(s.FeeRemaining);
    // The session has to cover both fees, and spending it down to zero is allowed. With 4,000
    // left, 3,400 + 600 passes and leaves 0, while 3,500 + 600 is refused. The check also keeps
    // the remainder stored below from going negative.
    if (remaining < total) {
      return core::Fail(Wrapf(ErrUploadSessionInvalid(), "session needs %s but only %s remains",
                              {core::ToDecimal(total), core::ToDecimal(remaining)}));
    }
    RETURN_IF_ERROR(econ->ChargeSessionIntent(ctx, locked, service));
    s.FeeRemaining = remaining - total;
    // The two counts part ways later: finalising an intent lowers OpenIntents, while IntentCount
    // keeps the number made, which is compared with the planned number when the session may close.
    ++s.IntentCount;
    ++s.OpenIntents;
    RETURN_IF_ERROR(SetUploadSession(k, ctx, quote.session_id, s));
  } else {
    RETURN_IF_ERROR(econ->ChargeCreate(ctx, c.owner, locked, service));
  }

  CreateIntentPlan plan;
  plan.Intent = BuildIntent(msg, c, commit_mode, policy, locked, height, quote);
  plan.Segments.reserve(c.segments.sizes.size());
  for (size_t i = 0; i < c.segments.sizes.size(); ++i) {
    // Sizes, roots, shard hashes and assignments all share the index i, so none of these lists may
    // be reordered on its own.
    const SegmentAssignment& a = assignment.segments[i];
    SegmentWrite w;
    w.Index = static_cast<uint16_t>(i);
    w.State.Size = c.segments.sizes[i];
    w.State.Root = c.segments.roots[i];
    w.State.ShardHashes = c.shard_hashes[i];
    w.State.MinerIDs = a.miner_ids;
    w.State.RequiredDistinct = a.required;
    w.State.MaxShardsPerMiner = a.max_per_miner;
    plan.Segments.push_back(std::move(w));
  }
  // Bytes per miner id as the assigner worked them out; CreateIntent checks them against each
  // miner's free capacity and raises its reservation.
  plan.Reservations = std::move(assignment.reservations);
  RETURN_IF_ERROR(CreateIntent(k, ctx, intent_id, plan));

  const std::string id_hex = core::HexEncode(intent_id);
  // Emitted after CreateIntent has succeeded, so a refused plan announces no new intent.
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_create_intent", {}}
                              .Add("intent_id", id_hex)
                              .Add("owner", msg.Signer)
                              .Add("file_size", Dec(msg.FileSize))
                              .Add("locked_fee", core::ToDecimal(locked))
                              .Add("service_fee", core::ToDecimal(service)));
  if (quote.session_backed) {
    ctx.EventManager().Emit(chain::Event{"ostrel.storage_session_intent_created", {}}
                                .Add("session_id", core::HexEncode(quote.session_id))
                                .Add("intent_id", id_hex));
  }
  MsgCreateIntentResponse resp;
  // The response carries the raw id bytes, while the events carry the same id in hex.
  resp.IntentId.assign(intent_id.begin(), intent_id.end());
  return resp;
}

}  // namespace zelk::storage::keeper
