// The XX handshake of Noise_XX_25519_ChaChaPoly_SHA256:
//   -> e
//   <- e, ee, s, es
//   -> s, se
// Message bytes (each followed by the sender's encrypted payload, or the plain payload in the
// first message):
//   message 1  e(32)
//   message 2  e(32) encrypted-s(32+16)
//   message 3  encrypted-s(32+16)
// After the third message both sides Split into one CipherState per direction.
#pragma once

#include <optional>
#include <utility>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/libp2p/noise/cipher_state.h"
#include "platform/libp2p/noise/symmetric_state.h"
#include "platform/libp2p/noise/x25519.h"

namespace zelk::libp2p::noise {

inline constexpr std::string_view kNoiseProtocolName = "Noise_XX_25519_ChaChaPoly_SHA256";

class HandshakeState {
 public:
  // `ephemeral`: fixed only by tests that replay published vectors; otherwise fresh.
  HandshakeState(bool initiator, core::ByteView prologue, const X25519KeyPair& s,
                 std::optional<X25519KeyPair> ephemeral = std::nullopt);

  // The next message of ours with its payload. Errors: "noise: handshake message out of
  // turn" and the cipher's.
  [[nodiscard]] core::Result<core::Bytes> WriteMessage(core::ByteView payload);
  // Reads the peer's next message and returns its payload. Errors: "noise: handshake
  // message out of turn", "noise: handshake message too short", the DH and cipher errors.
  [[nodiscard]] core::Result<core::Bytes> ReadMessage(core::ByteView message);

  bool Complete() const { return step_ == 3; }
  // Set once the peer's static key was read (after message 2 for the initiator, message 3 for
  // the responder).
  const std::optional<X25519Key>& RemoteStatic() const { return rs_; }
  const HashValue& HandshakeHash() const { return symmetric_.h(); }
  // (send, receive) transport states; only once Complete().
  std::pair<CipherState, CipherState> Split() const;

 private:
  bool MyTurn() const { return (step_ % 2 == 0) == initiator_; }
  [[nodiscard]] core::Status MixDh(const X25519Key& priv, const X25519Key& pub);

  bool initiator_;
  SymmetricState symmetric_;
  X25519KeyPair s_, e_;
  std::optional<X25519Key> re_, rs_;
  int step_ = 0;  // messages done
};

}  // namespace zelk::libp2p::noise
