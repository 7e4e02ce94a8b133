// The libp2p handshake payload carried in Noise messages 2 and 3 (libp2p.noise.pb):
//   NoiseHandshakePayload := identity_key (1: the libp2p public key record)
//                            identity_sig (2: signature of "noise-libp2p-static-key:" || s)
//                            extensions   (4: optional, read and ignored)
// where s is the sender's 32-byte X25519 static key.
#pragma once

#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/libp2p/crypto/private_key.h"
#include "platform/libp2p/crypto/public_key.h"
#include "platform/libp2p/noise/x25519.h"

namespace zelk::libp2p::noise {

inline constexpr std::string_view kStaticKeySignaturePrefix = "noise-libp2p-static-key:";

core::Bytes EncodeHandshakePayload(const PrivateKey& identity, const X25519Key& static_key);

// The identity proven by a payload for the peer's static key. Errors:
//   "noise: handshake payload: %w"           the record does not decode
//   "noise: identity key: %w"                the key record is not a key of ours
//   "noise: static key signature invalid"
[[nodiscard]] core::Result<PublicKey> VerifyHandshakePayload(core::ByteView payload,
                                                             const X25519Key& static_key);

}  // namespace zelk::libp2p::noise
