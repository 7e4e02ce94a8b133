/*
 * Handles the messages that create a collection, append a record to it and remove a record.
 * Creating and appending each run in two stages: a plan function checks the message, builds the
 * new value and derives its id without charging or writing, and the handler then charges the fee,
 * stores the result and emits an event. Ids are derived from the content, so a repeated message
 * finds the stored value and returns the same id with no second charge, write or event. Removal
 * has no plan stage and takes no fee.
 */
#include "x/storage/keeper/registry/collections/collection_messages.h"

#include <algorithm>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/registry/collections/collection_errors.h"
#include "x/storage/keeper/registry/collections/collection_store.h"
#include "x/storage/keeper/upload/intents/hash32.h"
#include "x/storage/types/records/all_zero.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/records/record_id.h"
#include "x/storage/types/records/state_intent.h"

namespace zelk::storage::keeper {

namespace {

core::ByteView View(std::string_view s) {
  return core::ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string HexId(const Hash& id) { return core::HexEncode(id); }

// Selects which of the two service fees applies, and with it the error text for a negative one.
enum class Fee { kCreate, kAppend };

// The single source of the fee amount, used both for charging and for the public charge queries
// below, so a quoted fee and a charged fee follow the same rules. An absent fee means zero; a
// negative one is an error instead of a credit to the payer.
core::Result<core::BigInt> CollectionCharge(const Keeper& k, chain::Context& ctx, Fee which) {
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
  ASSIGN_OR_RETURN(CollectionFees fees, economics->CollectionServiceFees(ctx));
  const Amount& fee = which == Fee::kCreate ? fees.create : fees.append;
  if (!fee) return core::BigInt(0);
  if (fee->sign() < 0) {
    return core::Fail(which == Fee::kCreate ? "invalid collection create fee"
                                            : "invalid append record fee");
  }
  return *fee;
}

core::Status ChargeFee(const Keeper& k, chain::Context& ctx, const Address& payer, Fee which) {
  ASSIGN_OR_RETURN(core::BigInt fee, CollectionCharge(k, ctx, which));
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
  // A zero fee is passed on as well, so the economics keeper must accept a charge of zero for free
  // collections to work.
  return economics->ChargeCollectionService(ctx, payer, fee);
}

// The collection of the message, owned by the signer.
core::Result<Collection> OwnedCollection(const Keeper& k, chain::Context& ctx,
                                         const Hash& collection_id, const Address& signer) {
  ASSIGN_OR_RETURN(Found<Collection> c, GetCollection(k, ctx, collection_id));
  if (!c.found) return core::Fail(Wrapf(ErrCollectionNotFound(), "%s", {HexId(collection_id)}));
  // Existence is checked before ownership, so an unknown id gives the not-found error and only a
  // stored collection can give the owner mismatch.
  if (c.value.Owner != signer) return core::Fail("collection owner mismatch");
  return c.value;
}

// Leaves out CreatedAtUnix on purpose of matching repeats: the same append sent in a later block
// carries a new time but must still count as the stored record. A new field that is fixed at
// creation belongs in this comparison.
bool SameRecordFields(const Record& a, const Record& b) {
  return a.CollectionID == b.CollectionID && a.Owner == b.Owner && a.IntentID == b.IntentID &&
         a.DealID == b.DealID && a.ParentRecord == b.ParentRecord && a.FileRoot == b.FileRoot &&
         a.ManifestRoot == b.ManifestRoot && a.Kind == b.Kind && a.Key == b.Key;
}

}  // namespace

// The name and description are part of the id, so changing either gives a different collection,
// not an update of the old one. The creation time is left out, which lets a repeated message reach
// the same id; the chain id makes equal collections on two chains differ.
Hash CollectionID(std::string_view chain_id, const Address& owner, std::string_view name,
                  std::string_view description) {
  return hashParts(kCollectionIDTag,
                   {View(chain_id), core::ByteView(owner), View(name), View(description)});
}

// Only reads the store. When `stored` is set, `collection` still holds the freshly built value
// with the current block time, not the stored one, so a caller must look at `stored` before
// writing it. The per-owner limit is not checked here but in CreateCollection.
core::Result<CollectionCreatePlan> planCreateCollection(const Keeper& k, chain::Context& ctx,
                                                       const MsgCreateCollection& msg) {
  ASSIGN_OR_RETURN(Address owner, collectionSigner(msg.Signer));
  const int64_t now = ctx.BlockTime();
  CollectionCreatePlan plan;
  Collection& c = plan.collection;
  c.SchemaVersion = 2;
  c.Owner = owner;
  c.Name = msg.Name;
  c.Description = msg.Description;
  c.CreatedAtUnix = now;
  c.UpdatedAtUnix = now;
  // Encoded only for the error it may return; the bytes are dropped. A value that cannot be
  // encoded is thus refused before the lookup and before any fee is taken.
  RETURN_IF_ERROR(EncodeCollection(c));
  plan.id = CollectionID(ctx.ChainId(), owner, msg.Name, msg.Description);
  ASSIGN_OR_RETURN(Found<Collection> stored, GetCollection(k, ctx, plan.id));
  if (stored.found) {
    // The same id with different content would mean two inputs share a hash. It is refused, since
    // writing would replace the other collection.
    if (stored.value.Owner == owner && stored.value.Name == msg.Name &&
        stored.value.Description == msg.Description) {
      plan.stored = true;
      return plan;
    }
    return core::Fail(Wrapf(ErrCollectionImmutable(), "collection ID collision"));
  }
  return plan;
}

core::Result<MsgCreateCollectionResponse> CreateCollection(const Keeper& k, chain::Context& ctx,
                                                           const MsgCreateCollection& msg) {
  ASSIGN_OR_RETURN(CollectionCreatePlan plan, planCreateCollection(k, ctx, msg));
  const Hash& id = plan.id;
  const Address& owner = plan.collection.Owner;
  MsgCreateCollectionResponse resp;
  resp.CollectionId = core::Bytes(id.begin(), id.end());
  // Comes before the limit check, so an owner who already holds the maximum can still repeat an
  // earlier message and get its id back.
  if (plan.stored) return resp;
  CollectionCount held = CountCollections(k, ctx, owner, kMaxCollectionsPerOwner);
  RETURN_IF_ERROR(held.status);
  // Reaching the maximum is enough to refuse, because the new collection would be one more. The
  // count's own status is tested first, as a failed count says nothing about the limit.
  if (held.count >= kMaxCollectionsPerOwner) {
    return core::Fail(
        Wrapf(ErrCollectionLimitExceeded(), "owner holds %d collections", {Dec(held.count)}));
  }
  // Charged before the write, so a payer who cannot pay gets an error with nothing stored by this
  // handler.
  RETURN_IF_ERROR(ChargeFee(k, ctx, owner, Fee::kCreate));
  RETURN_IF_ERROR(SetCollection(k, ctx, id, plan.collection));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_create_collection", {}}
                              .Add("collection_id", HexId(id))
                              .Add("owner", msg.Signer));
  return resp;
}

// Only reads the store. On success `collection` is the stored collection, ready for the handler to
// update, and `record` is the newly built one. All the checks run for a repeat too, so repeating
// an append fails once its intent is no longer active.
core::Result<RecordAppendPlan> planAppendRecord(const Keeper& k, chain::Context& ctx,
                                                const MsgAppendRecord& msg) {
  ASSIGN_OR_RETURN(Address signer, collectionSigner(msg.Signer));
  ASSIGN_OR_RETURN(Hash collection_id, Hash32(msg.CollectionId, "collection_id"));
  ASSIGN_OR_RETURN(Hash intent_id, Hash32(msg.IntentId, "intent_id"));
  ASSIGN_OR_RETURN(Hash manifest_root, Hash32(msg.ManifestRoot, "manifest_root"));
  // All zeros means a record without a parent. An empty field leaves it so, and a parent given as
  // zeros is treated the same way at the lookup below.
  Hash parent{};
  if (!msg.ParentRecord.empty()) {
    ASSIGN_OR_RETURN(parent, Hash32(msg.ParentRecord, "parent_record"));
  }
  RecordAppendPlan plan;
  ASSIGN_OR_RETURN(plan.collection, OwnedCollection(k, ctx, collection_id, signer));
  ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, ctx, intent_id));
  if (!intent.found) return core::Fail(Errorf("intent %s not found", {HexId(intent_id)}));
  if (intent.value.Owner != signer) return core::Fail("intent owner mismatch");
  // Both states are required: a finalized intent whose storage has stopped being active cannot
  // gain records.
  if (intent.value.Status != kIntentStatusFinalized ||
      intent.value.StorageStatus != kStorageStatusActive) {
    return core::Fail("intent must be finalized with active storage");
  }
  if (!AllZero(parent)) {
    ASSIGN_OR_RETURN(Found<Record> p, GetRecord(k, ctx, parent));
    if (!p.found) return core::Fail(Wrapf(ErrRecordNotFound(), "%s", {HexId(parent)}));
    // Keeps each parent link inside one collection. The parent must also exist already, so a chain
    // of records is built from the root down.
    if (p.value.CollectionID != collection_id) {
      return core::Fail("parent record belongs to another collection");
    }
  }
  Record& r = plan.record;
  r.SchemaVersion = 2;
  r.CollectionID = collection_id;
  r.Owner = signer;
  r.IntentID = intent_id;
  // The deal shares the intent's id, so the two fields hold the same value in a new record.
  r.DealID = intent_id;
  r.ParentRecord = parent;
  // Taken from the stored intent, not from the message, so the signer cannot claim another file
  // root.
  r.FileRoot = intent.value.FileRoot;
  r.ManifestRoot = manifest_root;
  r.Kind = msg.Kind;
  r.Key = msg.Key;
  r.CreatedAtUnix = ctx.BlockTime();
  RETURN_IF_ERROR(EncodeRecord(r));
  // Owner, file root and time are not passed to the id. The comparison below checks the first two
  // against the stored record and ignores the time.
  plan.id =
      RecordID(ctx.ChainId(), collection_id, intent_id, parent, msg.Kind, msg.Key, manifest_root);
  ASSIGN_OR_RETURN(Found<Record> stored, GetRecord(k, ctx, plan.id));
  if (stored.found) {
    if (!SameRecordFields(stored.value, r)) {
      return core::Fail(Wrapf(ErrRecordImmutable(), "record ID collision"));
    }
    plan.stored = true;
  }
  return plan;
}

core::Result<MsgAppendRecordResponse> AppendRecord(const Keeper& k, chain::Context& ctx,
                                                   const MsgAppendRecord& msg) {
  ASSIGN_OR_RETURN(RecordAppendPlan plan, planAppendRecord(k, ctx, msg));
  const Hash& id = plan.id;
  const Record& r = plan.record;
  MsgAppendRecordResponse resp;
  resp.RecordId = core::Bytes(id.begin(), id.end());
  // A repeat also leaves the collection's UpdatedAtUnix alone, since nothing in it has changed.
  if (plan.stored) return resp;
  RETURN_IF_ERROR(ChargeFee(k, ctx, r.Owner, Fee::kAppend));
  RETURN_IF_ERROR(SetRecord(k, ctx, id, r));
  Collection& collection = plan.collection;
  // Uses the record's own creation time, so the two stamps agree exactly after an append.
  collection.UpdatedAtUnix = r.CreatedAtUnix;
  RETURN_IF_ERROR(SetCollection(k, ctx, r.CollectionID, collection));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_append_record", {}}
                              .Add("collection_id", HexId(r.CollectionID))
                              .Add("record_id", HexId(id))
                              .Add("intent_id", HexId(r.IntentID)));
  return resp;
}

core::Result<MsgRemoveRecordResponse> RemoveRecord(const Keeper& k, chain::Context& ctx,
                                                   const MsgRemoveRecord& msg) {
  ASSIGN_OR_RETURN(Address signer, collectionSigner(msg.Signer));
  ASSIGN_OR_RETURN(Hash collection_id, Hash32(msg.CollectionId, "collection_id"));
  ASSIGN_OR_RETURN(Hash record_id, Hash32(msg.RecordId, "record_id"));
  ASSIGN_OR_RETURN(Collection collection, OwnedCollection(k, ctx, collection_id, signer));
  ASSIGN_OR_RETURN(Found<Record> rec, GetRecord(k, ctx, record_id));
  if (!rec.found) return core::Fail(Wrapf(ErrRecordNotFound(), "%s", {HexId(record_id)}));
  // The ownership check above covers only the collection named in the message, while the record is
  // found by its id alone. Without this test a signer could name their own collection and remove a
  // record from somebody else's.
  if (rec.value.CollectionID != collection_id) {
    return core::Fail("record belongs to another collection");
  }
  // Children store their parent's id, so deleting a parent first would leave them pointing at
  // nothing. A chain is therefore removed from its last record upwards: with A as the parent of B,
  // B goes first and then A.
  ASSIGN_OR_RETURN(bool has_children, HasRecordChildren(k, ctx, record_id));
  if (has_children) return core::Fail(ErrRecordHasChildren());
  RETURN_IF_ERROR(DeleteRecord(k, ctx, record_id));
  collection.UpdatedAtUnix = ctx.BlockTime();
  RETURN_IF_ERROR(SetCollection(k, ctx, collection_id, collection));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_remove_record", {}}
                              .Add("collection_id", HexId(collection_id))
                              .Add("record_id", HexId(record_id))
                              .Add("intent_id", HexId(rec.value.IntentID)));
  MsgRemoveRecordResponse resp;
  resp.Ok = true;
  return resp;
}

// Gives the fee a new collection would cost without charging it. It does not know the message, so
// it returns the full fee even for a repeat that CreateCollection would not charge;
// AppendRecordCharge does the same for appends.
core::Result<core::BigInt> CollectionCreateCharge(const Keeper& k, chain::Context& ctx) {
  return CollectionCharge(k, ctx, Fee::kCreate);
}

core::Result<core::BigInt> AppendRecordCharge(const Keeper& k, chain::Context& ctx) {
  return CollectionCharge(k, ctx, Fee::kAppend);
}

}  // namespace zelk::storage::keeper
