/*
 * Builds listeners and dialled connections on top of UDP endpoints. Listen records each endpoint
 * it opens, and Dial looks there first for a socket to share before opening one of its own. Either
 * way the caller gets a QuicConn whose handshake has finished.
 */
#include "platform/libp2p/quic/quic_transport.h"

#include "platform/core/status_macros.h"
#include "platform/libp2p/quic/connection.h"
#include "platform/libp2p/quic/endpoint.h"
#include "platform/libp2p/quic/quic_addr.h"
#include "platform/libp2p/quic/quic_conn.h"

namespace zelk::libp2p::quic {

namespace asio = boost::asio;
using asio::ip::udp;

QuicListener::QuicListener(std::shared_ptr<Endpoint> endpoint)
    : endpoint_(std::move(endpoint)), addr_(QuicMultiaddr(endpoint_->local())) {}

QuicListener::~QuicListener() { Close(); }

core::Result<std::unique_ptr<MuxedConn>> QuicListener::Accept() {
  ASSIGN_OR_RETURN(auto conn, endpoint_->Accept());
  return std::make_unique<QuicConn>(std::move(conn));
}

void QuicListener::Close() {
  // Close comes first because Join waits for a thread that ends only once the endpoint is closed.
  // The destructor repeats both calls after an explicit Close.
  endpoint_->Close();
  endpoint_->Join();
}

QuicTransport::QuicTransport(std::shared_ptr<const TlsCredentials> tls, PeerId local,
                             const ResetKey& reset_key, Config config)
    : tls_(std::move(tls)), local_(std::move(local)), reset_key_(reset_key), config_(config) {}

core::Result<std::unique_ptr<QuicTransport>> QuicTransport::New(const PrivateKey& identity,
                                                                Config config) {
  ASSIGN_OR_RETURN(auto tls, TlsCredentials::New(identity));
  return std::unique_ptr<QuicTransport>(new QuicTransport(
      std::move(tls), PeerId::FromPublicKey(identity.Public()), DeriveResetKey(identity), config));
}

core::Result<std::unique_ptr<QuicListener>> QuicTransport::Listen(std::string_view addr) {
  ASSIGN_OR_RETURN(auto bind, UdpEndpoint(addr));
  ASSIGN_OR_RETURN(auto endpoint, Endpoint::Open(bind, tls_, local_, reset_key_, config_, true));
  {
    core::MutexLock lock(mu_);
    // The list holds weak pointers, so it keeps no endpoint alive; dropping the expired ones here
    // stops it growing with each Listen.
    std::erase_if(listening_, [](const std::weak_ptr<Endpoint>& e) { return e.expired(); });
    listening_.push_back(endpoint);
  }
  return std::make_unique<QuicListener>(std::move(endpoint));
}

std::shared_ptr<Endpoint> QuicTransport::ListenerFor(const udp::endpoint& remote) {
  core::MutexLock lock(mu_);
  for (const auto& weak : listening_) {
    auto ep = weak.lock();
    // A closed endpoint can still be held by its listener or connections, so a successful lock
    // alone does not make it usable.
    if (ep == nullptr || ep->IsClosed()) continue;
    const auto local = ep->local().address();
    if (local.is_v4() != remote.address().is_v4()) continue;
    if (local.is_unspecified() || local.is_loopback() == remote.address().is_loopback()) return ep;
  }
  return nullptr;
}

core::Result<std::unique_ptr<MuxedConn>> QuicTransport::Dial(std::string_view addr,
                                                            const PeerId* expected,
                                                            Deadline deadline) {
  ASSIGN_OR_RETURN(auto remote, UdpEndpoint(addr));
  auto endpoint = ListenerFor(remote);
  const bool own = endpoint == nullptr;
  if (own) {
    // The socket must be of the remote's address family; port 0 lets the system choose.
    const udp::endpoint any(remote.address().is_v4() ? udp::v4() : udp::v6(), 0);
    ASSIGN_OR_RETURN(endpoint, Endpoint::Open(any, tls_, local_, reset_key_, config_, false));
  }
  std::optional<PeerId> want;
  if (expected != nullptr) want = *expected;
  auto conn = Connection::Client(endpoint, remote, std::move(want), own);
  if (!conn) {
    // Only a socket opened for this dial is ended; a listener's still carries other connections.
    if (own) {
      endpoint->Shutdown();
      endpoint->Join();
    }
    return core::Fail(core::Error::Wrap("dial " + std::string(addr), conn.error()));
  }
  // The handshake's errors stand as they are, as the upgrade's do over TCP.
  if (auto st = (*conn)->WaitHandshake(deadline); !st) {
    (*conn)->Close();
    // The endpoint is not shut down here even when it is this dial's own: the connection was told
    // so through `own`, and the socket closes with it.
    return core::Fail(st.error());
  }
  return std::make_unique<QuicConn>(std::move(*conn));
}

}  // namespace zelk::libp2p::quic
