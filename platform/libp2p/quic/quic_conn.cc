/*
 * Wraps the streams a connection opens or accepts as muxed streams, and refuses byte reads and
 * writes on the connection itself.
 */
#include "platform/libp2p/quic/quic_conn.h"

#include "platform/core/status_macros.h"
#include "platform/libp2p/quic/quic_stream.h"

namespace zelk::libp2p::quic {

core::Result<size_t> QuicSecureInfo::Read(std::span<uint8_t>) {
  return core::Fail("quic: a connection carries bytes on its streams only");
}

core::Status QuicSecureInfo::Write(core::ByteView) {
  return core::Fail("quic: a connection carries bytes on its streams only");
}

core::Result<std::shared_ptr<MuxedStream>> QuicConn::OpenStream(Deadline deadline) {
  ASSIGN_OR_RETURN(auto state, conn_->OpenStream(deadline));
  // The stream shares ownership of the connection object, which therefore outlives this QuicConn
  // if need be, though closed by its destructor.
  return std::make_shared<QuicStream>(conn_, std::move(state));
}

core::Result<std::shared_ptr<MuxedStream>> QuicConn::AcceptStream() {
  ASSIGN_OR_RETURN(auto state, conn_->AcceptStream());
  return std::make_shared<QuicStream>(conn_, std::move(state));
}

}  // namespace zelk::libp2p::quic
