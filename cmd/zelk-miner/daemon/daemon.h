// The mining daemon of zelk-miner (and its clean-up mode): the start-up in its fixed order, the
// workers, and the drain on SIGINT or SIGTERM.
#pragma once

#include <functional>
#include <memory>

#include "cmd/zelk-miner/cli/config.h"
#include "cmd/zelk-miner/cli/program_io.h"
#include "cmd/zelk-miner/core/chain_clients.h"
#include "cmd/zelk-miner/core/disk_guard.h"
#include "cmd/zelk-miner/core/duties.h"
#include "cmd/zelk-miner/core/partial_cleanup.h"
#include "cmd/zelk-miner/daemon/legacy_import.h"
#include "cmd/zelk-miner/daemon/volume_lock.h"
#include "cmd/zelk-miner/network/shard_network.h"
#include "cmd/zelk-miner/service/info_routes.h"
#include "cmd/zelk-miner/service/upload_server.h"
#include "platform/http/client.h"

namespace zelk::miner {

// What the daemon runs on: the clients and the subsystems behind their seams.
struct DaemonServices {
  std::shared_ptr<ChainClients> chain;
  std::shared_ptr<VolumeLocks> volume_locks;
  std::shared_ptr<PartialCleanup> partials;
  std::shared_ptr<DiskGuards> disks;
  std::shared_ptr<ShardNetwork> p2p;
  std::shared_ptr<LegacyImport> legacy;
  std::shared_ptr<Duties> duties;
  // The HTTP service over the miner record.
  std::function<std::unique_ptr<UploadService>(Miner&, const BuildInfo&)> new_upload_server;
  // The client of the plain gateway GETs (15 s, 1 MiB), the miner's own (30 s, 8 MiB) and the
  // transaction client's (30 s, answers kept up to 1 MiB).
  std::shared_ptr<http::Client> gateway_http, miner_http, tx_http;
  BuildInfo build;
  // When set, the daemon's context: cancelling it drains the daemon as a signal would.
  std::shared_ptr<Context> stop;
  bool handle_signals = true;
};

// The program's own services: the chain clients, the volume locks, the partial-file clean-up,
// the disk guards, the shard network with the intake's routes, the legacy import, the duties,
// the HTTP service and the gateway, miner and transaction HTTP clients. Log lines go through
// `io`.
DaemonServices BuiltInDaemonServices(const ProgramIo& io);

// Runs the daemon with BuiltInDaemonServices; gives the exit status (0 orderly, 1 after a
// fatal stop it has logged).
int RunDaemon(const Config& config, const ProgramIo& io);
int RunDaemonWith(const Config& config, const ProgramIo& io, DaemonServices services);

}  // namespace zelk::miner
