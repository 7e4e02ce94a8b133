// A raw connection owned jointly: the upgrade that reads it and the host that may have to end
// it while the handshake still runs. Close on the shared handle is safe at any time, also
// after the upgrade has dropped its end.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/libp2p/raw_conn.h"

namespace zelk::libp2p {

class SharedRawConn final : public RawConn {
 public:
  explicit SharedRawConn(std::shared_ptr<RawConn> conn) : conn_(std::move(conn)) {}

  core::Result<size_t> Read(std::span<uint8_t> buf) override { return conn_->Read(buf); }
  core::Status Write(core::ByteView data) override { return conn_->Write(data); }
  core::Status WriteV(std::span<const core::ByteView> parts) override {
    return conn_->WriteV(parts);
  }
  void SetReadDeadline(Deadline deadline) override { conn_->SetReadDeadline(deadline); }
  void SetWriteDeadline(Deadline deadline) override { conn_->SetWriteDeadline(deadline); }
  void Close() override { conn_->Close(); }
  std::string LocalAddr() const override { return conn_->LocalAddr(); }
  std::string RemoteAddr() const override { return conn_->RemoteAddr(); }

 private:
  std::shared_ptr<RawConn> conn_;
};

}  // namespace zelk::libp2p
