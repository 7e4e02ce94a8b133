// A branch (write cache) over a parent store: writes and deletes are buffered in the branch,
// reads fall through to the parent for keys the branch has not written, and walks merge the
// branch's rows with the parent's (a delete hides the parent's row, a write shows over it).
// Write() flushes the buffer into the parent, in key order, and leaves the branch empty and
// usable. A branch destroyed without Write() leaves its parent exactly as it was: that is how
// a failed operation is dropped.
//
// Branches stack to any depth (a branch over a branch). Reads and walks see through the whole
// stack at once, so their cost grows with the depth only by one buffer look-up per level, and
// Write() into a parent branch moves the buffered rows instead of copying them.
//
// Lifetimes: the parent must outlive the branch, and every walk must be closed before its
// branch is written or destroyed (checked). Writing to the parent while the branch lives is
// allowed; the branch then shows the parent's new rows wherever it has not written itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/chain/store/key_order.h"
#include "platform/chain/store/kv_store.h"

namespace zelk::chain {

class BranchStore final : public KVStore {
 public:
  explicit BranchStore(KVStore& parent);
  // A branch over a branch (without this, `BranchStore b(other)` would pick the deleted copy).
  explicit BranchStore(BranchStore& parent) : BranchStore(static_cast<KVStore&>(parent)) {}
  ~BranchStore() override;

  core::Result<std::optional<core::Bytes>> Get(core::ByteView key) override;
  core::Result<bool> Has(core::ByteView key) override;
  core::Status Set(core::ByteView key, core::ByteView value) override;
  core::Status SetOwned(core::Bytes&& key, core::Bytes&& value) override;
  core::Status Delete(core::ByteView key) override;
  core::Result<std::unique_ptr<Iterator>> Iterate(KeyRange range, Direction direction) override;
  uint64_t WriteCount() const override { return writes_ + parent_->WriteCount(); }

  // Flushes the buffered writes and deletes into the parent and empties the branch. It fails
  // only where the parent refuses a write (the plain and branched stores never do, since a
  // branch buffers no empty key); the refused row and those after it then stay buffered.
  core::Status Write();

  // Number of keys written or deleted in this branch and not yet flushed.
  size_t Buffered() const { return entries_.size(); }

 private:
  friend class BranchWalk;
  struct Entry {
    core::Bytes value;
    bool deleted = false;
  };
  using Entries = std::map<core::Bytes, Entry, KeyLess>;

  // The buffer row of `key`, made when missing.
  Entry& EntryFor(core::ByteView key);

  KVStore* parent_;
  // parent_ when it is itself a branch: reads and walks go down the stack without calls.
  BranchStore* parent_branch_;
  Entries entries_;
  // Counts keys added to entries_: an open walk re-seeks its position in this buffer when it
  // has moved, since a new key may lie just ahead of the walk.
  uint64_t additions_ = 0;
  // Counts writes and deletes buffered here, for WriteCount.
  uint64_t writes_ = 0;
  size_t open_walks_ = 0;
};

}  // namespace zelk::chain
