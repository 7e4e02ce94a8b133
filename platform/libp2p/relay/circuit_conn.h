// A relayed connection's raw layer: the bytes of a hop or stop stream once both legs of the
// circuit answered OK. The secure channel and the muxer are then upgraded over it like over
// a TCP connection.
#pragma once

#include <memory>
#include <string>

#include "platform/libp2p/host/stream.h"
#include "platform/libp2p/raw_conn.h"

namespace zelk::libp2p::relay {

class CircuitConn final : public RawConn {
 public:
  // `remote_addr`: the far peer's address through the relay ("<relay addr>/p2p/<relay>/p2p-circuit").
  CircuitConn(std::shared_ptr<Stream> stream, std::string remote_addr)
      : stream_(std::move(stream)), remote_addr_(std::move(remote_addr)) {}
  ~CircuitConn() override { stream_->Close(); }

  core::Result<size_t> Read(std::span<uint8_t> buf) override { return stream_->Read(buf); }
  core::Status Write(core::ByteView data) override { return stream_->Write(data); }
  core::Status WriteV(std::span<const core::ByteView> parts) override {
    return stream_->WriteV(parts);
  }
  void SetReadDeadline(Deadline d) override { stream_->SetReadDeadline(d); }
  void SetWriteDeadline(Deadline d) override { stream_->SetWriteDeadline(d); }
  void Close() override { stream_->Close(); }
  std::string LocalAddr() const override { return "/p2p-circuit"; }
  std::string RemoteAddr() const override { return remote_addr_; }

 private:
  std::shared_ptr<Stream> stream_;
  std::string remote_addr_;
};

// "<the relay connection's remote address>/p2p/<relay>/p2p-circuit".
std::string CircuitRemoteAddr(const Stream& relay_stream);

}  // namespace zelk::libp2p::relay
