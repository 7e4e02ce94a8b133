// libp2p keys: records against the libp2p key vectors, Ed25519 against RFC 8032, and the
// signatures of both key types.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/core/hex.h"
#include "platform/libp2p/crypto/private_key.h"
#include "platform/libp2p/crypto/public_key.h"
#include "platform/libp2p/crypto/tests/openssl_keys.h"

namespace zelk::libp2p {
namespace {

// A bad literal is reported as a test failure and becomes an empty buffer, so the helper never
// dereferences a missing result.
core::Bytes Hex(std::string_view text) {
  auto b = core::HexDecode(text);
  EXPECT_TRUE(b.has_value()) << text;
  return b ? *b : core::Bytes();
}

// The key records of libp2p's peer id document (hex of the protobuf bytes).
constexpr std::string_view kEd25519Private =
    "080112407e0830617c4a7de83925dfb2694556b12936c477a0e1feb2e148ec9da60fee7d1ed1e8fae2c4a144b8be8"
    "fd4b47bf3d3b34b871c3cacf6010f0e42d474fce27e";
constexpr std::string_view kEd25519Public =
    "080112201ed1e8fae2c4a144b8be8fd4b47bf3d3b34b871c3cacf6010f0e42d474fce27e";
constexpr std::string_view kSecp256k1Private =
    "0802122053dadf1d5a164d6b4acdb15e24aa4c5b1d3461bdbd42abedb0a4404d56ced8fb";
constexpr std::string_view kSecp256k1Public =
    "08021221037777e994e452c21604f91de093ce415f5432f701dd8cd1a7a6fea0e630bfca99";

TEST(KeysTest, RecordsOfTheLibp2pVectors) {
  struct Case {
    const char* name;
    std::string_view private_record;
    std::string_view public_record;
    KeyType type;
  };
  const Case table[] = {
      {"ed25519", kEd25519Private, kEd25519Public, KeyType::kEd25519},
      {"secp256k1", kSecp256k1Private, kSecp256k1Public, KeyType::kSecp256k1},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    auto key = PrivateKey::FromRecord(Hex(c.private_record));
    ASSERT_TRUE(key.has_value()) << key.error().Text();
    EXPECT_EQ(key->type(), c.type);
    // Comparing the bytes, not just the parsed key, pins the exact field order and lengths that
    // other implementations write.
    EXPECT_EQ(core::HexEncode(key->Record()), c.private_record);
    EXPECT_EQ(core::HexEncode(key->Public().Record()), c.public_record);
    auto pub = PublicKey::FromRecord(Hex(c.public_record));
    ASSERT_TRUE(pub.has_value()) << pub.error().Text();
    // One key was parsed from the public record and the other derived from the secret, so equality
    // ties the derivation to the vector.
    EXPECT_EQ(*pub, key->Public());

    const core::Bytes message = core::ToBytes("noise-libp2p-static-key:abc");
    const core::Bytes sig = key->Sign(message);
    EXPECT_TRUE(pub->Verify(message, sig));
    core::Bytes other = message;
    // Flipping the lowest bit turns the final "c" into "b", the smallest change a signature has to
    // notice.
    other.back() ^= 1;
    EXPECT_FALSE(pub->Verify(other, sig));
    core::Bytes bad_sig = sig;
    // In a 64-byte Ed25519 signature this is byte 32, the first of the second half, so the first
    // half stays intact and the refusal must come from the rest.
    bad_sig[bad_sig.size() / 2] ^= 0x40;
    EXPECT_FALSE(pub->Verify(message, bad_sig));
    EXPECT_FALSE(pub->Verify(message, {}));
  }
}

TEST(KeysTest, Ed25519MatchesRfc8032) {
  // RFC 8032 section 7.1, test 1: the empty message.
  auto key = PrivateKey::Ed25519FromSeed(
      Hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(core::HexEncode(key->Public().data()),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // Ed25519 signing is deterministic, so the signature can be compared byte for byte. The
  // secp256k1 signatures above are checked only by verifying them.
  EXPECT_EQ(core::HexEncode(key->Sign({})),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e"
            "39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
}

TEST(KeysTest, GeneratedKeysDifferAndRoundTrip) {
  const PrivateKey a = PrivateKey::GenerateEd25519();
  const PrivateKey b = PrivateKey::GenerateEd25519();
  EXPECT_NE(a.Public(), b.Public());
  // Two bytes for the type field, two for the data tag and length, and 64 for the seed and public
  // key.
  EXPECT_EQ(a.Record().size(), 68u);
  auto again = PrivateKey::FromRecord(a.Record());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Public(), a.Public());
  EXPECT_EQ(again->Record(), a.Record());
}

TEST(KeysTest, OldEd25519FormWithRepeatedPublicKey) {
  // The regular record has 4 header bytes, the seed at 4 to 35 and the public key at 36 to 67, and
  // the offsets below rely on this.
  const core::Bytes data = Hex(kEd25519Private);
  ASSERT_EQ(data.size(), 68u);
  // The length byte 0x60 announces 96 bytes: the 64 copied from offset 4, then the 32 from offset
  // 36 once more.
  core::Bytes record = {0x08, 0x01, 0x12, 0x60};
  record.insert(record.end(), data.begin() + 4, data.end());
  record.insert(record.end(), data.begin() + 36, data.end());
  auto key = PrivateKey::FromRecord(record);
  ASSERT_TRUE(key.has_value()) << key.error().Text();
  // The older form is only read: writing the key gives the 64-byte form again.
  EXPECT_EQ(core::HexEncode(key->Record()), kEd25519Private);
}

TEST(KeysTest, RecordErrors) {
  core::Bytes mismatched = Hex(kEd25519Private);
  // The last byte belongs to the public half, so the seed still makes a valid key and only the
  // comparison of the halves can fail.
  mismatched.back() ^= 1;
  struct Case {
    const char* name;
    core::Bytes record;
    bool is_private;
    std::string text;
  };
  // In 080012020102 the type is 0, the length 2 and the data 01 02. Read as a public key it
  // reaches the DER parser, while as a private key it is refused for its type before the data is
  // looked at. In 08011205 the length promises five bytes that never come, so the error is the
  // decoder's own.
  const Case table[] = {
      {"rsa public not DER", Hex("080012020102"), false, "failed to parse PKIX public key"},
      {"rsa private", Hex("080012020102"), true, "unsupported key type 0"},
      {"ecdsa private", Hex("080312020102"), true, "unsupported key type 3"},
      {"short ed25519 public", Hex("080112020102"), false,
       "expect ed25519 public key data size to be 32, got 2"},
      {"short ed25519 private", Hex("080112020102"), true,
       "expected ed25519 data size to be 64 or 96, got 2"},
      {"ed25519 halves disagree", mismatched, true,
       "expected ed25519 public key to match the private key"},
      {"short secp256k1 private", Hex("080212020102"), true,
       "expected secp256k1 private key data size to be 32, got 2"},
      {"secp256k1 not a point", Hex("08021203050102"), false, "invalid public key length"},
      {"truncated", Hex("08011205"), false, "unexpected EOF"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    std::string text;
    // The two classes share no base, so each branch parses with its own and only the error text is
    // compared in common.
    if (c.is_private) {
      auto got = PrivateKey::FromRecord(c.record);
      ASSERT_FALSE(got.has_value());
      text = got.error().Text();
    } else {
      auto got = PublicKey::FromRecord(c.record);
      ASSERT_FALSE(got.has_value());
      text = got.error().Text();
    }
    EXPECT_EQ(text, c.text);
  }
}

TEST(KeysTest, RsaAndEcdsaKeysOfRemotePeersVerifyTheirSignatures) {
  struct Case {
    const char* name;
    KeyType type;
    testing::Pkey key;
  };
  const Case table[] = {
      {"rsa 2048", KeyType::kRsa, testing::GenerateRsa(2048)},
      {"ecdsa p-256", KeyType::kEcdsa, testing::GenerateEc("P-256")},
  };
  // Its signatures are well formed but made with another key. For the P-256 row only the
  // mathematics can tell them apart, and for the RSA row the signature is of the wrong kind
  // altogether.
  const testing::Pkey stranger = testing::GenerateEc("P-256");
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // Key generation can fail and give null, which must stop the test before the key is encoded.
    ASSERT_NE(c.key, nullptr);
    const core::Bytes der = testing::SpkiOf(c.key);
    // This test helper writes the record without EncodeKeyRecord, so the comparison with Record
    // below sets two separate writers against each other. The RSA row also needs a length of two
    // bytes: 294 bytes of DER are written as a6 02.
    const core::Bytes record = testing::RecordOf(static_cast<uint8_t>(c.type), der);
    auto pub = PublicKey::FromRecord(record);
    ASSERT_TRUE(pub.has_value()) << pub.error().Text();
    EXPECT_EQ(pub->type(), c.type);
    EXPECT_EQ(pub->data(), der);
    EXPECT_EQ(pub->Record(), record);

    const core::Bytes message = core::ToBytes("noise-libp2p-static-key:abc");
    const core::Bytes sig = testing::SignSha256(c.key, message);
    ASSERT_FALSE(sig.empty());
    EXPECT_TRUE(pub->Verify(message, sig));
    core::Bytes other = message;
    other.back() ^= 1;
    EXPECT_FALSE(pub->Verify(other, sig));
    core::Bytes bad_sig = sig;
    bad_sig[bad_sig.size() / 2] ^= 0x40;
    EXPECT_FALSE(pub->Verify(message, bad_sig));
    EXPECT_FALSE(pub->Verify(message, {}));
    EXPECT_FALSE(pub->Verify(message, testing::SignSha256(stranger, message)));
  }
}

TEST(KeysTest, RsaAndEcdsaKeyRefusals) {
  const core::Bytes p256 = testing::SpkiOf(testing::GenerateEc("P-256"));
  // The parser reads the key and stops before the added zero, so the refusal comes from the check
  // that all input was used.
  core::Bytes trailing = p256;
  trailing.push_back(0);
  testing::Pkey compressed = testing::GenerateEc("P-256");
  // The public key is then encoded with a compressed point, which OpenSSL reads and writes back
  // unchanged. Strict DER therefore accepts it, and the row below reaches the point format check
  // in CheckEcdsa.
  ASSERT_EQ(EVP_PKEY_set_utf8_string_param(
                compressed.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "compressed"),
            1);
  struct Case {
    const char* name;
    KeyType type;
    core::Bytes der;
    std::string text;
  };
  // Each RSA row is meant to break one rule. A modulus of 8200 bits still fits the parser's
  // 2048-byte limit, so it is refused for its size. The exponent 2^32 + 1 is odd but has 33 bits,
  // over the limit of 31, while 65536 is small enough but even. The P-384 key passes the key type
  // check and is refused by its curve name.
  const Case table[] = {
      {"rsa of 1024 bits", KeyType::kRsa, testing::SpkiOf(testing::GenerateRsa(1024)),
       "rsa keys must be >= 2048 bits to be useful"},
      {"rsa of 8200 bits", KeyType::kRsa, testing::SpkiOf(testing::RsaPublicOf(8200, 65537)),
       "rsa keys must be <= 8192 bits"},
      {"rsa exponent past 2^31 - 1", KeyType::kRsa,
       testing::SpkiOf(testing::RsaPublicOf(2048, (1ull << 32) + 1)),
       "rsa public exponent out of range"},
      {"rsa exponent even", KeyType::kRsa, testing::SpkiOf(testing::RsaPublicOf(2048, 65536)),
       "rsa public exponent out of range"},
      {"rsa record of an ecdsa key", KeyType::kRsa, p256, "not actually an rsa public key"},
      {"ecdsa record of an rsa key", KeyType::kEcdsa,
       testing::SpkiOf(testing::RsaPublicOf(2048, 3)), "not an ecdsa public key"},
      {"ecdsa on p-384", KeyType::kEcdsa, testing::SpkiOf(testing::GenerateEc("P-384")),
       "unsupported ecdsa curve secp384r1"},
      {"ecdsa compressed point", KeyType::kEcdsa, testing::SpkiOf(compressed),
       "failed to parse PKIX public key"},
      {"byte after the key", KeyType::kEcdsa, trailing, "failed to parse PKIX public key"},
      {"truncated key", KeyType::kEcdsa, core::Bytes(p256.begin(), p256.end() - 1),
       "failed to parse PKIX public key"},
      {"empty", KeyType::kRsa, {}, "failed to parse PKIX public key"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // If a helper failed to encode a key, the empty bytes would still give "failed to parse PKIX
    // public key", and several rows would pass for the wrong reason. Only the row named "empty"
    // may have no bytes.
    ASSERT_FALSE(c.der.empty() && std::string(c.name) != "empty");
    auto got = PublicKey::FromData(c.type, c.der);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.text);
  }
}

TEST(KeysTest, PrivateKeyNeverPrints) {
  auto key = PrivateKey::FromRecord(Hex(kEd25519Private));
  ASSERT_TRUE(key.has_value());
  std::ostringstream os;
  os << *key;
  // The whole output is compared, so any text added beside the placeholder fails the test too.
  EXPECT_EQ(os.str(), "PrivateKey(redacted)");
}

}  // namespace
}  // namespace zelk::libp2p
