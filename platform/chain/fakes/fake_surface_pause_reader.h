// A pause switch for tests: the paused surfaces are a mask the test sets (wiring, not chain
// state).
#pragma once

#include "platform/chain/surface_pause_reader.h"

namespace zelk::chain::fakes {

class FakeSurfacePauseReader final : public SurfacePauseReader {
 public:
  void SetPaused(Surface mask) { paused_ = mask; }
  bool IsSurfacePaused(Context&, Surface surface) override { return (paused_ & surface) != 0; }

 private:
  Surface paused_ = 0;
};

}  // namespace zelk::chain::fakes
