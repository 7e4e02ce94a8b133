// The "/noise" secure channel over TCP: the byte stream suite, both peers' identities for
// both key types, the expected peer check and a forged payload signature.
#include "platform/libp2p/noise/noise_transport.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/core/hex.h"
#include "platform/libp2p/noise/handshake_payload.h"
#include "platform/libp2p/tcp/tcp_transport.h"
#include "platform/libp2p/tests/byte_stream_suite.h"

namespace zelk::libp2p::noise {
namespace {

PrivateKey Secp256k1Key() {
  return PrivateKey::Secp256k1FromSecret(
             core::HexDecode("53dadf1d5a164d6b4acdb15e24aa4c5b1d3461bdbd42abedb0a4404d56ced8fb")
                 .value())
      .value();
}

struct Secured {
  core::Result<std::unique_ptr<SecureConn>> dialer = core::Fail("not run");
  core::Result<std::unique_ptr<SecureConn>> listener = core::Fail("not run");
  std::shared_ptr<tcp::TcpListener> tcp;
};

Secured Handshake(const PrivateKey& dialer_key, const PrivateKey& listener_key,
                  const PeerId* expected) {
  Secured out;
  auto l = tcp::TcpListener::Listen("/ip4/127.0.0.1/tcp/0");
  if (!l) return out;
  out.tcp = std::move(*l);
  std::thread t([&] {
    auto raw = out.tcp->Accept();
    if (!raw) return;
    NoiseTransport transport(listener_key);
    out.listener = transport.SecureInbound(std::move(*raw));
  });
  auto raw = tcp::Dial(out.tcp->Addr(), After(std::chrono::seconds(5)));
  if (raw) {
    NoiseTransport transport(dialer_key);
    out.dialer = transport.SecureOutbound(std::move(*raw), expected);
  }
  t.join();
  return out;
}

testing::StreamPair MakeNoisePair() {
  Secured s = Handshake(PrivateKey::GenerateEd25519(), PrivateKey::GenerateEd25519(), nullptr);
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
    Secured s = Handshake(c.dialer, c.listener, &listener_id);
    ASSERT_TRUE(s.dialer.has_value()) << s.dialer.error().Text();
    ASSERT_TRUE(s.listener.has_value()) << s.listener.error().Text();
    EXPECT_EQ((*s.dialer)->RemotePeer(), listener_id);
    EXPECT_EQ((*s.dialer)->RemotePublicKey(), c.listener.Public());
    EXPECT_EQ((*s.listener)->RemotePeer(), PeerId::FromPublicKey(c.dialer.Public()));
    EXPECT_EQ((*s.listener)->LocalPeer(), listener_id);
  }
}

TEST(NoiseTransportTest, AnotherPeerThanExpectedIsRefused) {
  const PrivateKey listener = PrivateKey::GenerateEd25519();
  const PeerId someone_else = PeerId::FromPublicKey(PrivateKey::GenerateEd25519().Public());
  Secured s = Handshake(PrivateKey::GenerateEd25519(), listener, &someone_else);
  ASSERT_FALSE(s.dialer.has_value());
  EXPECT_EQ(s.dialer.error().Text(),
            "peer id mismatch: expected " + someone_else.ToString() + ", but remote key matches " +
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
