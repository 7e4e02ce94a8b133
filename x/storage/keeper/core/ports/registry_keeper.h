// The miner registry and the collections as the deal-lifecycle keeper reaches them.
//
// Miner records lie under 0x84 + the 4-byte miner id (keys/miner_keys.h); the registry owns
// their writes (address index, miner aggregates, the high-water mark), so the keeper changes a
// miner only through SetMiner. Readers may scan the 0x84 rows themselves.
#pragma once

#include <cstdint>

#include "platform/core/error.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/records/state_collection.h"
#include "x/storage/types/records/state_miner.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::chain {
class Context;
}

namespace zelk::storage::keeper {

class RegistryKeeper {
 public:
  virtual ~RegistryKeeper();

  // The miner stored under `miner_id`. Errors: the decoder's; "miner record is invalid" for a
  // record that carries another id.
  virtual core::Result<Found<Miner>> GetMiner(chain::Context& ctx, uint32_t miner_id) = 0;
  // Stores a miner with its address index, keeps the miner aggregates in step and raises the
  // miner id high-water mark. Errors: "miner record is invalid", "miner address cannot change",
  // "miner address already belongs to another ID", the encoder's.
  virtual core::Status SetMiner(chain::Context& ctx, const Miner& miner) = 0;
  // Recomputes the audit-weight aggregate under `params`; stores nothing on failure.
  virtual core::Status RebuildAuditWeight(chain::Context& ctx, const Params& params) = 0;
  // Recomputes the network stored-bytes aggregate under `params`; cannot fail but for the
  // store's own errors (out of gas).
  virtual core::Status RebuildMinerAggregates(chain::Context& ctx, const Params& params) = 0;
  // The end-of-block redemption of exiting miners whose redemption time has come, at most
  // `limit` queue entries (0 or less: 128): stake paid back, miner exited. Gives the number of
  // miners redeemed; an error ends the sweep.
  virtual core::Result<uint32_t> SweepMinerRedemptions(chain::Context& ctx, int64_t now,
                                                       int32_t limit) = 0;
  // The collection under 0x97 0x01 + id; an absent or empty value gives found false.
  virtual core::Result<Found<Collection>> GetCollection(chain::Context& ctx,
                                                        const Hash& collection_id) = 0;

  // --- what an intent's change of owner takes away ---
  // Revokes the intent's key envelopes, not yet revoked, that `old_owner` issued for himself:
  // recipient type owner (1) or agent (3), or address (2) addressed to `old_owner`; sets
  // Revoked and empties EncryptedDataKey. Gives the number revoked. Errors: "%w: malformed
  // envelope intent index", "%w: envelope intent index points to another intent", the store's.
  virtual core::Result<uint64_t> RevokeOwnerEnvelopes(chain::Context& ctx, const Hash& intent_id,
                                                      const Address& old_owner) = 0;
  // Removes every collection record listed under the intent, each with its rows; gives the
  // number removed. Fails on a malformed index row or an inconsistent record.
  virtual core::Result<uint64_t> DropRecordsForIntent(chain::Context& ctx,
                                                      const Hash& intent_id) = 0;
};

}  // namespace zelk::storage::keeper
