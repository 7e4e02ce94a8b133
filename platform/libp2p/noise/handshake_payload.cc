/*
 * Ties a peer's long-term identity to its Noise static key by a signature. The encoder signs and
 * the verifier checks the same bytes, both built by SignedBytes, so a change there breaks
 * agreement with the remote side.
 */
#include "platform/libp2p/noise/handshake_payload.h"

#include <algorithm>

#include "proto/libp2p/noise/payload.zpb.h"

namespace zelk::libp2p::noise {
namespace {

// The result is the 24-byte prefix followed by the 32-byte key, 56 bytes in all.
core::Bytes SignedBytes(const X25519Key& static_key) {
  // Sized once and filled in place (GCC 12 misreads the bounds of an insert after a
  // range construction here).
  core::Bytes out(kStaticKeySignaturePrefix.size() + static_key.size());
  std::copy(kStaticKeySignaturePrefix.begin(), kStaticKeySignaturePrefix.end(), out.begin());
  std::copy(static_key.begin(), static_key.end(),
            out.begin() + static_cast<ptrdiff_t>(kStaticKeySignaturePrefix.size()));
  return out;
}

}  // namespace

core::Bytes EncodeHandshakePayload(const PrivateKey& identity, const X25519Key& static_key) {
  ::libp2p::noise::pb::NoiseHandshakePayload payload;
  payload.IdentityKey = identity.Public().Record();
  payload.IdentitySig = identity.Sign(SignedBytes(static_key));
  // Two byte fields always encode.
  auto bytes = payload.Marshal();
  return bytes ? std::move(*bytes) : core::Bytes();
}

core::Result<PublicKey> VerifyHandshakePayload(core::ByteView bytes, const X25519Key& static_key) {
  ::libp2p::noise::pb::NoiseHandshakePayload payload;
  if (auto st = payload.Unmarshal(bytes); !st) {
    return core::Fail(core::Error::Wrap("noise: handshake payload", st.error()));
  }
  auto key = PublicKey::FromRecord(payload.IdentityKey);
  if (!key) return core::Fail(core::Error::Wrap("noise: identity key", key.error()));
  // The identity key comes from the payload itself and proves nothing until this check passes.
  // static_key must be the one received in the handshake. Whether the identity is the expected
  // peer is left to the caller.
  if (!key->Verify(SignedBytes(static_key), payload.IdentitySig)) {
    return core::Fail("noise: static key signature invalid");
  }
  return *key;
}

}  // namespace zelk::libp2p::noise
