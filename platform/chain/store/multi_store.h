// The stores of all modules, one per store key.
#pragma once

#include "platform/chain/store/kv_store.h"
#include "platform/chain/store/store_key.h"

namespace zelk::chain {

class MultiStore {
 public:
  MultiStore() = default;
  MultiStore(const MultiStore&) = delete;
  MultiStore& operator=(const MultiStore&) = delete;
  virtual ~MultiStore() = default;

  // The store under `key`, valid as long as this multistore. A key that was never mounted is
  // a wiring fault of the application, not an input: it stops the process (checked).
  virtual KVStore& Store(const StoreKey& key) = 0;
};

}  // namespace zelk::chain
