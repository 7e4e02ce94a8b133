// The secure layer: a raw connection whose bytes are encrypted and authenticated, with both
// peers' identities proven by the handshake.
#pragma once

#include <memory>

#include "platform/libp2p/crypto/public_key.h"
#include "platform/libp2p/peer/peer_id.h"
#include "platform/libp2p/raw_conn.h"

namespace zelk::libp2p {

class SecureConn : public RawConn {
 public:
  virtual const PeerId& LocalPeer() const = 0;
  virtual const PeerId& RemotePeer() const = 0;
  virtual const PublicKey& RemotePublicKey() const = 0;
};

// A secure channel: runs its handshake over a raw connection in either role. The raw
// connection is owned by the result (or closed on failure).
class SecureTransport {
 public:
  virtual ~SecureTransport() = default;
  // The protocol id negotiated for this channel, e.g. "/noise".
  virtual std::string_view ProtocolId() const = 0;
  // `expected`: when set, the remote peer must prove this id.
  [[nodiscard]] virtual core::Result<std::unique_ptr<SecureConn>> SecureOutbound(
      std::unique_ptr<RawConn> raw, const PeerId* expected) = 0;
  [[nodiscard]] virtual core::Result<std::unique_ptr<SecureConn>> SecureInbound(
      std::unique_ptr<RawConn> raw) = 0;
};

}  // namespace zelk::libp2p
