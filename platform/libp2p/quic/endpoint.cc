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

namespace zelk::libp2p::quic {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// Socket buffers large enough for a full congestion window of loopback traffic.
constexpr int kSocketBuffer = 8 << 20;
// Datagrams handled before the touched connections write their answers.
constexpr int kDrainBatch = 64;
constexpr size_t kShortCidLength = 16;

}  // namespace

Endpoint::Endpoint(std::shared_ptr<const TlsCredentials> tls, PeerId local_peer, Config config,
                   bool accept)
    : work_(asio::make_work_guard(io_)),
      socket_(io_),
      tls_(std::move(tls)),
      local_peer_(std::move(local_peer)),
      config_(config),
      accept_(accept) {}

Endpoint::~Endpoint() {
  boost::system::error_code ec;
  socket_.close(ec);
  // The thread holds the endpoint while it runs, so the last owner is either the thread
  // itself, past its run, or a thread that may wait for it.
  JoinOrLetGo(thread_);
}

core::Result<std::shared_ptr<Endpoint>> Endpoint::Open(const udp::endpoint& bind,
                                                       std::shared_ptr<const TlsCredentials> tls,
                                                       PeerId local_peer, Config config,
                                                       bool accept) {
  std::shared_ptr<Endpoint> ep(new Endpoint(std::move(tls), std::move(local_peer), config, accept));
  boost::system::error_code ec;
  auto fail = [&](const boost::system::error_code& e) {
    return core::Fail("listen " + QuicMultiaddr(bind) + ": " + e.message());
  };
  ep->socket_.open(bind.protocol(), ec);
  if (ec) return fail(ec);
  if (bind.address().is_v6()) ep->socket_.set_option(asio::ip::v6_only(true), ec);
  ep->socket_.set_option(asio::socket_base::receive_buffer_size(kSocketBuffer), ec);
  ep->socket_.set_option(asio::socket_base::send_buffer_size(kSocketBuffer), ec);
  ep->socket_.bind(bind, ec);
  if (ec) return fail(ec);
  ep->socket_.non_blocking(true, ec);
  if (ec) return fail(ec);
  // Coalesced receives (GRO) where the kernel offers them; Drain splits them again.
  const int on = 1;
  ::setsockopt(ep->socket_.native_handle(), SOL_UDP, UDP_GRO, &on, sizeof on);
  ep->local_ = ep->socket_.local_endpoint(ec);
  if (ec) return fail(ec);
  ep->WaitReadable();
  ep->thread_ = std::thread([ep]() mutable {
    ep->io_.run();
    ep.reset();
  });
  return ep;
}

void Endpoint::Send(const sockaddr* to, socklen_t to_len, const uint8_t* data, size_t len) {
  const int fd = socket_.native_handle();
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::sendto(fd, data, len, 0, to, to_len) >= 0) return;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) return;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 5);
  }
}

void Endpoint::SendSegments(const sockaddr* to, socklen_t to_len, const uint8_t* data,
                            size_t len, size_t segment) {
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
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return;
    // No segmentation here (an old kernel, a device without it): one datagram a call.
    gso_.store(false, std::memory_order_relaxed);
  }
  for (size_t at = 0; at < len; at += segment) {
    Send(to, to_len, data + at, std::min(segment, len - at));
  }
}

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
  for (;;) {
    int handled = 0;
    for (; handled < kDrainBatch; ++handled) {
      udp::endpoint from;
      iovec iov{rxbuf_.data(), rxbuf_.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      msghdr msg{};
      msg.msg_name = from.data();
      msg.msg_namelen = static_cast<socklen_t>(from.capacity());
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(socket_.native_handle(), &msg, 0);
      if (n < 0) break;
      from.resize(msg.msg_namelen);
      // A coalesced receive holds datagrams of the segment size, the last one shorter.
      size_t segment = static_cast<size_t>(n);
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
          int size = 0;
          std::memcpy(&size, CMSG_DATA(c), sizeof size);
          if (size > 0) segment = static_cast<size_t>(size);
        }
      }
      for (size_t at = 0; at < static_cast<size_t>(n); at += segment) {
        const size_t len = std::min(segment, static_cast<size_t>(n) - at);
        Dispatch(from, core::ByteView(rxbuf_.data() + at, len), touched);
      }
    }
    for (auto& c : touched) c->Flush();
    touched.clear();
    if (handled < kDrainBatch) return;
  }
}

void Endpoint::Dispatch(const udp::endpoint& from, core::ByteView packet,
                        std::vector<std::shared_ptr<Connection>>& touched) {
  ngtcp2_version_cid vc;
  if (ngtcp2_pkt_decode_version_cid(&vc, packet.data(), packet.size(), kShortCidLength) != 0) {
    return;
  }
  const std::string key(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen);
  std::shared_ptr<Connection> conn;
  {
    std::lock_guard lock(mu_);
    auto it = by_cid_.find(key);
    if (it != by_cid_.end()) conn = it->second;
    if (conn == nullptr && (!accept_ || closed_)) return;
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
  std::lock_guard lock(mu_);
  by_cid_[cid] = std::move(conn);
}

void Endpoint::Unregister(const std::string& cid) {
  std::lock_guard lock(mu_);
  by_cid_.erase(cid);
}

void Endpoint::Deliver(std::shared_ptr<Connection> conn) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  delivered_.push_back(std::move(conn));
  cv_.notify_all();
}

core::Result<std::shared_ptr<Connection>> Endpoint::Accept() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !delivered_.empty(); });
  if (closed_) return core::Fail(ClosedError());
  auto c = std::move(delivered_.front());
  delivered_.pop_front();
  return c;
}

void Endpoint::Close() {
  std::vector<std::shared_ptr<Connection>> conns;
  {
    std::lock_guard lock(mu_);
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
  for (auto& c : conns) c->Close();
  Shutdown();
}

void Endpoint::Join() {
  std::lock_guard lock(join_mu_);
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  thread_.join();
}

void Endpoint::Shutdown() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  asio::post(io_, [self = shared_from_this()] {
    boost::system::error_code ec;
    self->socket_.close(ec);
    self->work_.reset();
  });
}

}  // namespace zelk::libp2p::quic
