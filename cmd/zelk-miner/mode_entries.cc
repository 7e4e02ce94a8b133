/*
 * Fills the table through which the command line reaches start-up and the modes; the functions are
 * only named here, and none of them runs yet.
 */
#include "cmd/zelk-miner/cli/mode_entries.h"

#include "cmd/zelk-miner/daemon/daemon.h"
#include "cmd/zelk-miner/module_startup.h"
#include "cmd/zelk-miner/query/query_mode.h"
#include "cmd/zelk-miner/sidecar/sidecar_mode.h"

namespace zelk::miner {

ModeEntries BuiltInModes() {
  return ModeEntries{
      .start_up = StartModules,
      .upload_sidecar = sidecar::RunUploadSidecar,
      .query = RunQueryMode,
      .daemon = RunDaemon,
  };
}

}  // namespace zelk::miner
