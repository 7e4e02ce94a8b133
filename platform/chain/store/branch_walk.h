// The walk of a branch stack: one merge of the buffers of every branch level with a walk of the
// base store under them. At each key the shallowest level that holds it decides: its row is
// shown, or hidden when it is a delete; the base's row shows only where no level holds the key.
// Internal to branch_store.cc.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/chain/store/branch_store.h"
#include "platform/chain/store/iterator.h"

namespace zelk::chain {

class BranchWalk final : public Iterator {
 public:
  // `layers` lists the branches from the top of the stack down; `base` walks `base_store`,
  // the store under the lowest one, over the same range and direction.
  BranchWalk(std::vector<BranchStore*> layers, KVStore& base_store, std::unique_ptr<Iterator> base,
             KeyRange range, Direction direction);
  ~BranchWalk() override;

  bool Valid() const override { return current_ != kNone; }
  void Next() override;
  core::ByteView Key() const override { return key_; }
  core::ByteView Value() const override { return value_; }
  core::Status Close() override;

 private:
  using Entries = BranchStore::Entries;
  struct Source {
    BranchStore* layer;
    Entries::iterator pos;
    bool done = false;
    // layer->additions_ when pos was placed.
    uint64_t seen = 0;
  };
  static constexpr int kNone = -2;
  static constexpr int kBase = -1;

  // Direction-aware comparison: < 0 when `a` comes first in the walk.
  int Order(core::ByteView a, core::ByteView b) const {
    const int c = CompareKeys(a, b);
    return ascending_ ? c : -c;
  }
  bool InRange(core::ByteView key) const;
  // Places `s` at the first buffered row at `key` (or strictly after it) in walk order.
  void Seek(Source& s, core::ByteView key, bool strictly_after);
  void SeekFirst(Source& s);
  void Step(Source& s);
  // Moves every source (and the base) that stands on `key` past it.
  void PassSources(core::ByteView key);
  void Pass(core::ByteView key, bool base_at_key);
  // The source that comes first in walk order (the shallowest on a tie), or none.
  void FindBest();
  // Finds the row to stand on from the sources' and the base's positions.
  void Settle();
  // Opens the base walk again just past `key`: the base's position runs ahead of the walk's, so
  // a write made straight into the base since may lie between them or at the position.
  void ReopenBase(core::ByteView key);

  std::vector<Source> sources_;
  KVStore* base_store_;
  std::unique_ptr<Iterator> base_;
  // base_store_->WriteCount() when the base walk was placed.
  uint64_t base_seen_;
  core::Bytes start_;
  std::optional<core::Bytes> end_;
  bool ascending_;
  // The first source, kept while no source moves.
  Source* best_ = nullptr;
  bool best_stale_ = true;
  int current_ = kNone;
  core::ByteView key_;
  core::ByteView value_;
  bool closed_ = false;
  core::Status closed_status_;
  // The failure to open the base walk again, reported by Close.
  std::optional<core::Error> error_;
};

}  // namespace zelk::chain
