#include "cmd/zelk-miner/mode_entries.h"

#include "cmd/zelk-miner/daemon.h"
#include "cmd/zelk-miner/query/query_mode.h"

namespace zelk::miner {
namespace {

core::Status UploadSidecarNotBuilt(std::span<const std::string>, const ProgramIo&) {
  return core::Fail("the upload sidecar is not available in this build");
}

}  // namespace

ModeEntries BuiltInModes() {
  return ModeEntries{
      .upload_sidecar = UploadSidecarNotBuilt,
      .query = RunQueryMode,
      .daemon = RunDaemon,
  };
}

}  // namespace zelk::miner
