// The secure channel "/noise": the XX handshake with the libp2p payload, then NoiseConn.
// Each handshake uses a fresh X25519 static key, signed by the identity key. The initiator
// sends an empty payload in message 1, the responder its payload in message 2, the initiator
// its payload in message 3; the prologue is empty.
#pragma once

#include <chrono>
#include <memory>

#include "platform/libp2p/crypto/private_key.h"
#include "platform/libp2p/secure_conn.h"

namespace zelk::libp2p::noise {

inline constexpr std::string_view kNoiseProtocolId = "/noise";

class NoiseTransport final : public SecureTransport {
 public:
  // `handshake_timeout` bounds the whole handshake.
  explicit NoiseTransport(PrivateKey identity,
                          std::chrono::milliseconds handshake_timeout = std::chrono::seconds(30));

  std::string_view ProtocolId() const override { return kNoiseProtocolId; }
  // Errors: the stream's, the handshake's, the payload's, and
  // "peer id mismatch: expected %s, but remote key matches %s".
  core::Result<std::unique_ptr<SecureConn>> SecureOutbound(std::unique_ptr<RawConn> raw,
                                                           const PeerId* expected) override;
  core::Result<std::unique_ptr<SecureConn>> SecureInbound(std::unique_ptr<RawConn> raw) override;

 private:
  core::Result<std::unique_ptr<SecureConn>> Run(std::unique_ptr<RawConn> raw, bool initiator,
                                                const PeerId* expected);
  PrivateKey identity_;
  PeerId local_;
  std::chrono::milliseconds handshake_timeout_;
};

}  // namespace zelk::libp2p::noise
