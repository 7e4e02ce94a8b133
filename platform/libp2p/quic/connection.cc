#include "platform/libp2p/quic/connection.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <cstring>

#include "platform/core/check.h"
#include "platform/libp2p/errors.h"
#include "platform/libp2p/quic/endpoint.h"
#include "platform/libp2p/quic/quic_addr.h"
#include "platform/libp2p/quic/stateless_reset.h"
#include "platform/libp2p/tls/certificate.h"

namespace zelk::libp2p::quic {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr size_t kCidLength = 16;
// Stream bytes one packet write may gather from a stream's chunks.
constexpr size_t kMaxVecs = 16;
// Datagrams sent in one system call at most (the kernel's limit for one GSO send is 64), and
// their bytes (one UDP datagram's limit is 65507 bytes over IPv4).
constexpr size_t kMaxSegments = 32;
constexpr size_t kMaxBatchBytes = 65000;
constexpr size_t kTxBuffer = 65536;
// Batches written before they are sent (SendPackets): enough that a system call carries a
// good share of a window, few enough that the packets leave soon after they were written
// and the buffers stay few. Emptied batch buffers kept for reuse at most.
constexpr size_t kMaxWritten = 8;
constexpr size_t kSpareTx = kMaxWritten + 2;
// Received stream bytes gather in chunks of up to this size, so a packet costs no allocation
// of its own.
constexpr size_t kRecvChunk = 64 * 1024;
constexpr size_t kMinRecvChunk = 4 * 1024;
// Buffers a connection keeps for reuse, so that a busy stream's bytes land in memory already
// mapped: fresh allocations of these sizes come from pages that the allocator returned to the
// system, and touching them again costs a page fault each (most of a stream's time on a
// virtual machine). At most kSpareRecv receive chunks, and send chunks of as many bytes as
// one stream may hold unacknowledged (Config::send_buffer); freed by the first timer to find
// a second gone without stream bytes (OnTimer), and when the connection ends.
constexpr size_t kSpareRecv = 16;
constexpr auto kSpareIdle = std::chrono::seconds(1);
// The packet size towards a peer on the loopback device, whose MTU is 64 KiB and which no
// middlebox sits on: TCP's segments there grow as large, and the per-packet costs (header
// protection, the AEAD's setup, acknowledgements) then weigh little. Other paths keep the
// common 1200 bytes, raised by path MTU discovery.
constexpr size_t kLoopbackPacketSize = 64000;

ngtcp2_tstamp Now() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        Clock::now().time_since_epoch())
                                        .count());
}

ngtcp2_duration Nanos(std::chrono::milliseconds d) {
  return static_cast<ngtcp2_duration>(d.count()) * NGTCP2_MILLISECONDS;
}

ngtcp2_cid RandomCid() {
  ngtcp2_cid cid;
  cid.datalen = kCidLength;
  RandomBytes(cid.data, kCidLength);
  return cid;
}

std::string CidKey(const ngtcp2_cid& cid) {
  return std::string(reinterpret_cast<const char*>(cid.data), cid.datalen);
}

void CopyEndpoint(const udp::endpoint& ep, sockaddr_storage& sa, socklen_t& len) {
  std::memcpy(&sa, ep.data(), ep.size());
  len = static_cast<socklen_t>(ep.size());
}

core::Error QuicError(std::string_view what) { return core::Error::New("quic: " + std::string(what)); }

}  // namespace

// The ngtcp2 callbacks: user_data is the Connection, called with its mutex held.
struct Connection::Callbacks {
  static Connection& Self(void* user_data) { return *static_cast<Connection*>(user_data); }

  static void Rand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) { RandomBytes(dest, len); }

  static int NewConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen,
                             void* user_data) {
    cid->datalen = cidlen;
    RandomBytes(cid->data, cidlen);
    Connection& c = Self(user_data);
    c.HeldByNgtcp2();
    const ResetToken derived = c.endpoint_->TokenFor(*cid);
    std::memcpy(token, derived.data(), derived.size());
    c.RegisterCid(*cid);
    return 0;
  }

  static int RemoveConnectionId(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
    Connection& c = Self(user_data);
    c.HeldByNgtcp2();
    c.UnregisterCid(*cid);
    return 0;
  }

  static int HandshakeCompleted(ngtcp2_conn*, void* user_data) {
    Connection& c = Self(user_data);
    c.HeldByNgtcp2();
    c.handshake_done_ = true;
    c.cv_.notify_all();
    return 0;
  }

  static int StreamOpen(ngtcp2_conn* conn, int64_t id, void* user_data) {
    if (!ngtcp2_is_bidi_stream(id)) {
      ngtcp2_conn_shutdown_stream(conn, id, 0);
      return 0;
    }
    Connection& c = Self(user_data);
    c.HeldByNgtcp2();
    c.accepted_.push_back(c.AddStream(id));
    c.cv_.notify_all();
    return 0;
  }

  static int RecvStreamData(ngtcp2_conn* conn, uint32_t flags, int64_t id, uint64_t,
                            const uint8_t* data, size_t len, void* user_data, void*) {
    Connection& c = Self(user_data);
    c.HeldByNgtcp2();
    StreamState* s = c.Find(id);
    if (s == nullptr || s->read_closed || s->recv_reset) {
      // Nobody reads these bytes: return their credit at once.
      ngtcp2_conn_extend_max_stream_offset(conn, id, len);
      ngtcp2_conn_extend_max_offset(conn, len);
      return 0;
    }
    if (len > 0 && s->recv.empty() && s->landed < s->landing.size()) {
      // A reader waits for these bytes: they go into its buffer, what does not fit after them.
      const size_t take = std::min(len, s->landing.size() - s->landed);
      std::memcpy(s->landing.data() + s->landed, data, take);
      s->landed += take;
      data += take;
      len -= take;
      c.last_stream_bytes_ = Clock::now();
    }
    if (len > 0) {
      if (s->recv.empty() || s->recv.back().capacity() - s->recv.back().size() < len) {
        // A stream that carries little keeps small chunks; a busy one, large ones.
        const size_t want =
            std::max(len, std::clamp(s->recv_buffered + len, kMinRecvChunk, kRecvChunk));
        core::Bytes chunk;
        if (want == kRecvChunk && !c.spare_recv_.empty()) {
          chunk = std::move(c.spare_recv_.back());
          c.spare_recv_.pop_back();
        } else {
          chunk.reserve(want);
        }
        s->recv.push_back(std::move(chunk));
      }
      s->recv.back().insert(s->recv.back().end(), data, data + len);
      c.last_stream_bytes_ = Clock::now();
      s->recv_buffered += len;
    }
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->recv_fin = true;
    if (!s->wake) {
      s->wake = true;
      c.wake_.push_back(c.streams_.at(id));
    }
    return 0;
  }

  static int AckedStreamDataOffset(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t len,
                                   void* user_data, void*) {
    Connection& c = Self(user_data);
    c.HeldByNgtcp2();
    StreamState* s = c.Find(id);
    if (s == nullptr) return 0;
    s->acked = std::max(s->acked, offset + len);
    while (!s->send.empty() && s->send_base + s->send.front().size() <= s->acked) {
      s->send_base += s->send.front().size();
      c.KeepSpareSend(std::move(s->send.front()));
      s->send.pop_front();
    }
    s->cv.notify_all();
    return 0;
  }

  static int StreamClose(ngtcp2_conn* conn, uint32_t, int64_t id, uint64_t, void* user_data,
                         void*) {
    Connection& c = Self(user_data);
    c.HeldByNgtcp2();
    auto it = c.streams_.find(id);
    if (it == c.streams_.end()) return 0;
    StreamState& s = *it->second;
    s.gone = true;
    if (!s.recv_fin) s.recv_reset = true;
    if (s.acked < s.end || (s.fin_wanted && !s.fin_sent)) s.write_reset = true;
    s.cv.notify_all();
    c.streams_.erase(it);
    if (!ngtcp2_conn_is_local_stream(conn, id)) ngtcp2_conn_extend_max_streams_bidi(conn, 1);
    return 0;
  }

  static int StreamReset(ngtcp2_conn*, int64_t id, uint64_t, uint64_t, void* user_data, void*) {
    Connection& c = Self(user_data);
    c.HeldByNgtcp2();
    if (StreamState* s = c.Find(id)) {
      s->recv_reset = true;
      s->cv.notify_all();
    }
    return 0;
  }

  static int StreamStopSending(ngtcp2_conn*, int64_t id, uint64_t, void* user_data, void*) {
    Connection& c = Self(user_data);
    c.HeldByNgtcp2();
    if (StreamState* s = c.Find(id)) {
      s->write_reset = true;
      s->cv.notify_all();
    }
    return 0;
  }

  static int ExtendMaxStreams(ngtcp2_conn*, uint64_t, void* user_data) {
    Self(user_data).cv_.notify_all();
    return 0;
  }

  static int RecvStatelessReset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*,
                                void* user_data) {
    Connection& c = Self(user_data);
    c.HeldByNgtcp2();
    c.stateless_reset_ = true;
    return 0;
  }

  static ngtcp2_conn* GetConn(ngtcp2_crypto_conn_ref* ref) {
    Connection& c = *static_cast<Connection*>(static_cast<TlsPeer*>(ref->user_data));
    c.HeldByNgtcp2();
    return c.conn_;
  }

  static ngtcp2_callbacks Table(bool server) {
    ngtcp2_callbacks cb{};
    if (server) {
      cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
      cb.client_initial = ngtcp2_crypto_client_initial_cb;
      cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = Rand;
    cb.get_new_connection_id = NewConnectionId;
    cb.remove_connection_id = RemoveConnectionId;
    cb.handshake_completed = HandshakeCompleted;
    cb.stream_open = StreamOpen;
    cb.recv_stream_data = RecvStreamData;
    cb.acked_stream_data_offset = AckedStreamDataOffset;
    cb.stream_close = StreamClose;
    cb.stream_reset = StreamReset;
    cb.stream_stop_sending = StreamStopSending;
    cb.extend_max_local_streams_bidi = ExtendMaxStreams;
    cb.recv_stateless_reset = RecvStatelessReset;
    return cb;
  }
};

Connection::Connection(std::shared_ptr<Endpoint> endpoint, const udp::endpoint& remote,
                       bool server, bool owns_endpoint)
    : endpoint_(std::move(endpoint)),
      server_(server),
      owns_endpoint_(owns_endpoint),
      config_(endpoint_->config()),
      remote_(remote),
      local_text_(QuicMultiaddr(endpoint_->local())),
      remote_text_(QuicMultiaddr(remote)),
      loopback_(remote.address().is_loopback()),
      timer_(endpoint_->io()) {
  CopyEndpoint(endpoint_->local(), local_sa_, local_len_);
  CopyEndpoint(remote, remote_sa_, remote_len_);
  ref_.get_conn = Callbacks::GetConn;
  ref_.user_data = static_cast<TlsPeer*>(this);
}

Connection::~Connection() {
  if (conn_ != nullptr) ngtcp2_conn_del(conn_);
  if (tls_ != nullptr) gnutls_deinit(tls_);
}

core::Result<std::shared_ptr<Connection>> Connection::Client(std::shared_ptr<Endpoint> endpoint,
                                                             const udp::endpoint& remote,
                                                             std::optional<PeerId> expected,
                                                             bool owns_endpoint) {
  std::shared_ptr<Connection> c(new Connection(std::move(endpoint), remote, false, owns_endpoint));
  c->expected_ = std::move(expected);
  core::MutexLock lock(c->mu_);
  if (auto st = c->Init(nullptr); !st) return core::Fail(st.error());
  c->SendPackets(lock);
  return c;
}

core::Result<std::shared_ptr<Connection>> Connection::Server(std::shared_ptr<Endpoint> endpoint,
                                                             const udp::endpoint& remote,
                                                             const ngtcp2_pkt_hd& hd) {
  std::shared_ptr<Connection> c(new Connection(std::move(endpoint), remote, true, false));
  core::MutexLock lock(c->mu_);
  if (auto st = c->Init(&hd); !st) return core::Fail(st.error());
  c->handshaking_ = true;
  c->endpoint_->HandshakeBegun();
  return c;
}

ngtcp2_path Connection::Path() {
  ngtcp2_path path{};
  path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&local_sa_);
  path.local.addrlen = local_len_;
  path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&remote_sa_);
  path.remote.addrlen = remote_len_;
  return path;
}

core::Status Connection::Init(const ngtcp2_pkt_hd* hd) {
  const ngtcp2_callbacks callbacks = Callbacks::Table(server_);
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = Now();
  settings.handshake_timeout = Nanos(config_.handshake_timeout);
  settings.max_window = config_.max_conn_window;
  settings.max_stream_window = config_.max_stream_window;
  if (loopback_) {
    settings.no_tx_udp_payload_size_shaping = 1;
    settings.max_tx_udp_payload_size = kLoopbackPacketSize;
  }
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = config_.stream_window;
  params.initial_max_stream_data_bidi_remote = config_.stream_window;
  params.initial_max_stream_data_uni = 0;
  params.initial_max_data = config_.conn_window;
  params.initial_max_streams_bidi = config_.max_incoming_streams;
  params.initial_max_streams_uni = 0;
  params.max_idle_timeout = Nanos(config_.idle_timeout);
  const ngtcp2_path path = Path();
  const ngtcp2_cid scid = RandomCid();
  int rv;
  if (server_) {
    params.original_dcid = hd->dcid;
    // Only a server announces a token for the id it starts with (RFC 9000 18.2).
    const ResetToken token = endpoint_->TokenFor(scid);
    params.stateless_reset_token_present = 1;
    std::memcpy(params.stateless_reset_token, token.data(), token.size());
    rv = ngtcp2_conn_server_new(&conn_, &hd->scid, &scid, &path, hd->version, &callbacks,
                                &settings, &params, nullptr, this);
  } else {
    const ngtcp2_cid dcid = RandomCid();
    rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks,
                                &settings, &params, nullptr, this);
  }
  if (rv != 0) {
    conn_ = nullptr;
    return core::Fail(QuicError(ngtcp2_strerror(rv)));
  }
  auto session = NewTlsSession(endpoint_->credentials(), server_, &ref_);
  if (!session) return core::Fail(session.error());
  tls_ = *session;
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  ngtcp2_conn_set_keep_alive_timeout(conn_, Nanos(config_.keep_alive));
  if (server_) RegisterCid(hd->dcid);
  RegisterCid(scid);
  return {};
}

const PeerId& Connection::LocalPeer() const { return endpoint_->local_peer(); }

void Connection::RegisterCid(const ngtcp2_cid& cid) {
  std::string key = CidKey(cid);
  endpoint_->Register(key, shared_from_this());
  cids_.push_back(std::move(key));
}

void Connection::UnregisterCid(const ngtcp2_cid& cid) {
  const std::string key = CidKey(cid);
  endpoint_->Unregister(key);
  std::erase(cids_, key);
}

bool Connection::CheckPeerCertificates(std::span<const core::ByteView> chain) {
  HeldByNgtcp2();
  if (chain.size() != 1) {
    handshake_error_ = core::Error::New("tls: expected one certificate in the chain, got " +
                                        std::to_string(chain.size()));
    return false;
  }
  auto key = tls::VerifyCertificate(chain[0]);
  if (!key) {
    handshake_error_ = key.error();
    return false;
  }
  PeerId id = PeerId::FromPublicKey(*key);
  if (expected_ && id != *expected_) {
    handshake_error_ = core::Error::New("peer id mismatch: expected " + expected_->ToString() +
                                        ", but remote key matches " + id.ToString());
    return false;
  }
  remote_key_ = *key;
  remote_peer_ = std::move(id);
  return true;
}

std::shared_ptr<StreamState> Connection::AddStream(int64_t id) {
  auto s = std::make_shared<StreamState>(id);
  streams_[id] = s;
  return s;
}

StreamState* Connection::Find(int64_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second.get();
}

void Connection::OnPacket(const udp::endpoint& remote, core::ByteView packet) {
  core::MutexLock lock(mu_);
  if (conn_ == nullptr) return;
  ngtcp2_path path = Path();
  sockaddr_storage from{};
  socklen_t from_len = 0;
  CopyEndpoint(remote, from, from_len);
  path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&from);
  path.remote.addrlen = from_len;
  ngtcp2_pkt_info pi{};
  const int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, packet.data(), packet.size(), Now());
  if (rv != 0) {
    HandleErrorLocked(rv);
    return;
  }
  if (handshake_done_ && !delivered_) {
    delivered_ = true;
    if (!NegotiatedLibp2pAlpn(tls_) || !remote_key_) {
      ngtcp2_connection_close_error ccerr;
      ngtcp2_connection_close_error_default(&ccerr);
      ngtcp2_connection_close_error_set_transport_error(&ccerr, NGTCP2_CONNECTION_REFUSED,
                                                        nullptr, 0);
      SendCloseLocked(ccerr);
      EndLocked(QuicError("handshake did not negotiate ALPN libp2p"));
      return;
    }
    established_ = true;
    LeaveHandshakeLocked();
    cv_.notify_all();
    if (server_) endpoint_->Deliver(shared_from_this());
  }
}

void Connection::Flush() {
  core::MutexLock lock(mu_);
  WakeReadersLocked();
  SendPackets(lock);
}

void Connection::KeepSpareSend(core::Bytes buffer) {
  if (spare_send_bytes_ + buffer.capacity() > config_.send_buffer) return;
  spare_send_bytes_ += buffer.capacity();
  buffer.clear();
  spare_send_.push_back(std::move(buffer));
}

void Connection::DropSparesLocked() {
  spare_recv_.clear();
  spare_send_.clear();
  spare_tx_.clear();
  spare_send_bytes_ = 0;
}

void Connection::WakeReadersLocked() {
  for (const auto& s : wake_) {
    s->wake = false;
    s->cv.notify_all();
  }
  wake_.clear();
}

void Connection::SendPackets(core::MutexLock& lock) {
  for (;;) {
    if (conn_ == nullptr) return;
    const bool more = WritePacketsLocked();
    if (conn_ != nullptr) ArmTimerLocked();
    SendWritten(lock);
    if (!more) return;
  }
}

bool Connection::WritePacketsLocked() {
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  const ngtcp2_tstamp ts = Now();
  const size_t max_size =
      std::min(kMaxBatchBytes, ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_));
  std::deque<StreamState*> pending;
  for (const auto& [id, s] : streams_) {
    if (s->HasPending()) pending.push_back(s.get());
  }
  // Packets gather in a batch buffer as one run of equal sizes (the last may be shorter),
  // sent with one system call.
  core::Bytes buffer;
  size_t batched = 0, segment = 0, count = 0;
  auto take_buffer = [&]() REQUIRES(mu_) {
    core::Bytes b;
    if (!spare_tx_.empty()) {
      b = std::move(spare_tx_.back());
      spare_tx_.pop_back();
    } else {
      b.resize(kTxBuffer);
    }
    return b;
  };
  auto end_batch = [&]() REQUIRES(mu_) {
    if (batched > 0) {
      Written& w = written_.emplace_back();
      w.bytes = std::move(buffer);
      w.len = batched;
      w.segment = segment;
      std::memcpy(&w.to, ps.path.remote.addr, ps.path.remote.addrlen);
      w.to_len = static_cast<socklen_t>(ps.path.remote.addrlen);
      buffer.clear();
    }
    batched = segment = count = 0;
  };
  bool more = false;
  for (;;) {
    if (kMaxBatchBytes - batched < max_size) end_batch();
    if (buffer.empty()) {
      if (written_.size() >= kMaxWritten) {
        more = true;
        break;
      }
      buffer = take_buffer();
    }
    StreamState* s = pending.empty() ? nullptr : pending.front();
    ngtcp2_vec vec[kMaxVecs];
    size_t nvec = 0;
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
    int64_t stream_id = -1;
    if (s != nullptr) {
      stream_id = s->id;
      flags |= NGTCP2_WRITE_STREAM_FLAG_MORE;
      uint64_t at = s->send_base, covered = s->sent;
      for (const core::Bytes& chunk : s->send) {
        const uint64_t chunk_end = at + chunk.size();
        if (chunk_end > covered && nvec < kMaxVecs) {
          const uint64_t from = std::max(at, covered);
          vec[nvec].base = const_cast<uint8_t*>(chunk.data()) + (from - at);
          vec[nvec].len = chunk_end - from;
          ++nvec;
          covered = chunk_end;
        }
        at = chunk_end;
      }
      if (s->fin_wanted && covered == s->end) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize accepted = -1;
    const ngtcp2_ssize n =
        ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buffer.data() + batched, max_size, &accepted,
                                  flags, stream_id, vec, nvec, ts);
    if (s != nullptr && accepted >= 0) {
      s->sent += static_cast<uint64_t>(accepted);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->sent == s->end) s->fin_sent = true;
    }
    if (n < 0) {
      if (s != nullptr && n == NGTCP2_ERR_WRITE_MORE) {
        pending.pop_front();
        if (s->HasPending()) pending.push_back(s);
        continue;
      }
      if (s != nullptr && (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                           n == NGTCP2_ERR_STREAM_NOT_FOUND)) {
        pending.pop_front();
        continue;
      }
      end_batch();
      HandleErrorLocked(static_cast<int>(n));
      return false;
    }
    if (n == 0) break;
    // Take turns between streams, one packet each.
    if (s != nullptr) {
      pending.pop_front();
      if (s->HasPending()) pending.push_back(s);
    }
    const size_t size = static_cast<size_t>(n);
    if (segment != 0 && size > segment) {
      // A longer packet than the run's cannot join it: the run goes first, the packet starts
      // the next one.
      core::Bytes next = take_buffer();
      std::memcpy(next.data(), buffer.data() + batched, size);
      end_batch();
      buffer = std::move(next);
    }
    if (segment == 0) segment = size;
    batched += size;
    if (size < segment || ++count >= kMaxSegments) end_batch();
  }
  end_batch();
  if (!buffer.empty()) spare_tx_.push_back(std::move(buffer));
  // Pacing spreads a window's packets over the round trip so that no queue on the way
  // overflows. Towards a loopback peer there is no such queue but its socket's, and a paced
  // sender there waits for its timer between rounds (a wake of the endpoint's thread, late on a
  // busy machine) while the window has room: the window alone bounds what is in flight.
  if (!loopback_) ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  return more;
}

void Connection::SendWritten(core::MutexLock& lock) {
  if (written_.empty()) return;
  std::vector<Written> batches;
  batches.swap(written_);
  std::unique_lock order(send_order_);
  // mu_ is given up through the caller's lock itself (the analysis knows the lock only as the
  // caller's hold of mu_, which it has again on return); nothing guarded is touched meanwhile.
  lock.native().unlock();
  for (const Written& w : batches) {
    endpoint_->SendSegments(reinterpret_cast<const sockaddr*>(&w.to), w.to_len, w.bytes.data(),
                            w.len, w.segment);
  }
  order.unlock();
  lock.native().lock();
  for (Written& w : batches) {
    if (spare_tx_.size() < kSpareTx) spare_tx_.push_back(std::move(w.bytes));
  }
  // The vector's room, kept for the next batches.
  if (written_.empty()) {
    batches.clear();
    written_.swap(batches);
  }
}

void Connection::ArmTimerLocked() {
  const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
  // A timer set for earlier than needed stays: firing early only checks and re-arms, while
  // moving a timer costs a system call, and expiries move later on almost every packet.
  if (armed_expiry_ != 0 && expiry >= armed_expiry_) return;
  if (expiry == UINT64_MAX) return;
  armed_expiry_ = expiry;
  const uint64_t generation = ++timer_generation_;
  timer_.expires_at(Clock::time_point(std::chrono::nanoseconds(expiry)));
  timer_.async_wait([weak = weak_from_this(), generation](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->OnTimer(generation);
  });
}

void Connection::OnTimer(uint64_t generation) {
  core::MutexLock lock(mu_);
  if (conn_ == nullptr || generation != timer_generation_) return;
  armed_expiry_ = 0;
  // A second without stream bytes: the spare buffers wait for traffic that may never come.
  if (Clock::now() - last_stream_bytes_ > kSpareIdle) DropSparesLocked();
  const int rv = ngtcp2_conn_handle_expiry(conn_, Now());
  if (rv != 0) {
    HandleErrorLocked(rv);
    return;
  }
  SendPackets(lock);
}

void Connection::SendCloseLocked(const ngtcp2_connection_close_error& ccerr) {
  if (conn_ == nullptr) return;
  if (ngtcp2_conn_is_in_closing_period(conn_) || ngtcp2_conn_is_in_draining_period(conn_)) return;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(
      conn_, &ps.path, &pi, txbuf_.data(), txbuf_.size(), &ccerr, Now());
  if (n > 0) {
    // Sent again to what still arrives during the closing period (Endpoint::Retire).
    close_packet_.assign(txbuf_.data(), txbuf_.data() + n);
    endpoint_->Send(reinterpret_cast<const sockaddr*>(ps.path.remote.addr),
                    static_cast<socklen_t>(ps.path.remote.addrlen), txbuf_.data(),
                    static_cast<size_t>(n));
  }
}

void Connection::HandleErrorLocked(int liberr) {
  switch (liberr) {
    case NGTCP2_ERR_DRAINING:
      EndLocked(QuicError(stateless_reset_ ? "connection reset by peer (stateless reset)"
                                           : "connection closed by peer"));
      return;
    case NGTCP2_ERR_IDLE_CLOSE:
      EndLocked(QuicError("idle timeout"));
      return;
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
      EndLocked(QuicError("handshake timeout"));
      return;
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
      EndLocked(QuicError(ngtcp2_strerror(liberr)));
      return;
    default:
      break;
  }
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  if (liberr == NGTCP2_ERR_CRYPTO) {
    ngtcp2_connection_close_error_set_transport_error_tls_alert(
        &ccerr, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
  }
  SendCloseLocked(ccerr);
  if (handshake_error_) {
    EndLocked(*handshake_error_);
  } else if (liberr == NGTCP2_ERR_CRYPTO) {
    EndLocked(QuicError("tls handshake failed"));
  } else {
    EndLocked(QuicError(ngtcp2_strerror(liberr)));
  }
}

void Connection::LeaveHandshakeLocked() {
  if (!handshaking_) return;
  handshaking_ = false;
  endpoint_->HandshakeOver();
}

void Connection::EndLocked(core::Error reason) {
  if (ended_) return;
  ended_ = std::move(reason);
  LeaveHandshakeLocked();
  for (auto& [id, s] : streams_) {
    if (!s->recv_fin) s->recv_reset = true;
    if (s->acked < s->end || (s->fin_wanted && !s->fin_sent)) s->write_reset = true;
    s->gone = true;
    s->cv.notify_all();
  }
  streams_.clear();
  wake_.clear();
  DropSparesLocked();
  cv_.notify_all();
  timer_.cancel();
  ++timer_generation_;
  // The closing (or draining) period of RFC 9000 10.2: three probe time-outs, and a second at
  // least, as a busy peer's late packets may take longer on a fast path.
  const auto period = std::max<std::chrono::nanoseconds>(
      std::chrono::seconds(1),
      std::chrono::nanoseconds(conn_ != nullptr ? 3 * ngtcp2_conn_get_pto(conn_) : 0));
  endpoint_->Retire(cids_, std::move(close_packet_), period);
  cids_.clear();
  // Freed here, not in a callback: EndLocked runs only after ngtcp2 calls returned.
  if (conn_ != nullptr) ngtcp2_conn_del(conn_);
  conn_ = nullptr;
  if (tls_ != nullptr) gnutls_deinit(tls_);
  tls_ = nullptr;
  if (owns_endpoint_) endpoint_->Shutdown();
}

core::Error Connection::EndedError() const {
  return ended_ ? *ended_ : ClosedError();
}

bool Connection::WaitUntil(std::condition_variable& cv, core::MutexLock& lock,
                           Deadline d, const std::function<bool()>& done) {
  while (!done()) {
    if (!d) {
      cv.wait(lock.native());
    } else if (cv.wait_until(lock.native(), *d) == std::cv_status::timeout) {
      return done();
    }
  }
  return true;
}

core::Status Connection::WaitHandshake(Deadline deadline) {
  core::MutexLock lock(mu_);
  if (!WaitUntil(cv_, lock, deadline, [&]() REQUIRES(mu_) { return established_ || ended_.has_value(); })) {
    return core::Fail(DeadlineError());
  }
  // Established is set only where the ALPN and the peer's key were checked (OnPacket); a
  // handshake that failed either check ended the connection with that reason.
  if (established_) return {};
  return core::Fail(*ended_);
}

core::Result<std::shared_ptr<StreamState>> Connection::OpenStream(Deadline deadline) {
  core::MutexLock lock(mu_);
  for (;;) {
    if (ended_) return core::Fail(EndedError());
    int64_t id = -1;
    const int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
    if (rv == 0) return AddStream(id);
    if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) return core::Fail(QuicError(ngtcp2_strerror(rv)));
    // Wait for the peer to allow more streams.
    const bool woke = WaitUntil(cv_, lock, deadline, [&]() REQUIRES(mu_) {
      return ended_.has_value() || ngtcp2_conn_get_streams_bidi_left(conn_) > 0;
    });
    if (!woke) return core::Fail(DeadlineError());
  }
}

core::Result<std::shared_ptr<StreamState>> Connection::AcceptStream() {
  core::MutexLock lock(mu_);
  cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return !accepted_.empty() || ended_.has_value(); });
  if (accepted_.empty()) return core::Fail(ClosedError());
  auto s = std::move(accepted_.front());
  accepted_.pop_front();
  return s;
}

void Connection::Credit(StreamState& s, size_t n) {
  if (conn_ == nullptr || n == 0) return;
  ngtcp2_conn_extend_max_stream_offset(conn_, s.id, n);
  ngtcp2_conn_extend_max_offset(conn_, n);
}

core::Result<size_t> Connection::Read(StreamState& s, std::span<uint8_t> buf) {
  core::MutexLock lock(mu_);
  // Nothing buffered: the bytes may land in `buf` as they arrive (one reader at a time).
  const bool lends = s.recv_buffered == 0 && s.landing.empty() && !s.read_closed &&
                     !s.recv_reset && !s.recv_fin && conn_ != nullptr;
  if (lends) {
    s.landing = buf;
    s.landed = 0;
  }
  const bool ready = WaitUntil(s.cv, lock, s.read_deadline, [&]() REQUIRES(mu_) {
    return s.read_closed || s.recv_reset || s.recv_buffered > 0 || s.recv_fin ||
           (lends && s.landed > 0);
  });
  size_t n = 0;
  if (lends) {
    n = s.landed;
    s.landing = {};
    s.landed = 0;
  }
  if (s.read_closed) {
    // Bytes that landed go unread: their credit goes back, as CloseRead's for the buffered.
    if (!s.gone) Credit(s, n);
    return core::Fail(ClosedError());
  }
  if (s.recv_reset) return core::Fail(ResetError());
  if (n > 0) {
    // What landed comes first; bytes buffered after it wait for the next read.
    Credit(s, n);
    SendPackets(lock);
    return n;
  }
  if (!ready) return core::Fail(DeadlineError());
  if (s.recv_buffered == 0) return size_t{0};  // the remote's FIN after everything was read
  while (n < buf.size() && !s.recv.empty()) {
    const core::Bytes& front = s.recv.front();
    const size_t take = std::min(buf.size() - n, front.size() - s.recv_front);
    std::memcpy(buf.data() + n, front.data() + s.recv_front, take);
    n += take;
    s.recv_front += take;
    if (s.recv_front == front.size()) {
      if (spare_recv_.size() < kSpareRecv && s.recv.front().capacity() == kRecvChunk) {
        s.recv.front().clear();
        spare_recv_.push_back(std::move(s.recv.front()));
      }
      s.recv.pop_front();
      s.recv_front = 0;
    }
  }
  s.recv_buffered -= n;
  Credit(s, n);
  SendPackets(lock);
  return n;
}

core::Status Connection::Write(StreamState& s, core::ByteView data) {
  core::MutexLock lock(mu_);
  while (!data.empty()) {
    // Room for a quarter of the buffer at least (or the whole rest of the data): a writer
    // woken by each acknowledgement would copy its data in slivers, a chunk each.
    const uint64_t want = std::min<uint64_t>(data.size(), config_.send_buffer / 4);
    const bool room = WaitUntil(s.cv, lock, s.write_deadline, [&]() REQUIRES(mu_) {
      return s.write_reset || s.gone || s.fin_wanted ||
             s.end - s.acked + want <= config_.send_buffer;
    });
    if (s.write_reset || (s.gone && !s.fin_wanted)) return core::Fail(ResetError());
    if (s.fin_wanted) return core::Fail(ClosedError());
    if (!room) return core::Fail(DeadlineError());
    const size_t take =
        std::min<uint64_t>(data.size(), config_.send_buffer - (s.end - s.acked));
    core::Bytes chunk;
    auto spare = std::find_if(spare_send_.begin(), spare_send_.end(),
                              [&](const core::Bytes& b) { return b.capacity() >= take; });
    if (spare != spare_send_.end()) {
      chunk = std::move(*spare);
      spare_send_.erase(spare);
      spare_send_bytes_ -= chunk.capacity();
    }
    chunk.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    last_stream_bytes_ = Clock::now();
    s.send.push_back(std::move(chunk));
    s.end += take;
    data = data.subspan(take);
    SendPackets(lock);
  }
  return {};
}

core::Status Connection::CloseWrite(StreamState& s) {
  core::MutexLock lock(mu_);
  if (s.write_reset) return core::Fail(ResetError());
  if (s.fin_wanted) return {};
  s.fin_wanted = true;
  s.cv.notify_all();
  SendPackets(lock);
  return {};
}

void Connection::CloseRead(StreamState& s) {
  core::MutexLock lock(mu_);
  if (s.read_closed) return;
  s.read_closed = true;
  const size_t dropped = s.recv_buffered;
  s.recv.clear();
  s.recv_front = 0;
  s.recv_buffered = 0;
  if (conn_ != nullptr && !s.gone) {
    Credit(s, dropped);
    if (!s.recv_fin && !s.recv_reset) ngtcp2_conn_shutdown_stream_read(conn_, s.id, 0);
    SendPackets(lock);
  }
  s.cv.notify_all();
}

void Connection::ResetStream(StreamState& s) {
  core::MutexLock lock(mu_);
  if (!s.gone && conn_ != nullptr) {
    ngtcp2_conn_shutdown_stream(conn_, s.id, 0);
  }
  s.recv_reset = s.write_reset = true;
  s.send.clear();
  s.recv.clear();
  s.recv_buffered = 0;
  s.cv.notify_all();
  SendPackets(lock);
}

void Connection::SetReadDeadline(StreamState& s, Deadline d) {
  core::MutexLock lock(mu_);
  s.read_deadline = d;
  s.cv.notify_all();
}

void Connection::SetWriteDeadline(StreamState& s, Deadline d) {
  core::MutexLock lock(mu_);
  s.write_deadline = d;
  s.cv.notify_all();
}

void Connection::Close() {
  {
    core::MutexLock lock(mu_);
    if (!ended_) {
      ngtcp2_connection_close_error ccerr;
      ngtcp2_connection_close_error_default(&ccerr);
      ngtcp2_connection_close_error_set_application_error(&ccerr, 0, nullptr, 0);
      SendCloseLocked(ccerr);
      EndLocked(ClosedError());
    }
  }
  // A dialler's socket ends with its connection, however the connection ended.
  if (owns_endpoint_) endpoint_->Join();
}

bool Connection::IsClosed() const {
  core::MutexLock lock(mu_);
  return ended_.has_value();
}

size_t Connection::NumStreams() const {
  core::MutexLock lock(mu_);
  return streams_.size();
}

}  // namespace zelk::libp2p::quic
