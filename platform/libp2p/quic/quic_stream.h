// A QUIC bidirectional stream as a muxed stream: CloseWrite sends FIN, Reset sends
// RESET_STREAM and STOP_SENDING, Close is CloseWrite followed by STOP_SENDING.
#pragma once

#include <memory>

#include "platform/libp2p/muxed_conn.h"
#include "platform/libp2p/quic/connection.h"

namespace zelk::libp2p::quic {

class QuicStream final : public MuxedStream {
 public:
  QuicStream(std::shared_ptr<Connection> conn, std::shared_ptr<StreamState> state)
      : conn_(std::move(conn)), state_(std::move(state)) {}
  ~QuicStream() override;

  core::Result<size_t> Read(std::span<uint8_t> buf) override;
  core::Status Write(core::ByteView data) override;
  void SetReadDeadline(Deadline d) override;
  void SetWriteDeadline(Deadline d) override;
  core::Status CloseWrite() override;
  void Reset() override;
  void Close() override;

 private:
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<StreamState> state_;
};

}  // namespace zelk::libp2p::quic
