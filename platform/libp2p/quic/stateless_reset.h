// Stateless resets (RFC 9000 section 10.3): the token of each connection id an endpoint
// issues, derived rather than random, so an endpoint that lost a connection's state (ended
// it, or restarted with the same identity) can still tell the peer that the connection is gone
// instead of leaving it to wait for its idle time-out.
//
// The key: HKDF-SHA256 of the identity's private key record with the info "libp2p quic
// stateless reset key", 32 bytes; a token: ngtcp2's HKDF of the key and the connection id, 16
// bytes. The key is a secret: it is never written anywhere.
#pragma once

#include <ngtcp2/ngtcp2.h>

#include <array>
#include <cstdint>

#include "platform/libp2p/crypto/private_key.h"

namespace zelk::libp2p::quic {

using ResetKey = std::array<uint8_t, 32>;
using ResetToken = std::array<uint8_t, NGTCP2_STATELESS_RESET_TOKENLEN>;

ResetKey DeriveResetKey(const PrivateKey& identity);
// Reads the system's cryptographic random source; connection ids and tokens must never be
// predictable.
void RandomBytes(uint8_t* dest, size_t len);
ResetToken MakeResetToken(const ResetKey& key, const ngtcp2_cid& cid);

}  // namespace zelk::libp2p::quic
