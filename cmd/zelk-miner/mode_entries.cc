#include "cmd/zelk-miner/mode_entries.h"

#include "cmd/zelk-miner/key_source.h"

namespace zelk::miner {
namespace {

core::Status UploadSidecarNotBuilt(std::span<const std::string>, const ProgramIo&) {
  return core::Fail("the upload sidecar is not available in this build");
}

core::Status QueryNotBuilt(const QueryRequest&, const ProgramIo&) {
  return core::Fail("the read-only query mode is not available in this build");
}

int DaemonNotBuilt(const Config& config, const ProgramIo& io) {
  auto key = ReadMinerKey(config, io);
  if (!key) {
    io.Log(key.error().Text());
    return 1;
  }
  io.Log("zelk-miner: the mining daemon is not available in this build");
  return 1;
}

}  // namespace

ModeEntries BuiltInModes() {
  return ModeEntries{
      .upload_sidecar = UploadSidecarNotBuilt,
      .query = QueryNotBuilt,
      .daemon = DaemonNotBuilt,
  };
}

}  // namespace zelk::miner
