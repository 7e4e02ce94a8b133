// Bytes from the operating system's cryptographic random source (getrandom).
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace zelk::desktop::uploads {

// Fills `out`. False only when the kernel offers no random source (the bytes are then zero):
// callers then fail, never go on with the zeros.
[[nodiscard]] bool FillRandom(std::span<uint8_t> out);

// A source of random bytes as FillRandom; tests put a failing one in its place.
using RandomSource = std::function<bool(std::span<uint8_t>)>;

inline constexpr char kRandomSourceFailed[] = "random source failed";

}  // namespace zelk::desktop::uploads
