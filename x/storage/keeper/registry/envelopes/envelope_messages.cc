/*
 * Turns the two envelope messages into calls on the envelope store and reports the results as
 * events and responses. A put checks and converts the message fields first, then reads the expiry
 * cap and chain id, and from these builds the digest that yields both the envelope id and the
 * signer. The converted values travel to PutEnvelope in one EnvelopeWrite. A revocation needs no
 * digest: it takes the account named in the message and passes it to RevokeShare. Events are
 * emitted only after the store call has succeeded.
 */
#include "x/storage/keeper/registry/envelopes/envelope_messages.h"

#include <limits>

#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "platform/eth/address.h"
#include "platform/eth/errors.h"
#include "platform/eth/signature.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/deal/transfer/signed_authorization.h"
#include "x/storage/keeper/registry/envelopes/envelope_errors.h"
#include "x/storage/keeper/registry/envelopes/envelope_put.h"
#include "x/storage/keeper/upload/intents/hash32.h"
#include "x/storage/types/records/all_zero.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/rules/storage_precompile.h"
#include "x/storage/types/rules/typed_data.h"

namespace zelk::storage::keeper {

namespace {

// The names the signed data gives the recipient types 1 to 5.
constexpr std::string_view kRecipientTypeNames[] = {"owner", "address", "agent", "passcode",
                                                    "share"};

// Checks the length only, so 20 zero bytes pass and an empty value is refused. Callers with an
// optional address must test for empty before calling.
core::Result<Address> Address20(core::ByteView bytes) {
  Address a{};
  if (bytes.size() != a.size()) {
    return core::Fail(Errorf("address must be 20 bytes, got %d", {Dec(bytes.size())}));
  }
  std::copy(bytes.begin(), bytes.end(), a.begin());
  return a;
}

// Carries the text of the cause under the request error. A recipient of 19 bytes reads "envelope
// request is invalid: recipient: address must be 20 bytes, got 19".
core::Error Invalid(const core::Error& cause, std::string_view prefix = "") {
  return Wrapf(ErrEnvelopeRequestInvalid(), "%s%s", {prefix, cause.Text()});
}

// The signer's decoded account; "invalid signer: %w", then the 20-byte rule.
core::Result<Address> MessageSigner(std::string_view signer, std::string_view what) {
  auto bytes = encoding::AccountBytesFromBech32(signer);
  if (!bytes) return core::Fail(core::Error::Wrap("invalid signer", bytes.error()));
  // Bech32 accounts can be longer than 20 bytes, so a text that decodes well may still not fit an
  // Address. The copy below relies on this check.
  if (bytes->size() != 20) {
    return core::Fail(Wrapf(ErrEnvelopeSignerInvalid(), "%s address must be 20 bytes, got %d",
                            {what, Dec(bytes->size())}));
  }
  Address a{};
  std::copy(bytes->begin(), bytes->end(), a.begin());
  return a;
}

// The chain id of the signing domain; its refusals ("EVM chain id is not configured", "EVM
// chain id 0 cannot name a signing domain") make the signer invalid.
core::Result<uint64_t> EvmChainId(const Keeper& k, chain::Context& ctx) {
  auto id = transferEVMChainID(k, ctx);
  if (!id) return core::Fail(Wrapf(ErrEnvelopeSignerInvalid(), "%s", {id.error().Text()}));
  return *id;
}

}  // namespace

// The tag gives direct and delegated envelopes separate id spaces: the same digest leads to two
// different ids. Neither tag is a prefix of the other, so the two inputs differ before the digest
// even begins.
Hash EnvelopeID(const Hash& digest, bool delegated) {
  const std::string_view tag = delegated ? kDelegatedEnvelopeTag : kDirectEnvelopeTag;
  core::Bytes data(tag.begin(), tag.end());
  data.insert(data.end(), digest.begin(), digest.end());
  return core::Sha256(data);
}

core::Result<MsgPutKeyEnvelopeResponse> PutStorageKeyEnvelope(const Keeper& k, chain::Context& ctx,
                                                              const MsgPutKeyEnvelope& msg) {
  // The caller is the account that sends the message. It is kept apart from the signer recovered
  // further down, since one account may submit what another has authorised.
  ASSIGN_OR_RETURN(Address caller, MessageSigner(msg.Signer, "caller"));
  auto intent_id = Hash32(msg.IntentId, "intent_id");
  if (!intent_id) return core::Fail(Invalid(intent_id.error()));
  auto recipient = Address20(msg.Recipient);
  if (!recipient) return core::Fail(Invalid(recipient.error(), "recipient: "));
  auto key_hash = Hash32(msg.DataKeyHash, "data_key_hash");
  if (!key_hash) return core::Fail(Invalid(key_hash.error()));
  // Values above 255 and values outside 1 to 5 get different texts: 300 is "out of range", while 0
  // and 6 are "invalid". The second check also bounds the index into kRecipientTypeNames.
  if (msg.RecipientType > 255) {
    return core::Fail(Wrapf(ErrEnvelopeRequestInvalid(), "recipient_type %d out of range",
                            {Dec(msg.RecipientType)}));
  }
  if (msg.RecipientType < 1 || msg.RecipientType > 5) {
    return core::Fail(Wrapf(ErrEnvelopeRequestInvalid(), "recipient_type %d is invalid",
                            {Dec(msg.RecipientType)}));
  }
  // An empty deliverer and one of 20 zero bytes both leave this at zero, and both mean a direct
  // put. Any other length is refused.
  Address deliverer{};
  if (!msg.Deliverer.empty()) {
    auto d = Address20(msg.Deliverer);
    if (!d) return core::Fail(Invalid(d.error(), "deliverer: "));
    deliverer = *d;
  }
  const bool delegated = !AllZero(deliverer);
  // The expiry is stored as int64_t. A larger value would turn negative in the cast below and put
  // the expiry in the past; the int64 maximum itself is accepted.
  if (msg.ExpiresAt > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return core::Fail(Wrapf(ErrEnvelopeRequestInvalid(), "expires_at %d exceeds int64",
                            {Dec(msg.ExpiresAt)}));
  }
  // A direct put carries a cap of 0. A delegated put needs the real cap, so it fails here when
  // Economics is absent instead of going on with 0.
  int64_t cap = 0;
  if (delegated) {
    if (k.Economics() == nullptr) {
      return core::Fail(
          Wrapf(ErrEconomicsUnavailable(), "delegated envelope expiry cap unavailable"));
    }
    ASSIGN_OR_RETURN(cap, k.Economics()->DelegatedEnvelopeMaxExpiry(ctx));
  }
  ASSIGN_OR_RETURN(uint64_t chain_id, EvmChainId(k, ctx));
  // Types start at 1 and the array at 0, so type 1 becomes "owner" and type 5 becomes "share".
  const std::string_view type_name = kRecipientTypeNames[msg.RecipientType - 1];
  Hash digest;
  // Both forms must be filled exactly as the signer filled them. A field left out or changed still
  // gives a valid-looking digest, but recovery then yields another address. The delegated form
  // names the deliverer, the direct form the recipient type.
  if (delegated) {
    DelegatedEnvelopeCreateFields f;
    f.intentId = *intent_id;
    f.deliverer = deliverer;
    f.dataKeyHash = *key_hash;
    f.listingId = msg.ListingId;
    f.keyEpoch = msg.KeyEpoch;
    f.expiresAt = msg.ExpiresAt;
    f.recipient = *recipient;
    f.algorithm = msg.Algorithm;
    f.encryptedDataKey = msg.EncryptedDataKey;
    f.nonce = msg.Nonce;
    f.ephemeralPublicKey = msg.EphemeralPublicKey;
    f.salt = msg.Salt;
    digest = DelegatedEnvelopeCreateDigest(chain_id, kStoragePrecompileAddress, f);
  } else {
    EnvelopeCreateFields f;
    f.intentId = *intent_id;
    f.recipient = *recipient;
    f.recipientType = std::string(type_name);
    f.algorithm = msg.Algorithm;
    f.encryptedDataKey = msg.EncryptedDataKey;
    f.dataKeyHash = *key_hash;
    f.nonce = msg.Nonce;
    f.ephemeralPublicKey = msg.EphemeralPublicKey;
    f.salt = msg.Salt;
    f.listingId = msg.ListingId;
    f.keyEpoch = msg.KeyEpoch;
    f.expiresAt = msg.ExpiresAt;
    digest = EnvelopeCreateDigest(chain_id, kStoragePrecompileAddress, f);
  }
  // The id depends on the digest and the kind of put, not on the signature bytes. Putting the same
  // fields again on the same chain therefore arrives at PutEnvelope with the same id.
  const Hash envelope_id = EnvelopeID(digest, delegated);
  // Recovery returns an address, not a yes or no. No comparison with the caller happens here; both
  // addresses go on to PutEnvelope.
  auto signer = recoverTransferSigner(msg.Signature, digest);
  if (!signer) {
    return core::Fail(Wrapf(ErrEnvelopeSignerInvalid(), "%s", {signer.error().Text()}));
  }
  EnvelopeWrite in;
  in.ID = envelope_id;
  in.IntentID = *intent_id;
  in.Signer = *signer;
  in.Caller = caller;
  in.Deliverer = deliverer;
  // The value is between 1 and 5 by now, so the narrowing loses nothing.
  in.RecipientType = static_cast<uint8_t>(msg.RecipientType);
  in.Recipient = *recipient;
  in.Algorithm = msg.Algorithm;
  in.EncryptedDataKey = msg.EncryptedDataKey;
  in.DataKeyHash = *key_hash;
  in.Nonce = msg.Nonce;
  in.EphemeralPublicKey = msg.EphemeralPublicKey;
  in.Salt = msg.Salt;
  in.ListingID = msg.ListingId;
  in.KeyEpoch = msg.KeyEpoch;
  in.ExpiresAtUnix = static_cast<int64_t>(msg.ExpiresAt);
  in.Delegated = delegated;
  in.DelegatedMaxExpirySeconds = cap;
  // The event and the response use the id that PutEnvelope returns, not the one computed above.
  ASSIGN_OR_RETURN(Hash stored, PutEnvelope(k, ctx, in));
  // The "owner" attribute holds the recovered signer, while "caller" holds the account that sent
  // the message. Readers of the event must not take one for the other.
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_put_key_envelope", {}}
                              .Add("intent_id", core::HexEncode(*intent_id))
                              .Add("envelope_id", core::HexEncode(stored))
                              .Add("owner", core::HexEncode(*signer))
                              .Add("caller", core::HexEncode(caller))
                              .Add("recipient", core::HexEncode(*recipient))
                              .Add("recipient_type", Dec(msg.RecipientType))
                              .Add("delegated", delegated ? "true" : "false"));
  MsgPutKeyEnvelopeResponse resp;
  resp.EnvelopeId = core::Bytes(stored.begin(), stored.end());
  return resp;
}

core::Result<MsgRevokeShareResponse> RevokeStorageShare(const Keeper& k, chain::Context& ctx,
                                                        const MsgRevokeShare& msg) {
  ASSIGN_OR_RETURN(Address signer, MessageSigner(msg.Signer, "signer"));
  auto share_id = Hash32(msg.ShareId, "share_id");
  if (!share_id) return core::Fail(Invalid(share_id.error()));
  // The message names only the share, so the intent id in the response comes from the result of
  // RevokeShare.
  ASSIGN_OR_RETURN(RevokedShare revoked, RevokeShare(k, ctx, *share_id, signer));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_revoke_share", {}}
                              .Add("share_id", core::HexEncode(*share_id))
                              .Add("signer", core::HexEncode(signer))
                              .Add("revoked_envelopes", Dec(revoked.revoked)));
  MsgRevokeShareResponse resp;
  resp.ShareId = core::Bytes(share_id->begin(), share_id->end());
  resp.RevokedEnvelopes = revoked.revoked;
  resp.IntentId = core::Bytes(revoked.intent_id.begin(), revoked.intent_id.end());
  return resp;
}

}  // namespace zelk::storage::keeper
