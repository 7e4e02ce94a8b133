// The stored key envelopes (key layout: keys/collection_keys.h): the records by envelope id,
// their intent index, and the delegated revocation tombstones by (intent, recipient). An
// envelope is active at `now` while it is not revoked and its expiry is 0 (or less) or after
// now. Records are never replaced by a put; revocation rewrites a record (revoked, wrapped key
// emptied); only the purge deletes them. Index entries whose record is missing are removed by
// the next walk over their intent.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/records/state_envelope.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

bool EnvelopeActive(const Envelope& e, int64_t now);

// A value that does not decode is found with the decoder's error.
core::Result<Found<Envelope>> GetEnvelope(const Keeper& k, chain::Context& ctx,
                                          const Hash& envelope_id);
// The record, then its intent index entry; the codec's refusal writes nothing.
core::Status SetEnvelope(const Keeper& k, chain::Context& ctx, const Hash& envelope_id,
                         const Envelope& envelope);

// Visits the intent's envelopes by ascending envelope id until the visitor answers true
// (stop). The visitor may write the envelope it is given. "%w: malformed envelope intent
// index" and "%w: envelope intent index points to another intent" (active index invariant).
using EnvelopeVisitor = std::function<core::Result<bool>(const Hash& id, const Envelope& e)>;
core::Status iterateEnvelopesByIntent(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                      const EnvelopeVisitor& visit);

// True when the intent exists and its storage is terminating or deleted.
core::Result<bool> intentStorageGone(const Keeper& k, chain::Context& ctx, const Hash& intent_id);

// Revokes the envelopes a previous owner kept for itself (owner and agent envelopes, and
// address envelopes addressed to the owner, expired ones included) and gives their number.
core::Result<uint64_t> revokeOwnerEnvelopes(const Keeper& k, chain::Context& ctx,
                                            const Hash& intent_id, const Address& owner);

// Deletes every envelope of the intent with its index entry, then every tombstone of it.
core::Status dropEnvelopesForIntent(const Keeper& k, chain::Context& ctx, const Hash& intent_id);

}  // namespace zelk::storage::keeper
