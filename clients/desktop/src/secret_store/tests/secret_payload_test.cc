/*
 * Checks sealed secret payloads from both sides: what sealing produces, and which inputs opening
 * refuses and with which text. A payload is "v1:" and the base64 of nonce, tag and ciphertext, 28
 * bytes more than the text. Key gives repeatable keys, and Open turns either outcome into one
 * string to compare.
 */
#include "clients/desktop/src/secret_store/secret_payload.h"

#include <gtest/gtest.h>

#include "platform/core/base64.h"

namespace zelk::desktop::secret_store {
namespace {

// Consecutive byte values from `fill`: Key(1) holds 1 to 32 and Key(2) holds 2 to 33, so different
// fills give different keys.
Secret32 Key(uint8_t fill) {
  uint8_t b[32];
  for (int i = 0; i < 32; ++i) b[i] = static_cast<uint8_t>(fill + i);
  return Secret32::From(b);
}

// The "ok:" mark keeps an opened text apart from an error's text, and shows an empty text as
// opened.
std::string Open(const Secret32& key, std::string_view payload) {
  auto plain = DecryptSecretPayload(key, payload);
  return plain ? "ok:" + std::string(plain->Text()) : plain.error().Text();
}

TEST(SecretPayloadTest, SealsUnderAFreshNonceEachTime) {
  const Secret32 key = Key(1);
  const std::string text = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
  auto a = EncryptSecretPayload(key, text);
  auto b = EncryptSecretPayload(key, text);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(a->starts_with("v1:"));
  EXPECT_EQ(Open(key, *a), "ok:" + text);
  EXPECT_EQ(Open(key, *b), "ok:" + text);
  // Nonce, tag and a ciphertext as long as the text.
  EXPECT_EQ(core::Base64DecodeStrict(a->substr(3))->size(), 28 + text.size());
  EXPECT_EQ(Open(Key(2), *a), "crypto failure");
}

TEST(SecretPayloadTest, TheEmptyTextSealsToTwentyEightBytes) {
  const Secret32 key = Key(7);
  auto sealed = EncryptSecretPayload(key, "");
  ASSERT_TRUE(sealed);
  // 28 bytes make ten base64 groups, the last one padded: 40 characters after the 3 of the prefix.
  EXPECT_EQ(sealed->size(), 3u + 40u);
  EXPECT_EQ(Open(key, *sealed), "ok:");
}

TEST(SecretPayloadTest, AnyFlippedBitIsRefused) {
  const Secret32 key = Key(3);
  auto sealed = EncryptSecretPayload(key, "recovery words");
  ASSERT_TRUE(sealed);
  const core::Bytes bytes = *core::Base64DecodeStrict(sealed->substr(3));
  // The lowest and highest bit of each byte, so nonce, tag and ciphertext are all covered.
  for (size_t i = 0; i < bytes.size(); ++i) {
    for (int bit : {0, 7}) {
      SCOPED_TRACE(std::to_string(i) + "." + std::to_string(bit));
      core::Bytes changed = bytes;
      changed[i] ^= static_cast<uint8_t>(1 << bit);
      // Encoding the changed bytes anew keeps the base64 valid, which leaves the refusal to the
      // decryption.
      EXPECT_EQ(Open(key, "v1:" + core::Base64Encode(changed)), "crypto failure");
    }
  }
}

TEST(SecretPayloadTest, RefusalsInTheirOrder) {
  const Secret32 key = Key(4);
  auto sealed = EncryptSecretPayload(key, "x");
  ASSERT_TRUE(sealed);
  const core::Bytes bytes = *core::Base64DecodeStrict(sealed->substr(3));
  // One byte short of the 28 that an empty text seals to.
  const core::Bytes cut(bytes.begin(), bytes.begin() + 27);
  // Non-UTF-8 plaintext, sealed the same way.
  auto latin1 = EncryptSecretPayloadWithNonce(key, Nonce{}, "caf\xe9");
  // Sealing takes these bytes as they are; only opening refuses them, although key and tag match.
  ASSERT_TRUE(latin1);
  struct Case {
    const char* name;
    std::string payload;
    const char* want;
  } cases[] = {
      {"empty", "", "crypto failure"},
      {"two characters", "v1", "crypto failure"},
      {"upper-case prefix", "V1:" + sealed->substr(3), "crypto failure"},
      {"no prefix", sealed->substr(3), "crypto failure"},
      {"not base64", "v1:@@@@", "crypto failure"},
      {"blank around base64", "v1: " + sealed->substr(3), "crypto failure"},
      {"27 bytes", "v1:" + core::Base64Encode(cut), "secret payload is truncated"},
      {"no bytes", "v1:", "secret payload is truncated"},
      {"not UTF-8", *latin1, "crypto failure"},
  };
  // Prefix and base64 are judged before the length: "v1:" alone decodes to no bytes and so counts
  // as truncated, while "v1" fails on its prefix.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Open(key, c.payload), c.want);
  }
}

}  // namespace
}  // namespace zelk::desktop::secret_store
