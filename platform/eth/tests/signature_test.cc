/*
 * Checks signing of 32-byte digests and recovery of the public key from the resulting 65-byte
 * signatures. Published examples fix the expected bytes; variants built from the same r and s then
 * probe the recovery id, the range of r and s, and the low-s rule, which RecoverLowS enforces and
 * RecoverAnyS does not. Round trips with extreme keys and digests, and a run with several threads,
 * show that Sign and the recovery functions agree with each other.
 */
#include "platform/eth/signature.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/eth/address.h"
#include "platform/eth/errors.h"
#include "platform/eth/tests/test_util.h"

namespace zelk::eth {
namespace {

using testing::Hex;
using testing::Hex0x;
using testing::Hex32;

constexpr char kKey4646[] = "4646464646464646464646464646464646464646464646464646464646464646";
// Mixed case is the checksum form, so this must be compared with ChecksumHex, not with lower-case
// output.
constexpr char kAddress4646[] = "0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F";
// The signing hash of the EIP-155 example transaction.
constexpr char kEip155Digest[] = "daf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53";
// r and s of the EIP-155 example (18515461264373351373200002665853028612451056578545711640558177
// 340181847433846 and
// 46948507304638947509940763649030358759909902576025900602547168820602576006531), v = 37 = 0 + 35 +
// 2 * chain id 1.
constexpr char kEip155Sig[] =
    "28ef61340bd939bc2195fe537567866003e1a15d3c71ff63e1590620aa636276"
    "67cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297fb1966a3b6d83"
    "00";
// n - s of the EIP-155 example.
constexpr char kEip155HighS[] = "98341627668089e51348fccfb4c7ff31c55912f2d2e47ef09652acf665fad3be";

PrivateKey Key(const char* hex) { return PrivateKey::FromHex(hex).value(); }

TEST(SignTest, MatchesPublishedSignatures) {
  struct Case {
    const char* name;
    const char* key;
    const char* digest;
    const char* sig;
  } cases[] = {
      {"EIP-155 example", kKey4646, kEip155Digest, kEip155Sig},
      // The EIP-712 Mail example: v = 28 in the legacy form.
      {"EIP-712 Mail", "c85ef7d79691fe79573b1a7064c19c1a9819ebdbd1faaab1a8ec92344438aaf4",
       "be609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2",
       "4355c47d63924e8a72e509b65029052eb6c299d53a04e167c5775fd466751c9d"
       "07299936d304c153f6443dfa05f40ff007d72911b6f72307f996231605b91562"
       "01"},
  };
  // The last byte holds the bare recovery id, not the v of the published examples: 37 - 35 - 2 * 1
  // = 0 for the transaction and 28 - 27 = 1 for the Mail message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Signature sig = Sign(Key(c.key), Hex32(c.digest));
    EXPECT_EQ(core::HexEncode(sig), c.sig);
    // The signature may depend on the key and the digest alone; a random nonce would make this
    // second call differ.
    EXPECT_EQ(Sign(Key(c.key), Hex32(c.digest)), sig) << "deterministic";
    EXPECT_TRUE(IsLowS(sig));
  }
}

TEST(RecoverTest, AcceptsTheRecoveryIdsAskedFor) {
  const Hash32 digest = Hex32(kEip155Digest);
  // The first 128 digits are r and s. The recovery id is left off so that each case can append its
  // own.
  const std::string rs(kEip155Sig, 128);
  // Replacing s by n - s gives a second valid signature for the same key and digest, provided the
  // recovery id is flipped too, here from 00 to 01 or from 1b to 1c.
  const std::string rs_high = rs.substr(0, 64) + kEip155HighS;
  struct Case {
    const char* name;
    std::string sig;
    RecoveryIdForm form;
    bool low_s;
    const char* want;  // an address, or an error text
  } cases[] = {
      {"v 0", rs + "00", RecoveryIdForm::kZeroOne, true, kAddress4646},
      {"v 0, any s", rs + "00", RecoveryIdForm::kZeroOne, false, kAddress4646},
      {"v 27 where asked for", rs + "1b", RecoveryIdForm::kZeroOneOr27_28, true, kAddress4646},
      {"v 0 where 27 is also accepted", rs + "00", RecoveryIdForm::kZeroOneOr27_28, true,
       kAddress4646},
      {"v 27 not asked for", rs + "1b", RecoveryIdForm::kZeroOne, true,
       "invalid signature recovery id"},
      {"v 2", rs + "02", RecoveryIdForm::kZeroOneOr27_28, false, "invalid signature recovery id"},
      {"v 3", rs + "03", RecoveryIdForm::kZeroOneOr27_28, false, "invalid signature recovery id"},
      {"v 26", rs + "1a", RecoveryIdForm::kZeroOneOr27_28, false, "invalid signature recovery id"},
      {"v 29", rs + "1d", RecoveryIdForm::kZeroOneOr27_28, false, "invalid signature recovery id"},
      {"high s, strict", rs_high + "01", RecoveryIdForm::kZeroOne, true,
       "invalid signature: s is not in the lower half"},
      {"high s, v 28, strict", rs_high + "1c", RecoveryIdForm::kZeroOneOr27_28, true,
       "invalid signature: s is not in the lower half"},
      // (r, n-s, v^1) was made by the same key: lenient recovery finds it, as go-ethereum does.
      {"high s twin, lenient", rs_high + "01", RecoveryIdForm::kZeroOne, false, kAddress4646},
      {"high s twin, v 28, lenient", rs_high + "1c", RecoveryIdForm::kZeroOneOr27_28, false,
       kAddress4646},
      {"64 bytes", rs, RecoveryIdForm::kZeroOneOr27_28, false, "invalid signature length"},
      {"66 bytes", rs + "0000", RecoveryIdForm::kZeroOneOr27_28, false, "invalid signature length"},
      {"empty", "", RecoveryIdForm::kZeroOne, true, "invalid signature length"},
      {"r = 0", std::string(64, '0') + rs.substr(64) + "00", RecoveryIdForm::kZeroOne, false,
       "invalid signature: r or s is out of range"},
      {"s = 0", rs.substr(0, 64) + std::string(64, '0') + "00", RecoveryIdForm::kZeroOne, false,
       "invalid signature: r or s is out of range"},
      {"s = n",
       rs.substr(0, 64) + "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141" + "00",
       RecoveryIdForm::kZeroOne, false, "invalid signature: r or s is out of range"},
      {"r = 5, no point", std::string(63, '0') + "5" + rs.substr(64) + "00",
       RecoveryIdForm::kZeroOne, false, "invalid signature: public key recovery failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Bytes sig = Hex(c.sig);
    // Both functions get the same digest, bytes and form, so cases that differ only in low_s show
    // the effect of the low-s rule alone.
    auto pub = c.low_s ? RecoverLowS(digest, sig, c.form) : RecoverAnyS(digest, sig, c.form);
    // None of the error texts starts with 0x, so the prefix is enough to tell an expected address
    // from an expected refusal.
    if (std::string_view(c.want).starts_with("0x")) {
      ASSERT_TRUE(pub.has_value()) << pub.error().Text();
      EXPECT_EQ(ChecksumHex(AddressOf(*pub)), c.want);
    } else {
      ASSERT_FALSE(pub.has_value());
      EXPECT_EQ(pub.error().Text(), c.want);
    }
  }
}

TEST(RecoverTest, ErrorsCarryTheirIdentity) {
  const Hash32 digest = Hex32(kEip155Digest);
  const std::string rs(kEip155Sig, 128);
  // Callers can branch on the kind without reading the text. A zero s and an r without a curve
  // point have different texts but share kInvalidSignature, while a high s has a kind of its own.
  // The form argument is left at its default.
  struct Case {
    std::string sig;
    core::ErrorKind kind;
  } cases[] = {
      {rs, kInvalidSignatureLength},
      {rs + "02", kInvalidRecoveryId},
      {rs.substr(0, 64) + kEip155HighS + "01", kHighS},
      {rs.substr(0, 64) + std::string(64, '0') + "00", kInvalidSignature},
      {std::string(63, '0') + "5" + rs.substr(64) + "00", kInvalidSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    auto pub = RecoverLowS(digest, Hex(c.sig));
    ASSERT_FALSE(pub.has_value());
    EXPECT_TRUE(pub.error().Is(c.kind));
  }
}

TEST(RecoverTest, LowSBoundaryIsHalfTheOrder) {
  const std::string r(kEip155Sig, 64);
  // n is odd, so half is (n - 1) / 2: twice a value ending in 20a0 ends in 4140, one less than n,
  // which ends in 4141. This s is still low, and the next one is not.
  const std::string half = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0";
  const std::string above = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a1";
  EXPECT_TRUE(IsLowS(Hex(r + half + "00")));
  EXPECT_FALSE(IsLowS(Hex(r + above + "00")));
  // With s replaced, the signature no longer belongs to the example's key, and some other key
  // comes out. Only success is checked, not the address.
  EXPECT_TRUE(RecoverLowS(Hex32(kEip155Digest), Hex(r + half + "00")).has_value());
  auto refused = RecoverLowS(Hex32(kEip155Digest), Hex(r + above + "00"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "invalid signature: s is not in the lower half");
  EXPECT_TRUE(RecoverAnyS(Hex32(kEip155Digest), Hex(r + above + "00")).has_value());
}

TEST(RecoverTest, RoundTripsOwnSignatures) {
  // The keys are an ordinary one and both ends of the valid range, 1 and n-1.
  for (const char* key_hex :
       {kKey4646, "01", "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140"}) {
    // FromHex wants 64 digits, so "01" gets 62 zeros in front; the full-length keys get none.
    std::string padded = std::string(64 - std::string_view(key_hex).size(), '0') + key_hex;
    SCOPED_TRACE(padded);
    const PrivateKey key = Key(padded.c_str());
    // 32 bytes of ff are larger than the group order, so signing and recovery have to reduce the
    // digest in the same way. The zero digest is the other extreme.
    for (uint8_t fill : {0x00, 0x5a, 0xff}) {
      Hash32 digest;
      digest.fill(fill);
      const Signature sig = Sign(key, digest);
      EXPECT_TRUE(IsLowS(sig));
      EXPECT_LE(sig[64], 1);
      auto pub = RecoverLowS(digest, sig);
      ASSERT_TRUE(pub.has_value()) << pub.error().Text();
      EXPECT_EQ(*pub, key.ToPublicKey());
    }
  }
}

// The one shared context serves many threads at once; results do not depend on them.
TEST(SignTest, SharedContextServesManyThreads) {
  const PrivateKey key = Key(kKey4646);
  const Signature want = Sign(key, Hex32(kEip155Digest));
  // One counter for each thread, sized before the first one starts, so no element moves and no two
  // threads write the same one. Elements of vector<bool> could share a byte and would need a lock.
  std::vector<int> good(8, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < good.size(); ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const Signature sig = Sign(key, Hex32(kEip155Digest));
        auto pub = RecoverLowS(Hex32(kEip155Digest), sig);
        if (sig == want && pub.has_value() && ChecksumHex(AddressOf(*pub)) == kAddress4646) {
          ++good[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Read only after the joins, so the counts are final. A thread that saw one wrong result ends
  // below 50.
  for (int g : good) EXPECT_EQ(g, 50);
}

}  // namespace
}  // namespace zelk::eth
