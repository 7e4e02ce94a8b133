// The node's store of one module key: the in-memory store, made safe for reads from many
// threads at once while no write runs (the node's queries under its shared lock). The
// in-memory store counts its open walks in a plain counter, which walks opened and closed
// on two threads at once would miscount (a walk then left unaccounted, or a check failing);
// here opening and closing a walk take a small lock of their own. Point reads go straight
// through. Writes must not run beside any read (the node's exclusive lock).
#pragma once

#include <memory>
#include <mutex>

#include "platform/chain/store/kv_store.h"
#include "platform/chain/store/memory_store.h"

namespace zelk::fakenet {

class SharedReadStore final : public chain::KVStore {
 public:
  core::Result<std::optional<core::Bytes>> Get(core::ByteView key) override {
    return rows_.Get(key);
  }
  core::Result<bool> Has(core::ByteView key) override { return rows_.Has(key); }
  core::Status Set(core::ByteView key, core::ByteView value) override {
    return rows_.Set(key, value);
  }
  core::Status SetOwned(core::Bytes&& key, core::Bytes&& value) override {
    return rows_.SetOwned(std::move(key), std::move(value));
  }
  core::Status Delete(core::ByteView key) override { return rows_.Delete(key); }
  core::Result<std::unique_ptr<chain::Iterator>> Iterate(chain::KeyRange range,
                                                         chain::Direction direction) override;
  uint64_t WriteCount() const override { return rows_.WriteCount(); }

 private:
  class Walk;
  chain::MemoryStore rows_;
  std::mutex walks_mu_;
};

}  // namespace zelk::fakenet
