// Decoding helpers of the runtime tests: hex input and a decode's outcome as text.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/hex.h"
#include "platform/proto/message.h"

namespace zelk::proto::testing {

inline core::Bytes FromHex(std::string_view h) { return core::HexDecode(h).value(); }

// "ok", or the text of the decode's error.
inline std::string DecodeOutcome(Message& m, std::string_view hex) {
  auto st = m.Unmarshal(FromHex(hex));
  return st.has_value() ? "ok" : st.error().Text();
}

}  // namespace zelk::proto::testing
