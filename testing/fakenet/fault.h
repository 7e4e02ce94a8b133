// Failures a test injects into one route of a fake service: an HTTP status with a body, a body
// that is not JSON, a JSON-RPC "error" member, a failed ABCI response, or only a delay before
// the normal answer. A fault hits the next `times` requests of its route and is then spent, so
// "N failures then success" is a fault with times = N; times < 0 hits every request.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zelk::fakenet {

struct RpcErrorFault {
  int64_t code = -32603;
  std::string message = "Internal error";
};

struct AbciFailureFault {
  uint32_t code = 1;
  std::string log = "internal";
};

struct Fault {
  // Answer with this status and `body` instead of the route's answer (0: not this kind).
  int http_status = 0;
  std::string body = {};
  // Answer 200 with a body that is not JSON.
  bool malformed = false;
  // JSON-RPC services only: answer 200 with an "error" member.
  std::optional<RpcErrorFault> rpc_error = std::nullopt;
  // The chain node only: answer the ABCI query with this code and log.
  std::optional<AbciFailureFault> abci_failure = std::nullopt;
  // Wait this long before answering (with the fault's answer, or the normal one when the fault
  // is a delay alone).
  std::chrono::milliseconds delay{0};
  int times = -1;
};

// The text of a malformed body.
inline constexpr std::string_view kMalformedBody = "{\"malformed\": ";

}  // namespace zelk::fakenet
