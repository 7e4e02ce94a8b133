// The pausable write surfaces of other modules, the pause reader through which their keepers
// ask whether a surface is paused, and the rules of a surface mask and a pause's texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::chain {
class Context;
}  // namespace zelk::chain

namespace zelk::txblacklist {

// A bit mask of write surfaces. Bits 1, 2, 4 and 8 are defined; this system asks for two.
using Surface = uint32_t;
// The storage module's write transactions and its end-of-block work.
inline constexpr Surface kSurfaceStorage = 1;
// The agent key module's write operations.
inline constexpr Surface kSurfaceAgentKey = 4;
inline constexpr Surface kDefinedSurfaces = 0x0f;

inline constexpr size_t kMaxPauseReasonBytes = 256;
inline constexpr size_t kMaxPauseCheckBytes = 128;

// Answers whether writes of a surface are paused at the state of `ctx`. A keeper that holds no
// reader treats its surface as never paused. The chain node's blacklist module implements it.
class SurfacePauseReader {
 public:
  virtual ~SurfacePauseReader() = default;
  virtual bool IsSurfacePaused(chain::Context& ctx, Surface surface) = 0;
};

// "surface mask must not be empty"; "unknown surface bits: %#x" with the whole mask.
core::Status ValidateSurfaceMask(Surface mask);

// Lengths in bytes: "surface pause reason exceeds 256 bytes", then "surface pause check
// exceeds 128 bytes". Empty texts pass.
core::Status ValidateSurfacePauseText(std::string_view reason, std::string_view check);

}  // namespace zelk::txblacklist
