/*
 * Puts together the concrete services the daemon runs on and starts it with them. The HTTP clients
 * differ only in the options they are built with, and the upload routes are built once and used by
 * both the shard network and the HTTP service.
 */
#include <cstdlib>

#include "cmd/zelk-miner/cli/version.h"
#include "cmd/zelk-miner/daemon/daemon.h"
#include "cmd/zelk-miner/gateway/gateway_reads.h"
#include "cmd/zelk-miner/intake/intake_routes.h"
#include "platform/http/curl_client.h"

namespace zelk::miner {

DaemonServices BuiltInDaemonServices(const ProgramIo& io) {
  auto log = [io](std::string_view line) { io.Log(line); };
  DaemonServices s;
  s.chain = NewChainClients(log);
  // The callback ends the process through _Exit, so no destructors or atexit handlers run on that
  // path.
  s.volume_locks = NewVolumeLocks(log, [](int status) { std::_Exit(status); });
  s.partials = NewPartialCleanup(log);
  s.disks = NewDiskGuards(log);
  std::shared_ptr<UploadRoutes> routes = NewIntakeRoutes();
  s.p2p = NewShardNetwork(log, routes, NewKadDiscovery(), ShardNetworkTimings{});
  s.legacy = NewLegacyImport(log);
  s.duties = NewDuties();
  // The lambda holds a share of the routes because the server takes them only by reference.
  s.new_upload_server = [routes](Miner& m, const BuildInfo& build) {
    return std::make_unique<UploadServer>(m, build, *routes);
  };
  s.gateway_http = std::make_shared<http::CurlClient>(HttpGetOptions());
  s.miner_http = std::make_shared<http::CurlClient>(MinerHTTPOptions());
  s.tx_http = std::make_shared<http::CurlClient>(TxHTTPOptions());
  s.build = BuildInfo{std::string(Version()), std::string(Commit()), std::string(BuildTime())};
  return s;
}

int RunDaemon(const Config& config, const ProgramIo& io) {
  return RunDaemonWith(config, io, BuiltInDaemonServices(io));
}

}  // namespace zelk::miner
