// Elliptic-curve Diffie-Hellman over secp256k1, in its raw form: the shared secret is the x
// coordinate of d·P, 32 bytes big-endian, not hashed (the form @noble's getSharedSecret gives
// without its prefix byte). Callers that want a key hash or derive from it themselves.
#pragma once

#include <array>
#include <cstdint>

#include "platform/eth/private_key.h"
#include "platform/eth/public_key.h"

namespace zelk::eth {

// x(d·P) for the key's secret d and the peer point P, computed in constant time with respect to
// d. The caller wipes the answer when it is done with it.
std::array<uint8_t, 32> SharedSecretX(const PrivateKey& key, const PublicKey& peer);

}  // namespace zelk::eth
