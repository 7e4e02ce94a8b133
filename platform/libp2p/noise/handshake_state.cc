/*
 * Runs the three-message Noise XX handshake for either side. step_ selects the message and, with
 * initiator_, whose turn it is; WriteMessage and ReadMessage mirror each other, feeding the same
 * keys and bytes into symmetric_ in the same order. Any difference in that order leaves the two
 * sides with different keys or hashes, and decryption fails.
 */
#include "platform/libp2p/noise/handshake_state.h"

#include <algorithm>

#include "platform/core/status_macros.h"

namespace zelk::libp2p::noise {
namespace {

constexpr size_t kKeySize = 32;

// Needs at least 32 bytes; callers check the message length first, or pass a decrypted static key
// (48 - 16 = 32 bytes).
X25519Key KeyAt(core::ByteView bytes) {
  X25519Key key;
  std::copy(bytes.begin(), bytes.begin() + kKeySize, key.begin());
  return key;
}

core::Status OutOfTurn() { return core::Fail("noise: handshake message out of turn"); }
core::Status TooShort() { return core::Fail("noise: handshake message too short"); }

}  // namespace

HandshakeState::HandshakeState(bool initiator, core::ByteView prologue, const X25519KeyPair& s,
                               std::optional<X25519KeyPair> ephemeral)
    : initiator_(initiator),
      symmetric_(kNoiseProtocolName),
      s_(s),
      e_(ephemeral ? *ephemeral : X25519KeyPair::Generate()) {
  // Both sides must pass the same prologue, or the first encrypted field, in message 2, fails to
  // authenticate.
  symmetric_.MixHash(prologue);
}

core::Status HandshakeState::MixDh(const X25519Key& priv, const X25519Key& pub) {
  ASSIGN_OR_RETURN(auto shared, X25519(priv, pub));
  symmetric_.MixKey(shared);
  return {};
}

core::Result<core::Bytes> HandshakeState::WriteMessage(core::ByteView payload) {
  if (step_ >= 3 || !MyTurn()) return core::Fail(OutOfTurn().error());
  core::Bytes out;
  switch (step_) {
    case 0:  // -> e
      out.insert(out.end(), e_.public_key.begin(), e_.public_key.end());
      symmetric_.MixHash(e_.public_key);
      break;
    case 1:  // <- e, ee, s, es
      out.insert(out.end(), e_.public_key.begin(), e_.public_key.end());
      symmetric_.MixHash(e_.public_key);
      // This ee step gives symmetric_ its first key, so it must come before the static key is
      // encrypted.
      RETURN_IF_ERROR(MixDh(e_.private_key, *re_));
      RETURN_IF_ERROR(symmetric_.EncryptAndHash(s_.public_key, out));
      RETURN_IF_ERROR(MixDh(s_.private_key, *re_));
      break;
    case 2:  // -> s, se
      RETURN_IF_ERROR(symmetric_.EncryptAndHash(s_.public_key, out));
      RETURN_IF_ERROR(MixDh(s_.private_key, *re_));
      break;
  }
  RETURN_IF_ERROR(symmetric_.EncryptAndHash(payload, out));
  // Reached only on success. An earlier error may leave symmetric_ already changed with step_ as
  // it was, so a failed handshake should be abandoned, not retried.
  ++step_;
  return out;
}

core::Result<core::Bytes> HandshakeState::ReadMessage(core::ByteView message) {
  if (step_ >= 3 || MyTurn()) return core::Fail(OutOfTurn().error());
  const size_t static_size = kKeySize + kTagSize;
  switch (step_) {
    case 0:  // -> e
      if (message.size() < kKeySize) return core::Fail(TooShort().error());
      re_ = KeyAt(message);
      symmetric_.MixHash(*re_);
      message = message.subspan(kKeySize);
      break;
    case 1: {  // <- e, ee, s, es
      // At least 32 + 48 = 80 bytes; what follows is the encrypted payload.
      if (message.size() < kKeySize + static_size) return core::Fail(TooShort().error());
      re_ = KeyAt(message);
      symmetric_.MixHash(*re_);
      RETURN_IF_ERROR(MixDh(e_.private_key, *re_));
      core::Bytes rs;
      RETURN_IF_ERROR(symmetric_.DecryptAndHash(message.subspan(kKeySize, static_size), rs));
      rs_ = KeyAt(rs);
      // The responder computed es from its static private key and our ephemeral public key; using
      // the opposite halves here yields the same secret.
      RETURN_IF_ERROR(MixDh(e_.private_key, *rs_));
      message = message.subspan(kKeySize + static_size);
      break;
    }
    case 2: {  // -> s, se
      if (message.size() < static_size) return core::Fail(TooShort().error());
      core::Bytes rs;
      RETURN_IF_ERROR(symmetric_.DecryptAndHash(message.first(static_size), rs));
      rs_ = KeyAt(rs);
      RETURN_IF_ERROR(MixDh(e_.private_key, *rs_));
      message = message.subspan(static_size);
      break;
    }
  }
  core::Bytes payload;
  RETURN_IF_ERROR(symmetric_.DecryptAndHash(message, payload));
  ++step_;
  return payload;
}

std::pair<CipherState, CipherState> HandshakeState::Split() const {
  // The first state carries initiator to responder traffic, so the responder swaps the pair to
  // keep the (send, receive) order.
  auto [c1, c2] = symmetric_.Split();
  if (initiator_) return {std::move(c1), std::move(c2)};
  return {std::move(c2), std::move(c1)};
}

}  // namespace zelk::libp2p::noise
