/*
 * Keeps envelope records, their per-intent index and the cleanup of both, and gives the walk on
 * which the other envelope rules are built. SetEnvelope writes a record together with its index
 * entry; iterateEnvelopesByIntent goes from the index back to the records, drops entries that lead
 * nowhere and fails on ones that contradict their record. Bulk revocation rewrites records during
 * that walk, while the purge collects ids first and deletes afterwards. Everything is read and
 * written through the keeper's store for the given context.
 */
#include "x/storage/keeper/registry/envelopes/envelope_store.h"

#include <algorithm>
#include <vector>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/collection_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/state/prefix_rows.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/records/state_intent.h"

namespace zelk::storage::keeper {

namespace {

// An index entry carries its data in its key; the value is there only to be non-empty.
const core::Bytes kMarker = {0x01};

// Needs a key of at least the size of a Hash, or the start would lie before the key; the caller
// checks the length first.
Hash LastHash(core::ByteView key) {
  Hash id;
  std::copy(key.end() - static_cast<std::ptrdiff_t>(id.size()), key.end(), id.begin());
  return id;
}

// Builds a full key with a placeholder address and cuts the address off again, so the prefix
// follows DelegatedRevocationKey. This holds only while the address is the last part of that key,
// at its raw length.
core::Bytes TombstonePrefix(const Hash& intent_id) {
  core::Bytes p = DelegatedRevocationKey(intent_id, Address{});
  p.resize(p.size() - Address{}.size());
  return p;
}

}  // namespace

// With an expiry of 1000 an envelope is active at 999 and no longer at 1000; with 0 it stays
// active until it is revoked.
bool EnvelopeActive(const Envelope& e, int64_t now) {
  return !e.Revoked && (e.ExpiresAtUnix <= 0 || e.ExpiresAtUnix > now);
}

core::Result<Found<Envelope>> GetEnvelope(const Keeper& k, chain::Context& ctx,
                                          const Hash& envelope_id) {
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(auto value, st.Get(EnvelopeKey(envelope_id)));
  // An empty value is treated as a missing record, not as a decoding error.
  if (!value || value->empty()) return Found<Envelope>{};
  ASSIGN_OR_RETURN(Envelope e, DecodeEnvelope(*value));
  return Found<Envelope>{std::move(e), true};
}

// Also used to rewrite a record under the same id, which sets the same index entry again. The
// intent id must not change in such a rewrite, or the old intent's index entry would remain and
// make its walk fail.
core::Status SetEnvelope(const Keeper& k, chain::Context& ctx, const Hash& envelope_id,
                         const Envelope& envelope) {
  ASSIGN_OR_RETURN(core::Bytes value, EncodeEnvelope(envelope));
  auto st = k.store(ctx);
  RETURN_IF_ERROR(st.Set(EnvelopeKey(envelope_id), value));
  return st.Set(EnvelopesByIntentKey(envelope.IntentID, envelope_id), kMarker);
}

core::Status iterateEnvelopesByIntent(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                      const EnvelopeVisitor& visit) {
  // The ids are read first and visited after the walk is closed, so that a visitor may write
  // the envelope it is given; the visitor sees the same records in the same order.
  std::vector<Hash> ids;
  RETURN_IF_ERROR(ScanPrefixRows(
      k, ctx, EnvelopesByIntentPrefix(intent_id), [&](const PrefixRow& row) -> core::Result<bool> {
        // Checked before the id is cut out: a key of 66 bytes ends in the 32 bytes of the envelope
        // id.
        if (row.key.size() != 66) {
          return core::Fail(Wrapf(ErrActiveIndexInvariant(), "malformed envelope intent index"));
        }
        ids.push_back(LastHash(row.key));
        return true;
      }));
  auto st = k.store(ctx);
  for (const Hash& id : ids) {
    // Each record is read just before its visit, so a visitor sees what earlier visits wrote.
    ASSIGN_OR_RETURN(Found<Envelope> e, GetEnvelope(k, ctx, id));
    if (!e.found) {
      // This makes even lookups such as HasEnvelope able to write. Entries after the point where a
      // visitor stops are not reached and stay as they are.
      RETURN_IF_ERROR(st.Delete(EnvelopesByIntentKey(intent_id, id)));
      continue;
    }
    if (e.value.IntentID != intent_id) {
      return core::Fail(
          Wrapf(ErrActiveIndexInvariant(), "envelope intent index points to another intent"));
    }
    ASSIGN_OR_RETURN(bool stop, visit(id, e.value));
    if (stop) break;
  }
  return {};
}

core::Result<bool> intentStorageGone(const Keeper& k, chain::Context& ctx, const Hash& intent_id) {
  ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, ctx, intent_id));
  // An unknown intent is not reported as gone, so callers that need it to exist must check that
  // themselves.
  if (!intent.found) return false;
  return intent.value.StorageStatus == kStorageStatusTerminating ||
         intent.value.StorageStatus == kStorageStatusDeleted;
}

// Envelopes for other addresses, passcodes and shares stay valid. Unlike RevokeShare, this sets no
// tombstones.
core::Result<uint64_t> revokeOwnerEnvelopes(const Keeper& k, chain::Context& ctx,
                                            const Hash& intent_id, const Address& owner) {
  uint64_t revoked = 0;
  RETURN_IF_ERROR(iterateEnvelopesByIntent(
      k, ctx, intent_id, [&](const Hash& id, const Envelope& e) -> core::Result<bool> {
        // The visitor answers false on every path, so the walk covers the whole intent. Skipping
        // revoked records keeps the count to those changed now, and a second call gives 0.
        if (e.Revoked || e.Owner != owner) return false;
        const bool own = e.RecipientType == kEnvelopeRecipientOwner ||
                         e.RecipientType == kEnvelopeRecipientAgent ||
                         (e.RecipientType == kEnvelopeRecipientAddress && e.Recipient == owner);
        if (!own) return false;
        Envelope next = e;
        next.Revoked = true;
        next.EncryptedDataKey.clear();
        RETURN_IF_ERROR(SetEnvelope(k, ctx, id, next));
        ++revoked;
        return false;
      }));
  return revoked;
}

// The walk comes first, so a malformed index or an undecodable record fails the purge before any
// envelope is deleted.
core::Status dropEnvelopesForIntent(const Keeper& k, chain::Context& ctx, const Hash& intent_id) {
  std::vector<Hash> ids;
  RETURN_IF_ERROR(iterateEnvelopesByIntent(
      k, ctx, intent_id, [&](const Hash& id, const Envelope&) -> core::Result<bool> {
        ids.push_back(id);
        return false;
      }));
  auto st = k.store(ctx);
  for (const Hash& id : ids) {
    RETURN_IF_ERROR(st.Delete(EnvelopeKey(id)));
    RETURN_IF_ERROR(st.Delete(EnvelopesByIntentKey(intent_id, id)));
  }
  std::vector<core::Bytes> tombstones;
  RETURN_IF_ERROR(ScanPrefixRows(
      k, ctx, TombstonePrefix(intent_id), [&](const PrefixRow& row) -> core::Result<bool> {
        // 54 bytes are the prefix of 34 and the 20 bytes of the recipient's address. The keys are
        // collected and deleted once the scan has ended, so rows do not vanish under it.
        if (row.key.size() != 54) {
          return core::Fail(
              Wrapf(ErrActiveIndexInvariant(), "malformed delegated revocation tombstone"));
        }
        tombstones.push_back(row.key);
        return true;
      }));
  return DeleteRowKeys(k, ctx, tombstones);
}

}  // namespace zelk::storage::keeper
