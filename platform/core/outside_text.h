// Text that came from outside (a peer's error body, a remote service's reason) made fit to be
// put into one of our errors or a log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::core {

// The most of an outside text that one of our errors or log lines shows: enough for a peer's
// reason, never a whole body.
inline constexpr size_t kOutsideReasonBytes = 512;

// `text` on one line and at most `max_bytes` bytes long: every rune that is not printable
// (controls and line breaks, the C1 block, bidirectional and other format runes, invalid UTF-8)
// counts as white space, each run of white space becomes one space, and the ends are trimmed.
// A longer text is cut at a rune boundary and ends with "…" (within the `max_bytes`).
std::string OutsideText(std::string_view text, size_t max_bytes);

}  // namespace zelk::core
