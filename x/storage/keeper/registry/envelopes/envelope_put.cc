/*
 * Decides whether a key envelope may be stored for an intent, stores it, and revokes or looks up
 * single envelopes. A put passes through gates that either refuse it with an error or let it go
 * on; the record is then built from the request and the intent and handed to the envelope store.
 * Puts and revocations share a tombstone per (intent, recipient): revoking an address envelope
 * sets it, delegated puts are refused by it, and a direct address put clears it. The order
 * matters, since later steps rely on what the field gate has established, such as a delegated
 * envelope being address-bound. Expiries are judged against the block time.
 */
#include "x/storage/keeper/registry/envelopes/envelope_put.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/keys/collection_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/registry/envelopes/envelope_errors.h"
#include "x/storage/keeper/registry/envelopes/envelope_store.h"
#include "x/storage/types/records/all_zero.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/records/state_envelope.h"
#include "x/storage/types/records/state_intent.h"

namespace zelk::storage::keeper {

namespace {

// Finds "ecdh" anywhere in the name, whatever its case: "X-ECDH-Wrap" becomes "x-ecdh-wrap" and
// matches. It is a test of the label alone and says nothing about the wrapped key's bytes.
bool MarksEcdh(std::string_view algorithm) {
  std::string lower(algorithm);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char can hold for bytes above 127.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("ecdh") != std::string::npos;
}

// Builds the record that is checked by the field gate and later stored, so both see the same
// bytes. Signer, Caller and Deliverer are not kept in it.
Envelope RecordOf(const EnvelopeWrite& in, const Intent& intent) {
  Envelope e;
  e.SchemaVersion = 2;
  e.IntentID = in.IntentID;
  // The owner comes from the intent, not from the request, so an agent key's put is recorded under
  // the owner. It is a snapshot: a later change of the intent's owner does not alter it.
  e.Owner = intent.Owner;
  e.RecipientType = in.RecipientType;
  e.Recipient = in.Recipient;
  e.Revoked = false;
  e.ExpiresAtUnix = in.ExpiresAtUnix;
  e.DataKeyHash = in.DataKeyHash;
  e.Algorithm = in.Algorithm;
  e.EncryptedDataKey = in.EncryptedDataKey;
  e.Nonce = in.Nonce;
  e.EphemeralPublicKey = in.EphemeralPublicKey;
  e.Salt = in.Salt;
  e.ListingID = in.ListingID;
  e.KeyEpoch = in.KeyEpoch;
  return e;
}

// Each %-verb in `detail` takes one entry of `args`, in order; the entries are already text, so
// numbers go through Dec first.
core::Error Invalid(std::string_view detail, std::initializer_list<std::string_view> args = {}) {
  return Wrapf(ErrEnvelopeRequestInvalid(), detail, args);
}

// Looks at the intent alone, before the signer or any field, so a closed intent gives the same
// refusal whoever asks. Replays pass through here too: an envelope that is already stored is not
// confirmed once its intent has ended.
core::Status envelopeLifecycleGate(const Intent& intent) {
  if (intent.Status == kIntentStatusExpired || intent.Status == kIntentStatusTerminated ||
      intent.Status == kIntentStatusSettled) {
    return core::Fail(Invalid("intent is in a terminal state"));
  }
  if (intent.StorageStatus == kStorageStatusTerminating ||
      intent.StorageStatus == kStorageStatusDeleted) {
    return core::Fail(Invalid("intent storage is deleted or terminating"));
  }
  if (intent.AccessReason != 0) {
    return core::Fail(Invalid("intent distribution is stopped (access_reason=%d)",
                              {Dec(intent.AccessReason)}));
  }
  // An algorithm of 0 marks an intent that is not encrypted, so there is no data key to wrap.
  if (intent.EncryptionAlgorithm == 0) {
    return core::Fail(Invalid("key envelopes are only for encrypted intents"));
  }
  return {};
}

// An agent key signs for the intent's owner only while it is the owner's, active, unexpired
// and holds a data grant with the right permissions for the intent: "write_data" for an owner
// envelope, "manage_data" and "share_data" for every other type. A key limited to collections
// reaches only the intents filed in one of them.
core::Status authorizeAgentEnvelope(const Keeper& k, chain::Context& ctx, int64_t now,
                                    const EnvelopeWrite& in, const Intent& intent) {
  // Without a reader no agent key can be checked, so the put is refused; the owner's own puts do
  // not come this way and still work.
  if (k.AgentKeys() == nullptr) {
    return core::Fail(Wrapf(ErrEnvelopeSignerInvalid(), "agent key reader is not wired"));
  }
  // Agent keys are looked up, and their master compared, in bech32 text, so both addresses must go
  // through the same encoder.
  const std::string signer = encoding::AccountAddressToBech32(in.Signer);
  Found<AgentKeyView> key = k.AgentKeys()->GetKey(ctx, signer);
  if (!key.found) {
    return core::Fail(
        Wrapf(ErrEnvelopeSignerInvalid(), "signer %s is not a registered agent key", {signer}));
  }
  if (key.value.master != encoding::AccountAddressToBech32(intent.Owner)) {
    return core::Fail(Wrapf(ErrEnvelopeSignerInvalid(), "agent key belongs to another master"));
  }
  if (key.value.status != "active") {
    return core::Fail(
        Wrapf(ErrEnvelopeSignerInvalid(), "agent key status %s", {key.value.status}));
  }
  // An expiry of 0 or less means the key does not expire. The expiry second itself is already too
  // late: a key with expiry 1000 works at 999 and is refused at 1000.
  if (key.value.expires_at_unix > 0 && key.value.expires_at_unix <= now) {
    return core::Fail(Wrapf(ErrEnvelopeSignerInvalid(), "agent key expired"));
  }
  if (!key.value.has_data_grant) {
    return core::Fail(Wrapf(ErrEnvelopeSignerInvalid(), "agent key has no data grant"));
  }
  // An empty scope sets no limit. Otherwise the scope must list the intent's collection id in the
  // form HexEncode gives it, as the comparison is by exact text.
  const std::vector<std::string>& scope = key.value.data_scope;
  const std::string collection = intent.HasCollection ? core::HexEncode(intent.CollectionID) : "";
  if (!scope.empty() && std::find(scope.begin(), scope.end(), collection) == scope.end()) {
    return core::Fail(
        Wrapf(ErrEnvelopeSignerInvalid(), "intent is outside the agent key's data scope"));
  }
  const std::string intent_id = core::HexEncode(in.IntentID);
  // Binds the key's permissions and this intent's hex id, so that the checks below differ in the
  // permission name alone.
  auto grants = [&](std::string_view name) {
    return k.AgentKeys()->HasPermissionForIntent(key.value.permissions, name, intent_id);
  };
  if (in.RecipientType == kEnvelopeRecipientOwner) {
    if (!grants("write_data")) {
      return core::Fail(
          Wrapf(ErrEnvelopeSignerInvalid(), "agent key lacks write_data for this intent"));
    }
    return {};
  }
  // Both permissions are needed; holding just one of them refuses the put.
  if (!grants("manage_data") || !grants("share_data")) {
    return core::Fail(Wrapf(ErrEnvelopeSignerInvalid(),
                            "sharing requires manage_data and share_data for this intent"));
  }
  return {};
}

// Checks the request's fields against each other, the intent and the clock without touching the
// store. The rules for delegated envelopes come on top of the general address rules and are
// stricter.
core::Status envelopeFieldGate(int64_t now, const EnvelopeWrite& in, const Intent& intent) {
  if (in.Algorithm.empty() || in.EncryptedDataKey.empty()) {
    return core::Fail(Invalid("algorithm and encrypted_data_key are required"));
  }
  // An intent whose key hash is all zero accepts no envelope, even when the request's hash is zero
  // as well; equality alone would let that pair through.
  if (AllZero(intent.KeyHash) || in.DataKeyHash != intent.KeyHash) {
    return core::Fail(
        Wrapf(ErrEnvelopeKeyHashMismatch(), "data key hash does not match the intent"));
  }
  if (in.RecipientType == kEnvelopeRecipientAddress) {
    if (AllZero(in.Recipient)) {
      return core::Fail(Invalid("address envelope recipient must be nonzero"));
    }
    // Comparing the two empty() results refuses exactly the case where one is set and the other is
    // not. Both empty is allowed here, but not for a delegated envelope.
    if (in.EphemeralPublicKey.empty() != in.Salt.empty()) {
      return core::Fail(Invalid("ephemeral_public_key and salt must be set together"));
    }
    if (!in.EphemeralPublicKey.empty() && !MarksEcdh(in.Algorithm)) {
      return core::Fail(
          Invalid("address envelopes with ephemeral keys require an ecdh-wrap algorithm"));
    }
  }
  // Uses the same boundary as EnvelopeActive, so an envelope that would be inactive at once is not
  // stored. An expiry of 0 or less passes here and means no expiry.
  if (in.ExpiresAtUnix > 0 && in.ExpiresAtUnix <= now) {
    return core::Fail(Invalid("envelope already expired"));
  }
  if (in.Delegated) {
    if (AllZero(in.Deliverer)) {
      return core::Fail(Invalid("delegated envelope requires a nonzero deliverer"));
    }
    // Ties a delegated put to the deliverer named in the authorisation, so nobody else can submit
    // it. Direct puts have no such check on Caller.
    if (in.Caller != in.Deliverer) {
      return core::Fail(Wrapf(ErrEnvelopeSignerInvalid(), "caller must equal the signed deliverer"));
    }
    if (in.RecipientType != kEnvelopeRecipientAddress) {
      return core::Fail(Invalid("delegated envelopes must be address-bound"));
    }
    if (in.Recipient == intent.Owner) {
      return core::Fail(Invalid("delegated recipient must not be the owner"));
    }
    if (in.EphemeralPublicKey.empty() || in.Salt.empty()) {
      return core::Fail(Invalid("delegated envelopes require ephemeral_public_key and salt"));
    }
    if (!MarksEcdh(in.Algorithm)) {
      return core::Fail(Invalid("delegated envelopes require an ecdh-wrap algorithm"));
    }
    // The earlier expiry check lets 0 through as "no expiry"; a delegated envelope must have an
    // end, and the cap below needs a real expiry to measure.
    if (in.ExpiresAtUnix <= 0) {
      return core::Fail(Invalid("delegated envelopes require a positive authorization expiry"));
    }
    // now is a block time and the cap at most ten years, so the sum cannot overflow; the
    // comparison is still made without adding.
    if (in.DelegatedMaxExpirySeconds > 0 && in.ExpiresAtUnix - now > in.DelegatedMaxExpirySeconds) {
      return core::Fail(Invalid("expiry %d exceeds the governed delegated cap (%d seconds)",
                                {Dec(in.ExpiresAtUnix), Dec(in.DelegatedMaxExpirySeconds)}));
    }
  }
  // A trial encoding whose bytes are dropped. It reports the codec's refusal as an invalid request
  // here, before the store is consulted, rather than as a bare codec error from SetEnvelope.
  auto encoded = EncodeEnvelope(RecordOf(in, intent));
  if (!encoded) return core::Fail(Invalid("%s", {encoded.error().Text()}));
  return {};
}

// Revoked is not compared, yet a revoked envelope does not pass as a replay: revocation empties
// the stored wrapped key, while the field gate requires a non-empty one in the request. `owner` is
// the intent's present owner, so a replay after a change of owner differs as well.
bool envelopeSignedFieldsEqual(const Envelope& e, const EnvelopeWrite& in, const Address& owner) {
  return e.IntentID == in.IntentID && e.Owner == owner && e.RecipientType == in.RecipientType &&
         e.Recipient == in.Recipient && e.ExpiresAtUnix == in.ExpiresAtUnix &&
         e.DataKeyHash == in.DataKeyHash && e.Algorithm == in.Algorithm &&
         e.ListingID == in.ListingID && e.KeyEpoch == in.KeyEpoch &&
         e.EncryptedDataKey == in.EncryptedDataKey && e.Nonce == in.Nonce &&
         e.EphemeralPublicKey == in.EphemeralPublicKey && e.Salt == in.Salt;
}

// RevokeShare writes a one-byte value under this key; a missing or empty value counts as not
// revoked.
core::Result<bool> isDelegatedRevoked(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                      const Address& recipient) {
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(auto v, st.Get(DelegatedRevocationKey(intent_id, recipient)));
  return v.has_value() && !v->empty();
}

}  // namespace

// Returns the id for a fresh put and for an exact replay alike, so a caller cannot tell the two
// apart by the result. The id is taken as given; this method does not derive it from the fields.
core::Result<Hash> PutEnvelope(const Keeper& k, chain::Context& ctx, const EnvelopeWrite& in) {
  ASSIGN_OR_RETURN(Found<Intent> found, GetIntent(k, ctx, in.IntentID));
  if (!found.found) return core::Fail(Invalid("intent not found"));
  const Intent& intent = found.value;
  RETURN_IF_ERROR(envelopeLifecycleGate(intent));
  const int64_t now = ctx.BlockTime();
  // Refused before the comparison with the owner, so that a zero signer can never count as the
  // owner of an intent whose owner is zero.
  if (AllZero(in.Signer)) {
    return core::Fail(Wrapf(ErrEnvelopeSignerInvalid(), "signer does not own the intent"));
  }
  if (in.Signer != intent.Owner) RETURN_IF_ERROR(authorizeAgentEnvelope(k, ctx, now, in, intent));
  RETURN_IF_ERROR(envelopeFieldGate(now, in, intent));
  // The replay answer must come before the tombstone, recipient and cap rules. Otherwise repeating
  // a successful put would be refused because its own envelope already holds the recipient's
  // place.
  ASSIGN_OR_RETURN(Found<Envelope> stored, GetEnvelope(k, ctx, in.ID));
  if (stored.found) {
    if (envelopeSignedFieldsEqual(stored.value, in, intent.Owner)) return in.ID;
    return core::Fail(Wrapf(ErrEnvelopeReplayMismatch(), "envelope ID %s already binds different fields",
                            {core::HexEncode(in.ID)}));
  }
  // The tombstone binds delegated puts alone. The field gate has already made sure that Recipient
  // is an address envelope's recipient, which is what the tombstone is keyed by.
  if (in.Delegated) {
    ASSIGN_OR_RETURN(bool revoked, isDelegatedRevoked(k, ctx, in.IntentID, in.Recipient));
    if (revoked) {
      return core::Fail(Wrapf(ErrDelegatedRecipientRevoked(), "recipient %s",
                              {core::HexEncode(in.Recipient)}));
    }
  }
  // Type and recipient must both match, so one address may hold, say, an address envelope and an
  // agent envelope at the same time. Revoked and expired envelopes do not block a new one.
  if (in.RecipientType != kEnvelopeRecipientPasscode &&
      in.RecipientType != kEnvelopeRecipientShare) {
    bool held = false;
    RETURN_IF_ERROR(iterateEnvelopesByIntent(
        k, ctx, in.IntentID, [&](const Hash&, const Envelope& e) -> core::Result<bool> {
          // `held` is overwritten on each visit, which is right only because the walk stops at the
          // first true.
          held = EnvelopeActive(e, now) && e.RecipientType == in.RecipientType &&
                 e.Recipient == in.Recipient;
          return held;
        }));
    if (held) {
      return core::Fail(Wrapf(ErrRecipientHoldsEnvelope(), "recipient %s type %d",
                              {core::HexEncode(in.Recipient), Dec(in.RecipientType)}));
    }
  }
  // Only live envelopes take room: revoking one, or its expiry, frees its place, while its
  // record stays so that its id is never taken again.
  int live = 0;
  // The count stops at the cap, so it never exceeds 1024. With 1023 live envelopes the put goes on
  // and makes 1024; with 1024 it is refused.
  RETURN_IF_ERROR(iterateEnvelopesByIntent(
      k, ctx, in.IntentID, [&](const Hash&, const Envelope& e) -> core::Result<bool> {
        if (EnvelopeActive(e, now)) ++live;
        return live >= kMaxLiveEnvelopesPerIntent;
      }));
  if (live >= kMaxLiveEnvelopesPerIntent) {
    return core::Fail(Wrapf(ErrEnvelopeRowCap(), "intent holds %d envelope rows", {Dec(live)}));
  }
  RETURN_IF_ERROR(SetEnvelope(k, ctx, in.ID, RecordOf(in, intent)));
  // A direct address put counts as sharing with the recipient anew, so it lifts an earlier
  // revocation and later delegated puts are no longer refused by the tombstone. A delegated put
  // must not do this.
  if (!in.Delegated && in.RecipientType == kEnvelopeRecipientAddress) {
    auto st = k.store(ctx);
    RETURN_IF_ERROR(st.Delete(DelegatedRevocationKey(in.IntentID, in.Recipient)));
  }
  return in.ID;
}

// The signer must be the owner the intent has now, not the one recorded in the envelope; agent
// keys are not accepted. Neither the intent's lifecycle nor the envelope's expiry is checked, so
// an expired envelope can still be revoked.
core::Result<RevokedShare> RevokeShare(const Keeper& k, chain::Context& ctx,
                                       const Hash& envelope_id, const Address& signer) {
  ASSIGN_OR_RETURN(Found<Envelope> e, GetEnvelope(k, ctx, envelope_id));
  if (!e.found) return core::Fail(Invalid("share not found"));
  ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, ctx, e.value.IntentID));
  if (!intent.found) return core::Fail(Invalid("intent not found"));
  if (AllZero(signer) || signer != intent.value.Owner) {
    return core::Fail(Wrapf(ErrEnvelopeSignerInvalid(), "signer is not the current intent owner"));
  }
  // A repeat succeeds with a count of 0 and writes nothing. In particular it does not set the
  // tombstone again if a direct put has cleared it since.
  if (e.value.Revoked) return RevokedShare{e.value.IntentID, 0};
  Envelope next = e.value;
  next.Revoked = true;
  // The wrapped key leaves the current state, while the rest of the record stays to keep the id
  // taken.
  next.EncryptedDataKey.clear();
  RETURN_IF_ERROR(SetEnvelope(k, ctx, envelope_id, next));
  if (next.RecipientType == kEnvelopeRecipientAddress) {
    auto st = k.store(ctx);
    // The value must not be empty, since isDelegatedRevoked reads an empty one as no tombstone.
    RETURN_IF_ERROR(st.Set(DelegatedRevocationKey(next.IntentID, next.Recipient), core::Bytes{1}));
  }
  return RevokedShare{next.IntentID, 1};
}

core::Result<bool> HasEnvelope(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                               const Address& recipient) {
  // The field gate demands a nonzero recipient of address envelopes only, so a zero recipient
  // could otherwise match an envelope of another type.
  if (AllZero(recipient)) return false;
  ASSIGN_OR_RETURN(bool gone, intentStorageGone(k, ctx, intent_id));
  if (gone) return false;
  const int64_t now = ctx.BlockTime();
  bool held = false;
  RETURN_IF_ERROR(iterateEnvelopesByIntent(
      k, ctx, intent_id, [&](const Hash&, const Envelope& e) -> core::Result<bool> {
        held = EnvelopeActive(e, now) && e.Recipient == recipient;
        return held;
      }));
  return held;
}

}  // namespace zelk::storage::keeper
