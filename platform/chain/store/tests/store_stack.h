// A base store under `depth` nested branches, for tests that run one check over the plain
// store and over branch stacks. Fill spreads rows over the levels, so a read or walk through
// the top meets rows from every level. The base is an in-memory store unless a maker gives
// another kind.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/chain/store/branch_store.h"
#include "platform/chain/store/memory_store.h"

namespace zelk::chain::testing {

inline core::Bytes B(std::string_view s) { return core::ToBytes(s); }
inline core::Bytes B(std::initializer_list<uint8_t> bytes) { return core::Bytes(bytes); }

class StoreStack {
 public:
  using BaseMaker = std::function<std::unique_ptr<KVStore>()>;

  explicit StoreStack(int depth, const BaseMaker& make = {})
      : base_(make ? make() : std::make_unique<MemoryStore>()) {
    KVStore* parent = base_.get();
    for (int i = 0; i < depth; ++i) {
      branches_.push_back(std::make_unique<BranchStore>(*parent));
      parent = branches_.back().get();
    }
  }
  ~StoreStack() {
    while (!branches_.empty()) branches_.pop_back();
  }

  KVStore& Top() { return branches_.empty() ? *base_ : *branches_.back(); }
  // Level 0 is the base, level i the i-th branch above it.
  KVStore& Level(size_t i) { return i == 0 ? *base_ : *branches_[i - 1]; }
  size_t Levels() const { return branches_.size() + 1; }
  KVStore& Base() { return *base_; }
  // The base when it is an in-memory store, else nullptr.
  MemoryStore* MemoryBase() { return dynamic_cast<MemoryStore*>(base_.get()); }

  // Writes row i into level i % Levels().
  void Fill(const std::vector<std::pair<core::Bytes, core::Bytes>>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_TRUE(Level(i % Levels()).Set(rows[i].first, rows[i].second));
    }
  }

 private:
  std::unique_ptr<KVStore> base_;
  std::vector<std::unique_ptr<BranchStore>> branches_;
};

// Every (key, value) a walk meets, closing it.
inline std::vector<std::pair<core::Bytes, core::Bytes>> Drain(core::Result<std::unique_ptr<Iterator>> it) {
  std::vector<std::pair<core::Bytes, core::Bytes>> out;
  EXPECT_TRUE(it.has_value());
  if (!it) return out;
  for (; (*it)->Valid(); (*it)->Next()) {
    out.emplace_back(core::Bytes((*it)->Key().begin(), (*it)->Key().end()),
                     core::Bytes((*it)->Value().begin(), (*it)->Value().end()));
  }
  EXPECT_TRUE((*it)->Close());
  return out;
}

inline std::vector<core::Bytes> Keys(const std::vector<std::pair<core::Bytes, core::Bytes>>& rows) {
  std::vector<core::Bytes> out;
  for (const auto& r : rows) out.push_back(r.first);
  return out;
}

}  // namespace zelk::chain::testing
