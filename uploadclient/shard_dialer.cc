#include "uploadclient/shard_dialer.h"

#include "p2pnet/connect_peer.h"
#include "p2pnet/shard_upload.h"

namespace zelk::uploadclient {

core::Status HostDialer::Connect(const std::string& peer, const std::vector<std::string>& addrs,
                                 libp2p::Deadline deadline) {
  return p2pnet::ConnectPeer(deadline, &host_, peer, addrs);
}

core::Result<core::Bytes> HostDialer::Upload(libp2p::Deadline deadline,
                                             const http::CancelToken& cancel,
                                             const std::string& peer,
                                             const std::vector<std::string>& addrs,
                                             std::string_view document, core::ByteView data) {
  return p2pnet::UploadShardChunk(deadline, &host_, peer, addrs, document, data, 0, true,
                                  &cancel);
}

std::optional<bool> HostDialer::Direct(const std::string& peer) const {
  auto id = libp2p::PeerId::Parse(peer);
  if (!id) return std::nullopt;
  return host_.IsConnected(*id);
}

}  // namespace zelk::uploadclient
