// SHA-256 digests of many inputs of one length at once (Merkle leaves, the texts of a level's
// parents). Without the SHA extensions one message's rounds run one after another, each
// waiting on the last; here up to 16 messages run side by side, one per 32-bit lane of an
// AVX-512 or AVX2 register, so one instruction does the same step of every message. The way
// is chosen once from what the processor and the system support (the SHA extensions' pairs
// where present, since one of their pairs costs less than a lane's share of a vector
// compression; else AVX-512, else AVX2, else OpenSSL one input at a time); every way gives
// the digests of FIPS 180-4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/core/sha256.h"

namespace zelk::core {

// The digests of `size` bytes at each of `inputs`, written to `out` (as many as `inputs`; they
// must not overlap the inputs). An input may repeat; with `size` 0 an input may be null.
void Sha256ManyInto(std::span<const uint8_t* const> inputs, size_t size,
                    std::span<Sha256Digest> out);

// How many inputs of one call run side by side here (16, 8, 2, or 1), for callers that
// gather inputs in groups.
size_t Sha256ManyLanes();

namespace internal {

enum class Sha256Way { kOneByOne, kShaPairs, kAvx2Lanes, kAvx512Lanes };

// Whether this processor and system can run `way`; kOneByOne always.
bool Sha256WaySupported(Sha256Way way);
// The way Sha256ManyInto takes here.
Sha256Way Sha256ChosenWay();
// Sha256ManyInto through `way`, which must be supported: for tests and benchmarks.
void Sha256ManyIntoBy(Sha256Way way, std::span<const uint8_t* const> inputs, size_t size,
                      std::span<Sha256Digest> out);
std::string_view Sha256WayName(Sha256Way way);

}  // namespace internal

}  // namespace zelk::core
