// Two ends of a Noise channel over a loopback TCP connection, for the tests of the layers
// above it: the handshake runs on both sides at once, the listener's side on a thread.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "platform/libp2p/noise/noise_transport.h"
#include "platform/libp2p/tcp/tcp_transport.h"

namespace zelk::libp2p::testing {

struct NoiseOverTcp {
  core::Result<std::unique_ptr<SecureConn>> dialer = core::Fail("not run");
  core::Result<std::unique_ptr<SecureConn>> listener = core::Fail("not run");
  std::shared_ptr<tcp::TcpListener> tcp;
};

// `expected`: the peer id the dialer requires of the listener, or null.
inline NoiseOverTcp NoiseHandshakeOverTcp(const PrivateKey& dialer_key,
                                          const PrivateKey& listener_key, const PeerId* expected) {
  NoiseOverTcp out;
  auto l = tcp::TcpListener::Listen("/ip4/127.0.0.1/tcp/0");
  if (!l) return out;
  out.tcp = std::move(*l);
  std::thread t([&] {
    auto raw = out.tcp->Accept();
    if (!raw) return;
    noise::NoiseTransport transport(listener_key);
    out.listener = transport.SecureInbound(std::move(*raw));
  });
  auto raw = tcp::Dial(out.tcp->Addr(), After(std::chrono::seconds(5)));
  if (raw) {
    noise::NoiseTransport transport(dialer_key);
    out.dialer = transport.SecureOutbound(std::move(*raw), expected);
  } else {
    out.tcp->Close();
  }
  t.join();
  return out;
}

}  // namespace zelk::libp2p::testing
