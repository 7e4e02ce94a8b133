// The application's multistore: a store per mounted key, in memory unless the mounting gives
// one of its own. Mounting happens while the application is wired, before any block runs.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/chain/store/memory_store.h"
#include "platform/chain/store/multi_store.h"

namespace zelk::chain {

class RootMultiStore final : public MultiStore {
 public:
  // Mounts an empty store under `key`; mounting a key twice is a wiring fault (checked).
  void Mount(const StoreKey& key);
  // Mounts `store` (owned from now on) under `key`; the same wiring fault for a key twice.
  void Mount(const StoreKey& key, std::unique_ptr<KVStore> store);
  bool IsMounted(const StoreKey& key) const;
  KVStore& Store(const StoreKey& key) override;

 private:
  std::map<std::string, std::unique_ptr<KVStore>, std::less<>> stores_;
};

}  // namespace zelk::chain
