// An assurance service for tests: the purge sweep answers `purged` and logs each call's
// limit; "SweepPurges" can be made to fail through `failures`.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/chain/fakes/failure_switch.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/ports/assurance_keeper.h"

namespace zelk::storage::keeper::fakes {

class FakeAssurance final : public AssuranceKeeper {
 public:
  core::Result<uint32_t> SweepPurges(chain::Context&, uint32_t limit) override {
    RETURN_IF_ERROR(failures.Check("SweepPurges"));
    purge_sweeps.push_back(limit);
    return purged;
  }

  uint32_t purged = 0;
  std::vector<uint32_t> purge_sweeps;
  chain::fakes::FailureSwitch failures;
};

}  // namespace zelk::storage::keeper::fakes
