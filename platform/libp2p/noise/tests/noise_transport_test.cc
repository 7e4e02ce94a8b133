// The "/noise" secure channel over TCP: the byte stream suite, both peers' identities for
// both key types, the expected peer check and a forged payload signature.
#include "platform/libp2p/noise/noise_transport.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/core/hex.h"
#include "platform/libp2p/errors.h"
#include "platform/libp2p/noise/handshake_payload.h"
#include "platform/libp2p/tests/byte_stream_suite.h"
#include "platform/libp2p/tests/noise_over_tcp.h"

namespace zelk::libp2p::noise {
namespace {

PrivateKey Secp256k1Key() {
  return PrivateKey::Secp256k1FromSecret(
             core::HexDecode("53dadf1d5a164d6b4acdb15e24aa4c5b1d3461bdbd42abedb0a4404d56ced8fb")
                 .value())
      .value();
}

using testing::NoiseHandshakeOverTcp;

testing::StreamPair MakeNoisePair() {
  auto s =
      NoiseHandshakeOverTcp(PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519(), nullptr);
  if (!s.dialer || !s.listener) return {};
  return {std::shared_ptr<ByteStream>(std::move(*s.dialer)),
          std::shared_ptr<ByteStream>(std::move(*s.listener)), s.tcp};
}

using testing::ByteStreamConformance;
INSTANTIATE_TEST_SUITE_P(Noise, ByteStreamConformance, ::testing::Values(MakeNoisePair));

TEST(NoiseTransportTest, BothSidesLearnTheOthersIdentity) {
  struct Case {
    const char* name;
    PrivateKey dialer, listener;
  };
  const Case table[] = {
      {"ed25519", PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519()},
      {"secp256k1 dialer", Secp256k1Key(), PrivateKey::GenerateEd25519()},
      {"secp256k1 listener", PrivateKey::GenerateEd25519(), Secp256k1Key()},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    const PeerId listener_id = PeerId::FromPublicKey(c.listener.Public());
    auto s = NoiseHandshakeOverTcp(c.dialer, c.listener, &listener_id);
    ASSERT_TRUE(s.dialer.has_value()) << s.dialer.error().Text();
    ASSERT_TRUE(s.listener.has_value()) << s.listener.error().Text();
    EXPECT_EQ((*s.dialer)->RemotePeer(), listener_id);
    EXPECT_EQ((*s.dialer)->RemotePublicKey(), c.listener.Public());
    EXPECT_EQ((*s.listener)->RemotePeer(), PeerId::FromPublicKey(c.dialer.Public()));
    EXPECT_EQ((*s.listener)->LocalPeer(), listener_id);
  }
}

TEST(NoiseTransportTest, ReadsAfterCloseFailWhileDecryptedBytesAreStillBuffered) {
  auto s = NoiseHandshakeOverTcp(PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519(),
                                 nullptr);
  ASSERT_TRUE(s.dialer && s.listener);
  ASSERT_TRUE((*s.dialer)->Write(core::Bytes(100, 7)).has_value());
  uint8_t buf[10];
  ASSERT_EQ((*s.listener)->Read(buf).value_or(0), sizeof buf);
  (*s.listener)->Close();
  auto after = (*s.listener)->Read(buf);
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(after.error().Is(kClosed)) << after.error().Text();
}

TEST(NoiseTransportTest, AnotherPeerThanExpectedIsRefused) {
  const PrivateKey listener = PrivateKey::GenerateEd25519();
  const PeerId someone_else = PeerId::FromPublicKey(PrivateKey::GenerateEd25519().Public());
  auto s = NoiseHandshakeOverTcp(PrivateKey::GenerateEd25519(), listener, &someone_else);
  ASSERT_FALSE(s.dialer.has_value());
  EXPECT_EQ(s.dialer.error().Text(), "peer id mismatch: expected " + someone_else.ToString() +
                                         ", but remote key matches " +
                                         PeerId::FromPublicKey(listener.Public()).ToString());
  // The listener never saw the dialer's identity: its handshake failed too.
  EXPECT_FALSE(s.listener.has_value());
}

TEST(NoiseTransportTest, PayloadSignatureMustCoverTheStaticKey) {
  const PrivateKey key = PrivateKey::GenerateEd25519();
  const X25519KeyPair s = X25519KeyPair::Generate();
  const X25519KeyPair other = X25519KeyPair::Generate();
  const core::Bytes payload = EncodeHandshakePayload(key, s.public_key);
  auto ok = VerifyHandshakePayload(payload, s.public_key);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(*ok, key.Public());
  struct Case {
    const char* name;
    core::Bytes payload;
    std::string text;
  };
  const Case table[] = {
      {"signature of another static key", payload, "noise: static key signature invalid"},
      {"not a record", core::Bytes{0x0a, 0x05, 1}, "noise: handshake payload: unexpected EOF"},
      {"unsupported key", core::Bytes{0x0a, 0x04, 0x08, 0x03, 0x12, 0x00},
       "noise: identity key: unsupported key type 3"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    auto got = VerifyHandshakePayload(c.payload, other.public_key);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.text);
  }
}

}  // namespace
}  // namespace zelk::libp2p::noise
