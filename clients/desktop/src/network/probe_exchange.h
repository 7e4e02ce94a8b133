// One timed GET of a probe, through an HTTP client, with the answer's body treated as the
// probe needs it: not read at all, read whole up to a limit, or counted and discarded up to a
// limit. Nothing more than the limit is ever held.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/http/client.h"

namespace zelk::desktop::network {

// Whole milliseconds of a duration (the sub-millisecond rest dropped), saturating.
uint64_t Millis(std::chrono::steady_clock::duration d);

enum class BodyUse {
  kNone,   // the body is not read; the answer is dropped at its head
  kRead,   // for a 2xx answer, the body is kept; more than `limit` bytes is "parse"
  kCount,  // for a 200 or 206 answer, bytes are counted and dropped; reading stops at `limit`
};

struct ProbeAnswer {
  std::optional<uint64_t> latency_ms;  // from just before sending to the head or the failure
  std::optional<uint16_t> status;
  std::optional<std::string> error;  // an error class
  std::string body;                  // kRead only
  uint64_t counted = 0;              // kCount only
  uint64_t transfer_ms = 0;          // kCount only: from the head to the end of counting
};

struct ProbeGet {
  std::string url;
  http::Header header{};
  BodyUse use = BodyUse::kNone;
  size_t limit = 0;
};

ProbeAnswer RunProbeGet(http::Client& client, const ProbeGet& get);

}  // namespace zelk::desktop::network
