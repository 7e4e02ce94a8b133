// Bytes from the operating system's cryptographic random source (getrandom).
#pragma once

#include <cstdint>
#include <span>

namespace zelk::desktop::uploads {

// Fills `out`. False only when the kernel offers no random source (the bytes are then zero).
bool FillRandom(std::span<uint8_t> out);

}  // namespace zelk::desktop::uploads
