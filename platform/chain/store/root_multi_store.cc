/*
 * Owns the mounted stores in a map keyed by name, so two StoreKey objects with equal names reach
 * the same store.
 */
#include "platform/chain/store/root_multi_store.h"

#include "platform/core/check.h"

namespace zelk::chain {

void RootMultiStore::Mount(const StoreKey& key) { Mount(key, std::make_unique<MemoryStore>()); }

void RootMultiStore::Mount(const StoreKey& key, std::unique_ptr<KVStore> store) {
  ZELK_CHECK(store != nullptr);
  const bool mounted = stores_.emplace(key.Name(), std::move(store)).second;
  // emplace leaves an existing entry in place and reports false, so a repeated name is caught
  // here.
  ZELK_CHECK(mounted);
}

bool RootMultiStore::IsMounted(const StoreKey& key) const {
  return stores_.find(key.Name()) != stores_.end();
}

KVStore& RootMultiStore::Store(const StoreKey& key) {
  auto it = stores_.find(key.Name());
  ZELK_CHECK(it != stores_.end());
  return *it->second;
}

}  // namespace zelk::chain
