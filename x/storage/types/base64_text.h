// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding), as the proof hash
// writes leaf payloads.
#pragma once

#include <string>

#include "platform/core/bytes.h"

namespace zelk::storage::internal {

// Appends the base64 text of data to out; no bytes give no text.
void AppendBase64(core::ByteView data, std::string& out);

}  // namespace zelk::storage::internal
