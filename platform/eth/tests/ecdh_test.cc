/*
 * Tests the ECDH shared secret by its algebra and against a known point. Swapping the two sides
 * must not change the result, and products whose x coordinate is known in advance show that the
 * secret is this bare x.
 */
#include "platform/eth/ecdh.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/eth/tests/test_util.h"

namespace zelk::eth {
namespace {

using testing::Hex;

PrivateKey Key(std::string_view hex) { return PrivateKey::FromHex(hex).value(); }

TEST(EcdhTest, BothSidesComputeTheSameSecret) {
  // The scalars are 2, an ordinary key and n-1, the largest valid one.
  const char* keys[] = {
      "0000000000000000000000000000000000000000000000000000000000000002",
      "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318",
      "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140",
  };
  // Runs all nine ordered pairs, a key with itself included; a·(b·G) must equal b·(a·G).
  for (const char* a : keys) {
    for (const char* b : keys) {
      SCOPED_TRACE(std::string(a) + " x " + b);
      EXPECT_EQ(SharedSecretX(Key(a), Key(b).ToPublicKey()),
                SharedSecretX(Key(b), Key(a).ToPublicKey()));
    }
  }
}

TEST(EcdhTest, TheSecretIsTheUnhashedXOfTheProduct) {
  // 1·P is P itself, and (n-1)·P is -P, which has the same x.
  const PublicKey p = Key("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318")
                          .ToPublicKey();
  std::array<uint8_t, 32> x{};
  std::copy(p.XY().begin(), p.XY().begin() + 32, x.begin());
  EXPECT_EQ(SharedSecretX(Key("0000000000000000000000000000000000000000000000000000000000000001"), p),
            x);
  EXPECT_EQ(SharedSecretX(Key("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140"), p),
            x);
  // 2·G from the textbook value of its x coordinate.
  const PublicKey g = Key("0000000000000000000000000000000000000000000000000000000000000001")
                          .ToPublicKey();
  // The public key of scalar 1 is G itself, so scalar 2 applied to it gives 2·G.
  const core::Bytes two_g_x =
      Hex("c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5");
  const auto got = SharedSecretX(Key("0000000000000000000000000000000000000000000000000000000000000002"), g);
  EXPECT_EQ(core::Bytes(got.begin(), got.end()), two_g_x);
}

}  // namespace
}  // namespace zelk::eth
