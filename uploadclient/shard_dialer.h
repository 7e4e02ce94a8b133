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

// What an upload gave: the miner's answer, and whether the upload's stream ran over a relayed
// connection (none when the dialer cannot tell). A relayed address can end on a direct
// connection (a hole punched meanwhile, which new streams take) and a direct one on a relayed
// connection (its dial failed and the peerstore's circuit took it: a miner behind a NAT).
struct DialedUpload {
  core::Bytes answer;
  std::optional<bool> relayed;
};

class ShardDialer {
 public:
  virtual ~ShardDialer() = default;
  // Ensures a connection to the peer (base58 id) over the given addresses (direct or
  // "/p2p-circuit" ones).
  [[nodiscard]] virtual core::Status Connect(const std::string& peer,
                                             const std::vector<std::string>& addrs,
                                             libp2p::Deadline deadline) = 0;
  // One whole-shard upload (offset 0, final) by the shard upload protocol; the miner's answer
  // and the connection it came over. The end of `cancel` stops the sending of the shard.
  [[nodiscard]] virtual core::Result<DialedUpload> Upload(libp2p::Deadline deadline,
                                                          const http::CancelToken& cancel,
                                                          const std::string& peer,
                                                          const std::vector<std::string>& addrs,
                                                          std::string_view document,
                                                          core::ByteView data) = 0;
};

// Over a host that outlives it: Connect is p2pnet's ConnectPeer, Upload its UploadShardChunk.
class HostDialer final : public ShardDialer {
 public:
  explicit HostDialer(libp2p::Host& host) : host_(host) {}
  core::Status Connect(const std::string& peer, const std::vector<std::string>& addrs,
                       libp2p::Deadline deadline) override;
  core::Result<DialedUpload> Upload(libp2p::Deadline deadline, const http::CancelToken& cancel,
                                    const std::string& peer,
                                    const std::vector<std::string>& addrs,
                                    std::string_view document, core::ByteView data) override;

 private:
  libp2p::Host& host_;
};

}  // namespace zelk::uploadclient
