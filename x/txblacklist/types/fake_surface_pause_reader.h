// A pause switch for tests: the paused surfaces are a mask the test sets (wiring, not chain
// state).
#pragma once

#include "x/txblacklist/types/surface.h"

namespace zelk::txblacklist {

class FakeSurfacePauseReader final : public SurfacePauseReader {
 public:
  void SetPaused(Surface mask) { paused_ = mask; }
  bool IsSurfacePaused(chain::Context&, Surface surface) override {
    return (paused_ & surface) != 0;
  }

 private:
  Surface paused_ = 0;
};

}  // namespace zelk::txblacklist
