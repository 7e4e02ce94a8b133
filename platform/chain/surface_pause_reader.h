// The transaction blacklist module's pause switch as other modules read it.
#pragma once

#include <cstdint>

namespace zelk::chain {

class Context;

// A bit mask of pausable write surfaces: 1 storage, 4 agent keys.
using Surface = uint32_t;
inline constexpr Surface kStorageSurface = 1;
inline constexpr Surface kAgentKeySurface = 4;

class SurfacePauseReader {
 public:
  virtual ~SurfacePauseReader() = default;
  // True while the blacklist module has paused the surface.
  virtual bool IsSurfacePaused(Context& ctx, Surface surface) = 0;
};

}  // namespace zelk::chain
