// The envelope put and revocation rules on the keeper: gates, replay, uniqueness, tombstones,
// the live-envelope cap, the previous owner's revocation and the purge.
#include "x/storage/keeper/registry/envelopes/envelope_put.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "x/storage/keeper/core/keys/collection_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/registry/collections/tests/catalogue_fixture.h"
#include "x/storage/keeper/registry/envelopes/envelope_store.h"

namespace zelk::storage::keeper::testing {
namespace {

// The three roles of the suite: kOwner owns the intent and signs by default, kReader receives the
// address envelopes, and kCourier delivers the delegated ones.
const Address kOwner = Addr(0x11);
const Address kReader = Addr(0x44);
const Address kCourier = Addr(0x33);
const Hash kIntent = CatId(0xA1);

// An envelope id of two bytes' worth of variety.
Hash EnvId(uint16_t n) {
  Hash h{};
  h[0] = 0xE0;
  // The last two bytes hold n big-endian, so ids sort in the order of n: 1025 is 0x0401 and gives
  // 0x04, then 0x01. One byte could not tell apart the more than 1024 ids of the cap test.
  h[30] = static_cast<uint8_t>(n >> 8);
  h[31] = static_cast<uint8_t>(n);
  return h;
}

// The baseline put, accepted as it stands against the fixture's default intent; the other builders
// start from it and change what their kind needs. Recipient is not set, which is why the duplicate
// refusal further down prints forty zeros.
EnvelopeWrite OwnerWrite(uint16_t n) {
  EnvelopeWrite w;
  w.ID = EnvId(n);
  w.IntentID = kIntent;
  w.Signer = kOwner;
  w.Caller = kOwner;
  w.RecipientType = kEnvelopeRecipientOwner;
  w.Algorithm = "x25519-ecdh-aes256gcm";
  w.EncryptedDataKey = {1, 2, 3};
  // Must equal the intent's KeyHash. With any other value, puts meant to pass would be refused for
  // a key hash mismatch.
  w.DataKeyHash = CatId(0xEE);
  return w;
}

// An envelope for kReader. The ephemeral key and the salt must come as a pair, and the pair
// requires an ecdh algorithm, which the one taken over from OwnerWrite satisfies.
EnvelopeWrite AddressWrite(uint16_t n) {
  EnvelopeWrite w = OwnerWrite(n);
  w.RecipientType = kEnvelopeRecipientAddress;
  w.Recipient = kReader;
  w.EphemeralPublicKey = core::Bytes(33, 2);
  w.Salt = core::Bytes(16, 6);
  return w;
}

// Signer stays kOwner while Caller becomes kCourier: the owner authorizes and the courier submits,
// so Caller and Deliverer must be equal. Delegated puts also need a positive expiry, and 3600
// seconds lands exactly on the cap used in the field cases.
EnvelopeWrite DelegatedWrite(uint16_t n) {
  EnvelopeWrite w = AddressWrite(n);
  w.Delegated = true;
  w.Deliverer = kCourier;
  w.Caller = kCourier;
  w.ExpiresAtUnix = kNow + 3600;
  return w;
}

// Leaves Recipient unset like an owner envelope, but this type is not held to one active envelope
// per recipient. The cap test depends on that to fill an intent.
EnvelopeWrite PasscodeWrite(uint16_t n) {
  EnvelopeWrite w = OwnerWrite(n);
  w.RecipientType = kEnvelopeRecipientPasscode;
  return w;
}

// Starts with one intent of kOwner's stored under kIntent. The helpers take a new context for each
// call but share the keeper, so a later call sees what an earlier one stored.
class EnvelopeFixture : public KeeperFixture {
 public:
  EnvelopeFixture() { SetOwnIntent(CatalogueIntent(kOwner)); }
  // ASSERT_TRUE returns from the function around it and so needs a void one, which a constructor
  // is not. A failure here ends only this method, not the calling test. Calling it again replaces
  // the record under kIntent, which is how tests alter the intent.
  void SetOwnIntent(const Intent& i) {
    chain::Context ctx = Ctx();
    ASSERT_TRUE(SetIntent(keeper, ctx, kIntent, i));
  }
  core::Result<Hash> Put(const EnvelopeWrite& w) {
    chain::Context ctx = Ctx();
    return PutEnvelope(keeper, ctx, w);
  }
  // Folds success into the text "ok", so one table can list accepted and refused writes side by
  // side. An "ok" also means that the envelope is now stored and affects later puts on the same
  // fixture.
  std::string PutError(const EnvelopeWrite& w) {
    auto got = Put(w);
    return got ? "ok" : got.error().Text();
  }
  core::Result<RevokedShare> Revoke(const Hash& id, const Address& signer = kOwner) {
    chain::Context ctx = Ctx();
    return RevokeShare(keeper, ctx, id, signer);
  }
  // True only if the read succeeds, the key exists and its value is not empty; a failed read gives
  // false, just as a missing marker does.
  bool Tombstone(const Address& recipient) {
    auto v = Store().Get(DelegatedRevocationKey(kIntent, recipient));
    return v && v->has_value() && !(*v)->empty();
  }
};

// Puts the same valid owner envelope against an intent with one field changed, so the error text
// shows which gate answered. The pending case proves that not every status other than the default
// one blocks a put.
TEST(EnvelopePut, IntentStateGatesPuts) {
  struct Case {
    std::string name;
    std::function<void(Intent&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"expired", [](Intent& i) { i.Status = kIntentStatusExpired; },
       "envelope request is invalid: intent is in a terminal state"},
      {"settled", [](Intent& i) { i.Status = kIntentStatusSettled; },
       "envelope request is invalid: intent is in a terminal state"},
      {"terminating", [](Intent& i) { i.StorageStatus = kStorageStatusTerminating; },
       "envelope request is invalid: intent storage is deleted or terminating"},
      {"access reason", [](Intent& i) { i.AccessReason = 3; },
       "envelope request is invalid: intent distribution is stopped (access_reason=3)"},
      {"unencrypted", [](Intent& i) { i.EncryptionAlgorithm = 0; },
       "envelope request is invalid: key envelopes are only for encrypted intents"},
      {"no key hash", [](Intent& i) { i.KeyHash = Hash{}; },
       "envelope data key hash does not match the intent: data key hash does not match the "
       "intent"},
      {"pending is fine", [](Intent& i) { i.Status = kIntentStatusPending; }, "ok"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new keeper for each case, since a stored envelope would turn the next put of the same id
    // into a replay and hide the gate.
    EnvelopeFixture f;
    Intent i = CatalogueIntent(kOwner);
    tc.change(i);
    f.SetOwnIntent(i);
    EXPECT_EQ(f.PutError(OwnerWrite(1)), tc.want);
  }
  EnvelopeFixture f;
  EnvelopeWrite other = OwnerWrite(1);
  // No intent is stored under this id, so the lookup fails although the rest of the write is
  // valid.
  other.IntentID = CatId(0x99);
  EXPECT_EQ(f.PutError(other), "envelope request is invalid: intent not found");
}

// Each case takes a write that would pass and spoils it, then compares the whole error text. That
// pins the wording and also which rule answers when a change touches several.
TEST(EnvelopePut, FieldsAreGated) {
  const std::string bad = "envelope request is invalid: ";
  struct Case {
    std::string name;
    EnvelopeWrite w;
    std::function<void(EnvelopeWrite&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no algorithm", OwnerWrite(1), [](EnvelopeWrite& w) { w.Algorithm.clear(); },
       bad + "algorithm and encrypted_data_key are required"},
      {"no wrapped key", OwnerWrite(1), [](EnvelopeWrite& w) { w.EncryptedDataKey.clear(); },
       bad + "algorithm and encrypted_data_key are required"},
      {"key hash", OwnerWrite(1), [](EnvelopeWrite& w) { w.DataKeyHash = CatId(1); },
       "envelope data key hash does not match the intent: data key hash does not match the "
       "intent"},
      {"zero recipient", AddressWrite(1), [](EnvelopeWrite& w) { w.Recipient = Address{}; },
       bad + "address envelope recipient must be nonzero"},
      {"salt alone", AddressWrite(1), [](EnvelopeWrite& w) { w.EphemeralPublicKey.clear(); },
       bad + "ephemeral_public_key and salt must be set together"},
      {"not ecdh", AddressWrite(1), [](EnvelopeWrite& w) { w.Algorithm = "aes256gcm"; },
       bad + "address envelopes with ephemeral keys require an ecdh-wrap algorithm"},
      {"expires now", OwnerWrite(1), [](EnvelopeWrite& w) { w.ExpiresAtUnix = kNow; },
       bad + "envelope already expired"},
      {"wrong caller", DelegatedWrite(1), [](EnvelopeWrite& w) { w.Caller = kOwner; },
       "envelope authorization signer is invalid: caller must equal the signed deliverer"},
      {"delegated owner type", DelegatedWrite(1),
       [](EnvelopeWrite& w) { w.RecipientType = kEnvelopeRecipientOwner; },
       bad + "delegated envelopes must be address-bound"},
      {"delegated to owner", DelegatedWrite(1), [](EnvelopeWrite& w) { w.Recipient = kOwner; },
       bad + "delegated recipient must not be the owner"},
      {"delegated no key", DelegatedWrite(1),
       [](EnvelopeWrite& w) {
         // Both are cleared because a salt without its key is a separate error with its own
         // message, as the "salt alone" case shows.
         w.EphemeralPublicKey.clear();
         w.Salt.clear();
       },
       bad + "delegated envelopes require ephemeral_public_key and salt"},
      {"delegated not ecdh", DelegatedWrite(1),
       [](EnvelopeWrite& w) {
         w.EphemeralPublicKey.clear();
         w.Salt.clear();
         w.RecipientType = kEnvelopeRecipientAddress;
         // One byte each is enough to count as set, so the key and salt rule is met and the
         // algorithm rule is the one that answers.
         w.EphemeralPublicKey = {2};
         w.Salt = {6};
         w.Algorithm = "aes";
       },
       bad + "address envelopes with ephemeral keys require an ecdh-wrap algorithm"},
      {"delegated no expiry", DelegatedWrite(1), [](EnvelopeWrite& w) { w.ExpiresAtUnix = 0; },
       bad + "delegated envelopes require a positive authorization expiry"},
      {"over the cap", DelegatedWrite(1),
       [](EnvelopeWrite& w) {
         // kNow is 1700000000, so this expiry is 1700003601, one second beyond the 3600 allowed.
         // The next case keeps the builder's kNow + 3600 and passes, which makes the limit
         // inclusive.
         w.DelegatedMaxExpirySeconds = 3600;
         w.ExpiresAtUnix = kNow + 3601;
       },
       bad + "expiry 1700003601 exceeds the governed delegated cap (3600 seconds)"},
      {"at the cap", DelegatedWrite(1),
       [](EnvelopeWrite& w) { w.DelegatedMaxExpirySeconds = 3600; }, "ok"},
      {"no cap", DelegatedWrite(1), [](EnvelopeWrite& w) { w.ExpiresAtUnix = kNow + 999'999; },
       "ok"},
      {"long algorithm", OwnerWrite(1),
       [](EnvelopeWrite& w) { w.Algorithm = std::string(65, 'a'); },
       bad + "envelope algorithm is oversized or invalid UTF-8"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EnvelopeFixture f;
    // The table is const and the change edits in place, so it works on a copy.
    EnvelopeWrite w = tc.w;
    tc.change(w);
    EXPECT_EQ(f.PutError(w), tc.want);
  }
}

// Walks the agent key checks in order: registration, master, status, expiry, data grant. Each step
// repairs the cause of the last refusal and leaves the next one standing. One fixture serves
// throughout because no put succeeds, so nothing stored can interfere.
TEST(EnvelopePut, SignersMustOwnTheIntentOrHoldAnAgentGrant) {
  EnvelopeFixture f;
  EnvelopeWrite w = OwnerWrite(1);
  // A zero signer is turned away as not the owner and is not looked up as an agent key, unlike the
  // nonzero stranger below.
  w.Signer = Address{};
  EXPECT_EQ(f.PutError(w), "envelope authorization signer is invalid: signer does not own the intent");
  w.Signer = Addr(0x55);
  EXPECT_EQ(f.PutError(w), "envelope authorization signer is invalid: signer " +
                               Bech32(Addr(0x55)) + " is not a registered agent key");
  // The key is registered and active, but its master is 0x66 and not the intent's owner, so it
  // cannot act for kOwner.
  f.agent_keys.keys[Bech32(Addr(0x55))] = AgentKeyView{Bech32(Addr(0x66)), "active", 0};
  EXPECT_EQ(f.PutError(w), "envelope authorization signer is invalid: agent key belongs to another master");
  f.agent_keys.keys[Bech32(Addr(0x55))] = AgentKeyView{Bech32(kOwner), "revoked", 0};
  EXPECT_EQ(f.PutError(w), "envelope authorization signer is invalid: agent key status revoked");
  // An expiry equal to the current time already counts as expired. The 0 in the next record means
  // no expiry, since that key gets past this check and fails only on the missing grant.
  f.agent_keys.keys[Bech32(Addr(0x55))] = AgentKeyView{Bech32(kOwner), "active", kNow};
  EXPECT_EQ(f.PutError(w), "envelope authorization signer is invalid: agent key expired");
  f.agent_keys.keys[Bech32(Addr(0x55))] = AgentKeyView{Bech32(kOwner), "active", 0};
  EXPECT_EQ(f.PutError(w), "envelope authorization signer is invalid: agent key has no data grant");
}

// An owner envelope needs write_data; address and passcode envelopes need both manage_data and
// share_data. A permission is either bare, covering all intents, or narrowed by a colon and the
// plain hex intent id; a prefix such as intent_ before the id does not match. A nonempty scope
// lists collection ids and further limits the key to intents filed in them.
TEST(EnvelopePut, AnAgentKeyWithADataGrantPutsWhatItsPermissionsAllow) {
  const std::string intent = core::HexEncode(kIntent);
  const std::string filed_in = core::HexEncode(CatId(0xC0));
  struct Case {
    std::string name;
    std::vector<std::string> permissions;
    std::vector<std::string> scope;
    bool filed;  // the intent is in collection CatId(0xC0)
    EnvelopeWrite w;
    std::string want;
  };
  const std::string prefix = "envelope authorization signer is invalid: ";
  const std::vector<Case> cases = {
      {"owner envelope with write_data", {"write_data"}, {}, false, OwnerWrite(1), "ok"},
      {"owner envelope with write_data for the intent", {"write_data:" + intent}, {}, false,
       OwnerWrite(1), "ok"},
      {"owner envelope with write_data for another intent",
       {"write_data:" + core::HexEncode(CatId(0xA2))}, {}, false, OwnerWrite(1),
       prefix + "agent key lacks write_data for this intent"},
      {"owner envelope with write_data for intent_ and the id", {"write_data:intent_" + intent},
       {}, false, OwnerWrite(1), prefix + "agent key lacks write_data for this intent"},
      {"owner envelope with only manage_data", {"manage_data", "share_data"}, {}, false,
       OwnerWrite(1), prefix + "agent key lacks write_data for this intent"},
      {"address envelope with manage_data and share_data", {"manage_data", "share_data:" + intent},
       {}, false, AddressWrite(1), "ok"},
      {"address envelope without share_data", {"manage_data", "write_data"}, {}, false,
       AddressWrite(1), prefix + "sharing requires manage_data and share_data for this intent"},
      {"passcode envelope without manage_data", {"share_data"}, {}, false, PasscodeWrite(1),
       prefix + "sharing requires manage_data and share_data for this intent"},
      {"scoped key, intent in its collection", {"write_data"}, {filed_in}, true, OwnerWrite(1),
       "ok"},
      {"scoped key, intent in another collection", {"write_data"},
       {core::HexEncode(CatId(0xC1))}, true, OwnerWrite(1),
       prefix + "intent is outside the agent key's data scope"},
      {"scoped key, intent in no collection", {"write_data"}, {filed_in}, false, OwnerWrite(1),
       prefix + "intent is outside the agent key's data scope"},
  };
  const Address agent = Addr(0x55);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EnvelopeFixture f;
    // The scope check goes by the collection on the intent record, so the record must be replaced
    // before the put. An intent in no collection lies outside every nonempty scope, while an empty
    // scope restricts nothing.
    if (tc.filed) {
      Intent i = CatalogueIntent(kOwner);
      i.HasCollection = true;
      i.CollectionID = CatId(0xC0);
      f.SetOwnIntent(i);
    }
    AgentKeyView key{Bech32(kOwner), "active", 0};
    // The grant is a separate switch: the previous test leaves it unset and is refused before
    // permissions matter.
    key.has_data_grant = true;
    key.permissions = tc.permissions;
    key.data_scope = tc.scope;
    f.agent_keys.keys[Bech32(agent)] = key;
    EnvelopeWrite w = tc.w;
    // Only Signer changes; Caller remains kOwner. The accepted cases show that without delegation
    // the two may differ.
    w.Signer = agent;
    EXPECT_EQ(f.PutError(w), tc.want);
  }
}

// Follows one intent through put, replay, revocation and replacement. The order matters, since
// each expectation rests on what the earlier calls stored.
TEST(EnvelopePut, ReplaysAnswerTheirIdAndMismatchesAreRefused) {
  EnvelopeFixture f;
  ASSERT_EQ(f.Put(OwnerWrite(1)).value(), EnvId(1));
  // The same id with the same fields gives the id back. The recipient already has an active
  // envelope at this point, so the replay has to be recognized before the uniqueness rule is
  // applied.
  EXPECT_EQ(f.Put(OwnerWrite(1)).value(), EnvId(1));
  EnvelopeWrite changed = OwnerWrite(1);
  // One differing field is enough to make the id a conflict rather than a replay.
  changed.KeyEpoch = 9;
  EXPECT_EQ(f.PutError(changed), "envelope ID replay with mismatched fields: envelope ID " +
                                     core::HexEncode(EnvId(1)) + " already binds different fields");
  // A second active owner envelope is refused; once the first is revoked a new id is taken.
  EXPECT_EQ(f.PutError(OwnerWrite(2)), "recipient already holds an active envelope: recipient " +
                                           std::string(40, '0') + " type 1");
  auto revoked = f.Revoke(EnvId(1));
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->revoked, 1u);
  EXPECT_EQ(revoked->intent_id, kIntent);
  EXPECT_EQ(f.Put(OwnerWrite(2)).value(), EnvId(2));
  // The revoked envelope's id stays taken: its replay no longer matches.
  EXPECT_EQ(f.PutError(OwnerWrite(1)).substr(0, 41), "envelope ID replay with mismatched fields");
  // Revoking twice is not an error: the second call succeeds and reports 0 envelopes revoked.
  auto again = f.Revoke(EnvId(1));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->revoked, 0u);
  // EnvId(2) is live, so the refusal comes from the signer alone.
  auto stranger = f.Revoke(EnvId(2), Addr(0x55));
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().Text(),
            "envelope authorization signer is invalid: signer is not the current intent owner");
  auto missing = f.Revoke(EnvId(77));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "envelope request is invalid: share not found");
  // Passcode envelopes for one recipient coexist.
  EXPECT_TRUE(f.Put(PasscodeWrite(3)));
  EXPECT_TRUE(f.Put(PasscodeWrite(4)));
}

// Revoking an address envelope leaves a marker for its recipient, and the marker blocks delegated
// puts until the owner puts a direct envelope for that recipient again.
TEST(EnvelopePut, RevokedAddressEnvelopesStopDelegatedPuts) {
  EnvelopeFixture f;
  ASSERT_TRUE(f.Put(AddressWrite(1)));
  // This envelope was put directly, not by a courier, and its revocation still leaves the marker.
  ASSERT_TRUE(f.Revoke(EnvId(1)));
  EXPECT_TRUE(f.Tombstone(kReader));
  // The recipient has no active envelope now, so only the marker stops this put. Without it a
  // courier could still deliver an authorization after the owner had revoked the recipient.
  EXPECT_EQ(f.PutError(DelegatedWrite(2)),
            "delegated authorization for this recipient was revoked: recipient " +
                core::HexEncode(kReader));
  // A direct address envelope for the recipient lifts the tombstone.
  ASSERT_TRUE(f.Put(AddressWrite(3)));
  EXPECT_FALSE(f.Tombstone(kReader));
  // The same write gets past the marker check this time and stops at uniqueness, because EnvId(3)
  // is active. The changed message shows that the marker is really gone.
  EXPECT_EQ(f.PutError(DelegatedWrite(2)).substr(0, 42), "recipient already holds an active envelope");
  ASSERT_TRUE(f.Revoke(EnvId(3)));
  EXPECT_EQ(f.PutError(DelegatedWrite(2)).substr(0, 54),
            "delegated authorization for this recipient was revoked");
}

// Only live envelopes count toward the cap: the 1025th live one is refused, while revoked
// and expired ones stay stored without taking room.
TEST(EnvelopePut, TheCapCountsLiveEnvelopesOnly) {
  EnvelopeFixture f;
  {
    chain::Context ctx = f.Ctx();
    // Written straight to the store, past the gates of a put, and one short of the cap, so the
    // puts below decide what happens at 1024.
    for (uint16_t n = 1; n <= 1023; ++n) {
      Envelope e;
      e.SchemaVersion = 2;
      e.IntentID = kIntent;
      e.Owner = kOwner;
      e.RecipientType = kEnvelopeRecipientPasscode;
      e.DataKeyHash = CatId(0xEE);
      e.Algorithm = "argon2id";
      e.EncryptedDataKey = {1};
      ASSERT_TRUE(SetEnvelope(f.keeper, ctx, EnvId(n), e));
    }
  }
  ASSERT_TRUE(f.Put(PasscodeWrite(1024)));  // the 1024th live envelope
  EXPECT_EQ(f.PutError(PasscodeWrite(1025)),
            "intent envelope row cap reached: intent holds 1024 envelope rows");
  // A replay at the cap still answers its id.
  EXPECT_EQ(f.Put(PasscodeWrite(1024)).value(), EnvId(1024));
  // EnvId(7) is one of the seeded rows. Revoking it brings the live count from 1024 to 1023, the
  // put of 1025 restores 1024, and 1026 is refused again.
  ASSERT_TRUE(f.Revoke(EnvId(7)));
  EXPECT_EQ(f.Put(PasscodeWrite(1025)).value(), EnvId(1025));
  EXPECT_EQ(f.PutError(PasscodeWrite(1026)),
            "intent envelope row cap reached: intent holds 1024 envelope rows");
  // An envelope that has expired frees its place too.
  EnvelopeWrite brief = PasscodeWrite(1026);
  // Opens the one place that the short-lived envelope then takes, so the intent is full once more
  // until that envelope expires.
  ASSERT_TRUE(f.Revoke(EnvId(8)));
  brief.ExpiresAtUnix = kNow + 60;
  ASSERT_TRUE(f.Put(brief));
  // At kNow + 60 the expiry equals the current time and the envelope no longer counts: 1023 are
  // live, 1027 takes the free place and 1028 is refused.
  chain::Context later = f.Ctx(kNow + 60);
  EXPECT_TRUE(PutEnvelope(f.keeper, later, PasscodeWrite(1027)));
  EXPECT_FALSE(PutEnvelope(f.keeper, later, PasscodeWrite(1028)));
  // Revoked ids are never taken again.
  EXPECT_FALSE(f.Put(PasscodeWrite(7)));
}

// Stores one envelope of each relevant kind, revokes what belonged to the previous owner, then
// purges the intent and checks that envelopes, index and tombstone are gone.
TEST(EnvelopeStore, TransfersRevokeThePreviousOwnersOwnEnvelopesAndPurgesDropAll) {
  EnvelopeFixture f;
  ASSERT_TRUE(f.Put(OwnerWrite(1)));
  EnvelopeWrite self = AddressWrite(2);
  // An address envelope made out to the owner. The transfer must catch it by its recipient, as its
  // type is not the owner type; that other type also keeps it from clashing with EnvId(1).
  self.Recipient = kOwner;
  self.ExpiresAtUnix = kNow + 10;
  ASSERT_TRUE(f.Put(self));
  ASSERT_TRUE(f.Put(AddressWrite(3)));
  ASSERT_TRUE(f.Put(PasscodeWrite(4)));
  // An index row with no envelope behind it. Both the revocation and the walk below must pass over
  // it without failing, so EnvId(9) is missing from the expected list.
  ASSERT_TRUE(f.Store().Set(EnvelopesByIntentKey(kIntent, EnvId(9)), core::Bytes{1}));  // stale
  chain::Context later = f.Ctx(kNow + 100);  // the self-addressed one has expired
  auto revoked = revokeOwnerEnvelopes(f.keeper, later, kIntent, kOwner);
  ASSERT_TRUE(revoked) << revoked.error().Text();
  // Counts EnvId(1) and EnvId(2). The second expired at kNow + 10, before this call at kNow + 100,
  // and is still revoked; the reader's and the passcode envelope are left alone.
  EXPECT_EQ(*revoked, 2u);
  std::vector<std::pair<Hash, bool>> seen;
  ASSERT_TRUE(iterateEnvelopesByIntent(f.keeper, later, kIntent,
                                       [&](const Hash& id, const Envelope& e) -> core::Result<bool> {
                                         seen.emplace_back(id, e.Revoked);
                                         // False lets the walk go on, so all four envelopes are
                                         // collected.
                                         return false;
                                       }));
  const std::vector<std::pair<Hash, bool>> want = {
      {EnvId(1), true}, {EnvId(2), true}, {EnvId(3), false}, {EnvId(4), false}};
  EXPECT_EQ(seen, want);
  // Leaves a tombstone in place, so that the purge has one to remove.
  ASSERT_TRUE(f.Revoke(EnvId(3)));
  ASSERT_TRUE(f.Tombstone(kReader));
  chain::Context ctx = f.Ctx();
  // Asks about kOwner as a recipient: both of the owner's envelopes are revoked, so the answer is
  // no, although the passcode envelope is still live.
  auto has = HasEnvelope(f.keeper, ctx, kIntent, kOwner);
  ASSERT_TRUE(has);
  EXPECT_FALSE(*has);
  // Removes revoked and live envelopes alike, and the recipient's tombstone with them.
  ASSERT_TRUE(dropEnvelopesForIntent(f.keeper, ctx, kIntent));
  for (uint16_t n = 1; n <= 4; ++n) {
    EXPECT_FALSE(GetEnvelope(f.keeper, ctx, EnvId(n))->found);
  }
  EXPECT_FALSE(f.Tombstone(kReader));
  bool any = false;
  ASSERT_TRUE(iterateEnvelopesByIntent(f.keeper, ctx, kIntent,
                                       [&](const Hash&, const Envelope&) -> core::Result<bool> {
                                         any = true;
                                         return true;
                                       }));
  EXPECT_FALSE(any);
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
