// The bodies of the three collection messages and their fee look-ups. Each body checks its
// message, derives or reads the ids, charges the service fee where one applies (a repeat of
// a stored create or append is free and writes nothing), writes through the store of
// collection_store.h and emits one event when it changed the store. The write-surface check
// belongs to the Msg service in front of them.
//
// Collection id := hashParts("ostrel/storage/collection-id" 0x00, chain id, owner, name,
//                            description)
// Record id     := RecordID (x/storage/types/records/record_id.h)
#pragma once

#include <string_view>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_collection.h"
#include "x/storage/types/records/state_record.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// The collection id tag: 28 letters and one zero byte, which is hashed.
inline constexpr std::string_view kCollectionIDTag{"ostrel/storage/collection-id\0", 29};

Hash CollectionID(std::string_view chain_id, const Address& owner, std::string_view name,
                  std::string_view description);

core::Result<MsgCreateCollectionResponse> CreateCollection(const Keeper& k, chain::Context& ctx,
                                                           const MsgCreateCollection& msg);
core::Result<MsgAppendRecordResponse> AppendRecord(const Keeper& k, chain::Context& ctx,
                                                   const MsgAppendRecord& msg);
core::Result<MsgRemoveRecordResponse> RemoveRecord(const Keeper& k, chain::Context& ctx,
                                                   const MsgRemoveRecord& msg);

// What a create or an append would find before it charges anything: the record it would
// store, its id, and whether that very record is stored already (a free repeat). The checks
// and texts of CreateCollection and AppendRecord, in their order, up to the id collision
// ("collection immutable field cannot change: collection ID collision", "record immutable
// field cannot change: record ID collision"); the per-owner collection limit is not part of
// it. Writes nothing.
struct CollectionCreatePlan {
  Collection collection;
  Hash id{};
  bool stored = false;
};
core::Result<CollectionCreatePlan> planCreateCollection(const Keeper& k, chain::Context& ctx,
                                                       const MsgCreateCollection& msg);
struct RecordAppendPlan {
  Collection collection;  // the record's collection, as stored
  Record record;
  Hash id{};
  bool stored = false;
};
core::Result<RecordAppendPlan> planAppendRecord(const Keeper& k, chain::Context& ctx,
                                                const MsgAppendRecord& msg);

// The fees in wei that a new collection and a new record charge (absent: 0). "storage
// economics adapter is unavailable" without the adapter; "invalid collection create fee" and
// "invalid append record fee" for a negative one.
core::Result<core::BigInt> CollectionCreateCharge(const Keeper& k, chain::Context& ctx);
core::Result<core::BigInt> AppendRecordCharge(const Keeper& k, chain::Context& ctx);

}  // namespace zelk::storage::keeper
