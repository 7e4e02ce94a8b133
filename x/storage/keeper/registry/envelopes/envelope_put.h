// Whether a new key envelope may be stored, and single revocations.
//
// PutEnvelope runs, in order: the intent's lifecycle gate, the signer (the intent's owner, or
// an agent key of the owner's), the field gate, the replay rule (an id already stored answers
// itself when every signed field is the same, else "envelope ID replay with mismatched
// fields"), the delegated tombstone, the one-active-envelope-per-recipient rule (not for
// passcode and share envelopes) and the row cap: at most 1024 live (active) envelopes an
// intent. Revoked and expired records stay stored (their ids can never be taken again) but no
// longer count toward the cap. Nothing is written before every check has passed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// The most live envelopes an intent holds.
inline constexpr int kMaxLiveEnvelopesPerIntent = 1024;

// One envelope put, as the message layer fills it from a verified authorisation.
struct EnvelopeWrite {
  Hash ID{};
  Hash IntentID{};
  Address Signer{};     // who signed the authorisation: the owner or an agent key
  Address Caller{};     // the transaction's signer
  Address Deliverer{};  // named by a delegated authorisation; zero for a direct one
  uint8_t RecipientType = 0;
  Address Recipient{};
  std::string Algorithm;
  core::Bytes EncryptedDataKey;
  Hash DataKeyHash{};
  core::Bytes Nonce;
  core::Bytes EphemeralPublicKey;
  core::Bytes Salt;
  std::string ListingID;
  uint32_t KeyEpoch = 0;
  int64_t ExpiresAtUnix = 0;
  bool Delegated = false;
  int64_t DelegatedMaxExpirySeconds = 0;  // 0: no cap
};

// The stored (or already stored) envelope id.
core::Result<Hash> PutEnvelope(const Keeper& k, chain::Context& ctx, const EnvelopeWrite& in);

struct RevokedShare {
  Hash intent_id{};
  uint32_t revoked = 0;  // 0 when the envelope was already revoked
};
// Revokes one envelope on behalf of the intent's current owner; an address envelope leaves a
// tombstone for its (intent, recipient) that refuses later delegated puts for the recipient.
core::Result<RevokedShare> RevokeShare(const Keeper& k, chain::Context& ctx,
                                       const Hash& envelope_id, const Address& signer);

// Whether the recipient holds an active envelope of any type for the intent (false for the
// zero recipient and for an intent whose storage is gone).
core::Result<bool> HasEnvelope(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                               const Address& recipient);

}  // namespace zelk::storage::keeper
