/*
 * Turns the command's JSON argument into a NetworkDiagnosticsInput, from either an object or an
 * array, and stops at the first thing wrong. Both forms fill the struct through the same table of
 * member pointers, and refusals go through Refuse, which ties them to the `input` argument.
 */
#include "clients/desktop/src/network/diagnostics_input.h"

#include <array>

#include "clients/desktop/src/command/args.h"

namespace zelk::desktop::network {
namespace {

constexpr std::string_view kCommand = "network_diagnostics";
// The order must match Fields below, since one index is used for both. It is also the order of the
// array form.
constexpr std::array<const char*, 5> kKeys = {"gatewayUrl", "chainRpcUrl", "minerAddr",
                                              "minerEndpoint", "throughputManifestUrl"};

std::unexpected<core::Error> Refuse(std::string_view cause) {
  return core::Fail(ArgumentError(kCommand, "input", cause));
}

std::array<std::string*, 5> Fields(NetworkDiagnosticsInput& in) {
  return {&in.gateway_url, &in.chain_rpc_url, &in.miner_addr, &in.miner_endpoint,
          &in.throughput_manifest_url};
}

}  // namespace

core::Result<NetworkDiagnosticsInput> ReadDiagnosticsInput(const nlohmann::json& args) {
  const nlohmann::json* input = nullptr;
  if (args.is_object()) {
    if (auto it = args.find("input"); it != args.end()) input = &*it;
  }
  if (input == nullptr) {
    return Refuse("command network_diagnostics missing required key input");
  }
  NetworkDiagnosticsInput out;
  // These point into `out`, so they are usable only as long as it lives.
  auto fields = Fields(out);
  if (input->is_array()) {
    // Types are checked before the length. An array holding just the number 1 is refused for its
    // type, one holding a single string for its length 1. With six strings, the sixth is never
    // looked at and the length 6 is refused.
    for (size_t i = 0; i < input->size() && i < kKeys.size(); ++i) {
      const nlohmann::json& v = (*input)[i];
      if (!v.is_string()) {
        return Refuse("invalid type: " + DescribeJsonValue(v) + ", expected a string");
      }
      *fields[i] = v.get<std::string>();
    }
    if (input->size() < kKeys.size()) {
      return Refuse("invalid length " + std::to_string(input->size()) +
                    ", expected struct NetworkDiagnosticsInput with 5 elements");
    }
    if (input->size() > kKeys.size()) {
      return Refuse("invalid length " + std::to_string(input->size()) +
                    ", expected fewer elements in array");
    }
    return out;
  }
  if (!input->is_object()) {
    return Refuse("invalid type: " + DescribeJsonValue(*input) +
                  ", expected struct NetworkDiagnosticsInput");
  }
  for (size_t i = 0; i < kKeys.size(); ++i) {
    auto it = input->find(kKeys[i]);
    if (it == input->end()) return Refuse(std::string("missing field `") + kKeys[i] + "`");
    if (!it->is_string()) {
      return Refuse("invalid type: " + DescribeJsonValue(*it) + ", expected a string");
    }
    *fields[i] = it->get<std::string>();
  }
  return out;
}

}  // namespace zelk::desktop::network
