/*
 * Serves shards over libp2p, one request a stream. New registers a handler that shares State with
 * the server, and each stream runs Handle: decode the request, take a slot, fetch, verify, reserve
 * bytes, send. Every refusal comes before status 0, because after that byte the client takes what
 * follows as the shard.
 */
#include "p2pnet/shard_server.h"

#include "p2pnet/shard_verify.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::p2pnet {

core::Result<std::unique_ptr<ShardServer>> ShardServer::New(std::shared_ptr<libp2p::Host> host,
                                                            ShardFetcher fetch,
                                                            ShardServerLimits limits) {
  if (host == nullptr) return core::Fail("p2pnet: host is required");
  if (!fetch) return core::Fail("p2pnet: shard fetcher is required");
  auto state = std::make_shared<State>(std::move(fetch), limits);
  host->SetStreamHandler(std::string(kShardProtocol),
                         [state](std::shared_ptr<libp2p::Stream> s) { state->Handle(*s); });
  return std::unique_ptr<ShardServer>(new ShardServer(std::move(host), std::move(state)));
}

void ShardServer::Close() { host_->RemoveStreamHandler(std::string(kShardProtocol)); }

void ShardServer::State::Handle(libp2p::Stream& s) {
  s.SetDeadline(libp2p::After(limits.timeout));
  // Declared before release_on_exit, so on return the slot is given back first and the stream
  // closed after it.
  struct CloseOnExit {
    libp2p::Stream& s;
    ~CloseOnExit() { s.Close(); }
  } close_on_exit{s};
  auto status = [&](uint8_t code) { (void)s.Write(core::ByteView(&code, 1)); };

  auto msg = libp2p::ReadLengthPrefixed(s, kMaxHeaderMessage);
  if (!msg) return;
  auto req = DecodeShardRequest(core::AsText(*msg));
  if (!req) return status(kStatusBadRequest);
  if (req->hash.empty() && req->cid.empty()) return status(kStatusBadRequest);

  // The shard's size is unknown until the fetch, so the slot is taken with 0 bytes and the real
  // size is reserved later.
  Release release = admission.Acquire(s.RemotePeer().ToString(), "", 0);
  if (!release) return status(kStatusBusy);
  struct ReleaseOnExit {
    Release& r;
    ~ReleaseOnExit() { r(); }
  } release_on_exit{release};

  auto data = fetch(libp2p::After(limits.timeout), *req);
  if (!data || data->empty()) return status(kStatusNotFound);
  if (data->size() > kMaxShardSize) return status(kStatusBadRequest);
  if (!VerifyShard(req->hash, req->cid, *data)) return status(kStatusBadRequest);
  const auto size = static_cast<int64_t>(data->size());
  if (!admission.ReserveBytes(size)) return status(kStatusBusy);
  const uint8_t ok = kStatusOK;
  if (s.Write(core::ByteView(&ok, 1))) (void)s.Write(*data);
  // Reached whether or not the writes succeeded; a return added after ReserveBytes must give the
  // same size back.
  admission.ReleaseBytes(size);
}

}  // namespace zelk::p2pnet
