#include "p2pnet/shard_upload.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "p2pnet/connect_peer.h"
#include "p2pnet/shard_verify.h"
#include "p2pnet/upload_status_reader.h"
#include "platform/core/go_json.h"
#include "platform/core/json_reader.h"
#include "platform/core/outside_text.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/multiaddr.h"
#include "platform/libp2p/errors.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::p2pnet {
namespace {

constexpr size_t kPieceSize = 32768;

libp2p::Deadline IdleDeadline(std::chrono::milliseconds idle, libp2p::Deadline deadline) {
  if (idle.count() <= 0) return deadline;
  return libp2p::Earlier(libp2p::After(idle), deadline);
}

// Status byte then {"error": text}; the text is written only when the status byte was. Bytes of
// the text that are not UTF-8 are written as U+FFFD (a refusal may quote what the client sent).
void WriteUploadStatus(libp2p::Stream& s, uint8_t status, std::string_view text) {
  if (!s.Write(core::ByteView(&status, 1))) return;
  nlohmann::ordered_json j;
  j["error"] = std::string(text);
  const std::string body = core::GoJsonOrdered(j);
  (void)libp2p::WriteLengthPrefixed(s, core::AsBytes(body));
}

// Reads and drops up to `size` bytes (at most a shard): the end of the client's body, the end
// of its stream, a reset, a failure or the idle time passing ends it.
void DrainUploadBody(libp2p::ByteStream& s, int64_t size, std::chrono::milliseconds idle,
                     libp2p::Deadline deadline) {
  std::vector<uint8_t> piece(kPieceSize);
  uint64_t left = static_cast<uint64_t>(std::clamp<int64_t>(size, 0, kMaxShardSize));
  while (left > 0) {
    s.SetReadDeadline(IdleDeadline(idle, deadline));
    auto n = s.Read(std::span<uint8_t>(piece).first(std::min<uint64_t>(left, piece.size())));
    if (!n || *n == 0) return;
    left -= *n;
  }
}

// A refusal before the body is read. The client may still be sending the body: the status
// goes first, then the body is read and dropped, so that flow control does not hold the
// client's writes (and the status with them) until its deadline. A client that reads the
// status while it sends resets the stream at once, which ends the drain.
void RefuseBeforeBody(libp2p::Stream& s, uint8_t status, std::string_view text, int64_t size,
                      std::chrono::milliseconds idle, libp2p::Deadline deadline) {
  WriteUploadStatus(s, status, text);
  (void)s.CloseWrite();
  DrainUploadBody(s, size, idle, deadline);
}

// "miner rejected upload" / "miner rejected upload: %s" with the answer's error text, on one
// line and a reason's length at most.
core::Error RejectedUpload(const core::Bytes& answer) {
  auto j = core::ReadJson(core::AsText(answer), kMaxUploadAnswer);
  std::string text;
  if (j && j->is_object() && j->contains("error") && (*j)["error"].is_string()) {
    text = core::OutsideText((*j)["error"].get<std::string>(), core::kOutsideReasonBytes);
  }
  if (text.empty()) return core::Error::New("miner rejected upload");
  return core::Error::New("miner rejected upload: " + text);
}

}  // namespace

std::string RemoteIP(std::string_view remote_addr) {
  if (remote_addr.empty() || remote_addr.find("/p2p-circuit") != std::string_view::npos) return "";
  auto ma = encoding::Multiaddr::Parse(remote_addr);
  if (!ma) return "";
  for (const auto& c : ma->components()) {
    if (c.protocol->code == encoding::kProtoIp4 || c.protocol->code == encoding::kProtoIp6) {
      return c.ValueText();
    }
  }
  return "";
}

core::Result<core::Bytes> ReadUploadBody(libp2p::ByteStream& s, int64_t size,
                                         std::chrono::milliseconds idle, libp2p::Deadline deadline) {
  core::Bytes out(static_cast<size_t>(size));
  size_t got = 0;
  while (got < out.size()) {
    s.SetReadDeadline(IdleDeadline(idle, deadline));
    ASSIGN_OR_RETURN(size_t n, s.Read(std::span<uint8_t>(out).subspan(got)));
    if (n == 0) return core::Fail(libp2p::UnexpectedEofError());
    got += n;
  }
  return out;
}

core::Status WriteShardBody(libp2p::ByteStream& s, core::ByteView data,
                            std::chrono::milliseconds idle, libp2p::Deadline deadline,
                            const http::CancelToken* cancel) {
  for (size_t done = 0; done < data.size();) {
    if (cancel != nullptr) {
      if (auto err = cancel->Err()) return core::Fail(*err);
    }
    const size_t n = std::min(kPieceSize, data.size() - done);
    s.SetWriteDeadline(IdleDeadline(idle, deadline));
    RETURN_IF_ERROR(s.Write(data.subspan(done, n)));
    done += n;
  }
  return {};
}

core::Result<std::unique_ptr<ShardUploadServer>> ShardUploadServer::New(
    std::shared_ptr<libp2p::Host> host, UploadHandler handle, UploadServerLimits limits) {
  if (host == nullptr) return core::Fail("p2pnet: host is required");
  if (!handle) return core::Fail("p2pnet: upload handler is required");
  auto state = std::make_shared<State>(std::move(handle), limits);
  host->SetStreamHandler(std::string(kUploadProtocol),
                         [state](std::shared_ptr<libp2p::Stream> s) { state->Serve(*s); });
  return std::unique_ptr<ShardUploadServer>(new ShardUploadServer(std::move(host), std::move(state)));
}

void ShardUploadServer::SetAuthorizer(UploadAuthorizer authorize) {
  core::MutexLock lock(state_->mu);
  state_->authorize = std::move(authorize);
}

void ShardUploadServer::Close() { host_->RemoveStreamHandler(std::string(kUploadProtocol)); }

void ShardUploadServer::State::Serve(libp2p::Stream& s) {
  const libp2p::Deadline deadline = libp2p::After(limits.timeout);
  s.SetDeadline(deadline);
  struct CloseOnExit {
    libp2p::Stream& s;
    ~CloseOnExit() { s.Close(); }
  } close_on_exit{s};
  if (limits.header_timeout.count() > 0) {
    s.SetReadDeadline(libp2p::Earlier(libp2p::After(limits.header_timeout), deadline));
  }
  auto msg = libp2p::ReadLengthPrefixed(s, kMaxHeaderMessage);
  if (!msg) return;
  auto req = DecodeUploadRequest(core::AsText(*msg));
  if (!req || req->meta.empty()) {
    return RefuseBeforeBody(s, kStatusBadRequestUpload, "invalid upload envelope",
                            req ? req->size : 0, limits.body_idle, deadline);
  }
  if (req->size < 1 || req->size > static_cast<int64_t>(kMaxShardSize)) {
    return RefuseBeforeBody(s, kStatusBadRequestUpload, "invalid shard size", req->size,
                            limits.body_idle, deadline);
  }
  // The slot is taken before the authoriser runs: the authoriser records the envelope's nonce,
  // so an upload refused as busy after it could never be sent again with its authorisation.
  const std::string peer = s.RemotePeer().ToString();
  Release release = admission.Acquire(peer, RemoteIP(s.RemoteAddr()), req->size);
  if (!release) {
    return RefuseBeforeBody(s, kStatusBusyUpload, kUploadBusyText, req->size, limits.body_idle,
                            deadline);
  }
  struct ReleaseOnExit {
    Release& r;
    ~ReleaseOnExit() { r(); }
  } release_on_exit{release};
  UploadAuthorizer authorize;
  {
    core::MutexLock lock(mu);
    authorize = this->authorize;
  }
  if (authorize) {
    auto st = authorize(libp2p::After(limits.timeout), req->meta, req->size, req->offset, req->final);
    if (!st) {
      release();  // not held while the refused body is drained
      return RefuseBeforeBody(s, kStatusBadRequestUpload, st.error().Text(), req->size,
                              limits.body_idle, deadline);
    }
  }

  auto body = ReadUploadBody(s, req->size, limits.body_idle, deadline);
  if (!body) return;
  s.SetDeadline(deadline);
  const UploadContext ctx{libp2p::After(limits.timeout), peer, static_cast<bool>(authorize)};
  auto answer = handle(ctx, req->meta, *body, req->offset, req->final);
  if (!answer) return WriteUploadStatus(s, kStatusBadRequestUpload, answer.error().Text());
  const uint8_t ok = 0;
  if (s.Write(core::ByteView(&ok, 1))) (void)libp2p::WriteLengthPrefixed(s, *answer);
}

core::Result<core::Bytes> UploadShardChunk(libp2p::Deadline deadline, libp2p::Host* host,
                                           const std::string& provider,
                                           const std::vector<std::string>& addrs,
                                           std::string_view document, core::ByteView body,
                                           int64_t offset, bool final,
                                           const http::CancelToken* cancel, bool* relayed) {
  if (host == nullptr) return core::Fail("p2pnet: host is required");
  if (provider.empty()) return core::Fail("p2pnet: provider is required");
  if (document.empty()) return core::Fail("p2pnet: upload document is required");
  if (body.empty() || body.size() > kMaxShardSize) {
    return core::Fail("p2pnet: shard size " + std::to_string(body.size()) + " out of range");
  }
  if (!deadline) deadline = libp2p::After(std::chrono::seconds(120));
  auto peer = libp2p::PeerId::Parse(provider);
  if (!peer) return core::Fail(core::Error::Wrap("connect " + provider, peer.error()));
  if (auto st = ConnectPeer(deadline, host, provider, addrs); !st) {
    return core::Fail(core::Error::Wrap("connect " + provider, st.error()));
  }
  // Uploads may run over a relayed connection ("ostrel shard upload"); one whose circuit ended
  // meanwhile (a relay cuts each after its limit) gives way to a fresh dial.
  auto stream = host->NewStream(*peer, {std::string(kUploadProtocol)}, deadline, true);
  if (!stream && !host->IsConnected(*peer) &&
      ConnectPeer(deadline, host, provider, addrs, /*relayed_counts=*/false)) {
    stream = host->NewStream(*peer, {std::string(kUploadProtocol)}, deadline, true);
  }
  if (!stream) {
    return core::Fail(core::Error::Wrap("open upload stream to " + provider, stream.error()));
  }
  libp2p::Stream& s = **stream;
  if (relayed != nullptr) *relayed = s.Limited();
  s.SetDeadline(deadline);
  struct CloseOnExit {
    libp2p::Stream& s;
    ~CloseOnExit() { s.Close(); }
  } close_on_exit{s};
  UploadRequest req{std::string(document), static_cast<int64_t>(body.size()), offset, final};
  if (auto st = libp2p::WriteLengthPrefixed(s, core::AsBytes(EncodeUploadRequest(req))); !st) {
    return core::Fail(core::Error::Wrap("send upload header", st.error()));
  }
  // The server may refuse before it reads the body; its status is read while the body goes
  // out, so that a refusal ends the upload at once instead of at the deadline.
  UploadStatusReader reader(s, deadline);
  if (auto st = WriteShardBody(s, body, std::chrono::seconds(30), deadline, cancel); !st) {
    auto refusal = reader.AfterFailedSend();
    if (!refusal) return core::Fail(core::Error::Wrap("send shard bytes", st.error()));
    return core::Fail(RejectedUpload(refusal->answer));
  }
  auto got = reader.Wait();
  if (!got) return core::Fail(got.error());
  const auto& [status, answer] = *got;
  if (status == 0) return answer;
  return core::Fail(RejectedUpload(answer));
}

}  // namespace zelk::p2pnet
