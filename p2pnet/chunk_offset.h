// A miner's refusal of an upload chunk that does not start where the bytes it holds of the shard
// end. Its HTTP route answers 409 with the count; the upload protocol carries only the text, so
// a relay that answers in HTTP's terms reads the count back from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::p2pnet {

// "resume offset %d does not match the %d bytes already received".
std::string OffsetMismatchText(int64_t offset, int64_t received);
// The count of bytes received that such a refusal names anywhere in `text`; none when `text`
// holds no such refusal.
std::optional<int64_t> ReceivedOfOffsetMismatch(std::string_view text);

}  // namespace zelk::p2pnet
