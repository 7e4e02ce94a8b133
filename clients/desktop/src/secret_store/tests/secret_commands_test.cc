/*
 * Runs the secret-store commands by name through a command harness, over a fake backend that
 * counts how often its entry is created or replaced. Each test builds the backend, then the state
 * over it, then the commands over the state. Answers are compared as JSON and failures as exact
 * texts, so a changed error wording fails here too.
 */
#include "clients/desktop/src/secret_store/secret_commands.h"

#include <gtest/gtest.h>

#include "clients/desktop/src/secret_store/tests/command_harness.h"
#include "clients/desktop/src/secret_store/tests/fake_secret_backend.h"
#include "platform/core/base64.h"

namespace zelk::desktop::secret_store {
namespace {

using nlohmann::json;
using testing::FakeSecretBackend;

TEST(SecretCommandsTest, SealAndOpenThroughTheDispatcher) {
  FakeSecretBackend backend;
  SecretState state(backend);
  desktop::testing::CommandHarness h(SecretStoreCommands(state));
  EXPECT_EQ(h.Value("safe_storage_available"), json(true));
  EXPECT_EQ(backend.Creates(), 1);
  const json sealed = h.Value("encrypt_secret", {{"plaintext", "密钥 phrase"}});
  ASSERT_TRUE(sealed.is_string());
  EXPECT_TRUE(sealed.get<std::string>().starts_with("v1:"));
  EXPECT_EQ(h.Value("decrypt_secret", {{"base64_value", sealed}}), json("密钥 phrase"));
  // Sealing the same text again must give another payload, as each sealing takes a fresh nonce.
  EXPECT_NE(h.Value("encrypt_secret", {{"plaintext", "密钥 phrase"}}), sealed);
  // Only the prefix changes, from "v1:" to "V1:", with the base64 intact: the prefix is matched by
  // case.
  EXPECT_EQ(h.ErrorText("decrypt_secret", {{"base64_value", "V" + sealed.get<std::string>().substr(1)}}),
            "crypto failure");
  // "AAAA" decodes to 3 bytes, below the 28 of nonce and tag, so the length is refused before any
  // decryption.
  EXPECT_EQ(h.ErrorText("decrypt_secret", {{"base64_value", "v1:AAAA"}}),
            "secret payload is truncated");
  EXPECT_EQ(h.ErrorText("encrypt_secret", {{"plaintext", 5}}),
            "invalid args `plaintext` for command `encrypt_secret`: invalid type: integer `5`, "
            "expected a string");
  EXPECT_EQ(h.ErrorText("decrypt_secret", json::object()),
            "invalid args `base64_value` for command `decrypt_secret`: command decrypt_secret "
            "missing required key base64_value");
  // Every later command used the entry made by the first one.
  EXPECT_EQ(backend.Creates(), 1);
}

TEST(SecretCommandsTest, ABadStoredSecretFailsEveryCommandThatNeedsIt) {
  // Valid base64 of 31 bytes, so the length check fails and not the decoding.
  FakeSecretBackend backend(core::Base64Encode(core::Bytes(31, 1)));
  SecretState state(backend);
  desktop::testing::CommandHarness h(SecretStoreCommands(state));
  EXPECT_EQ(h.Value("safe_storage_available"), json(false));
  EXPECT_EQ(h.ErrorText("encrypt_secret", {{"plaintext", "x"}}), "secret key must be 32 bytes");
  // The same payload is "truncated" under a good key; here the key's error comes first.
  EXPECT_EQ(h.ErrorText("decrypt_secret", {{"base64_value", "v1:AAAA"}}),
            "secret key must be 32 bytes");
  // The bad entry is reported and no new one is created in its stead.
  EXPECT_EQ(backend.Creates(), 0);
}

TEST(SecretCommandsTest, WithoutAPinTheKeyringCommandsAnswerAnOpenKeyring) {
  FakeSecretBackend backend;
  SecretState state(backend, PinOptions{.attempts_file = {}, .kdf = {10, 8, 1}, .now_ms = {}});
  desktop::testing::CommandHarness h(SecretStoreCommands(state));
  const json open = {{"protected", false}, {"unlocked", true}, {"failures", 0}, {"lockoutMs", 0}};
  EXPECT_EQ(h.Value("keyring_status"), open);
  EXPECT_EQ(h.Value("keyring_unlock", {{"pin", "1234"}}), json(true));
  // A missing pin and a null one are both accepted, while a number, further down, is a type error.
  EXPECT_EQ(h.Value("keyring_unlock"), json(true));
  EXPECT_EQ(h.Value("keyring_unlock", {{"pin", nullptr}}), json(true));
  EXPECT_EQ(h.Value("keyring_protect"), json(false));
  EXPECT_EQ(h.Value("keyring_unprotect"), json(true));
  EXPECT_EQ(h.Value("keyring_status"), open);
  EXPECT_EQ(h.ErrorText("keyring_unlock", {{"pin", 1234}}),
            "invalid args `pin` for command `keyring_unlock`: invalid type: integer `1234`, "
            "expected a string");
  EXPECT_EQ(h.ErrorText("keyring_protect", {{"pin", true}}),
            "invalid args `pin` for command `keyring_protect`: invalid type: boolean `true`, "
            "expected a string");
  // None of them replaced the plain entry.
  EXPECT_EQ(backend.Replaces(), 0);
}

}  // namespace
}  // namespace zelk::desktop::secret_store
