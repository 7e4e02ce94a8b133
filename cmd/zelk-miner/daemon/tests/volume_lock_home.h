// Daemon tests keep the miner's volume locks under their own directory, apart from any other
// miner on the machine: other daemon tests run beside them under ctest -j and would otherwise
// hold the same volume's per-user and machine-wide locks.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace zelk::miner::testing {

inline void KeepVolumeLocksIn(const std::filesystem::path& dir) {
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("ProgramData", (dir / "programdata").c_str(), 1);
}

}  // namespace zelk::miner::testing
