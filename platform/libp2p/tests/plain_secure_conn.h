// A SecureConn that carries bytes as they are over any byte stream, with made-up peer ids:
// lets muxer tests drive a session from raw frames without a handshake.
#pragma once

#include <memory>

#include "platform/libp2p/crypto/private_key.h"
#include "platform/libp2p/secure_conn.h"

namespace zelk::libp2p::testing {

class PlainSecureConn final : public SecureConn {
 public:
  explicit PlainSecureConn(std::shared_ptr<ByteStream> inner)
      : inner_(std::move(inner)),
        local_key_(PrivateKey::GenerateEd25519().Public()),
        remote_key_(PrivateKey::GenerateEd25519().Public()),
        local_(PeerId::FromPublicKey(local_key_)),
        remote_(PeerId::FromPublicKey(remote_key_)) {}

  core::Result<size_t> Read(std::span<uint8_t> buf) override { return inner_->Read(buf); }
  core::Status Write(core::ByteView data) override { return inner_->Write(data); }
  void SetReadDeadline(Deadline d) override { inner_->SetReadDeadline(d); }
  void SetWriteDeadline(Deadline d) override { inner_->SetWriteDeadline(d); }
  void Close() override { inner_->Close(); }
  std::string LocalAddr() const override { return "/ip4/127.0.0.1/tcp/1"; }
  std::string RemoteAddr() const override { return "/ip4/127.0.0.1/tcp/2"; }
  const PeerId& LocalPeer() const override { return local_; }
  const PeerId& RemotePeer() const override { return remote_; }
  const PublicKey& RemotePublicKey() const override { return remote_key_; }

 private:
  std::shared_ptr<ByteStream> inner_;
  PublicKey local_key_, remote_key_;
  PeerId local_, remote_;
};

}  // namespace zelk::libp2p::testing
