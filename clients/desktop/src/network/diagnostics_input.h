// The `input` argument of `network_diagnostics`: a JSON object with the five string members
// of NetworkDiagnosticsInput (other members ignored), or an array of exactly five strings in
// that order.
#pragma once

#include <nlohmann/json.hpp>

#include "clients/desktop/src/network/network_facts.h"
#include "platform/core/error.h"

namespace zelk::desktop::network {

// Errors are the shell's argument error for `input`, with the causes
//   "command network_diagnostics missing required key input",
//   "invalid type: <found>, expected struct NetworkDiagnosticsInput",
//   "missing field `<key>`", "invalid type: <found>, expected a string",
//   "invalid length <n>, expected struct NetworkDiagnosticsInput with 5 elements" (short array),
//   "invalid length <n>, expected fewer elements in array" (long array).
[[nodiscard]] core::Result<NetworkDiagnosticsInput> ReadDiagnosticsInput(
    const nlohmann::json& args);

}  // namespace zelk::desktop::network
