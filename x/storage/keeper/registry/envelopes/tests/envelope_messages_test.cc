// The key envelope messages through the message router in blocks of the block driver, with
// authorisations whose digests, envelope ids and signatures ethers computed
// (testing/vectors/storage_envelopes.json).
#include "x/storage/keeper/registry/envelopes/envelope_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "testing/vectors/vector_file.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/deal/transfer/signed_authorization.h"
#include "x/storage/keeper/registry/collections/tests/catalogue_chain.h"
#include "x/storage/keeper/registry/envelopes/envelope_store.h"
#include "x/storage/types/rules/storage_precompile.h"
#include "x/storage/types/rules/typed_data.h"

namespace zelk::storage::keeper::testing {
namespace {

constexpr std::string_view kVectors = "testing/vectors/storage_envelopes.json";
// Sends the delegated messages. It must equal the deliverer signed in the vectors, since a
// delegated put is refused when the caller is someone else.
const Address kMsgCourier = Addr(0x33);

core::Bytes FromHex(const nlohmann::json& v) { return core::HexDecode(v.get<std::string>()).value(); }

// A wrong length fails the test but does not overrun the array: the copy is bounded by the shorter
// size, and a short value is filled up with zeros at the end.
template <size_t N>
std::array<uint8_t, N> Fixed(const nlohmann::json& v) {
  std::array<uint8_t, N> a{};
  core::Bytes b = FromHex(v);
  EXPECT_EQ(b.size(), N);
  std::copy_n(b.begin(), std::min(N, b.size()), a.begin());
  return a;
}

// The number is the position in the list plus one, so "owner" gives 1 and "share" gives 5. The
// order of the names must therefore follow the recipient type numbers.
uint32_t TypeNumber(const std::string& name) {
  const std::vector<std::string> names = {"owner", "address", "agent", "passcode", "share"};
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<uint32_t>(i + 1);
  }
  return 2;  // delegated authorisations sign no type: they are address envelopes
}

// Turns a vector into the message that would carry it. Tests change single fields afterwards
// without signing again, so a changed signed field no longer fits the signature.
MsgPutKeyEnvelope MessageOf(const nlohmann::json& c) {
  const nlohmann::json& f = c["fields"];
  MsgPutKeyEnvelope m;
  const bool delegated = c["kind"] == "delegated";
  // A direct put is sent by an address that plays no part in the authorisation: the signature
  // decides who authorised it, not the sender of the transaction.
  m.Signer = Bech32(delegated ? kMsgCourier : Addr(0x99));
  m.IntentId = FromHex(f["intent_id"]);
  m.Recipient = FromHex(f["recipient"]);
  m.RecipientType = TypeNumber(f["recipient_type"].get<std::string>());
  m.Algorithm = f["algorithm"].get<std::string>();
  m.EncryptedDataKey = FromHex(f["encrypted_data_key"]);
  m.DataKeyHash = FromHex(f["data_key_hash"]);
  m.Nonce = FromHex(f["nonce"]);
  m.EphemeralPublicKey = FromHex(f["ephemeral_public_key"]);
  m.Salt = FromHex(f["salt"]);
  m.ListingId = f["listing_id"].get<std::string>();
  m.KeyEpoch = f["key_epoch"].get<uint32_t>();
  // The vector file holds the expiry as a decimal string, unlike the key epoch, so it is parsed
  // here.
  m.ExpiresAt = std::stoull(f["expires_at"].get<std::string>());
  // An empty deliverer is what makes the message a direct put.
  m.Deliverer = delegated ? FromHex(f["deliverer"]) : core::Bytes{};
  m.Signature = FromHex(c["signature"]);
  return m;
}

// An unknown name fails the test and gives an empty object. That object is static because the
// function returns a reference, which must stay valid after the call.
const nlohmann::json& Case(std::string_view name) {
  for (const nlohmann::json& c : vectors::VectorSection(kVectors, "envelopes")) {
    if (c["name"] == name) return c;
  }
  ADD_FAILURE() << "no vector " << name;
  static const nlohmann::json kNone = nlohmann::json::object();
  return kNone;
}

// Gives the first event of the type, or null. The pointer leads into `r`, so the result must
// outlive it.
const chain::Event* FindEvent(const chain::TxResult& r, std::string_view type) {
  for (const chain::Event& e : r.events) {
    if (e.type == type) return &e;
  }
  return nullptr;
}

// Missing events and attributes give marker texts instead of a crash, so a failed comparison shows
// which of the two was absent. Callers can pass FindEvent's result on unchecked.
std::string Attr(const chain::Event* e, std::string_view key) {
  if (e == nullptr) return "<no event>";
  for (const chain::EventAttribute& a : e->attributes) {
    if (a.key == key) return a.value;
  }
  return "<no attribute>";
}

// A chain with the vectors' intent: owned by the signer of key 1, encrypted under the data
// key hash of the vectors, finalized and active.
class EnvelopeChain : public CatalogueChain {
 public:
  EnvelopeChain() {
    // 7,776,000 seconds are 90 days of 86,400 seconds. Delegated puts take their expiry cap from
    // here, so the delegated vector must expire within that span of the block time.
    economics.delegated_envelope_max_expiry = 7'776'000;
    const nlohmann::json& c = Case("owner envelope");
    Intent intent = CatalogueIntent(Fixed<20>(c["signer"]));
    chain::Context ctx = Committed();
    // The intent is written straight into the committed state rather than through messages. EXPECT
    // is used because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(SetIntent(keeper, ctx, Fixed<32>(c["fields"]["intent_id"]), intent));
  }
};

// Checks the chain from fields to digest to envelope id to recovered signer without a block, so a
// fault in the encoding shows up here apart from the storage rules. It runs over every vector,
// including the ones signed by another key.
TEST(EnvelopeMessages, DigestsMatchEthers) {
  for (const nlohmann::json& c : vectors::VectorSection(kVectors, "envelopes")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const MsgPutKeyEnvelope m = MessageOf(c);
    const uint64_t chain_id = c["chain_id"].get<uint64_t>();
    Hash digest;
    const bool delegated = c["kind"] == "delegated";
    if (delegated) {
      // The fields are filled by position, so their order must follow the struct. The delegated
      // form has a deliverer and no recipient type, and its order differs from the direct form
      // below.
      DelegatedEnvelopeCreateFields f{Fixed<32>(c["fields"]["intent_id"]), Fixed<20>(c["fields"]["deliverer"]),
                                      Fixed<32>(c["fields"]["data_key_hash"]), m.ListingId, m.KeyEpoch,
                                      m.ExpiresAt, Fixed<20>(c["fields"]["recipient"]), m.Algorithm,
                                      m.EncryptedDataKey, m.Nonce, m.EphemeralPublicKey, m.Salt};
      digest = DelegatedEnvelopeCreateDigest(chain_id, kStoragePrecompileAddress, f);
    } else {
      // The signed form carries the recipient type as its name, while the message carries a
      // number.
      EnvelopeCreateFields f{Fixed<32>(c["fields"]["intent_id"]), Fixed<20>(c["fields"]["recipient"]),
                             c["fields"]["recipient_type"].get<std::string>(), m.Algorithm,
                             m.EncryptedDataKey, Fixed<32>(c["fields"]["data_key_hash"]), m.Nonce,
                             m.EphemeralPublicKey, m.Salt, m.ListingId, m.KeyEpoch, m.ExpiresAt};
      digest = EnvelopeCreateDigest(chain_id, kStoragePrecompileAddress, f);
    }
    EXPECT_EQ(core::HexEncode(digest), c["digest"].get<std::string>());
    // The id depends on the digest and on whether the authorisation is delegated, so the flag must
    // match the form that was hashed.
    EXPECT_EQ(core::HexEncode(EnvelopeID(digest, delegated)), c["envelope_id"].get<std::string>());
    // ASSERT follows because the recovered address is read next, which a failed recovery does not
    // have.
    auto signer = recoverTransferSigner(m.Signature, digest);
    ASSERT_TRUE(signer) << signer.error().Text();
    EXPECT_EQ(core::HexEncode(*signer), c["signer"].get<std::string>());
  }
}

// Each authorisation on a chain of its own, then again with its recovery byte in the legacy
// form: the same id, nothing new stored, the event again.
TEST(EnvelopeMessages, SignedPutsAreStoredUnderTheirEnvelopeIds) {
  for (std::string_view name : {"owner envelope", "address envelope with ephemeral key",
                                "passcode envelope", "delegated address envelope"}) {
    SCOPED_TRACE(name);
    EnvelopeChain chain;
    const nlohmann::json& c = Case(name);
    chain::TxResult r = chain.Run(MessageOf(c));
    ASSERT_TRUE(r.Ok()) << r.log;
    // `at` throws when the transaction gave no response, so an empty list is reported by the test
    // framework instead of being read past its end.
    auto resp = chain::UnpackAnyAs<MsgPutKeyEnvelopeResponse>(r.responses.at(0));
    ASSERT_TRUE(resp);
    EXPECT_EQ(core::HexEncode(resp->EnvelopeId), c["envelope_id"].get<std::string>());
    const chain::Event* e = FindEvent(r, "ostrel.storage_put_key_envelope");
    EXPECT_EQ(Attr(e, "envelope_id"), c["envelope_id"].get<std::string>());
    // The vectors used here are signed by the intent's owner, so the signer is expected as owner,
    // even for the delegated one that the courier sends.
    EXPECT_EQ(Attr(e, "owner"), c["signer"].get<std::string>());
    EXPECT_EQ(Attr(e, "delegated"), c["kind"] == "delegated" ? "true" : "false");
    // Reads the state after the block was committed, which shows that the put was kept and not
    // merely answered.
    chain::Context ctx = chain.Committed();
    auto stored = GetEnvelope(chain.keeper, ctx, Fixed<32>(c["envelope_id"]));
    ASSERT_TRUE(stored && stored->found);
    EXPECT_EQ(core::HexEncode(stored->value.Owner), c["signer"].get<std::string>());

    MsgPutKeyEnvelope again = MessageOf(c);
    // Byte 64 is the recovery byte: 0 becomes 27 and 1 becomes 28. The signature is not part of
    // the signed digest, so the envelope id stays the same and the put is met as a replay.
    again.Signature[64] += 27;
    chain::TxResult replay = chain.Run(again);
    // Without the replay rule this would be refused for the owner and address envelopes, as their
    // recipient already holds an active one.
    ASSERT_TRUE(replay.Ok()) << replay.log;
    auto replayed = chain::UnpackAnyAs<MsgPutKeyEnvelopeResponse>(replay.responses.at(0));
    ASSERT_TRUE(replayed);
    EXPECT_EQ(replayed->EnvelopeId, resp->EnvelopeId);
    EXPECT_NE(FindEvent(replay, "ostrel.storage_put_key_envelope"), nullptr);
  }
}

TEST(EnvelopeMessages, BadPutsAreRefused) {
  const std::string bad = "envelope request is invalid: ";
  // This local type hides the function of the same name, which is why the vectors are fetched
  // through testing::Case in this test.
  struct Case {
    std::string name;
    std::function<void(MsgPutKeyEnvelope&)> change;
    std::string want;
  };
  // A changed signed field does not give a signature error: recovery yields some other address,
  // which is not the owner and is then looked up as an agent key. The range cases sit on the
  // edges: 256 is the first type that does not fit the 8-bit field, where it would wrap to 0, and
  // 9223372036854775808 is one more than the largest int64.
  const std::vector<Case> cases = {
      {"other signer", [](MsgPutKeyEnvelope& m) { m = MessageOf(testing::Case("signed by another key")); },
       "is not a registered agent key"},
      {"changed field", [](MsgPutKeyEnvelope& m) { m.KeyEpoch = 2; },
       "is not a registered agent key"},
      {"short intent", [](MsgPutKeyEnvelope& m) { m.IntentId.pop_back(); },
       bad + "intent_id must be 32 bytes"},
      {"recipient", [](MsgPutKeyEnvelope& m) { m.Recipient = {1}; },
       bad + "recipient: address must be 20 bytes, got 1"},
      {"key hash", [](MsgPutKeyEnvelope& m) { m.DataKeyHash.clear(); },
       bad + "data_key_hash must be 32 bytes"},
      {"type 256", [](MsgPutKeyEnvelope& m) { m.RecipientType = 256; },
       bad + "recipient_type 256 out of range"},
      {"type 0", [](MsgPutKeyEnvelope& m) { m.RecipientType = 0; }, bad + "recipient_type 0 is invalid"},
      {"type 6", [](MsgPutKeyEnvelope& m) { m.RecipientType = 6; }, bad + "recipient_type 6 is invalid"},
      {"deliverer", [](MsgPutKeyEnvelope& m) { m.Deliverer = {1, 2}; },
       bad + "deliverer: address must be 20 bytes, got 2"},
      {"expiry", [](MsgPutKeyEnvelope& m) { m.ExpiresAt = 9223372036854775808ull; },
       bad + "expires_at 9223372036854775808 exceeds int64"},
      {"short signature", [](MsgPutKeyEnvelope& m) { m.Signature.pop_back(); },
       "envelope authorization signer is invalid: signature must be 65 bytes"},
      {"recovery byte", [](MsgPutKeyEnvelope& m) { m.Signature[64] = 2; },
       "envelope authorization signer is invalid: recover signer: invalid recovery id: must be 0 "
       "or 1"},
      {"signer", [](MsgPutKeyEnvelope& m) { m.Signer = "0x00"; }, "invalid signer"},
  };
  // One chain serves all the cases, as a refused put leaves no envelope that could affect the next
  // one.
  EnvelopeChain chain;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case starts again from the valid message, so its single change is the reason for the
    // refusal.
    MsgPutKeyEnvelope m = MessageOf(testing::Case("owner envelope"));
    tc.change(m);
    chain::TxResult r = chain.Run(m);
    EXPECT_FALSE(r.Ok());
    // Searches for the text instead of comparing the whole log, since the log may hold more around
    // it.
    EXPECT_NE(r.log.find(tc.want), std::string::npos) << r.log;
  }
  // A delegated put needs the economics adapter for its cap; a direct one does not.
  chain.keeper = chain.keeper.WithEconomics(nullptr);
  // From here on the handler is called directly with a keeper, so that one without an adapter can
  // be passed in and the error compared as a whole.
  chain::Context ctx = chain.Committed();
  auto delegated = PutStorageKeyEnvelope(chain.keeper, ctx, MessageOf(testing::Case("delegated address envelope")));
  ASSERT_FALSE(delegated);
  EXPECT_EQ(delegated.error().Text(),
            "storage economics adapter is unavailable: delegated envelope expiry cap unavailable");
  // Shows that the missing adapter matters to delegated puts alone: the same keeper still stores
  // the owner's envelope.
  EXPECT_TRUE(PutStorageKeyEnvelope(chain.keeper, ctx, MessageOf(testing::Case("owner envelope"))));
  auto no_chain = PutStorageKeyEnvelope(chain.keeper.WithEvm(nullptr), ctx,
                                        MessageOf(testing::Case("owner envelope")));
  ASSERT_FALSE(no_chain);
  // The digest covers the chain id, so without one no signer can be recovered. The put fails at
  // that point although the same envelope was stored a moment ago.
  EXPECT_EQ(no_chain.error().Text(),
            "envelope authorization signer is invalid: EVM chain id is not configured");
}

TEST(EnvelopeMessages, RevocationRunsWhileTheSurfaceIsPaused) {
  EnvelopeChain chain;
  const nlohmann::json& c = Case("address envelope with ephemeral key");
  // Stored before the pause, so that there is something to revoke while puts are refused.
  ASSERT_TRUE(chain.Run(MessageOf(c)).Ok());
  chain.pause.SetPaused(1);
  // A different, valid envelope, so the pause is the reason for the refusal and not the replay or
  // recipient rule.
  chain::TxResult paused = chain.Run(MessageOf(Case("owner envelope")));
  EXPECT_FALSE(paused.Ok());
  EXPECT_NE(paused.log.find("storage write surface is paused"), std::string::npos) << paused.log;
  MsgRevokeShare revoke;
  // The vector's signer owns the intent, and a revocation is accepted from the current owner only.
  revoke.Signer = Bech32(Fixed<20>(c["signer"]));
  revoke.ShareId = FromHex(c["envelope_id"]);
  // The same revocation twice: the first changes the record and reports 1, the second finds it
  // revoked and reports 0, still as a success and with its event.
  for (std::string_view want : {"1", "0"}) {
    SCOPED_TRACE(want);
    chain::TxResult r = chain.Run(revoke);
    ASSERT_TRUE(r.Ok()) << r.log;
    auto resp = chain::UnpackAnyAs<MsgRevokeShareResponse>(r.responses.at(0));
    ASSERT_TRUE(resp);
    EXPECT_EQ(std::to_string(resp->RevokedEnvelopes), want);
    EXPECT_EQ(core::HexEncode(resp->IntentId), c["fields"]["intent_id"].get<std::string>());
    EXPECT_EQ(Attr(FindEvent(r, "ostrel.storage_revoke_share"), "revoked_envelopes"), want);
  }
  // Cuts the id to 31 bytes; the length is refused while the surface is still paused, so the
  // message does reach its own checks.
  revoke.ShareId.pop_back();
  chain::TxResult short_id = chain.Run(revoke);
  EXPECT_FALSE(short_id.Ok());
  EXPECT_NE(short_id.log.find("envelope request is invalid: share_id must be 32 bytes"),
            std::string::npos);
  // Lifted so that the put below reaches the tombstone check; under the pause it would be refused
  // for the wrong reason.
  chain.pause.SetPaused(0);
  // The delegated authorisation for the revoked recipient is refused by its tombstone.
  chain::TxResult delegated = chain.Run(MessageOf(Case("delegated address envelope")));
  // The envelope revoked above is no longer active, so the one-active-envelope rule would not stop
  // this put. The check on the log text makes sure that the tombstone did.
  EXPECT_FALSE(delegated.Ok());
  EXPECT_NE(delegated.log.find("delegated authorization for this recipient was revoked"),
            std::string::npos)
      << delegated.log;
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
