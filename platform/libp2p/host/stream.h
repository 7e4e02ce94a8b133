// A stream as protocol handlers and dialling callers see it: the muxed stream with the
// protocol agreed on, the remote peer, the connection's remote address, and whether the
// connection is limited (relayed).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/libp2p/muxed_conn.h"
#include "platform/libp2p/peer/peer_id.h"

namespace zelk::libp2p {

struct StreamInfo {
  std::string protocol;
  PeerId remote_peer;
  std::string remote_addr;  // multiaddress text of the connection's remote end
  bool limited = false;     // the connection runs through a relay
};

class Stream final : public MuxedStream {
 public:
  Stream(std::shared_ptr<MuxedStream> inner, StreamInfo info, std::shared_ptr<void> release)
      : inner_(std::move(inner)), info_(std::move(info)), release_(std::move(release)) {}
  // A stream dropped without Close or CloseWrite is reset, so the remote never waits on it;
  // a closed one is left to end cleanly (a reset could discard data still in flight).
  ~Stream() override {
    if (!closed_) inner_->Reset();
  }

  const std::string& Protocol() const { return info_.protocol; }
  const PeerId& RemotePeer() const { return info_.remote_peer; }
  const std::string& RemoteAddr() const { return info_.remote_addr; }
  bool Limited() const { return info_.limited; }

  core::Result<size_t> Read(std::span<uint8_t> buf) override { return inner_->Read(buf); }
  core::Status Write(core::ByteView data) override { return inner_->Write(data); }
  void SetReadDeadline(Deadline d) override { inner_->SetReadDeadline(d); }
  void SetWriteDeadline(Deadline d) override { inner_->SetWriteDeadline(d); }
  core::Status CloseWrite() override {
    closed_ = true;
    return inner_->CloseWrite();
  }
  void Reset() override { inner_->Reset(); }
  // Ends our side cleanly (the remote reads to its end), then stops reading.
  void Close() override {
    closed_ = true;
    inner_->Close();
  }

 private:
  std::shared_ptr<MuxedStream> inner_;
  StreamInfo info_;
  std::shared_ptr<void> release_;  // returns the stream's resource reservation when dropped
  std::atomic<bool> closed_{false};
};

}  // namespace zelk::libp2p
