// A branch of a multistore. A module's store is branched at its first access through the
// branch, so stores never touched inside the branch are never wrapped and cost nothing;
// Write() flushes every branched store into its parent's store. A branch destroyed without
// Write() leaves the parent multistore exactly as it was.
//
// The parent must outlive the branch. Each branched store follows branch_store.h: walks must
// be closed before Write().
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "platform/chain/store/branch_store.h"
#include "platform/chain/store/multi_store.h"

namespace zelk::chain {

class BranchMultiStore final : public MultiStore {
 public:
  explicit BranchMultiStore(MultiStore& parent) : parent_(&parent) {}

  KVStore& Store(const StoreKey& key) override;
  // Flushes the branched stores and empties them; the branch stays usable.
  void Write();
  // Number of stores branched so far.
  size_t Branched() const { return branches_.size(); }

 private:
  MultiStore* parent_;
  std::map<std::string, std::unique_ptr<BranchStore>, std::less<>> branches_;
};

}  // namespace zelk::chain
