// Ed25519 (RFC 8032) through OpenSSL, internal to the key classes.
//   seed       32 bytes, the private key as RFC 8032 states it
//   public     32 bytes
//   signature  64 bytes over the message itself (no pre-hash)
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/bytes.h"

namespace zelk::libp2p::ed25519 {

using Seed = std::array<uint8_t, 32>;
using Public = std::array<uint8_t, 32>;

// A seed from the system's cryptographic random source.
Seed RandomSeed();
Public PublicOf(const Seed& seed);
core::Bytes Sign(const Seed& seed, core::ByteView message);
bool Verify(const Public& key, core::ByteView message, core::ByteView signature);

}  // namespace zelk::libp2p::ed25519
