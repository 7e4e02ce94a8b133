#include "uploadclient/shard_dialer.h"

#include "p2pnet/shard_upload.h"
#include "platform/core/status_macros.h"
#include "platform/libp2p/peer/peer_id.h"

namespace zelk::uploadclient {

core::Status HostDialer::Connect(const std::string& peer, const std::vector<std::string>& addrs,
                                 libp2p::Deadline deadline) {
  ASSIGN_OR_RETURN(const libp2p::PeerId id, libp2p::PeerId::Parse(peer));
  return host_.Connect(id, addrs, deadline);
}

core::Result<core::Bytes> HostDialer::Upload(libp2p::Deadline deadline, const std::string& peer,
                                             const std::vector<std::string>& addrs,
                                             std::string_view document, core::ByteView data) {
  return p2pnet::UploadShardChunk(deadline, &host_, peer, addrs, document, data, 0, true);
}

}  // namespace zelk::uploadclient
