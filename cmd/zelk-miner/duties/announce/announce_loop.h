// The provider announcement: MsgAnnounceProvider with the miner's endpoint, declared capacity
// and peer identity, valid for six hours, sent at start-up, every 300 s while the miner is
// serving (serving_decision.h) and after the chain connection comes back. A miner that is not
// serving sends nothing, so its provider record lapses on the chain. While the shard store
// cannot take shards (missing, read-only or full: Miner::StoreNow) the announcement declares
// no capacity, and the store watch announces at once when that changes either way.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/core/reconnect.h"
#include "cmd/zelk-miner/core/announce_every.h"
#include "cmd/zelk-miner/intake/upload_authorizer.h"
#include "platform/core/error.h"

namespace zelk::miner {

class Miner;

inline constexpr std::string_view kMsgAnnounceProviderTypeURL =
    "/zelk.storage.MsgAnnounceProvider";
inline constexpr uint64_t kAnnounceGas = 400'000;
inline constexpr int64_t kProviderRecordSeconds = 6 * 60 * 60;
// How often the store watch probes the shard store (ShardStore::Probe).
inline constexpr std::chrono::seconds kStoreProbeEvery{5};

class ProviderAnnouncer {
 public:
  // `miner` outlives the object; `clock` gives the current time (the decision and the expiry),
  // `wait` the loop's ticks.
  ProviderAnnouncer(Miner& miner, WallClock clock, WaitFn wait);

  // Whether the miner is serving now.
  bool Serving() const;
  // One announcement with a paid fee and a gas limit of 400,000, one at a time (under the
  // miner's announce_mu); logs
  // "announced endpoint %s (tx %s)". The transaction client's error comes back unchanged.
  core::Status AnnounceEndpoint(const Context& ctx);
  // The start-up check, then one every 300 s until the context ends.
  void AnnounceLoop(const Context& ctx);
  // Probes the store every `every` until the context ends; when it stops or starts being able
  // to take shards, logs so and announces at once (when serving).
  void StoreWatchLoop(const Context& ctx, Duration every);
  // The capacity an announcement declares now: the declared one, or 0 while the store cannot
  // take shards.
  uint64_t AnnouncedCapacity() const;
  // The miner's onRestore hook: announces when serving ("announce endpoint after reconnect:
  // %v"), then runs `mining_status` ("mining status after reconnect: %v") in any case.
  void AnnounceAfterReconnect(const Context& ctx,
                              const std::function<core::Status(const Context&)>& mining_status);

 private:
  void Check(const Context& ctx, std::string_view reason, bool& serving);

  Miner& m_;
  WallClock clock_;
  WaitFn wait_;
};

}  // namespace zelk::miner
