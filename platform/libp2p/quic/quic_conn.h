// A QUIC connection as a muxed connection: QUIC's own streams are the streams, TLS inside
// QUIC the security. Secure() describes the peers and addresses; a QUIC connection has no
// single byte stream of its own, so its Read and Write fail.
#pragma once

#include <memory>

#include "platform/libp2p/muxed_conn.h"
#include "platform/libp2p/quic/connection.h"

namespace zelk::libp2p::quic {

class QuicSecureInfo final : public SecureConn {
 public:
  explicit QuicSecureInfo(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}
  std::string LocalAddr() const override { return conn_->LocalAddr(); }
  std::string RemoteAddr() const override { return conn_->RemoteAddr(); }
  const PeerId& LocalPeer() const override { return conn_->LocalPeer(); }
  const PeerId& RemotePeer() const override { return conn_->RemotePeer(); }
  const PublicKey& RemotePublicKey() const override { return conn_->RemotePublicKey(); }
  // Errors: "quic: a connection carries bytes on its streams only".
  core::Result<size_t> Read(std::span<uint8_t> buf) override;
  core::Status Write(core::ByteView data) override;
  void SetReadDeadline(Deadline) override {}
  void SetWriteDeadline(Deadline) override {}
  void Close() override { conn_->Close(); }

 private:
  std::shared_ptr<Connection> conn_;
};

// Owns the connection: destroying it closes the connection.
class QuicConn final : public MuxedConn {
 public:
  // `conn` has finished its handshake.
  explicit QuicConn(std::shared_ptr<Connection> conn) : conn_(conn), secure_(std::move(conn)) {}
  ~QuicConn() override { conn_->Close(); }

  core::Result<std::shared_ptr<MuxedStream>> OpenStream(Deadline deadline) override;
  core::Result<std::shared_ptr<MuxedStream>> AcceptStream() override;
  void Close() override { conn_->Close(); }
  bool IsClosed() const override { return conn_->IsClosed(); }
  size_t NumStreams() const override { return conn_->NumStreams(); }
  const SecureConn& Secure() const override { return secure_; }

 private:
  std::shared_ptr<Connection> conn_;
  QuicSecureInfo secure_;
};

}  // namespace zelk::libp2p::quic
