// The vectors of testing/vectors/desktop_keys.json, whose outputs ethers and @noble computed
// (testing/oracles/eth/desktop_keys.mjs), through the derivations and through the commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "clients/desktop/src/signer/tests/signer_fixture.h"
#include "clients/desktop/src/signer/vault_keys.h"
#include "clients/desktop/src/signer/wallet_keys.h"
#include "platform/core/hex.h"
#include "platform/eth/private_key.h"
#include "testing/vectors/vector_file.h"

namespace zelk::desktop::signer {
namespace {

using nlohmann::json;
using secret_store::Secret32;

// Returns a reference into the loaded vectors, so the loops below can iterate over it without
// copying.
const json& Section(const char* name) {
  return vectors::VectorSection("testing/vectors/desktop_keys.json", name);
}

std::string Str(const json& e, const char* key) { return e.at(key).get<std::string>(); }

// A wrong length is reported but does not stop the test here; value() is what rejects text that is
// not hex.
Secret32 KeyOf(const json& e, const char* key) {
  const core::Bytes b = core::HexDecode(Str(e, key)).value();
  EXPECT_EQ(b.size(), 32u);
  return Secret32::From(b);
}

using KeyVectorsTest = testing::SignerFixture;

// Checks each derivation twice: first by direct calls, where a failure points at one function,
// then through the commands, which add unlocking, address handling and hex output. The encryption
// public key is checked only through its command.
TEST_F(KeyVectorsTest, WalletKeysAndVaultKeys) {
  for (const json& e : Section("wallets")) {
    SCOPED_TRACE(Str(e, "name"));
    const Secret32 key = KeyOf(e, "signing_key");
    EXPECT_EQ(WalletKeyAddress(key).value(), Str(e, "address"));
    EXPECT_EQ(core::HexEncode(WalletCompressedPublicKey(key).value()),
              Str(e, "compressed_public_key"));
    // The derived key, not the one in the vector, feeds the vault-key checks below, so a wrong
    // master key shows up in them as well.
    const Secret32 mek = DeriveMasterEncryptionKey(key).value();
    EXPECT_EQ(core::HexEncode(mek.View()), Str(e, "master_encryption_key"));
    EXPECT_EQ(core::HexEncode(DeriveVaultKey(mek, Str(e, "address"), Str(e, "chain_id")).View()),
              Str(e, "vault_key"));
    EXPECT_EQ(core::HexEncode(DeriveLegacyVaultKey(mek, Str(e, "address")).View()),
              Str(e, "legacy_vault_key"));

    // The same through the commands, with the address as the page may write it.
    const std::string address = Unlock(Str(e, "signing_key"));
    EXPECT_EQ(address, Str(e, "address"));
    std::string upper = address;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Upper-casing also turned the prefix into "0X"; this restores "0x" and leaves only the digits
    // in capitals.
    upper[1] = 'x';
    // The space and the line feed around the address check that the lookup ignores them as well as
    // the case.
    EXPECT_EQ(harness_.Value("signer_public_key", {{"address", " " + upper + "\n"}}),
              json(Str(e, "compressed_public_key")));
    EXPECT_EQ(harness_.Value("signer_encryption_public_key", {{"address", address}}),
              json(Str(e, "encryption_public_key")));
    // The address is an input of this derivation, so the expected key comes out only if the
    // command normalises the capitals before deriving.
    EXPECT_EQ(harness_.Value("signer_legacy_vault_key", {{"address", upper}}),
              json(Str(e, "legacy_vault_key")));
  }
}

// The master key's retries, with the candidates the page refuses alike: a signing key whose
// first outputs are no valid key is rare beyond finding, so the vectors name the refused ones.
TEST(MasterKeyRetries, TakesTheFirstUsableCandidateInOrder) {
  for (const json& e : Section("master_key_retries")) {
    SCOPED_TRACE(Str(e, "name"));
    const Secret32 key = KeyOf(e, "signing_key");
    const json& candidates = e.at("candidates");
    // Fatal on purpose: the loop below indexes candidates up to kMasterKeyAttempts - 1.
    ASSERT_EQ(candidates.size(), static_cast<size_t>(kMasterKeyAttempts));
    for (int i = 0; i < kMasterKeyAttempts; ++i) {
      EXPECT_EQ(core::HexEncode(MasterKeyCandidate(key, i).View()),
                candidates.at(static_cast<size_t>(i)).get<std::string>());
    }
    const auto refused = e.at("refused").get<std::vector<int>>();
    std::vector<int> tried;
    // The predicate stands in for the validity check: it refuses the attempts the vector names,
    // still demands a valid private key for the others, and records each attempt so the order can
    // be compared.
    auto derived = DeriveMasterEncryptionKey(key, [&](const Secret32& candidate, int attempt) {
      tried.push_back(attempt);
      return std::find(refused.begin(), refused.end(), attempt) == refused.end() &&
             eth::PrivateKey::FromBytes(candidate.View()).has_value();
    });
    const int chosen = e.at("chosen").get<int>();
    std::vector<int> want_tried;
    // With chosen = 2 the expected attempts are 0, 1, 2, which proves that the search stops at the
    // first accepted candidate. A negative chosen means that none is accepted, so all attempts
    // from 0 to kMasterKeyAttempts - 1 must appear.
    for (int i = 0; i <= (chosen < 0 ? kMasterKeyAttempts - 1 : chosen); ++i) want_tried.push_back(i);
    EXPECT_EQ(tried, want_tried);
    if (chosen < 0) {
      // When every candidate is refused the derivation must report an error and not fall back to
      // the last one.
      ASSERT_FALSE(derived.has_value());
      EXPECT_EQ(derived.error().Text(), "master encryption key derivation failed");
    } else {
      ASSERT_TRUE(derived.has_value()) << derived.error().Text();
      EXPECT_EQ(core::HexEncode(derived->View()), Str(e, "master_encryption_key"));
    }
  }
}

// Compares whole signatures with fixed strings, which works only while signing is deterministic: a
// random nonce would give a different, equally valid signature on each run.
TEST_F(KeyVectorsTest, DigestSignatures) {
  for (const json& e : Section("signatures")) {
    SCOPED_TRACE(Str(e, "name"));
    const std::string address = Unlock(Str(e, "signing_key"));
    EXPECT_EQ(harness_.Value("signer_sign_digest",
                             {{"address", address}, {"digest_hex", Str(e, "digest")}}),
              json(Str(e, "signature")));
  }
}

// The peer is given only as a public key, so the expected secret depends on the encryption key
// that the unlock derived from signing_key, not on signing_key itself.
TEST_F(KeyVectorsTest, EcdhSecrets) {
  for (const json& e : Section("ecdh")) {
    SCOPED_TRACE(Str(e, "name"));
    const std::string address = Unlock(Str(e, "signing_key"));
    EXPECT_EQ(harness_.Value("signer_ecdh_shared_secret",
                             {{"address", address}, {"peer_public_key", Str(e, "peer_public_key")}}),
              json(Str(e, "shared_secret")));
  }
}

// Works on the payload functions directly, without the commands or the "safe:" prefix that Unlock
// strips.
TEST_F(KeyVectorsTest, SealedPayloads) {
  for (const json& e : Section("payloads")) {
    SCOPED_TRACE(Str(e, "name"));
    const Secret32 master = KeyOf(e, "master_secret");
    const core::Bytes nonce_bytes = core::HexDecode(Str(e, "nonce")).value();
    // Has to stop the test on a mismatch, since the copy below writes nonce_bytes.size() bytes
    // into a fixed-size nonce.
    ASSERT_EQ(nonce_bytes.size(), secret_store::kNonceSize);
    secret_store::Nonce nonce;
    std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
    // Fixing the nonce makes the sealed text reproducible, so it can be compared with the vector
    // byte for byte.
    EXPECT_EQ(secret_store::EncryptSecretPayloadWithNonce(master, nonce, Str(e, "plaintext")).value(),
              Str(e, "payload"));
    // Opens the vector's payload and not the one just sealed, so an error made alike in both
    // directions cannot cancel out.
    auto plain = secret_store::DecryptSecretPayload(master, Str(e, "payload"));
    ASSERT_TRUE(plain) << plain.error().Text();
    EXPECT_EQ(plain->Text(), Str(e, "plaintext"));
  }
}

}  // namespace
}  // namespace zelk::desktop::signer
