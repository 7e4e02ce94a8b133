/*
 * Scripts the state of three fake services and answers their requests from it. The setters change
 * that state, or the hooks and faults beside it, under one mutex, and Handle reads them for each
 * request. Handle matches the route and records the request, then lets the first that applies
 * answer: a refusal, a fault, an upload hook, the backend, and last the scripted state. It takes
 * the lock twice, once to record and copy what it needs and once to answer from the state, so that
 * delays, hooks and the backend's own answers run without it.
 */
#include "testing/fakenet/fake_net.h"

#include <thread>

#include "testing/fakenet/message_builds.h"
#include "testing/fakenet/request_target.h"
#include "testing/fakenet/routes.h"
#include "testing/fakenet/tx_build.h"

namespace zelk::fakenet {
// One Edit changes both, so no reader holding the lock finds the gateway and the node on different
// chains.
void FakeNet::SetChainId(std::string_view chain_id) {
  Edit([&](FakeState& s) {
    s.gateway.chain_id = chain_id;
    s.chain.network = chain_id;
  });
}

void FakeNet::SetParams(nlohmann::json params) {
  Edit([&](FakeState& s) { s.gateway.params = std::move(params); });
}

// The key is lower-cased here and in RemoveMiner, so a record set in one letter case can be
// removed in another.
void FakeNet::SetMiner(std::string_view address_hex, nlohmann::json record) {
  Edit([&](FakeState& s) { s.gateway.miners[LowerAscii(address_hex)] = std::move(record); });
}

void FakeNet::RemoveMiner(std::string_view address_hex) {
  Edit([&](FakeState& s) { s.gateway.miners.erase(LowerAscii(address_hex)); });
}

void FakeNet::SetRewards(std::string_view address_hex, nlohmann::json record) {
  Edit([&](FakeState& s) { s.gateway.rewards[LowerAscii(address_hex)] = std::move(record); });
}

void FakeNet::SetChallenges(std::string_view miner, std::vector<nlohmann::json> challenges) {
  Edit([&](FakeState& s) { s.gateway.challenges[std::string(miner)] = std::move(challenges); });
}

void FakeNet::SetUploadPlan(std::string_view intent_id, nlohmann::json plan) {
  Edit([&](FakeState& s) { s.gateway.upload_plans[std::string(intent_id)] = std::move(plan); });
}

// An empty function takes the relay off again, as Handle calls it only when set. Requests already
// past the copy in Handle finish with the earlier one.
void FakeNet::SetUploadRelay(UploadRelay relay) {
  core::MutexLock lock(mu_);
  upload_relay_ = std::move(relay);
}

void FakeNet::SetUploadPlanSource(UploadRelay source) {
  core::MutexLock lock(mu_);
  upload_plans_ = std::move(source);
}

void FakeNet::SetIntentPlan(std::string_view intent_id, nlohmann::json plan) {
  Edit([&](FakeState& s) { s.gateway.intents[std::string(intent_id)] = std::move(plan); });
}

void FakeNet::SetRelayAddrs(std::vector<std::string> addrs) {
  Edit([&](FakeState& s) { s.gateway.relay_addrs = std::move(addrs); });
}

void FakeNet::SetBroadcastAnswer(nlohmann::json answer) {
  Edit([&](FakeState& s) { s.gateway.broadcast_answer = std::move(answer); });
}

// Handle works on its own shared_ptr copy, so a replaced backend lives on until the requests using
// it are done.
void FakeNet::SetBackend(std::shared_ptr<ChainBackend> backend) {
  core::MutexLock lock(mu_);
  backend_ = std::move(backend);
}

void FakeNet::Inject(Service service, std::string route, Fault fault) {
  core::MutexLock lock(mu_);
  faults_[{service, std::move(route)}] = std::move(fault);
}

void FakeNet::ClearFaults() {
  core::MutexLock lock(mu_);
  faults_.clear();
}

std::vector<RecordedRequest> FakeNet::Requests() const {
  core::MutexLock lock(mu_);
  return {requests_.begin(), requests_.end()};
}

std::vector<RecordedRequest> FakeNet::Requests(Service service) const {
  core::MutexLock lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.service == service) out.push_back(r);
  }
  return out;
}

// The byte total must be reset with the queue; a stale total would make Handle drop new records
// too early.
void FakeNet::ClearRequests() {
  core::MutexLock lock(mu_);
  requests_.clear();
  request_body_bytes_ = 0;
}

std::vector<Broadcast> FakeNet::Broadcasts() const {
  core::MutexLock lock(mu_);
  return state_.gateway.broadcasts;
}

// Spends only the key that matches first, so a hit on the narrow key leaves the route's fault as
// it was. With times at 2, the first hit leaves 1 and the second reaches 0 and removes the entry,
// yet both return the fault. With times at 0 nothing is counted and the fault stays until replaced
// or cleared. The copy is made before the erase, which ends the entry's life.
std::optional<Fault> FakeNet::TakeFault(Service service, std::string_view narrow,
                                        std::string_view route) {
  for (std::string_view key : {narrow, route}) {
    if (key.empty()) continue;
    auto it = faults_.find({service, std::string(key)});
    if (it == faults_.end()) continue;
    Fault fault = it->second;
    if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

FakeReply FakeNet::Handle(Service service, const FakeRequest& request) {
  RouteMatch match;
  switch (service) {
    case Service::kGateway:
      match = MatchGatewayRoute(request);
      break;
    case Service::kChainRpc:
      match = MatchChainRoute(request);
      break;
    case Service::kEvmRpc:
      match = MatchEvmRoute(request);
      break;
  }
  std::optional<Fault> fault;
  UploadRelay relay;
  std::shared_ptr<ChainBackend> backend;
  // Copied before the lock: a body may be a shard of megabytes.
  RecordedRequest record{service, request.method, request.target, request.body};
  {
    core::MutexLock lock(mu_);
    request_body_bytes_ += record.body.size();
    requests_.push_back(std::move(record));
    // Drops the oldest first. With a bound of 100 bytes, a body of 60 followed by one of 50 makes
    // 110, so the first goes and 50 remain.
    while (requests_.size() > window_.count ||
           (requests_.size() > 1 && request_body_bytes_ > window_.body_bytes)) {
      request_body_bytes_ -= requests_.front().body.size();
      requests_.pop_front();
    }
    // A request without a route is recorded but spends no fault.
    if (!match.route.empty()) fault = TakeFault(service, match.narrow, match.route);
    if (service == Service::kGateway &&
        (match.route == "POST /upload" || match.route == "POST /sign-batch")) {
      relay = upload_relay_;
    }
    if (service == Service::kGateway && match.route == "GET /upload/plan") relay = upload_plans_;
    backend = backend_;
  }
  // Checked only after recording, so refused requests show up in Requests() too.
  if (match.refusal) return *match.refusal;
  if (fault) {
    if (fault->delay.count() > 0) std::this_thread::sleep_for(fault->delay);
    // A fault may give no reply; it then only delays the request, which goes on to its usual
    // answer.
    if (auto reply = FaultReply(*fault, request)) return *reply;
  }
  if (relay) return relay(request);
  if (backend) {
    // The backend may decline by returning nothing, which leaves the request to the code below.
    if (auto reply = backend->Answer(service, match, request)) return *reply;
  }
  // The state may have changed since the first lock was released, so nothing read from it earlier
  // is relied on. Reads() below runs under this lock, unlike Answer(), so a slow one holds up
  // other requests.
  core::MutexLock lock(mu_);
  if (backend && service == Service::kGateway && IsMessageBuildRoute(match.route)) {
    // Turns the message route's request into a general build request, or into the error reply to
    // send. Without a backend these routes go to AnswerGateway instead.
    auto build = MessageBuildRequest(match.route, request);
    if (!build) return build.error();
    return AnswerTxBuild(state_.gateway, backend->Reads(), *build);
  }
  if (backend && service == Service::kGateway &&
      (match.route == "POST /tx/build" || match.route == "POST /tx/exec")) {
    const ChainReads reads = backend->Reads();
    return match.route == "POST /tx/build" ? AnswerTxBuild(state_.gateway, reads, request)
                                           : AnswerTxExec(state_.gateway, reads, request);
  }
  switch (service) {
    case Service::kGateway:
      if (match.route == "POST /evm/") {
        // The gateway passes its /evm/ path to the node's Ethereum JSON-RPC.
        FakeRequest inner = request;
        // MatchEvmRoute accepts only the path "/". The request was already recorded and checked
        // for faults as a gateway one, so faults set for kEvmRpc do not hit it here.
        inner.target = "/";
        return AnswerEvm(state_.evm, MatchEvmRoute(inner), inner);
      }
      return AnswerGateway(state_.gateway, state_.chain, match, request);
    case Service::kChainRpc:
      return AnswerChain(state_.chain, match, request);
    case Service::kEvmRpc:
      return AnswerEvm(state_.evm, match, request);
  }
  // Reached only for a value outside the enum, since each case above returns.
  return NotFoundReply();
}

}  // namespace zelk::fakenet
