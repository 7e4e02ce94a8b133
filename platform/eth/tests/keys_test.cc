/*
 * Checks how secp256k1 private and public keys are read, converted and printed, against fixed
 * known values. Secrets go in as hexadecimal text or raw bytes, a public key is derived from them,
 * and its encodings and checksummed address are compared with literals. Public keys are also
 * parsed directly from SEC1 encodings; there the generator G is the sample point, cut into x and y
 * to build good and bad inputs. Refused inputs are table cases that pin the exact error text.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "platform/eth/address.h"
#include "platform/eth/errors.h"
#include "platform/eth/private_key.h"
#include "platform/eth/public_key.h"
#include "platform/eth/tests/test_util.h"

namespace zelk::eth {
namespace {

using testing::Hex;
using testing::Hex0x;

// 130 digits: the prefix 04, 64 digits of x and 64 of y. Tests below cut it at positions 2 and 66,
// so the layout matters as much as the value.
constexpr std::string_view kGUncompressed =
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
// y ends in b8, an even byte, so the compressed prefix is 02; an odd y would need 03.
constexpr std::string_view kGCompressed =
    "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

TEST(PrivateKeyTest, DerivesWellKnownAddresses) {
  struct Case {
    const char* name;
    const char* secret;
    const char* address;
  } cases[] = {
      // The go-ethereum / EIP-155 test key.
      {"0x46..46", "0x4646464646464646464646464646464646464646464646464646464646464646",
       "0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F"},
      {"0X prefix", "0X4646464646464646464646464646464646464646464646464646464646464646",
       "0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F"},
      // Keccak-256("cow"), the signer of the EIP-712 example.
      {"cow", "c85ef7d79691fe79573b1a7064c19c1a9819ebdbd1faaab1a8ec92344438aaf4",
       "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826"},
      {"one, upper case", "0x0000000000000000000000000000000000000000000000000000000000000001",
       "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf"},
  };
  // AddressOf takes a private or a public key, and both routes must give the same address. The
  // comparison is case-sensitive, so it covers the checksum carried by the letter case. The
  // secrets mix 0x, 0X and no prefix, which FromHex must treat alike.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = PrivateKey::FromHex(c.secret);
    ASSERT_TRUE(key.has_value()) << key.error().Text();
    EXPECT_EQ(ChecksumHex(AddressOf(*key)), c.address);
    EXPECT_EQ(ChecksumHex(AddressOf(key->ToPublicKey())), c.address);
  }
}

TEST(PrivateKeyTest, OneGivesTheGenerator) {
  auto key =
      PrivateKey::FromHex("0000000000000000000000000000000000000000000000000000000000000001");
  ASSERT_TRUE(key.has_value());
  // The secret 1 gives 1 * G, which is G itself, so the expected encodings are the generator's
  // constants.
  const PublicKey pub = key->ToPublicKey();
  EXPECT_EQ(core::HexEncode(pub.Uncompressed()), kGUncompressed);
  EXPECT_EQ(core::HexEncode(pub.Compressed()), kGCompressed);
  // Dropping two digits removes the 04 prefix and leaves 128 digits, the 64 bytes of x and y.
  EXPECT_EQ(core::HexEncode(pub.XY()), kGUncompressed.substr(2));
}

TEST(PrivateKeyTest, RefusesBadSecretsWithoutRepeatingThem) {
  // The order of the secp256k1 group. Valid secrets are 1 to n-1, so n is the first value refused
  // at the top.
  const std::string n = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  struct Case {
    const char* name;
    std::string text;
    const char* err;
  } cases[] = {
      {"zero", std::string(64, '0'), "invalid private key: not in the range 1 to n-1"},
      {"n", n, "invalid private key: not in the range 1 to n-1"},
      {"all ones", std::string(64, 'f'), "invalid private key: not in the range 1 to n-1"},
      {"63 digits", std::string(63, '7'), "invalid private key: want 64 hexadecimal digits"},
      {"65 digits", std::string(65, '7'), "invalid private key: want 64 hexadecimal digits"},
      {"empty", "", "invalid private key: want 64 hexadecimal digits"},
      {"only 0x", "0x", "invalid private key: want 64 hexadecimal digits"},
      {"not hex", std::string(63, '7') + "g", "invalid private key: want 64 hexadecimal digits"},
      {"blank", " " + std::string(64, '7'), "invalid private key: want 64 hexadecimal digits"},
      {"0x twice", "0x0x" + std::string(62, '7'),
       "invalid private key: want 64 hexadecimal digits"},
  };
  // The whole text is compared, so a message that repeated part of the secret would fail here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = PrivateKey::FromHex(c.text);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().Text(), c.err);
    EXPECT_TRUE(key.error().Is(kInvalidPrivateKey));
  }
  // Filling with ones keeps the 31 and 33 byte inputs from being zero, so the length is their only
  // fault.
  for (size_t len : {0u, 31u, 33u}) {
    SCOPED_TRACE(len);
    auto key = PrivateKey::FromBytes(core::Bytes(len, 1));
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().Text(), "invalid private key: want 32 bytes");
  }
  // n-1 ends in 40 where n ends in 41: the largest secret that must be accepted.
  auto n_minus_1 = Hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140");
  EXPECT_TRUE(PrivateKey::FromBytes(n_minus_1).has_value());
}

TEST(PrivateKeyTest, PrintsNoSecret) {
  auto key = PrivateKey::FromHex(std::string(64, '4'));
  ASSERT_TRUE(key.has_value());
  std::ostringstream os;
  os << *key;
  EXPECT_EQ(os.str(), "PrivateKey(redacted)");
  // SecretBytes still returns the real value; the redaction belongs to printing alone.
  EXPECT_EQ(Hex0x(key->SecretBytes()), "0x" + std::string(64, '4'));
}

TEST(PublicKeyTest, ParsesEverySec1Form) {
  const std::string x = std::string(kGUncompressed.substr(2, 64));
  const std::string y = std::string(kGUncompressed.substr(66));
  // G has an even y.
  struct Case {
    const char* name;
    std::string sec1;
  } cases[] = {
      {"uncompressed", "04" + x + y},
      {"compressed", "02" + x},
      {"hybrid, even y", "06" + x + y},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pub = PublicKey::Parse(Hex(c.sec1));
    ASSERT_TRUE(pub.has_value()) << pub.error().Text();
    EXPECT_EQ(core::HexEncode(pub->Uncompressed()), kGUncompressed);
    EXPECT_EQ(core::HexEncode(pub->Compressed()), kGCompressed);
  }
  // -G: the same x with the odd y.
  auto neg = PublicKey::Parse(Hex("03" + x));
  ASSERT_TRUE(neg.has_value());
  EXPECT_EQ(core::HexEncode(neg->Compressed()), "03" + x);
  // Byte 64 is the last of 65 (prefix, 32 of x, 32 of y), so its lowest bit is the parity of y.
  EXPECT_EQ(neg->Uncompressed()[64] & 1, 1);
  // XY carries no prefix, so 07 in front of it makes the hybrid form for an odd y.
  auto hybrid_odd = PublicKey::Parse(Hex("07" + core::HexEncode(neg->XY())));
  ASSERT_TRUE(hybrid_odd.has_value());
  EXPECT_EQ(*hybrid_odd, *neg);
  // G and -G share x, so an equality that looked at x alone would fail this check.
  EXPECT_FALSE(*neg == *PublicKey::Parse(Hex(std::string(kGCompressed))));
}

TEST(PublicKeyTest, RefusesWhatIsNoPoint) {
  const std::string x = std::string(kGUncompressed.substr(2, 64));
  const std::string y = std::string(kGUncompressed.substr(66));
  // For a given x only y and -y lie on the curve, and y + 1 is neither.
  std::string y_plus_1 = y;
  y_plus_1.back() = '9';  // ...b8 -> ...b9
  // Two kinds of refusal are kept apart. 33 and 65 bytes are acceptable lengths, so 04 with x
  // alone (33 bytes) fails as a bad key, while x and y without a prefix (64 bytes) fail by length.
  struct Case {
    const char* name;
    std::string sec1;
    const char* err;
    core::ErrorKind kind;
  } cases[] = {
      {"hybrid with the wrong parity", "07" + x + y, "invalid public key", kInvalidPublicKey},
      {"y off the curve", "04" + x + y_plus_1, "invalid public key", kInvalidPublicKey},
      {"prefix 05", "05" + x + y, "invalid public key", kInvalidPublicKey},
      {"compressed with prefix 04", "04" + x, "invalid public key", kInvalidPublicKey},
      {"x = 5 has no y", "02" + std::string(63, '0') + "5", "invalid public key",
       kInvalidPublicKey},
      {"zero x", "02" + std::string(64, '0'), "invalid public key", kInvalidPublicKey},
      {"64 bytes", x + y, "invalid public key length", kInvalidPublicKeyLength},
      {"32 bytes", x, "invalid public key length", kInvalidPublicKeyLength},
      {"66 bytes", "04" + x + y + "00", "invalid public key length", kInvalidPublicKeyLength},
      {"empty", "", "invalid public key length", kInvalidPublicKeyLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pub = PublicKey::Parse(Hex(c.sec1));
    ASSERT_FALSE(pub.has_value());
    EXPECT_EQ(pub.error().Text(), c.err);
    EXPECT_TRUE(pub.error().Is(c.kind));
  }
}

}  // namespace
}  // namespace zelk::eth
