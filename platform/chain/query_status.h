// Status errors of query handlers: an error that carries a gRPC status code and its own
// message text, for answers such as "not found" or "invalid argument" that are not registered
// module errors. The query router answers with the code of the outermost status error on an
// error's chain before it looks for registered errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::chain {

// The codespace of status errors; the error's code is its gRPC status code.
inline constexpr std::string_view kQueryStatusCodespace = "grpc-status";

// An error whose text is `text` and whose status code is `grpc_code`.
core::Error QueryStatusError(uint32_t grpc_code, std::string text);
// The status code of the first status error on the chain (the error itself first).
std::optional<uint32_t> QueryStatusCode(const core::Error& err);

}  // namespace zelk::chain
