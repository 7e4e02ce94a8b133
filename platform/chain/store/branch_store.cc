/*
 * Buffered rows live in one sorted map, where a delete is a row with its flag set, not a missing
 * row. Get and Has go down the stack of branches and stop at the first level that holds the key,
 * while Iterate hands the same stack to a BranchWalk. Set, SetOwned and Delete change only this
 * level and raise the counters by which open walks notice changes. Write drains the map one level
 * down.
 */
#include "platform/chain/store/branch_store.h"

#include <utility>
#include <vector>

#include "platform/chain/store/branch_walk.h"
#include "platform/chain/store/store_errors.h"
#include "platform/core/check.h"
#include "platform/core/status_macros.h"

namespace zelk::chain {

// The cast gives null for a parent of another kind, such as a metered view; the stack then ends
// here and calls go through the parent's virtual methods.
BranchStore::BranchStore(KVStore& parent)
    : parent_(&parent), parent_branch_(dynamic_cast<BranchStore*>(&parent)) {}

// A closing walk lowers open_walks_ through a plain pointer to the branch, so the branch has to
// outlive it.
BranchStore::~BranchStore() { ZELK_CHECK(open_walks_ == 0); }

core::Result<std::optional<core::Bytes>> BranchStore::Get(core::ByteView key) {
  if (key.empty()) return core::Fail(StoreError(StoreReason::kEmptyKey, {}));
  for (BranchStore* b = this;; b = b->parent_branch_) {
    auto it = b->entries_.find(key);
    if (it != b->entries_.end()) {
      // A buffered delete answers for the key; going further down would bring the parent's row
      // back.
      if (it->second.deleted) return std::optional<core::Bytes>();
      return std::optional<core::Bytes>(it->second.value);
    }
    if (b->parent_branch_ == nullptr) return b->parent_->Get(key);
  }
}

core::Result<bool> BranchStore::Has(core::ByteView key) {
  if (key.empty()) return core::Fail(StoreError(StoreReason::kEmptyKey, {}));
  for (BranchStore* b = this;; b = b->parent_branch_) {
    auto it = b->entries_.find(key);
    if (it != b->entries_.end()) return !it->second.deleted;
    if (b->parent_branch_ == nullptr) return b->parent_->Has(key);
  }
}

BranchStore::Entry& BranchStore::EntryFor(core::ByteView key) {
  ++writes_;
  auto it = entries_.lower_bound(key);
  // lower_bound gives either the row itself or the place to insert before. Overwriting leaves
  // additions_ alone, since positions held by walks stay right.
  if (it == entries_.end() || CompareKeys(it->first, key) != 0) {
    it = entries_.emplace_hint(it, core::Bytes(key.begin(), key.end()), Entry{});
    ++additions_;
  }
  return it->second;
}

core::Status BranchStore::Set(core::ByteView key, core::ByteView value) {
  if (key.empty()) return core::Fail(StoreError(StoreReason::kEmptyKey, {}));
  Entry& e = EntryFor(key);
  e.value.assign(value.begin(), value.end());
  e.deleted = false;
  return {};
}

core::Status BranchStore::SetOwned(core::Bytes&& key, core::Bytes&& value) {
  if (key.empty()) return core::Fail(StoreError(StoreReason::kEmptyKey, {}));
  ++writes_;
  // try_emplace moves from the key only when it inserts; the value is replaced in both cases.
  auto [it, inserted] = entries_.try_emplace(std::move(key));
  if (inserted) ++additions_;
  it->second.value = std::move(value);
  it->second.deleted = false;
  return {};
}

core::Status BranchStore::Delete(core::ByteView key) {
  if (key.empty()) return core::Fail(StoreError(StoreReason::kEmptyKey, {}));
  Entry& e = EntryFor(key);
  e.value.clear();
  e.deleted = true;
  return {};
}

core::Result<std::unique_ptr<Iterator>> BranchStore::Iterate(KeyRange range,
                                                             Direction direction) {
  std::vector<BranchStore*> layers;
  BranchStore* lowest = this;
  for (BranchStore* b = this; b != nullptr; b = b->parent_branch_) {
    layers.push_back(b);
    lowest = b;
  }
  // The loop left `lowest` at the last branch, so its parent is the first store that is not a
  // branch.
  ASSIGN_OR_RETURN(std::unique_ptr<Iterator> base, lowest->parent_->Iterate(range, direction));
  return std::unique_ptr<Iterator>(std::make_unique<BranchWalk>(
      std::move(layers), *lowest->parent_, std::move(base), range, direction));
}

core::Status BranchStore::Write() {
  ZELK_CHECK(open_walks_ == 0);
  if (parent_branch_ != nullptr) {
    // Rows the parent lacks move over as they are; the rest replace the parent's rows.
    Entries& into = parent_branch_->entries_;
    const size_t before = into.size();
    // With rows a and b here and b and c in the parent, merge moves a across and leaves b behind,
    // and the loop below then overwrites the parent's b. The size goes from 2 to 3, so additions_
    // rises once, which is enough because walks only test it for a change.
    into.merge(entries_);
    if (into.size() != before) ++parent_branch_->additions_;
    ++parent_branch_->writes_;
    for (auto& [key, entry] : entries_) into.find(key)->second = std::move(entry);
    entries_.clear();
    return {};
  }
  while (!entries_.empty()) {
    // Taking the node out of the map makes its key movable, and lets a refused row be put back
    // whole.
    auto node = entries_.extract(entries_.begin());
    core::Status s = node.mapped().deleted
                         ? parent_->Delete(node.key())
                         : parent_->SetOwned(std::move(node.key()), std::move(node.mapped().value));
    if (!s) {
      // A refused row stays buffered (SetOwned leaves refused bytes untouched), with the rest.
      entries_.insert(std::move(node));
      return s;
    }
  }
  return {};
}

}  // namespace zelk::chain
