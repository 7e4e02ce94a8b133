// Seam: how the upload client reaches a miner over libp2p. HostDialer is the real one, over
// the shard network's host; tests hand the client a fake that records the attempts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/http/cancel_token.h"
#include "platform/libp2p/deadline.h"
#include "platform/libp2p/host/host.h"

namespace zelk::uploadclient {

class ShardDialer {
 public:
  virtual ~ShardDialer() = default;
  // Ensures a connection to the peer (base58 id) over the given addresses (direct or
  // "/p2p-circuit" ones).
  [[nodiscard]] virtual core::Status Connect(const std::string& peer,
                                             const std::vector<std::string>& addrs,
                                             libp2p::Deadline deadline) = 0;
  // One whole-shard upload (offset 0, final) by the shard upload protocol; the miner's answer.
  // The end of `cancel` stops the sending of the shard.
  [[nodiscard]] virtual core::Result<core::Bytes> Upload(libp2p::Deadline deadline,
                                                         const http::CancelToken& cancel,
                                                         const std::string& peer,
                                                         const std::vector<std::string>& addrs,
                                                         std::string_view document,
                                                         core::ByteView data) = 0;
  // After an upload: whether a direct (not relayed) connection to the peer runs, which is the
  // one a new stream takes; none when the dialer cannot tell. A direct address whose dial
  // failed can still end on a relayed connection (the peerstore's circuit).
  [[nodiscard]] virtual std::optional<bool> Direct(const std::string& peer) const {
    (void)peer;
    return std::nullopt;
  }
};

// Over a host that outlives it: Connect is p2pnet's ConnectPeer, Upload its UploadShardChunk.
class HostDialer final : public ShardDialer {
 public:
  explicit HostDialer(libp2p::Host& host) : host_(host) {}
  core::Status Connect(const std::string& peer, const std::vector<std::string>& addrs,
                       libp2p::Deadline deadline) override;
  core::Result<core::Bytes> Upload(libp2p::Deadline deadline, const http::CancelToken& cancel,
                                   const std::string& peer,
                                   const std::vector<std::string>& addrs,
                                   std::string_view document, core::ByteView data) override;
  std::optional<bool> Direct(const std::string& peer) const override;

 private:
  libp2p::Host& host_;
};

}  // namespace zelk::uploadclient
