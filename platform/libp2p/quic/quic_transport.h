// The QUIC v1 transport: listening and dialling on /ip4|ip6/<addr>/udp/<port>/quic-v1 with
// the libp2p TLS handshake. Its connections come out already secured and multiplexed (no
// multistream negotiation of security or muxer), behind the muxed connection interface.
//
// A listener's socket serves every inbound connection on its address, and the dials that it
// can carry: a dial goes out from the socket of the first open listener of the remote's
// address family bound to the unspecified address, or to a loopback address when the remote
// is one, or to another address when the remote is not on loopback, so the peer sees our
// listen port (as hole punching and address observation want). Closing a listener ends the
// connections dialled from its socket too. Without such a listener a dial uses a socket of its
// own on a free port, closed with the connection.
//
// Every endpoint of a transport derives its stateless reset tokens from the identity
// (stateless_reset.h).
#pragma once

#include <boost/asio/ip/udp.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/mutex.h"
#include "platform/libp2p/crypto/private_key.h"
#include "platform/libp2p/deadline.h"
#include "platform/libp2p/muxed_conn.h"
#include "platform/libp2p/quic/config.h"
#include "platform/libp2p/quic/stateless_reset.h"

namespace zelk::libp2p::quic {

class Endpoint;
class TlsCredentials;

class QuicListener {
 public:
  explicit QuicListener(std::shared_ptr<Endpoint> endpoint);
  ~QuicListener();
  // The next inbound connection whose handshake finished; kClosed once Close was called.
  [[nodiscard]] core::Result<std::unique_ptr<MuxedConn>> Accept();
  // The bound address, with the port actually chosen.
  const std::string& Addr() const { return addr_; }
  // Stops listening and ends the connections accepted on this address. Safe from any thread.
  void Close();

 private:
  std::shared_ptr<Endpoint> endpoint_;
  std::string addr_;
};

class QuicTransport {
 public:
  // Makes the certificate every connection presents. Errors: TlsCredentials::New's.
  [[nodiscard]] static core::Result<std::unique_ptr<QuicTransport>> New(
      const PrivateKey& identity, Config config = {});

  // Errors: the address errors (quic_addr.h) and "listen %s: %s" (address, system reason).
  [[nodiscard]] core::Result<std::unique_ptr<QuicListener>> Listen(std::string_view addr);
  // Connects and completes the handshake before the deadline; `expected`: the peer the
  // server must prove to be. Errors: the address errors, "listen %s: %s" for the dialler's
  // socket, "dial %s: %w" when the connection cannot be set up, and the handshake's
  // (Connection::WaitHandshake), kDeadlineExceeded among them.
  [[nodiscard]] core::Result<std::unique_ptr<MuxedConn>> Dial(std::string_view addr,
                                                             const PeerId* expected,
                                                             Deadline deadline);

 private:
  QuicTransport(std::shared_ptr<const TlsCredentials> tls, PeerId local,
                const ResetKey& reset_key, Config config);
  // An open listening endpoint that can reach `remote`, or null.
  std::shared_ptr<Endpoint> ListenerFor(const boost::asio::ip::udp::endpoint& remote);

  std::shared_ptr<const TlsCredentials> tls_;
  PeerId local_;
  const ResetKey reset_key_;
  Config config_;
  core::Mutex mu_;
  std::vector<std::weak_ptr<Endpoint>> listening_ GUARDED_BY(mu_);
};

}  // namespace zelk::libp2p::quic
