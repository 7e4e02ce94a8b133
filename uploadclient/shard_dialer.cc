/*
 * Carries out the dialer's two operations by passing them to p2pnet over a borrowed host. It adds
 * no retry and no state of its own: the caller's deadline is handed on with each call.
 */
#include "uploadclient/shard_dialer.h"

#include "p2pnet/connect_peer.h"
#include "p2pnet/shard_upload.h"
#include "platform/core/status_macros.h"

namespace zelk::uploadclient {

core::Status HostDialer::Connect(const std::string& peer, const std::vector<std::string>& addrs,
                                 libp2p::Deadline deadline) {
  return p2pnet::ConnectPeer(deadline, &host_, peer, addrs);
}

core::Result<DialedUpload> HostDialer::Upload(libp2p::Deadline deadline,
                                              const http::CancelToken& cancel,
                                              const std::string& peer,
                                              const std::vector<std::string>& addrs,
                                              std::string_view document, core::ByteView data) {
  // Written by UploadShardChunk and reported only beside an answer; on an error the function
  // returns before it is used.
  bool relayed = false;
  ASSIGN_OR_RETURN(core::Bytes answer,
                   p2pnet::UploadShardChunk(deadline, &host_, peer, addrs, document, data, 0,
                                            true, &cancel, &relayed));
  return DialedUpload{std::move(answer), relayed};
}

}  // namespace zelk::uploadclient
