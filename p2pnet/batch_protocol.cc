/*
 * Serves and requests batch co-signatures, one per stream. The server registers a stream handler
 * that reads a document, passes it to the batch handler and writes the reply. The client sends its
 * document, closes its writing side and reads the answer.
 */
#include "p2pnet/batch_protocol.h"

#include "p2pnet/provider_stream.h"
#include "platform/core/status_macros.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::p2pnet {
namespace {

constexpr int kMaxBatchStreams = 8;

core::Status WriteAnswer(libp2p::Stream& s, const BatchReply& reply) {
  return s.Write(EncodeBatchAnswer(reply));
}

}  // namespace

core::Result<std::unique_ptr<BatchServer>> BatchServer::New(std::shared_ptr<libp2p::Host> host,
                                                             BatchHandler handle,
                                                             std::chrono::milliseconds timeout) {
  if (host == nullptr) return core::Fail("p2pnet: host is required");
  if (!handle) return core::Fail("p2pnet: batch handler is required");
  auto state = std::make_shared<State>();
  state->handle = std::move(handle);
  state->timeout = timeout;
  // The host's handler holds the state weakly, so registration alone does not keep it alive. A
  // running Serve holds it through the locked pointer, and a stream arriving once the state is
  // gone is not served.
  std::weak_ptr<State> weak = state;
  host->SetStreamHandler(std::string(kBatchProtocol), [weak](std::shared_ptr<libp2p::Stream> s) {
    if (auto st = weak.lock()) st->Serve(*s);
  });
  return std::unique_ptr<BatchServer>(new BatchServer(std::move(host), std::move(state)));
}

void BatchServer::Close() { host_->RemoveStreamHandler(std::string(kBatchProtocol)); }

void BatchServer::State::Serve(libp2p::Stream& s) {
  // One deadline covers reading the document, the handler's work and writing the answer.
  const auto deadline = libp2p::After(timeout);
  s.SetDeadline(deadline);
  // Built before the increment below, this guard lowers the count on every return, refusals
  // included. A ninth simultaneous stream raises it to 9, is answered 429 and brings it back to 8.
  struct Count {
    std::atomic<int>& n;
    ~Count() { --n; }
  } count{streams};
  if (++streams > kMaxBatchStreams) {
    (void)WriteAnswer(s, {429, R"({"error":"too many concurrent batch signs; retry shortly"})"});
    s.Close();
    return;
  }
  auto doc = ReadBatchDocument(s);
  if (!doc) {
    s.Reset();
    return;
  }
  const BatchReply reply = handle(deadline, *doc);
  (void)WriteAnswer(s, reply);
  s.Close();
}

core::Result<BatchReply> SignBatchP2P(libp2p::Deadline deadline, libp2p::Host* host,
                                      const std::string& peer,
                                      const std::vector<std::string>& addrs,
                                      std::string_view doc) {
  // Checked before dialling, so an oversized document costs no connection.
  if (doc.size() > kMaxBatchDocument) {
    return core::Fail("p2pnet: batch document over " + std::to_string(kMaxBatchDocument) +
                      " bytes");
  }
  ASSIGN_OR_RETURN(auto s, OpenProviderStream(deadline, host, peer, addrs, kBatchProtocol));
  if (auto st = libp2p::WriteLengthPrefixed(*s, core::AsBytes(doc)); !st) {
    return core::Fail(st.error());
  }
  (void)s->CloseWrite();
  auto reply = ReadBatchAnswer(*s);
  if (!reply) return core::Fail(reply.error());
  s->Close();
  return reply;
}

}  // namespace zelk::p2pnet
