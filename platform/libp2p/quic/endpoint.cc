/*
 * Runs one UDP socket on behalf of many QUIC connections, with a thread that waits for it to
 * become readable, reads datagrams in batches and routes each by destination connection id. A
 * known id leads to its connection, a recently retired one to a stored closing packet, and an
 * unknown one to a new server connection, a stateless reset or nothing. Connections write their
 * own packets through the send calls from whatever thread they are on, while new ones are queued
 * for Accept. mu_ guards the routing tables and counters, and send_mu_ keeps the socket open
 * during a send. Connection methods are called with mu_ released, because a connection's mutex
 * comes before it in the lock order.
 */
#include "platform/libp2p/quic/endpoint.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <ngtcp2/ngtcp2.h>
#include <poll.h>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/libp2p/errors.h"
#include "platform/libp2p/join_thread.h"
#include "platform/libp2p/quic/connection.h"
#include "platform/libp2p/quic/quic_addr.h"
#include "platform/core/mutex.h"

namespace zelk::libp2p::quic {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// Socket buffers large enough for a full congestion window of loopback traffic.
constexpr int kSocketBuffer = 8 << 20;
// Datagrams (or their bytes) handled before the touched connections wake their readers and
// write their answers: few enough that acknowledgements and window updates flow while a
// sender's burst is still arriving.
constexpr size_t kDrainPackets = 64;
// Both limits are tested before a receive, so one coalesced receive can carry a batch past them.
constexpr size_t kDrainBytes = 256 * 1024;
// Batches handled before the thread turns to its timers (the socket, still readable, calls
// Drain again at once).
constexpr int kDrainRounds = 16;
// A short header does not state the length of its id, so Dispatch must give the decoder this fixed
// length.
constexpr size_t kShortCidLength = 16;
constexpr size_t kMaxClosingIds = 4096;
// Stateless resets: the budget and its refill, the shortest packet answered (a header byte,
// our 16-byte id and the 22 bytes that RFC 9000 asks a reset to exceed), and the reset's
// random bytes at most.
constexpr double kResetBurst = 16;
// Refill is continuous: an empty budget is full again after 1.6 seconds (16 / 10).
constexpr double kResetsPerSecond = 10;
// 1 + 16 + 22 = 39 bytes.
constexpr size_t kMinResetTrigger = 1 + kShortCidLength + 22;
constexpr size_t kMaxResetRandom = 64;

}  // namespace

// The work guard keeps io_.run() from returning while no handler is pending; Shutdown releases it.
// The reset budget starts full.
Endpoint::Endpoint(std::shared_ptr<const TlsCredentials> tls, PeerId local_peer,
                   const ResetKey& reset_key, Config config, bool accept)
    : work_(asio::make_work_guard(io_)),
      socket_(io_),
      tls_(std::move(tls)),
      local_peer_(std::move(local_peer)),
      reset_key_(reset_key),
      config_(config),
      accept_(accept),
      reset_budget_(kResetBurst),
      reset_refilled_(Clock::now()) {}

Endpoint::~Endpoint() {
  boost::system::error_code ec;
  socket_.close(ec);
  // The thread holds the endpoint while it runs, so the last owner is either the thread
  // itself, past its run, or a thread that may wait for it.
  JoinOrLetGo(thread_);
}

core::Result<std::shared_ptr<Endpoint>> Endpoint::Open(const udp::endpoint& bind,
                                                       std::shared_ptr<const TlsCredentials> tls,
                                                       PeerId local_peer,
                                                       const ResetKey& reset_key, Config config,
                                                       bool accept) {
  // The shared_ptr must own the endpoint before WaitReadable runs, since that calls
  // shared_from_this.
  std::shared_ptr<Endpoint> ep(
      new Endpoint(std::move(tls), std::move(local_peer), reset_key, config, accept));
  boost::system::error_code ec;
  auto fail = [&](const boost::system::error_code& e) {
    return core::Fail("listen " + QuicMultiaddr(bind) + ": " + e.message());
  };
  ep->socket_.open(bind.protocol(), ec);
  if (ec) return fail(ec);
  // Keeps an IPv6 socket off IPv4 traffic, so the same port can be bound separately for IPv4.
  if (bind.address().is_v6()) ep->socket_.set_option(asio::ip::v6_only(true), ec);
  // A refused buffer size does not fail Open: the next call overwrites ec, and only bind's result
  // is checked.
  ep->socket_.set_option(asio::socket_base::receive_buffer_size(kSocketBuffer), ec);
  ep->socket_.set_option(asio::socket_base::send_buffer_size(kSocketBuffer), ec);
  ep->socket_.bind(bind, ec);
  if (ec) return fail(ec);
  // Drain reads until recvmsg fails; on a blocking socket it would hang there once the queue was
  // empty.
  ep->socket_.non_blocking(true, ec);
  if (ec) return fail(ec);
  // Coalesced receives (GRO) where the kernel offers them; Drain splits them again.
  const int on = 1;
  ::setsockopt(ep->socket_.native_handle(), SOL_UDP, UDP_GRO, &on, sizeof on);
  // Read back after bind, so that a request for port 0 yields the port the system chose.
  ep->local_ = ep->socket_.local_endpoint(ec);
  if (ec) return fail(ec);
  ep->WaitReadable();
  // The thread's own reference keeps the endpoint alive until run() returns. Dropping it may run
  // the destructor on this very thread.
  ep->thread_ = std::thread([ep]() mutable {
    ep->io_.run();
    ep.reset();
  });
  return ep;
}

// The shared lock lets several threads send at once while excluding the close in Shutdown.
void Endpoint::Send(const sockaddr* to, socklen_t to_len, const uint8_t* data, size_t len) {
  std::shared_lock lock(send_mu_);
  SendLocked(to, to_len, data, len);
}

// Needs send_mu_ held. Best effort: a full buffer is waited on for at most 5 ms after each of two
// attempts, then the datagram is dropped without an error. QUIC's loss recovery covers what it
// must deliver.
void Endpoint::SendLocked(const sockaddr* to, socklen_t to_len, const uint8_t* data,
                          size_t len) {
  if (!socket_.is_open()) return;
  const int fd = socket_.native_handle();
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::sendto(fd, data, len, 0, to, to_len) >= 0) return;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) return;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 5);
  }
}

// Sends `data` as datagrams of `segment` bytes: 3000 bytes at 1200 leave as 1200, 1200 and 600.
// `segment` must be above zero, or the loop at the end would not advance, and must fit the 16 bits
// the kernel's option takes.
void Endpoint::SendSegments(const sockaddr* to, socklen_t to_len, const uint8_t* data,
                            size_t len, size_t segment) {
  std::shared_lock lock(send_mu_);
  if (!socket_.is_open()) return;
  // Relaxed order is enough, as the flag guards no other data: a stale true costs one more failed
  // sendmsg.
  if (len > segment && gso_.load(std::memory_order_relaxed)) {
    iovec iov{const_cast<uint8_t*>(data), len};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr*>(to);
    msg.msg_namelen = to_len;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const uint16_t size = static_cast<uint16_t>(segment);
    std::memcpy(CMSG_DATA(c), &size, sizeof size);
    const int fd = socket_.native_handle();
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (::sendmsg(fd, &msg, 0) >= 0) return;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) break;
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 5);
    }
    // A buffer that stayed full says nothing about segmentation support, so the batch is dropped
    // and gso_ stays set.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return;
    // No segmentation here (an old kernel, a device without it): one datagram a call.
    gso_.store(false, std::memory_order_relaxed);
  }
  for (size_t at = 0; at < len; at += segment) {
    SendLocked(to, to_len, data + at, std::min(segment, len - at));
  }
}

// A wait fires once, so the handler arms the next after draining. Its reference keeps the endpoint
// alive; an error, such as the cancellation when the socket closes, ends the chain and releases
// it.
void Endpoint::WaitReadable() {
  socket_.async_wait(udp::socket::wait_read,
                     [self = shared_from_this()](const boost::system::error_code& ec) {
                       if (ec) return;
                       self->Drain();
                       self->WaitReadable();
                     });
}

void Endpoint::Drain() {
  std::vector<std::shared_ptr<Connection>> touched;
  for (int round = 0; round < kDrainRounds; ++round) {
    size_t packets = 0, bytes = 0;
    bool more = true;
    while (packets < kDrainPackets && bytes < kDrainBytes) {
      udp::endpoint from;
      iovec iov{rxbuf_.data(), rxbuf_.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      msghdr msg{};
      // The kernel writes the address straight into the asio endpoint, which is then resized to
      // the length actually filled.
      msg.msg_name = from.data();
      msg.msg_namelen = static_cast<socklen_t>(from.capacity());
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(socket_.native_handle(), &msg, 0);
      if (n < 0) {
        more = false;
        break;
      }
      bytes += static_cast<size_t>(n);
      from.resize(msg.msg_namelen);
      // A coalesced receive holds datagrams of the segment size, the last one shorter.
      size_t segment = static_cast<size_t>(n);
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
          int size = 0;
          std::memcpy(&size, CMSG_DATA(c), sizeof size);
          // A zero size is ignored, because the loop below steps by `segment` and would never end.
          if (size > 0) segment = static_cast<size_t>(size);
        }
      }
      for (size_t at = 0; at < static_cast<size_t>(n); at += segment) {
        const size_t len = std::min(segment, static_cast<size_t>(n) - at);
        Dispatch(from, core::ByteView(rxbuf_.data() + at, len), touched);
        ++packets;
      }
    }
    // Runs before the `more` test, so a last, partial batch is flushed too.
    for (auto& c : touched) c->Flush();
    touched.clear();
    if (!more) return;
  }
}

void Endpoint::Dispatch(const udp::endpoint& from, core::ByteView packet,
                        std::vector<std::shared_ptr<Connection>>& touched) {
  ngtcp2_version_cid vc;
  if (ngtcp2_pkt_decode_version_cid(&vc, packet.data(), packet.size(), kShortCidLength) != 0) {
    return;
  }
  // A view into the receive buffer, valid only until the next receive.
  const std::string_view key(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen);
  const bool short_header = (packet[0] & 0x80) == 0;
  std::shared_ptr<Connection> conn;
  std::vector<std::shared_ptr<Connection>> same_peer;
  {
    core::MutexLock lock(mu_);
    auto it = by_cid_.find(key);
    if (it != by_cid_.end()) conn = it->second;
    if (conn == nullptr) {
      // This may send while mu_ is held, so mu_ must never be taken by a thread that holds
      // send_mu_.
      if (AnswerClosingLocked(key, from)) return;
      if (short_header) {
        // A connection can be listed under several ids, hence the search for duplicates.
        for (const auto& [cid, c] : by_cid_) {
          if (c->RemoteEndpoint() == from && std::find(same_peer.begin(), same_peer.end(), c) ==
                                                 same_peer.end()) {
            same_peer.push_back(c);
          }
        }
      }
    }
    // Refuses newcomers before any connection state is built; packets for known connections never
    // get this far.
    if (conn == nullptr && !short_header &&
        (!accept_ || closed_ || handshakes_ >= config_.max_handshakes)) {
      return;
    }
  }
  if (conn == nullptr && short_header) {
    // A packet on an id we never issued or forgot: a stateless reset from the peer of one of
    // our connections (which checks its token), or a packet of a connection we no longer know.
    if (same_peer.empty()) {
      SendStatelessReset(from, packet, key);
      return;
    }
    for (auto& c : same_peer) {
      c->OnPacket(from, packet);
      if (std::find(touched.begin(), touched.end(), c) == touched.end()) touched.push_back(c);
    }
    return;
  }
  if (conn == nullptr) {
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, packet.data(), packet.size()) != 0) return;
    auto made = Connection::Server(shared_from_this(), from, hd);
    if (!made) return;
    conn = std::move(*made);
  }
  conn->OnPacket(from, packet);
  if (std::find(touched.begin(), touched.end(), conn) == touched.end()) touched.push_back(conn);
}

void Endpoint::Register(const std::string& cid, std::shared_ptr<Connection> conn) {
  core::MutexLock lock(mu_);
  by_cid_[cid] = std::move(conn);
}

void Endpoint::Unregister(const std::string& cid) {
  core::MutexLock lock(mu_);
  by_cid_.erase(cid);
}

// Moves an ended connection's ids from routing to the closing table. They share one Closing, so
// packets on any of them advance the same count. A closed endpoint only forgets the ids.
void Endpoint::Retire(const std::vector<std::string>& cids, core::Bytes close_packet,
                      std::chrono::nanoseconds period) {
  auto closing = std::make_shared<Closing>();
  closing->packet = std::move(close_packet);
  closing->until = Clock::now() + period;
  core::MutexLock lock(mu_);
  for (const std::string& cid : cids) {
    by_cid_.erase(cid);
    if (closed_) continue;
    // An id already present keeps its old place in the order and gets no second one.
    if (closing_.insert_or_assign(cid, closing).second) closing_order_.push_back(cid);
  }
  const auto now = Clock::now();
  while (!closing_order_.empty()) {
    auto it = closing_.find(closing_order_.front());
    // Stops at the first entry still in force, unless more than kMaxClosingIds are queued, when
    // the oldest goes even if unexpired. Ids already gone from closing_ are just popped.
    if (closing_order_.size() <= kMaxClosingIds && it != closing_.end() && it->second->until > now) {
      break;
    }
    if (it != closing_.end()) closing_.erase(it);
    closing_order_.pop_front();
  }
}

// True means the packet is dealt with, even if no answer was sent; false lets Dispatch go on as
// for an unknown id.
bool Endpoint::AnswerClosingLocked(std::string_view cid, const udp::endpoint& from) {
  auto it = closing_.find(cid);
  if (it == closing_.end()) return false;
  Closing& c = *it->second;
  if (Clock::now() >= c.until) {
    closing_.erase(it);  // its place in closing_order_ goes with the next Retire
    return false;
  }
  ++c.received;
  // Backing off: an answer on the 1st, 2nd, 4th, 8th ... packet.
  if (!c.packet.empty() && (c.received & (c.received - 1)) == 0) {
    Send(from.data(), static_cast<socklen_t>(from.size()), c.packet.data(), c.packet.size());
  }
  return true;
}

void Endpoint::SendStatelessReset(const udp::endpoint& from, core::ByteView packet,
                                  std::string_view cid) {
  // Smaller than the packet answered, so two endpoints that both lost a connection cannot
  // keep answering each other.
  if (packet.size() < kMinResetTrigger || cid.size() != kShortCidLength) return;
  {
    core::MutexLock lock(mu_);
    const auto now = Clock::now();
    const std::chrono::duration<double> since = now - reset_refilled_;
    reset_refilled_ = now;
    // Half a second adds 5 resets, up to the cap of 16; fractions carry over.
    reset_budget_ = std::min(kResetBurst, reset_budget_ + since.count() * kResetsPerSecond);
    if (reset_budget_ < 1) return;
    reset_budget_ -= 1;
  }
  ngtcp2_cid id;
  id.datalen = cid.size();
  std::memcpy(id.data, cid.data(), cid.size());
  const ResetToken token = TokenFor(id);
  // Keeps the reset at least two bytes shorter than its trigger: 39 bytes give 21 random + 16
  // token = 37, and 100 bytes give 64 + 16 = 80.
  const size_t random = std::min(kMaxResetRandom, packet.size() - 2 - token.size());
  std::array<uint8_t, kMaxResetRandom> rand_bytes;
  RandomBytes(rand_bytes.data(), random);
  std::array<uint8_t, 1 + kMaxResetRandom + NGTCP2_STATELESS_RESET_TOKENLEN> out;
  const ngtcp2_ssize n =
      ngtcp2_pkt_write_stateless_reset(out.data(), out.size(), token.data(), rand_bytes.data(), random);
  if (n > 0) Send(from.data(), static_cast<socklen_t>(from.size()), out.data(), static_cast<size_t>(n));
}

bool Endpoint::IsClosed() {
  core::MutexLock lock(mu_);
  return closed_;
}

void Endpoint::HandshakeBegun() {
  core::MutexLock lock(mu_);
  ++handshakes_;
}

void Endpoint::HandshakeOver() {
  core::MutexLock lock(mu_);
  if (handshakes_ > 0) --handshakes_;
}

void Endpoint::Deliver(std::shared_ptr<Connection> conn) {
  core::MutexLock lock(mu_);
  if (closed_) return;
  delivered_.push_back(std::move(conn));
  cv_.notify_all();
}

core::Result<std::shared_ptr<Connection>> Endpoint::Accept() {
  core::MutexLock lock(mu_);
  cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return closed_ || !delivered_.empty(); });
  // Tested before the queue, as Shutdown sets closed_ without emptying delivered_.
  if (closed_) return core::Fail(ClosedError());
  auto c = std::move(delivered_.front());
  delivered_.pop_front();
  return c;
}

void Endpoint::Close() {
  std::vector<std::shared_ptr<Connection>> conns;
  {
    core::MutexLock lock(mu_);
    if (closed_) return;
    closed_ = true;
    for (auto& [cid, c] : by_cid_) {
      if (std::find(conns.begin(), conns.end(), c) == conns.end()) conns.push_back(c);
    }
    for (auto& c : delivered_) {
      if (std::find(conns.begin(), conns.end(), c) == conns.end()) conns.push_back(c);
    }
    delivered_.clear();
    cv_.notify_all();
  }
  // The connections are closed before Shutdown, while the socket can still carry their
  // CONNECTION_CLOSE packets.
  for (auto& c : conns) c->Close();
  Shutdown();
}

// join_mu_ lets one caller join while others wait and then find nothing joinable. The endpoint's
// own thread returns at once, since it cannot join itself.
void Endpoint::Join() {
  std::lock_guard lock(join_mu_);
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  thread_.join();
}

void Endpoint::Shutdown() {
  {
    core::MutexLock lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  // The close is posted so that it runs on the thread that reads the socket, never in the middle
  // of a Drain.
  asio::post(io_, [self = shared_from_this()] {
    boost::system::error_code ec;
    // Taken exclusively, this waits for sends in progress, so the descriptor cannot be closed and
    // reused under them.
    std::unique_lock lock(self->send_mu_);
    self->socket_.close(ec);
    lock.unlock();
    // Without the guard, run() returns once no handlers are left, and the thread ends.
    self->work_.reset();
  });
}

}  // namespace zelk::libp2p::quic
