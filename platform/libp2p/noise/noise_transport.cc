/*
 * Turns a raw connection into an encrypted one by running a three-message handshake over it, as
 * either side. Both entry points lead to Run, which alternates writes and reads through the two
 * framing helpers, verifies the remote's identity payload and then splits the handshake state into
 * a cipher for each direction. Run owns the connection until NoiseConn takes it over, and a failed
 * handshake closes it.
 */
#include "platform/libp2p/noise/noise_transport.h"

#include "platform/core/status_macros.h"
#include "platform/libp2p/noise/handshake_payload.h"
#include "platform/libp2p/noise/handshake_state.h"
#include "platform/libp2p/noise/noise_conn.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::libp2p::noise {
namespace {

// Prefixes the message with its length, high byte first: 300 bytes give 0x01 0x2C. The size check
// comes before the casts, which would silently drop the upper bits of a longer length. Prefix and
// message share one buffer, so they go out in a single Write.
core::Status WriteHandshakeMessage(RawConn& raw, core::ByteView msg) {
  if (msg.size() > kMaxFrameSize) return core::Fail("noise: handshake message too long");
  core::Bytes frame{static_cast<uint8_t>(msg.size() >> 8), static_cast<uint8_t>(msg.size())};
  frame.insert(frame.end(), msg.begin(), msg.end());
  return raw.Write(frame);
}

core::Result<core::Bytes> ReadHandshakeMessage(RawConn& raw) {
  uint8_t header[2];
  RETURN_IF_ERROR(ReadFull(raw, header));
  // 0x01 0x2C gives 256 + 44 = 300. Two bytes cap the allocation at 65535, whatever the remote
  // sends.
  core::Bytes msg((size_t{header[0]} << 8) | header[1]);
  if (!msg.empty()) RETURN_IF_ERROR(ReadFull(raw, msg));
  return msg;
}

}  // namespace

// local_ is computed from the member, since the parameter has been moved from by then; this relies
// on identity_ being declared before local_.
NoiseTransport::NoiseTransport(PrivateKey identity, std::chrono::milliseconds handshake_timeout)
    : identity_(std::move(identity)),
      local_(PeerId::FromPublicKey(identity_.Public())),
      handshake_timeout_(handshake_timeout) {}

core::Result<std::unique_ptr<SecureConn>> NoiseTransport::SecureOutbound(
    std::unique_ptr<RawConn> raw, const PeerId* expected) {
  return Run(std::move(raw), true, expected);
}

core::Result<std::unique_ptr<SecureConn>> NoiseTransport::SecureInbound(
    std::unique_ptr<RawConn> raw) {
  return Run(std::move(raw), false, nullptr);
}

core::Result<std::unique_ptr<SecureConn>> NoiseTransport::Run(std::unique_ptr<RawConn> raw,
                                                              bool initiator,
                                                              const PeerId* expected) {
  // Set once for all three messages, so a slow remote does not gain time with each one.
  raw->SetDeadline(After(handshake_timeout_));
  const X25519KeyPair s = X25519KeyPair::Generate();
  HandshakeState hs(initiator, {}, s);
  const core::Bytes our_payload = EncodeHandshakePayload(identity_, s.public_key);
  // Uses raw by reference, so it may be called only before raw is moved into the NoiseConn.
  auto fail = [&](core::Error e) -> core::Result<std::unique_ptr<SecureConn>> {
    raw->Close();
    return core::Fail(std::move(e));
  };
  // A lambda, so that the early returns of the macros all end at the one check below that closes
  // the connection.
  auto step = [&]() -> core::Result<PublicKey> {
    core::Bytes remote_payload;
    if (initiator) {
      ASSIGN_OR_RETURN(auto m1, hs.WriteMessage({}));
      RETURN_IF_ERROR(WriteHandshakeMessage(*raw, m1));
      ASSIGN_OR_RETURN(auto m2, ReadHandshakeMessage(*raw));
      ASSIGN_OR_RETURN(remote_payload, hs.ReadMessage(m2));
      // RemoteStatic is dereferenced only after message 2 has been read, because that message
      // carries the responder's static key.
      ASSIGN_OR_RETURN(auto key, VerifyHandshakePayload(remote_payload, *hs.RemoteStatic()));
      // Checked before we prove our own identity to a peer we did not mean to reach.
      if (expected != nullptr && !expected->MatchesPublicKey(key)) {
        return core::Fail("peer id mismatch: expected " + expected->ToString() +
                          ", but remote key matches " + PeerId::FromPublicKey(key).ToString());
      }
      ASSIGN_OR_RETURN(auto m3, hs.WriteMessage(our_payload));
      RETURN_IF_ERROR(WriteHandshakeMessage(*raw, m3));
      return key;
    }
    ASSIGN_OR_RETURN(auto m1, ReadHandshakeMessage(*raw));
    ASSIGN_OR_RETURN(auto ignored, hs.ReadMessage(m1));
    (void)ignored;
    ASSIGN_OR_RETURN(auto m2, hs.WriteMessage(our_payload));
    RETURN_IF_ERROR(WriteHandshakeMessage(*raw, m2));
    ASSIGN_OR_RETURN(auto m3, ReadHandshakeMessage(*raw));
    ASSIGN_OR_RETURN(remote_payload, hs.ReadMessage(m3));
    // The initiator's static key arrives in message 3, so the responder can verify it only here,
    // after sending its own payload.
    return VerifyHandshakePayload(remote_payload, *hs.RemoteStatic());
  };
  auto remote_key = step();
  if (!remote_key) return fail(remote_key.error());
  // Without this the handshake's deadline would stay on the connection and later cut off its
  // ordinary traffic.
  raw->SetDeadline(std::nullopt);
  auto [send, receive] = hs.Split();
  // Derived before the key is moved into the connection below.
  PeerId remote = PeerId::FromPublicKey(*remote_key);
  return std::unique_ptr<SecureConn>(new NoiseConn(std::move(raw), std::move(send),
                                                   std::move(receive), local_, std::move(remote),
                                                   std::move(*remote_key)));
}

}  // namespace zelk::libp2p::noise
