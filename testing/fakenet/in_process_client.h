// An http::Client that hands each request straight to a FakeNet's handlers, without a socket:
// "http://gateway.fakenet/...", "http://chain-rpc.fakenet/..." and "http://evm-rpc.fakenet/..."
// reach the three services (kGatewayUrl and the others below are their base URLs). Any other
// host fails as a refused connection would.
#pragma once

#include <string_view>

#include "platform/http/client.h"
#include "testing/fakenet/fake_net.h"

namespace zelk::fakenet {

inline constexpr std::string_view kInProcessGatewayUrl = "http://gateway.fakenet";
inline constexpr std::string_view kInProcessChainRpcUrl = "http://chain-rpc.fakenet";
inline constexpr std::string_view kInProcessEvmRpcUrl = "http://evm-rpc.fakenet";

class InProcessClient final : public http::Client {
 public:
  // `net` must outlive the client.
  explicit InProcessClient(FakeNet& net) : net_(net) {}

  core::Result<http::Response> Do(const http::Request& request,
                                  const http::CancelToken& cancel) override;

 private:
  FakeNet& net_;
};

}  // namespace zelk::fakenet
