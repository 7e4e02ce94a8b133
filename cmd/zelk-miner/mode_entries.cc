#include "cmd/zelk-miner/mode_entries.h"

#include "cmd/zelk-miner/daemon.h"

namespace zelk::miner {
namespace {

core::Status UploadSidecarNotBuilt(std::span<const std::string>, const ProgramIo&) {
  return core::Fail("the upload sidecar is not available in this build");
}

core::Status QueryNotBuilt(const QueryRequest&, const ProgramIo&) {
  return core::Fail("the read-only query mode is not available in this build");
}

}  // namespace

ModeEntries BuiltInModes() {
  return ModeEntries{
      .upload_sidecar = UploadSidecarNotBuilt,
      .query = QueryNotBuilt,
      .daemon = RunDaemon,
  };
}

}  // namespace zelk::miner
