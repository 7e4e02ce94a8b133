// Noise's SymmetricState for SHA-256: the chaining key ck, the handshake hash h and a
// CipherState k, with HKDF(ck, ikm) = HMAC-SHA256 expansion as in the Noise framework:
//   temp = HMAC(ck, ikm); out1 = HMAC(temp, 0x01); out2 = HMAC(temp, out1 || 0x02)
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/libp2p/noise/cipher_state.h"

namespace zelk::libp2p::noise {

using HashValue = std::array<uint8_t, 32>;

class SymmetricState {
 public:
  // InitializeSymmetric(protocol_name).
  explicit SymmetricState(std::string_view protocol_name);

  void MixKey(core::ByteView input_key_material);
  void MixHash(core::ByteView data);
  // Appends to out.
  [[nodiscard]] core::Status EncryptAndHash(core::ByteView plaintext, core::Bytes& out);
  [[nodiscard]] core::Status DecryptAndHash(core::ByteView ciphertext, core::Bytes& out);
  // The two transport states: the first for the initiator's messages, the second for the
  // responder's.
  std::pair<CipherState, CipherState> Split() const;

  const HashValue& h() const { return h_; }
  bool HasKey() const { return cipher_.HasKey(); }

 private:
  HashValue ck_, h_;
  CipherState cipher_;
};

}  // namespace zelk::libp2p::noise
