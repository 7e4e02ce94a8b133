#include "platform/libp2p/quic/quic_stream.h"

namespace zelk::libp2p::quic {

QuicStream::~QuicStream() {
  // A stream dropped without an end of its own must not stay open on the peer.
  Close();
}

core::Result<size_t> QuicStream::Read(std::span<uint8_t> buf) { return conn_->Read(*state_, buf); }

core::Status QuicStream::Write(core::ByteView data) { return conn_->Write(*state_, data); }

void QuicStream::SetReadDeadline(Deadline d) { conn_->SetReadDeadline(*state_, d); }

void QuicStream::SetWriteDeadline(Deadline d) { conn_->SetWriteDeadline(*state_, d); }

core::Status QuicStream::CloseWrite() { return conn_->CloseWrite(*state_); }

void QuicStream::Reset() { conn_->ResetStream(*state_); }

void QuicStream::Close() {
  (void)conn_->CloseWrite(*state_);  // a reset stream has nothing left to end
  conn_->CloseRead(*state_);
}

}  // namespace zelk::libp2p::quic
