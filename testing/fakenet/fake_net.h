// FakeNet: the in-memory state of a fake gateway, a fake CometBFT RPC and a fake Ethereum
// JSON-RPC, and the pure handlers that answer their requests from it. Tests script it through
// this API (records, faults, the broadcast answer) and read back what each service received;
// FakeServers (fake_servers.h) carries it over HTTP on loopback.
//
// Thread-safe: every member may be called from any thread while the services run. A handler
// holds the lock only while it reads or changes the state, never while a fault delays it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/fakenet/chain_backend.h"
#include "testing/fakenet/chain_state.h"
#include "testing/fakenet/evm_state.h"
#include "testing/fakenet/exchange.h"
#include "testing/fakenet/fault.h"
#include "testing/fakenet/gateway_state.h"
#include "platform/core/mutex.h"

namespace zelk::fakenet {

struct FakeState {
  GatewayState gateway;
  ChainState chain;
  EvmState evm;
};

// How many of the requests received a FakeNet keeps for Requests(): the newest `count`, and of
// those no more than `body_bytes` of bodies (the newest one is always kept). A long run (a soak
// of hundreds of miners asking several times a second, shards relayed through the gateway)
// would otherwise hold every request it ever served.
struct RequestWindow {
  size_t count = 100'000;
  size_t body_bytes = size_t(64) << 20;
};

class FakeNet {
 public:
  explicit FakeNet(RequestWindow window = {}) : window_(window) {}

  // Runs `fn` on the whole state under the lock and gives its result.
  template <typename F>
  auto Edit(F&& fn) {
    core::MutexLock lock(mu_);
    return std::forward<F>(fn)(state_);
  }

  // The chain id of both the gateway's /status and the node's status.
  void SetChainId(std::string_view chain_id);
  // The gateway's records (see gateway_state.h). Addresses are "0x" texts in any letter case.
  void SetParams(nlohmann::json params);
  void SetMiner(std::string_view address_hex, nlohmann::json record);
  void RemoveMiner(std::string_view address_hex);
  void SetRewards(std::string_view address_hex, nlohmann::json record);
  void SetChallenges(std::string_view miner, std::vector<nlohmann::json> challenges);
  void SetIntentPlan(std::string_view intent_id, nlohmann::json plan);
  // GET /upload/plan?intent=<intent_id>.
  void SetUploadPlan(std::string_view intent_id, nlohmann::json plan);
  // Answers POST /upload and POST /sign-batch (the gateway's relay of an upload or a batch
  // signature to its miner) instead of the default 502; runs outside the lock, so it may block
  // on the miner.
  using UploadRelay = std::function<FakeReply(const FakeRequest& request)>;
  void SetUploadRelay(UploadRelay relay);
  // Answers GET /upload/plan instead of the plans set above (the node mode builds them from
  // the chain); runs outside the lock, and may ask the gateway itself.
  void SetUploadPlanSource(UploadRelay source);
  void SetRelayAddrs(std::vector<std::string> addrs);
  void SetBroadcastAnswer(nlohmann::json answer);
  // The chain behind the services (chain_backend.h); nullptr: the scripted state alone.
  void SetBackend(std::shared_ptr<ChainBackend> backend);

  // Faults of one route. `route` is a route pattern of the service ("GET /status",
  // "GET /miners/{addr}", "POST /tx/broadcast"; for the JSON-RPC services "POST /" for every
  // call), or, more narrowly, an ABCI query path ("/zelk.storage.Query/IntentView") of the
  // chain node or a method ("eth_chainId") of the Ethereum RPC. The narrower key is tried
  // first. A new fault replaces an earlier one on the same key.
  void Inject(Service service, std::string route, Fault fault);
  void ClearFaults();

  // The requests received, in arrival order: every one, or the newest the window holds.
  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(Service service) const;
  void ClearRequests();
  std::vector<Broadcast> Broadcasts() const;

  // Answers one request of `service`: records it, applies its route's fault, else answers from
  // the state.
  FakeReply Handle(Service service, const FakeRequest& request);

 private:
  // The fault that hits this request, if any (spending one of its times).
  std::optional<Fault> TakeFault(Service service, std::string_view narrow, std::string_view route)
      REQUIRES(mu_);

  mutable core::Mutex mu_;
  FakeState state_ GUARDED_BY(mu_);
  std::map<std::pair<Service, std::string>, Fault> faults_ GUARDED_BY(mu_);
  const RequestWindow window_;
  std::deque<RecordedRequest> requests_ GUARDED_BY(mu_);
  size_t request_body_bytes_ GUARDED_BY(mu_) = 0;
  UploadRelay upload_relay_ GUARDED_BY(mu_);
  UploadRelay upload_plans_ GUARDED_BY(mu_);
  std::shared_ptr<ChainBackend> backend_ GUARDED_BY(mu_);
};

}  // namespace zelk::fakenet
