// The upgrade of a raw connection, written once for every transport: multistream-select of
// the secure channel, its handshake, multistream-select of the muxer over the secured bytes,
// then the muxed connection.
#pragma once

#include <memory>

#include "platform/libp2p/muxed_conn.h"
#include "platform/libp2p/raw_conn.h"
#include "platform/libp2p/secure_conn.h"

namespace zelk::libp2p {

class Upgrader {
 public:
  // Both are borrowed and must outlive the upgrader.
  Upgrader(SecureTransport& security, StreamMuxer& muxer) : security_(security), muxer_(muxer) {}

  // `expected`: the peer the dialler means to reach (checked by the handshake).
  [[nodiscard]] core::Result<std::unique_ptr<MuxedConn>> UpgradeOutbound(
      std::unique_ptr<RawConn> raw, const PeerId* expected, Deadline deadline);
  [[nodiscard]] core::Result<std::unique_ptr<MuxedConn>> UpgradeInbound(
      std::unique_ptr<RawConn> raw, Deadline deadline);

 private:
  SecureTransport& security_;
  StreamMuxer& muxer_;
};

}  // namespace zelk::libp2p
