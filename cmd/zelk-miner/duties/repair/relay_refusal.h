// The gateway's refusal of a relayed shard read, as the repair's errors name it. The body is the
// gateway's outside text: only a bounded part of it is read, and what is shown of it is put on
// one line without control characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::miner {

// How much of a refusal's body the relay's client reads, whatever the shard's size, and the most
// of its reason an error shows.
inline constexpr size_t kRelayRefusalBodyBytes = 4096;
inline constexpr size_t kRelayReasonBytes = 512;

// "HTTP %d: <reason>" for a relay answer other than 200: the reason is the body's "error" text
// when the body is a JSON object with one (the gateway's refusals), else the body's text, put
// on one line and cut to kRelayReasonBytes (core::OutsideText); "HTTP %d" alone when nothing
// of it is left.
[[nodiscard]] std::string RelayRefusal(int status, std::string_view body);

}  // namespace zelk::miner
