// The identifier texts the agent key module passes to the storage hooks, read from outside
// (messages and their signers) and so parsed strictly.
//
//   hex id          := 64 hexadecimal digits of either case, no prefix     (a 32-byte id)
//   session auth id := "session:" 64 hexadecimal digits of either case     (a 32-byte session
//                      id); written with lower-case digits. The prefix is exact: lower case,
//                      with the colon.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

inline constexpr std::string_view kSessionAuthPrefix = "session:";

// "expected a 32-byte hex ID" (1101) for anything but a hex id.
core::Result<Hash> parseHash32Hex(std::string_view text);

// The session auth id of a session id.
std::string SessionAuthID(const Hash& session_id);

// Errors on 1101: "not a session ID" (shorter than the prefix or without it), "invalid session
// ID" (the rest is not 32 bytes of hex), "session ID must not be zero".
core::Result<Hash> parseSessionAuthID(std::string_view text);

}  // namespace zelk::storage::keeper
