// The three fake services on loopback HTTP servers: FakeServers starts a gateway, a CometBFT
// RPC and an Ethereum JSON-RPC, each its own server answering every request through one
// FakeNet. Each serves on its own thread until Stop or destruction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/core/error.h"
#include "platform/http/server.h"
#include "testing/fakenet/fake_net.h"

namespace zelk::fakenet {

// The largest request body a fake reads.
inline constexpr uint64_t kMaxFakeRequestBytes = uint64_t{16} << 20;

class FakeServers {
 public:
  // `net` must outlive the servers.
  explicit FakeServers(FakeNet& net);
  ~FakeServers();
  FakeServers(const FakeServers&) = delete;
  FakeServers& operator=(const FakeServers&) = delete;

  // Binds the three services on "host:port": with port 0 each takes a free port of its own;
  // with port P they take P (gateway), P+1 (chain RPC) and P+2 (Ethereum RPC). Errors are the
  // server's bind errors, behind "gateway: ", "chain-rpc: " or "evm-rpc: ".
  [[nodiscard]] core::Status Start(std::string_view listen = "127.0.0.1:0");
  // Stops accepting, lets requests in flight finish (at most 2 s) and joins the threads.
  void Stop();

  // "http://host:port" of each service; valid after a successful Start.
  std::string Url(Service service) const;
  uint16_t Port(Service service) const;

 private:
  struct Running {
    std::unique_ptr<http::Server> server;
    std::thread thread;
  };
  Running& Of(Service service);
  const Running& Of(Service service) const;

  FakeNet& net_;
  std::string host_;
  Running gateway_, chain_, evm_;
};

// The requests with a body each service answers on its server's prompt lane, at the process's
// priority: the transactions and remote calls whose senders await the answer against a
// deadline (a miner's proofs, its account reads). Uploads and the relayed batch requests stay
// on the body lane, which yields the processor to the others.
http::NonBlockingFilter PromptBodies(Service service);

// The request as the fakes see it, read whole from a server request (body up to
// kMaxFakeRequestBytes), and the fake's reply written to the response.
http::Handler FakeHandler(FakeNet& net, Service service);

}  // namespace zelk::fakenet
