// A keeper over an in-memory module store, for the keeper's unit tests: the harness's fake
// services, and contexts at a chosen block time and height. Events emitted through a context
// land in `events`, log lines in `logger`.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/chain/capturing_logger.h"
#include "platform/chain/context.h"
#include "platform/chain/event_manager.h"
#include "platform/chain/logger.h"
#include "platform/chain/store/gas_meter.h"
#include "platform/chain/store/root_multi_store.h"
#include "platform/chain/store/store_key.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/fakes/keeper_harness.h"
#include "x/storage/types/records/state_epoch.h"
#include "x/txblacklist/types/fake_surface_pause_reader.h"

namespace zelk::storage::keeper::testing {

inline constexpr std::string_view kChainId = "zelk-test-1";
inline constexpr int64_t kNow = 1'700'000'000;

// An address whose 20 bytes are all `b`, and its bech32 text.
inline Address Addr(uint8_t b) {
  Address a;
  a.fill(b);
  return a;
}
inline std::string Bech32(const Address& a) { return encoding::AccountAddressToBech32(a); }

// Epoch `index` as the epoch clock opens it ("epoch_<index>"), started at `started_at`.
inline EpochState TestEpoch(uint64_t index, int64_t started_at = 0) {
  EpochState e;
  e.SchemaVersion = 2;
  e.EpochID = "epoch_" + std::to_string(index);
  e.Index = index;
  e.StartedAtUnix = started_at;
  return e;
}

// The fake services of the keeper's harness (ports/fakes/keeper_harness.h) with contexts at
// any block time and height, over a store of the fixture's own.
class KeeperFixture : public fakes::FakeServices {
 public:
  KeeperFixture() : keeper(MakeKeeper()) { stores_.Mount(store_key); }
  KeeperFixture(const KeeperFixture&) = delete;
  KeeperFixture& operator=(const KeeperFixture&) = delete;

  // A context of the block at `time` and `height` over the fixture's state.
  chain::Context Ctx(int64_t time = kNow, int64_t height = 10) {
    return chain::Context(stores_, events, meter_, logger,
                          chain::BlockInfo{height, time, std::string(kChainId), {}});
  }

  // The same over a gas meter of the caller's, which must outlive the context.
  chain::Context Ctx(chain::GasMeter& meter, int64_t time = kNow, int64_t height = 10) {
    return chain::Context(stores_, events, meter, logger,
                          chain::BlockInfo{height, time, std::string(kChainId), {}});
  }

  // Registers an active miner with the given capacity; its address bytes are its id's low byte
  // plus 0x40.
  void AddMiner(uint32_t id, uint64_t capacity);
  // The stored miner, or a zero record.
  Miner GetMiner(uint32_t id);

  chain::KVStore& Store() { return stores_.Store(store_key); }
  // Every row of the fixture's store under `prefix` (none: the whole store), in key order.
  std::vector<std::pair<core::Bytes, core::Bytes>> Rows(const core::Bytes& prefix = {});

 private:
  chain::RootMultiStore stores_;
  chain::GasMeter meter_ = chain::GasMeter::Infinite();

 public:
  // The lines logged through the fixture's contexts.
  chain::CapturingLogger logger;
  chain::EventManager events;
  Keeper keeper;
};

}  // namespace zelk::storage::keeper::testing
