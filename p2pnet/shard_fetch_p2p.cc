#include "p2pnet/shard_fetch_p2p.h"

#include "p2pnet/provider_stream.h"
#include "platform/core/status_macros.h"
#include "p2pnet/shard_server.h"
#include "p2pnet/shard_verify.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::p2pnet {

core::Result<core::Bytes> FetchShardP2P(libp2p::Deadline deadline, libp2p::Host* host,
                                        const std::string& peer,
                                        const std::vector<std::string>& addrs,
                                        const ShardRequest& request) {
  if (request.hash.empty()) return core::Fail("p2pnet: shard request needs a hash");
  ASSIGN_OR_RETURN(auto s, OpenProviderStream(deadline, host, peer, addrs, kShardProtocol));
  const std::string header = EncodeShardRequest(request);
  if (auto st = libp2p::WriteLengthPrefixed(*s, core::AsBytes(header)); !st) {
    return core::Fail(st.error());
  }
  (void)s->CloseWrite();
  uint8_t status = 0;
  if (auto st = libp2p::ReadFull(*s, std::span<uint8_t>(&status, 1)); !st) {
    return core::Fail(st.error());
  }
  if (status != kStatusOK) {
    return core::Fail("shard peer " + peer + ": status " + std::to_string(status));
  }
  core::Bytes out;
  uint8_t buf[65536];
  for (;;) {
    auto n = s->Read(buf);
    if (!n) return core::Fail(n.error());
    if (*n == 0) break;
    if (out.size() + *n > kMaxShardSize) {
      s->Reset();
      return core::Fail("shard from " + peer + " exceeds " + std::to_string(kMaxShardSize) +
                        " bytes");
    }
    out.insert(out.end(), buf, buf + *n);
  }
  s->Close();
  if (auto st = VerifyShard(request.hash, request.cid, out); !st) {
    return core::Fail(core::Error::Wrap("shard peer " + peer, st.error()));
  }
  return out;
}

}  // namespace zelk::p2pnet
