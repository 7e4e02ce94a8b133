/*
 * Builds what a RepairExecutor needs out of the miner record and runs its loop to the end. One
 * environment serves fetching shards, the other serves the chain, transactions, disk and log; both
 * borrow from the miner, which must outlive the call.
 */
#include "cmd/zelk-miner/duties/repair/repair_loop.h"

#include <memory>

#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/duties/repair/repair_executor.h"
#include "p2pnet/guarded_http.h"
#include "platform/encoding/address_blocked.h"
#include "platform/http/curl_client.h"
#include "platform/os/disk_space.h"

namespace zelk::miner {

void RunRepairLoop(const Context& ctx, Miner& m, const RepairSettings& s) {
  p2pnet::BlockedFn blocked;  // none: the guard's own rule
  if (!s.dial_allow.empty()) {
    blocked = [allowed = s.dial_allow](const std::optional<encoding::IpAddress>& ip) {
      return encoding::AddressBlockedExcept(ip, allowed);
    };
  }
  // Owned by this function while the acquirer keeps only a raw pointer, so it has to stay alive
  // until Loop returns.
  std::unique_ptr<http::Client> shard_fetch = p2pnet::NewGuardedHTTPClient(blocked);
  ShardAcquireEnv acquire;
  acquire.gateway = m.gateway;
  acquire.get = [&m](const http::CancelToken& cancel, std::string_view path) {
    return m.Get(cancel, path);
  };
  acquire.chain = m.DutyQueries();
  acquire.shard_fetch = shard_fetch.get();
  // Captures the same rule the guarded client was given, so the check made before dialing and the
  // client's own agree on addresses in dial_allow.
  acquire.dialable = [blocked](std::string_view endpoint) {
    return EndpointDialable(endpoint, blocked);
  };
  acquire.relay_client = [](size_t max_body) -> std::shared_ptr<http::Client> {
    http::ClientOptions options;
    options.max_body_bytes = max_body;
    options.cut_body_at_limit = true;
    return std::make_shared<http::CurlClient>(options);
  };
  acquire.store = &m.Store();
  acquire.disk = m.disk.load();

  RepairExecutorEnv env;
  env.chain = m.DutyQueries();
  env.tx = &m.Tx();
  env.own_address = m.address;
  env.own_address_hex = m.address_hex;
  const std::string dir = !m.data_dir.empty() ? m.data_dir : m.shard_dir;
  if (!dir.empty()) {
    // Left unset without a directory, which skips the disk test; a failed reading is returned as
    // an error, which makes WantRepairTask reject the task.
    env.disk_free = [dir]() -> std::optional<core::Result<uint64_t>> {
      auto space = os::ReadDiskSpace(dir);
      if (!space) return core::Result<uint64_t>(core::Fail(space.error()));
      return core::Result<uint64_t>(space->free);
    };
  }
  env.log = m.Log();
  RepairExecutor(std::move(env), ShardAcquirer(std::move(acquire)), s).Loop(ctx);
}

}  // namespace zelk::miner
