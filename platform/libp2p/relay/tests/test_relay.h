// The relay of tests on loopback: a host on 127.0.0.1 running the relay service with its
// default limits (it grants every reservation and forwards CONNECT to a reserved peer over a
// stop stream; CONNECT to a peer without a reservation gets NO_RESERVATION).
#pragma once

#include <memory>

#include "platform/libp2p/host/host.h"
#include "platform/libp2p/relay/relay_service.h"

namespace zelk::libp2p::relay::testing {

// A host of its own identity listening on a free loopback port: a peer that reserves on the
// relay or dials through it.
inline std::shared_ptr<Host> LoopbackHost() {
  HostConfig config;
  config.identity = PrivateKey::GenerateEd25519();
  config.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
  return Host::New(std::move(config)).value();
}

class TestRelay {
 public:
  static std::shared_ptr<TestRelay> Start(RelayLimits limits = {}) {
    HostConfig config;
    config.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
    auto relay = std::shared_ptr<TestRelay>(new TestRelay());
    relay->host_ = Host::New(std::move(config)).value();
    relay->service_ = RelayService::Start(relay->host_, limits);
    return relay;
  }
  ~TestRelay() {
    service_->Close();
    host_->Close();
  }
  Host& host() { return *host_; }
  RelayService& service() { return *service_; }
  // The relay's first address with its /p2p suffix.
  std::string Addr() const { return host_->Addrs().front() + "/p2p/" + host_->ID().ToString(); }

 private:
  TestRelay() = default;
  std::shared_ptr<Host> host_;
  std::shared_ptr<RelayService> service_;
};

}  // namespace zelk::libp2p::relay::testing
