#include "platform/chain/store/branch_multi_store.h"

#include "platform/core/check.h"

namespace zelk::chain {

KVStore& BranchMultiStore::Store(const StoreKey& key) {
  auto it = branches_.find(key.Name());
  if (it == branches_.end()) {
    it = branches_.emplace(key.Name(), std::make_unique<BranchStore>(parent_->Store(key))).first;
  }
  return *it->second;
}

void BranchMultiStore::Write() {
  for (auto& [name, branch] : branches_) {
    // The parents are plain or branched stores, which never refuse a write of a buffered row.
    const core::Status written = branch->Write();
    ZELK_CHECK(written.has_value());
  }
}

}  // namespace zelk::chain
