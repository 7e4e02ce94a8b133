/*
 * Drives the signer commands through the dispatcher with JSON arguments and checks the answers,
 * the error texts and the state left behind. A typical test seals a key text, unlocks it into the
 * in-memory wallets, then signs, derives or locks by address. Two states decide what a command may
 * do: the keyring's PIN lock, which refuses work while the wallet records stay in memory, and the
 * presence of the record itself. Refusals come either as null or as an error text, depending on
 * the command and on what was wrong, so the tests check which one arrives.
 */
#include "clients/desktop/src/signer/signer_commands.h"

#include <gtest/gtest.h>

#include "clients/desktop/src/signer/tests/signer_fixture.h"
#include "platform/core/hex.h"
#include "platform/eth/address.h"
#include "platform/eth/ecdh.h"
#include "platform/eth/signature.h"

namespace zelk::desktop::signer {
namespace {

using nlohmann::json;

// The key and the digest are 64 hex digits without a prefix. The address has the "0x" and
// lower-case form the signer answers with, because it is compared as exact text.
constexpr char kKey[] = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr char kAddress[] = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";
constexpr char kDigest[] = "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470";

// The cast to unsigned char is needed because toupper is undefined for negative char values. The
// prefix changes too: "0x2c" becomes "0X2C".
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

using SignerCommandsTest = testing::SignerFixture;

// Follows one wallet through both kinds of lock. It is unlocked before the PIN is set, so each
// later refusal can be traced either to the keyring or to a missing record.
TEST_F(SignerCommandsTest, NothingIsSignedWhileThePinLockHolds) {
  const std::string sealed = Seal(kKey);
  ASSERT_EQ(Unlock(kKey), kAddress);
  const json sign = {{"address", kAddress}, {"digest_hex", kDigest}};
  ASSERT_TRUE(harness_.Value("signer_sign_digest", sign).is_string());
  ASSERT_EQ(harness_.Value("keyring_protect", {{"pin", "2468"}}), json(true));
  // Protecting alone leaves this run unlocked.
  EXPECT_TRUE(harness_.Value("signer_sign_digest", sign).is_string());

  // Locked with a wallet still in memory: it signs nothing and gives no secret.
  secrets_.Lock();
  EXPECT_EQ(harness_.ErrorText("signer_sign_digest", sign), "keyring_locked");
  // These two commands report the locked keyring as null, where signing gives an error text.
  EXPECT_EQ(harness_.Value("signer_legacy_vault_key", {{"address", kAddress}}), json());
  EXPECT_EQ(harness_.Value("signer_unlock", {{"address", ""}, {"cipher", sealed}}), json());
  EXPECT_EQ(harness_.Value("keyring_unlock", {{"pin", "2468"}}), json(true));
  // No second signer_unlock came before this: the record survived secrets_.Lock(), so the PIN
  // alone restores signing.
  EXPECT_TRUE(harness_.Value("signer_sign_digest", sign).is_string());

  // The application's lock wipes the unlocked wallets as well.
  EXPECT_EQ(harness_.Value("keyring_lock"), json(true));
  // The keyring is locked and the wallet is gone as well. The keyring's error wins, so the PIN
  // state is checked before the wallet is looked up.
  EXPECT_EQ(harness_.ErrorText("signer_sign_digest", sign), "keyring_locked");
  EXPECT_EQ(harness_.Value("keyring_unlock", {{"pin", "2468"}}), json(true));
  // The PIN opens the keyring but cannot bring back a wiped record; the sealed key has to be
  // unlocked again.
  EXPECT_EQ(harness_.ErrorText("signer_sign_digest", sign), "wallet is locked");
  EXPECT_EQ(Unlock(kKey), kAddress);
}

// With no PIN there is nothing to enter afterwards: signing fails for the missing wallet, not with
// keyring_locked, and the next unlock works at once.
TEST_F(SignerCommandsTest, WithoutAPinTheApplicationLockOnlyWipesTheWallets) {
  ASSERT_EQ(Unlock(kKey), kAddress);
  EXPECT_EQ(harness_.Value("keyring_lock"), json(true));
  EXPECT_EQ(harness_.ErrorText("signer_sign_digest", {{"address", kAddress}, {"digest_hex", kDigest}}),
            "wallet is locked");
  EXPECT_EQ(Unlock(kKey), kAddress);
}

TEST_F(SignerCommandsTest, UnlockAcceptsAndRefusesAsTheTableSays) {
  const std::string sealed = Seal(kKey);
  // Rows made with Seal decrypt properly, so where they fail it is the key text or the address
  // that is refused. Zero and the group order n lie just outside the valid private keys, 1 to n -
  // 1. The last three rows vary the envelope instead: "safe:" is five characters, so substr(5)
  // leaves the bare payload.
  struct Case {
    const char* name;
    std::string address;
    std::string cipher;
    bool unlocks;
  } cases[] = {
      {"empty address", "", sealed, true},
      {"lower-case address", kAddress, sealed, true},
      {"upper-case address", Upper(kAddress), sealed, true},
      {"blanks around the address", "  " + std::string(kAddress) + "\t", sealed, true},
      {"address without 0x", std::string(kAddress).substr(2), sealed, false},
      {"another address", "0x0000000000000000000000000000000000000001", sealed, false},
      {"key text with 0x0x", "", Seal("0x0x" + std::string(kKey)), true},
      {"key text with blanks", "", Seal("\n " + std::string(kKey) + " "), true},
      {"key text in upper case", "", Seal(Upper(kKey)), true},
      {"key text with 0X", "", Seal("0X" + std::string(kKey)), false},
      {"63 digits", "", Seal(std::string(kKey).substr(1)), false},
      {"65 digits", "", Seal(std::string(kKey) + "0"), false},
      {"zero key", "", Seal(std::string(64, '0')), false},
      {"key of the group order", "",
       Seal("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141"), false},
      {"no safe: prefix", "", sealed.substr(5), false},
      {"upper-case SAFE:", "", "SAFE:" + sealed.substr(5), false},
      {"payload under another secret", "",
       "safe:" + secret_store::EncryptSecretPayload(
                     secret_store::Secret32::From(core::Bytes(32, 1)), kKey).value(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A wallet left by an earlier row would still answer signer_public_key and hide a refusal in
    // this one.
    ASSERT_EQ(harness_.Value("signer_lock_all"), json(true));
    const json answer = harness_.Value("signer_unlock", {{"address", c.address}, {"cipher", c.cipher}});
    if (c.unlocks) {
      // The derived address comes back in lower case whatever spelling was sent.
      EXPECT_EQ(answer, json({{"address", kAddress},
                              {"compressedPublicKey",
                               "024e3b81af9c2234cad09d679ce6035ed1392347ce64ce405f5dcd36228a25de6e"}}));
    } else {
      EXPECT_TRUE(answer.is_null()) << answer.dump();
    }
    // For "another address" the key itself is good, so this shows that a mismatch leaves no wallet
    // behind.
    EXPECT_EQ(harness_.Value("signer_public_key", {{"address", kAddress}}).is_string(), c.unlocks);
  }
  // A missing argument is an error naming the key, unlike the bad values above, which give null.
  EXPECT_EQ(harness_.ErrorText("signer_unlock", {{"address", ""}}),
            "invalid args `cipher` for command `signer_unlock`: command signer_unlock missing "
            "required key cipher");
}

TEST_F(SignerCommandsTest, SignsDigestsInTheLowSFormTheAddressRecoversFrom) {
  // "zz" is no digest either, so this text shows that the wallet is looked up before the digest is
  // parsed.
  EXPECT_EQ(harness_.ErrorText("signer_sign_digest", {{"address", kAddress}, {"digest_hex", "zz"}}),
            "wallet is locked");
  ASSERT_EQ(Unlock(kKey), kAddress);
  const json first = harness_.Value("signer_sign_digest", {{"address", kAddress}, {"digest_hex", kDigest}});
  ASSERT_TRUE(first.is_string());
  const std::string sig = first.get<std::string>();
  // 130 hex digits are 65 bytes: r and s of 32 bytes each, then a recovery id of 0 or 1.
  ASSERT_EQ(sig.size(), 130u);
  EXPECT_TRUE(sig.ends_with("00") || sig.ends_with("01")) << sig;
  const core::Bytes bytes = core::HexDecode(sig).value();
  // If s verifies, n - s does too, with the other recovery id. Keeping to the lower one leaves a
  // single accepted form.
  EXPECT_TRUE(eth::IsLowS(bytes));
  eth::Hash32 digest;
  const core::Bytes d = core::HexDecode(kDigest).value();
  std::copy(d.begin(), d.end(), digest.begin());
  auto signer = eth::RecoverLowS(digest, bytes);
  ASSERT_TRUE(signer);
  EXPECT_EQ(eth::LowerHex(eth::AddressOf(*signer)), kAddress);

  // The lengths pick the error: substr(1) leaves 63 digits, an odd count that is not hex, while
  // substr(2) leaves 62, which decode to 31 bytes. Empty text decodes to no bytes and so gets the
  // length error.
  struct Case {
    const char* name;
    std::string digest;
    const char* error;  // nullptr: the signature above
  } cases[] = {
      {"again", kDigest, nullptr},
      {"upper-case digits", Upper(kDigest), nullptr},
      {"0x0x prefix", "0x0x" + std::string(kDigest), nullptr},
      {"0X prefix", "0X" + std::string(kDigest), "digest must be hex"},
      {"blank before", " " + std::string(kDigest), "digest must be hex"},
      {"odd length", std::string(kDigest).substr(1), "digest must be hex"},
      {"31 bytes", std::string(kDigest).substr(2), "digest must be 32 bytes"},
      {"33 bytes", std::string(kDigest) + "00", "digest must be 32 bytes"},
      {"empty", "", "digest must be 32 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json args = {{"address", Upper(kAddress)}, {"digest_hex", c.digest}};
    if (c.error) {
      EXPECT_EQ(harness_.ErrorText("signer_sign_digest", args), c.error);
    } else {
      // Equality holds only if signing is deterministic; a random nonce would give a different
      // valid signature each time.
      EXPECT_EQ(harness_.Value("signer_sign_digest", args), first);
    }
  }
}

TEST_F(SignerCommandsTest, EcdhChecksThePeerKeyFirstAndMatchesThePeersOwnComputation) {
  const auto peer = eth::PrivateKey::FromHex(
      "ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80").value();
  const std::string peer_hex = core::HexEncode(peer.ToPublicKey().Compressed());
  const std::string uncompressed = core::HexEncode(peer.ToPublicKey().Uncompressed());
  // x = 5 has no point on secp256k1 (5^3 + 7 = 132 is not a square modulo p).
  const std::string off_curve = "02" + std::string(63, '0') + "5";
  // "04 prefix" swaps only the first byte and keeps 33 bytes, so its refusal rests on that byte
  // and not on the length.
  struct Case {
    const char* name;
    std::string peer;
    const char* error;
  } locked_cases[] = {
      {"uncompressed", uncompressed, "peer public key must be a 33-byte compressed key"},
      {"04 prefix", "04" + peer_hex.substr(2), "peer public key must be a 33-byte compressed key"},
      {"not hex", "02zz", "peer public key must be hex"},
      {"0X prefix", "0X" + peer_hex, "peer public key must be hex"},
  };
  // No wallet is unlocked yet, so an error instead of null shows that the form of the peer key is
  // checked first.
  for (const Case& c : locked_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(harness_.ErrorText("signer_ecdh_shared_secret",
                                 {{"address", kAddress}, {"peer_public_key", c.peer}}),
              c.error);
  }
  EXPECT_TRUE(harness_.Value("signer_ecdh_shared_secret",
                             {{"address", kAddress}, {"peer_public_key", peer_hex}})
                  .is_null());
  ASSERT_EQ(Unlock(kKey), kAddress);
  // This key has a proper length and prefix and passes the form check. The wallet is unlocked by
  // now, so the null comes from the point.
  EXPECT_TRUE(harness_.Value("signer_ecdh_shared_secret",
                             {{"address", kAddress}, {"peer_public_key", off_curve}})
                  .is_null());
  // The peer computes the same x from its own key and the wallet's encryption public key.
  const json enc = harness_.Value("signer_encryption_public_key", {{"address", kAddress}});
  // The shared secret uses the wallet's encryption key pair, so the peer needs this public key and
  // not the one signer_public_key gives.
  const auto wallet_enc = eth::PublicKey::Parse(core::HexDecode(enc.get<std::string>()).value());
  ASSERT_TRUE(wallet_enc);
  const std::string want = core::HexEncode(eth::SharedSecretX(peer, *wallet_enc));
  EXPECT_EQ(harness_.Value("signer_ecdh_shared_secret",
                           {{"address", kAddress}, {"peer_public_key", " 0x" + peer_hex + " "}}),
            json(want));
}

TEST_F(SignerCommandsTest, LockingForgetsTheKeys) {
  // Locking a wallet that was never unlocked still answers true.
  EXPECT_EQ(harness_.Value("signer_lock", {{"address", kAddress}}), json(true));
  const std::string other = Unlock("ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80");
  ASSERT_EQ(Unlock(kKey), kAddress);
  EXPECT_EQ(state_.wallets.UnlockedKeyHex(Upper(kAddress)), "0x" + std::string(kKey));
  EXPECT_EQ(harness_.Value("signer_lock", {{"address", " " + Upper(kAddress)}}), json(true));
  EXPECT_TRUE(harness_.Value("signer_public_key", {{"address", kAddress}}).is_null());
  EXPECT_EQ(harness_.ErrorText("signer_sign_digest", {{"address", kAddress}, {"digest_hex", kDigest}}),
            "wallet is locked");
  EXPECT_FALSE(state_.wallets.UnlockedKeyHex(kAddress).has_value());
  // signer_lock removes one address only; the other wallet stays usable.
  EXPECT_TRUE(harness_.Value("signer_public_key", {{"address", other}}).is_string());

  scripted_.answer = [](const http::Request&) -> core::Result<http::Response> {
    return http::Response{.status = 200, .body = R"({"chain_id":"zelk-testnet-v2"})"};
  };
  EXPECT_TRUE(harness_.Value("signer_vault_key", {{"address", other}, {"chain_url", "http://gw"}})
                  .is_string());
  // One cached key now, so that the zero after signer_lock_all proves the vault keys were cleared
  // along with the wallets.
  EXPECT_EQ(state_.vault_keys.Size(), 1u);
  EXPECT_EQ(harness_.Value("signer_lock_all"), json(true));
  EXPECT_EQ(state_.vault_keys.Size(), 0u);
  for (const std::string& a : {std::string(kAddress), other}) {
    EXPECT_TRUE(harness_.Value("signer_public_key", {{"address", a}}).is_null());
    EXPECT_TRUE(harness_.Value("signer_encryption_public_key", {{"address", a}}).is_null());
    EXPECT_TRUE(harness_.Value("signer_legacy_vault_key", {{"address", a}}).is_null());
  }
}

}  // namespace
}  // namespace zelk::desktop::signer
