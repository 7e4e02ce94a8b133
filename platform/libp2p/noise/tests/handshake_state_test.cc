// The XX handshake and the transport ciphers against the published Noise test vector of
// Noise_XX_25519_ChaChaPoly_SHA256 (cacophony), and the handshake's refusals.
#include "platform/libp2p/noise/handshake_state.h"

#include <gtest/gtest.h>

#include "platform/core/hex.h"

namespace zelk::libp2p::noise {
namespace {

// A failed decode is recorded without ending the test, since gtest's fatal assertions cannot be
// used in a function that returns a value; the caller then goes on with empty bytes.
core::Bytes Hex(std::string_view text) {
  auto b = core::HexDecode(text);
  EXPECT_TRUE(b.has_value()) << text;
  return b ? *b : core::Bytes();
}

// The hex must be that of one whole private key: the copy takes its length from the decoded bytes,
// not from k.
X25519KeyPair Pair(std::string_view private_hex) {
  X25519Key k;
  const core::Bytes b = Hex(private_hex);
  std::copy(b.begin(), b.end(), k.begin());
  return X25519KeyPair::FromPrivate(k);
}

struct Message {
  const char* payload;
  const char* ciphertext;
};

// cacophony's vector for this protocol (prologue "John Galt").
constexpr const char* kPrologue = "4a6f686e2047616c74";
// Private keys, the ephemeral ones included: fixing what a handshake would otherwise draw at
// random is what makes its messages comparable byte for byte.
constexpr const char* kInitStatic = "e61ef9919cde45dd5f82166404bd08e38bceb5dfdfded0a34c8df7ed542214d1";
constexpr const char* kInitEphemeral = "893e28b9dc6ca8d611ab664754b8ceb7bac5117349a4439a6b0569da977c464a";
constexpr const char* kRespStatic = "4a3acbfdb163dec651dfa3194dece676d437029c62a408b4c5ea9114246e4893";
constexpr const char* kRespEphemeral = "bbdb4cdbd309f1a1f2e1456967fe288cadd6f712d65dc7b7793d5e63da6b375b";
constexpr const char* kHandshakeHash = "c8e5f64e846193be2a834104c2a009868d6c9f3bd3c186299888b488b2f1f58e";
// The first three are handshake messages, the rest transport messages. The first payload stands in
// clear at the end of its message, after the 32-byte ephemeral key, as no key is agreed yet; a
// transport ciphertext is its payload and a 16-byte tag, so 11 bytes become 27.
const Message kMessages[] = {
    {"4c756477696720766f6e204d69736573",
     "ca35def5ae56cec33dc2036731ab14896bc4c75dbb07a61f879f8e3afa4c79444c756477696720766f6e204d6973"
     "6573"},
    {"4d757272617920526f746862617264",
     "95ebc60d2b1fa672c1f46a8aa265ef51bfe38e7ccb39ec5be34069f14480884381cbad1f276e038c48378ffce2b6"
     "5285e08d6b68aaa3629a5a8639392490e5b9bd5269c2f1e4f488ed8831161f19b7815528f8982ffe09be9b5c412f"
     "8a0db50f8814c7194e83f23dbd8d162c9326ad"},
    {"462e20412e20486179656b",
     "c7195ffacac1307ff99046f219750fc47693e23c3cb08b89c2af808b444850a80ae475b9df0f169ae80a89be0865"
     "b57f58c9fea0d4ec82a286427402f113e4b6ae769a1d95941d49b25030"},
    {"4361726c204d656e676572", "96763ed773f8e47bb3712f0e29b3060ffc956ffc146cee53d5e1df"},
    {"4a65616e2d426170746973746520536179",
     "3e40f15f6f3a46ae446b253bf8b1d9ffb6ed9b174d272328ff91a7e2e5c79c07f5"},
    {"457567656e2042f6686d20766f6e2042617765726b",
     "eb3f3515110702e047a6c9da4478b6ead94873c11c0f2d710ddb3f09fce024b3a58502ae3f"},
};

TEST(HandshakeStateTest, ReproducesThePublishedVector) {
  const core::Bytes prologue = Hex(kPrologue);
  HandshakeState init(true, prologue, Pair(kInitStatic), Pair(kInitEphemeral));
  HandshakeState resp(false, prologue, Pair(kRespStatic), Pair(kRespEphemeral));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Turns alternate from the initiator: it writes messages 0 and 2, the responder message 1.
    HandshakeState& sender = i % 2 == 0 ? init : resp;
    HandshakeState& receiver = i % 2 == 0 ? resp : init;
    auto written = sender.WriteMessage(Hex(kMessages[i].payload));
    ASSERT_TRUE(written.has_value()) << written.error().Text();
    EXPECT_EQ(core::HexEncode(*written), kMessages[i].ciphertext);
    auto read = receiver.ReadMessage(*written);
    ASSERT_TRUE(read.has_value()) << read.error().Text();
    EXPECT_EQ(core::HexEncode(*read), kMessages[i].payload);
  }
  ASSERT_TRUE(init.Complete() && resp.Complete());
  EXPECT_EQ(core::HexEncode(init.HandshakeHash()), kHandshakeHash);
  EXPECT_EQ(core::HexEncode(resp.HandshakeHash()), kHandshakeHash);
  // Neither end was given the other's static key; each learned it from the messages.
  EXPECT_EQ(*init.RemoteStatic(), Pair(kRespStatic).public_key);
  EXPECT_EQ(*resp.RemoteStatic(), Pair(kInitStatic).public_key);

  // Each end gets its own sending state first, so init_send pairs with resp_recv and resp_send
  // with init_recv.
  auto [init_send, init_recv] = init.Split();
  auto [resp_send, resp_recv] = resp.Split();
  for (int i = 3; i < 6; ++i) {
    SCOPED_TRACE(i);
    // After the initiator's third message the responder speaks first.
    CipherState& send = i % 2 == 0 ? init_send : resp_send;
    // Messages 3 and 5 go from responder to initiator under one key, so 5 matches the vector only
    // if both ends moved on to the second nonce; message 4 is the first of the other direction.
    CipherState& recv = i % 2 == 0 ? resp_recv : init_recv;
    core::Bytes ct;
    ASSERT_TRUE(send.EncryptWithAd({}, Hex(kMessages[i].payload), ct).has_value());
    EXPECT_EQ(core::HexEncode(ct), kMessages[i].ciphertext);
    core::Bytes pt;
    ASSERT_TRUE(recv.DecryptWithAd({}, ct, pt).has_value());
    EXPECT_EQ(core::HexEncode(pt), kMessages[i].payload);
  }
}

TEST(HandshakeStateTest, TamperedMessagesAndTurnsAreRefused) {
  const core::Bytes prologue = Hex(kPrologue);
  HandshakeState init(true, prologue, Pair(kInitStatic), Pair(kInitEphemeral));
  HandshakeState resp(false, prologue, Pair(kRespStatic), Pair(kRespEphemeral));
  // The responder has to read before it writes. The same object carries on below, which shows that
  // neither this refusal nor the short read spoils its state.
  auto out_of_turn = resp.WriteMessage({});
  ASSERT_FALSE(out_of_turn.has_value());
  EXPECT_EQ(out_of_turn.error().Text(), "noise: handshake message out of turn");
  auto m1 = init.WriteMessage({});
  ASSERT_TRUE(m1.has_value());
  // One byte less than the 32-byte ephemeral key that opens the message.
  auto short_read = resp.ReadMessage(core::ByteView(*m1).first(31));
  ASSERT_FALSE(short_read.has_value());
  EXPECT_EQ(short_read.error().Text(), "noise: handshake message too short");
  ASSERT_TRUE(resp.ReadMessage(*m1).has_value());
  auto m2 = resp.WriteMessage(core::Bytes{1, 2, 3});
  ASSERT_TRUE(m2.has_value());
  // The message is 32 bytes of ephemeral key, 48 of sealed static key and 19 of sealed payload (3
  // bytes and a tag). Index 40 thus hits the static key and the last index, 98, the payload's tag,
  // so both authentications are tried.
  for (size_t index : {size_t{40}, m2->size() - 1}) {
    SCOPED_TRACE(index);
    // A new initiator for each case, so that no earlier failure plays a part. Its fixed ephemeral
    // key makes its first message the one m2 answers, leaving the flipped bit as the only cause of
    // refusal.
    HandshakeState fresh(true, prologue, Pair(kInitStatic), Pair(kInitEphemeral));
    ASSERT_TRUE(fresh.WriteMessage({}).has_value());
    core::Bytes bad = *m2;
    bad[index] ^= 1;
    auto got = fresh.ReadMessage(bad);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "noise: message authentication failed");
  }
}

TEST(HandshakeStateTest, TransportNonceAdvancesOnlyOnSuccess) {
  CipherState a, b;
  CipherKey key;
  key.fill(7);
  a.InitializeKey(key);
  b.InitializeKey(key);
  core::Bytes first, second;
  ASSERT_TRUE(a.EncryptWithAd({}, core::Bytes{1}, first).has_value());
  ASSERT_TRUE(a.EncryptWithAd({}, core::Bytes{2}, second).has_value());
  core::Bytes out;
  // Out of order: the nonce does not match.
  EXPECT_FALSE(b.DecryptWithAd({}, second, out).has_value());
  EXPECT_TRUE(out.empty());
  // Opens only because the failure above left b at nonce 0; had it advanced, this message would be
  // refused too.
  ASSERT_TRUE(b.DecryptWithAd({}, first, out).has_value());
  ASSERT_TRUE(b.DecryptWithAd({}, second, out).has_value());
  // Both plaintexts are in out because decryption appends to it.
  EXPECT_EQ(out, (core::Bytes{1, 2}));
  // One byte short of the 16-byte tag, so the length is refused with an error of its own rather
  // than as failed authentication.
  auto shortened = b.DecryptWithAd({}, core::Bytes(15), out);
  ASSERT_FALSE(shortened.has_value());
  EXPECT_EQ(shortened.error().Text(), "noise: ciphertext shorter than the tag");
}

}  // namespace
}  // namespace zelk::libp2p::noise
