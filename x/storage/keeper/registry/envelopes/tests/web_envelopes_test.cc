// Key envelopes as the desktop web interface sends them (testing/vectors/
// desktop_keeper_envelopes.json, the MsgPutKeyEnvelope bytes of its encoder with its own
// EIP-712 signatures): the keeper decodes each message, computes the same digest, recovers the
// owner and stores the envelope.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/hex.h"
#include "testing/vectors/vector_file.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/deal/transfer/signed_authorization.h"
#include "x/storage/keeper/registry/collections/tests/catalogue_chain.h"
#include "x/storage/keeper/registry/envelopes/envelope_messages.h"
#include "x/storage/keeper/registry/envelopes/envelope_store.h"
#include "x/storage/types/rules/storage_precompile.h"
#include "x/storage/types/rules/typed_data.h"

namespace zelk::storage::keeper::testing {
namespace {

constexpr std::string_view kWebVectors = "testing/vectors/desktop_keeper_envelopes.json";

const nlohmann::json& WebFile() { return vectors::VectorFile(kWebVectors); }

// Turns hex into exactly N bytes. A wrong length is reported but does not stop the test: the copy
// takes the shorter of the two sizes, so it stays within both buffers and any bytes left over
// remain zero.
template <size_t N>
std::array<uint8_t, N> WebFixed(const std::string& hex) {
  std::array<uint8_t, N> a{};
  const core::Bytes b = core::HexDecode(hex).value();
  EXPECT_EQ(b.size(), N) << hex;
  std::copy_n(b.begin(), std::min(N, b.size()), a.begin());
  return a;
}

// The message carries the recipient type as a number, but the digest covers it as a word. A number
// outside 1 to 5 gives a text that matches no real name, so the comparison fails and shows the
// number.
std::string WebTypeName(uint32_t n) {
  switch (n) {
    case 1: return "owner";
    case 2: return "address";
    case 3: return "agent";
    case 4: return "passcode";
    case 5: return "share";
    default: return "<type " + std::to_string(n) + ">";
  }
}

// Decodes the recorded wire bytes. A decoding error is recorded as a test failure, and the message
// is still returned because EXPECT does not leave the function.
MsgPutKeyEnvelope WebMessage(const nlohmann::json& c) {
  MsgPutKeyEnvelope m;
  const core::Status st = proto::UnmarshalFresh(m, core::HexDecode(c["message"].get<std::string>()).value());
  EXPECT_TRUE(st) << st.error().Text();
  return m;
}

// Builds the digest from the decoded message and not from the vector's own fields, so a field lost
// or altered in decoding shows up as a different digest.
TEST(WebEnvelopes, TheKeeperComputesTheWebDigestAndRecoversTheOwner) {
  EXPECT_EQ(WebFile()["evm_chain_id"].get<uint64_t>(), 62026u);  // the test chain's EVM id
  for (const nlohmann::json& c : vectors::VectorSection(kWebVectors, "envelopes")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const MsgPutKeyEnvelope m = WebMessage(c);
    EXPECT_EQ(m.Signer, Bech32(WebFixed<20>(c["owner"].get<std::string>())));
    EXPECT_EQ(WebTypeName(m.RecipientType), c["recipient_type"].get<std::string>());
    EXPECT_EQ(core::HexEncode(m.DataKeyHash), c["data_key_hash"].get<std::string>());
    // Checked before the conversion below, which would otherwise pad a short value with zeros and
    // carry on.
    ASSERT_EQ(m.Recipient.size(), 20u);
    ASSERT_EQ(m.IntentId.size(), 32u);
    // The values are matched to the struct by position, so their order has to follow its member
    // order.
    EnvelopeCreateFields f{WebFixed<32>(core::HexEncode(m.IntentId)), WebFixed<20>(core::HexEncode(m.Recipient)),
                           WebTypeName(m.RecipientType), m.Algorithm, m.EncryptedDataKey,
                           WebFixed<32>(core::HexEncode(m.DataKeyHash)), m.Nonce, m.EphemeralPublicKey,
                           m.Salt, m.ListingId, m.KeyEpoch, m.ExpiresAt};
    const Hash digest = EnvelopeCreateDigest(WebFile()["evm_chain_id"].get<uint64_t>(), kStoragePrecompileAddress, f);
    EXPECT_EQ(core::HexEncode(digest), c["digest"].get<std::string>());
    // The address comes out of the signature and digest alone, so a match with the vector's owner
    // confirms both together.
    auto signer = recoverTransferSigner(m.Signature, digest);
    ASSERT_TRUE(signer) << signer.error().Text();
    EXPECT_EQ(core::HexEncode(*signer), c["owner"].get<std::string>());
  }
}

TEST(WebEnvelopes, EachWebEnvelopeIsStoredForItsOwner) {
  for (const nlohmann::json& c : vectors::VectorSection(kWebVectors, "envelopes")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    // A new chain for each vector, so that an envelope stored earlier cannot trigger the
    // uniqueness rule for the next.
    CatalogueChain chain;
    // 7776000 seconds is 90 days of 86400, the longest expiry a delegated envelope may have on
    // this chain.
    chain.economics.delegated_envelope_max_expiry = 7'776'000;
    Intent intent = CatalogueIntent(WebFixed<20>(c["owner"].get<std::string>()));
    // The intent must carry the vector's owner and key hash, and be stored under the file's intent
    // id, or a good signature would still be refused.
    intent.KeyHash = WebFixed<32>(c["data_key_hash"].get<std::string>());
    {
      chain::Context ctx = chain.Committed();
      ASSERT_TRUE(SetIntent(chain.keeper, ctx, WebFixed<32>(WebFile()["intent_id"].get<std::string>()), intent));
    }
    chain::TxResult r = chain.Run(WebMessage(c));
    ASSERT_TRUE(r.Ok()) << r.log;
    auto resp = chain::UnpackAnyAs<MsgPutKeyEnvelopeResponse>(r.responses.at(0));
    ASSERT_TRUE(resp);
    // The envelope id is derived from the digest, so the expected value can be worked out from the
    // vector without asking the keeper.
    EXPECT_EQ(core::HexEncode(resp->EnvelopeId),
              core::HexEncode(EnvelopeID(WebFixed<32>(c["digest"].get<std::string>()), false)));
    chain::Context ctx = chain.Committed();
    auto stored = GetEnvelope(chain.keeper, ctx, WebFixed<32>(core::HexEncode(resp->EnvelopeId)));
    ASSERT_TRUE(stored && stored->found);
    EXPECT_EQ(core::HexEncode(stored->value.Owner), c["owner"].get<std::string>());
  }
}

// A web envelope whose one signed byte changed no longer recovers to its owner: the put is
// refused, not stored for someone else.
TEST(WebEnvelopes, AChangedWebEnvelopeIsRefused) {
  const nlohmann::json& c = vectors::VectorSection(kWebVectors, "envelopes").at(0);
  CatalogueChain chain;
  Intent intent = CatalogueIntent(WebFixed<20>(c["owner"].get<std::string>()));
  intent.KeyHash = WebFixed<32>(c["data_key_hash"].get<std::string>());
  {
    chain::Context ctx = chain.Committed();
    ASSERT_TRUE(SetIntent(chain.keeper, ctx, WebFixed<32>(WebFile()["intent_id"].get<std::string>()), intent));
  }
  MsgPutKeyEnvelope m = WebMessage(c);
  // Flips the lowest bit of the first byte. The message still decodes and its length is unchanged,
  // but the digest differs from the one that was signed.
  m.EncryptedDataKey[0] ^= 1;
  chain::TxResult r = chain.Run(m);
  EXPECT_FALSE(r.Ok());
  // Recovery still yields an address, just not the owner's. The put then looks that address up as
  // an agent key, which is why the refusal speaks of a key and not of a bad signature.
  EXPECT_NE(r.log.find("is not a registered agent key"), std::string::npos) << r.log;
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
