/*
 * Keeps rows in an ordered map for walks, with a hash index beside it for point operations; a row
 * enters and leaves both together. Delete erases a row at once when no walk is open, and otherwise
 * marks it dead and lists it in dead_. Set and SetOwned revive a dead row in place. Each Walk is
 * counted in open_walks_ until it closes, and the last one out has WalkClosed erase the listed
 * rows that are still dead.
 */
#include "platform/chain/store/memory_store.h"

#include <utility>

#include "platform/chain/store/store_errors.h"
#include "platform/core/check.h"

namespace zelk::chain {

// A walk over the rows map. It holds the map position of its current row; rows are never
// removed from the map while it is open, so the position stays valid whatever is written.
class MemoryStore::Walk final : public Iterator {
 public:
  Walk(MemoryStore& store, KeyRange range, Direction direction)
      : store_(&store), start_(range.start.begin(), range.start.end()),
        ascending_(direction == Direction::kAscending) {
    if (range.end) end_ = core::Bytes(range.end->begin(), range.end->end());
    // From here until Close, Delete keeps rows in the map, so pos_ cannot be left dangling.
    ++store_->open_walks_;
    Rows& rows = store_->rows_;
    if (ascending_) {
      pos_ = rows.lower_bound(core::ByteView(start_));
    } else {
      // The last row before the end: step back from the first row at or after it.
      pos_ = end_ ? rows.lower_bound(core::ByteView(*end_)) : rows.end();
      // With rows 1, 3, 5 and end 4, the position is 5 and steps back to 3. With end 1 nothing
      // lies before it, so the walk starts out ended; rows.end() means ended in both directions.
      if (pos_ == rows.begin()) {
        pos_ = rows.end();
      } else {
        --pos_;
      }
    }
    Settle();
  }
  ~Walk() override { (void)Close(); }

  bool Valid() const override { return store_ != nullptr && pos_ != store_->rows_.end(); }
  void Next() override {
    ZELK_CHECK(Valid());
    Step();
    Settle();
  }
  core::ByteView Key() const override { return pos_->first; }
  core::ByteView Value() const override { return pos_->second.value; }
  core::Status Close() override {
    if (store_ != nullptr) {
      // Clearing store_ makes a second Close, such as the destructor's after an explicit one, do
      // nothing, so the walk is counted out once.
      MemoryStore* store = std::exchange(store_, nullptr);
      store->WalkClosed();
    }
    return {};
  }

 private:
  void Step() {
    if (ascending_) {
      ++pos_;
    } else if (pos_ == store_->rows_.begin()) {
      pos_ = store_->rows_.end();
    } else {
      --pos_;
    }
  }
  // Skips dead rows, then ends the walk at the range's bound.
  void Settle() {
    Rows& rows = store_->rows_;
    while (pos_ != rows.end() && !pos_->second.live) Step();
    if (pos_ == rows.end()) return;
    // Only the bound ahead is tested: the constructor starts the walk on the right side of the
    // other one, and each step moves away from it.
    const bool out = ascending_ ? (end_ && CompareKeys(pos_->first, *end_) >= 0)
                                : CompareKeys(pos_->first, start_) < 0;
    if (out) pos_ = rows.end();
  }

  MemoryStore* store_;
  core::Bytes start_;
  std::optional<core::Bytes> end_;
  bool ascending_;
  Rows::iterator pos_;
};

// An open walk points at this store and would reach into it when closing.
MemoryStore::~MemoryStore() { ZELK_CHECK(open_walks_ == 0); }

MemoryStore::Rows::iterator MemoryStore::Find(core::ByteView key) {
  auto at = index_.find(key);
  return at == index_.end() ? rows_.end() : at->second;
}

void MemoryStore::Erase(Rows::iterator it) {
  // The index entry goes first, because its key is a view of bytes the map row owns.
  index_.erase(core::ByteView(it->first));
  rows_.erase(it);
}

core::Result<std::optional<core::Bytes>> MemoryStore::Get(core::ByteView key) {
  if (key.empty()) return core::Fail(StoreError(StoreReason::kEmptyKey, {}));
  auto it = Find(key);
  if (it == rows_.end() || !it->second.live) return std::optional<core::Bytes>();
  return std::optional<core::Bytes>(it->second.value);
}

core::Result<bool> MemoryStore::Has(core::ByteView key) {
  if (key.empty()) return core::Fail(StoreError(StoreReason::kEmptyKey, {}));
  auto it = Find(key);
  return it != rows_.end() && it->second.live;
}

core::Status MemoryStore::Set(core::ByteView key, core::ByteView value) {
  if (key.empty()) return core::Fail(StoreError(StoreReason::kEmptyKey, {}));
  ++writes_;
  auto it = Find(key);
  if (it == rows_.end()) {
    it = rows_.emplace(core::Bytes(key.begin(), key.end()),
                       Row{core::Bytes(value.begin(), value.end())})
             .first;
    // The view must be of the row's own key, since the caller's bytes may not outlive this call.
    index_.emplace(core::ByteView(it->first), it);
    ++live_rows_;
    return {};
  }
  // A dead row counts as live again but keeps its entry in dead_, which WalkClosed sorts out.
  if (!it->second.live) ++live_rows_;
  it->second.value.assign(value.begin(), value.end());
  it->second.live = true;
  return {};
}

core::Status MemoryStore::SetOwned(core::Bytes&& key, core::Bytes&& value) {
  if (key.empty()) return core::Fail(StoreError(StoreReason::kEmptyKey, {}));
  ++writes_;
  auto it = Find(key);
  if (it == rows_.end()) {
    it = rows_.emplace(std::move(key), Row{std::move(value)}).first;
    // `key` has been moved from by now, so the view is taken from the row.
    index_.emplace(core::ByteView(it->first), it);
    ++live_rows_;
    return {};
  }
  if (!it->second.live) ++live_rows_;
  it->second.value = std::move(value);
  it->second.live = true;
  return {};
}

core::Status MemoryStore::Delete(core::ByteView key) {
  if (key.empty()) return core::Fail(StoreError(StoreReason::kEmptyKey, {}));
  auto it = Find(key);
  if (it == rows_.end() || !it->second.live) return {};
  // Deleting an absent or dead row returned above and is not counted, while a Set with a non-empty
  // key counts even if the value is unchanged.
  ++writes_;
  --live_rows_;
  if (open_walks_ == 0) {
    Erase(it);
    return {};
  }
  it->second.live = false;
  it->second.value.clear();
  // After delete, set and delete within one walk the row is already listed; a second entry would
  // make WalkClosed erase it twice.
  if (!it->second.listed) {
    it->second.listed = true;
    dead_.push_back(it);
  }
  return {};
}

core::Result<std::unique_ptr<Iterator>> MemoryStore::Iterate(KeyRange range,
                                                             Direction direction) {
  return std::unique_ptr<Iterator>(std::make_unique<Walk>(*this, range, direction));
}

void MemoryStore::WalkClosed() {
  ZELK_CHECK(open_walks_ > 0);
  if (--open_walks_ != 0) return;
  // A row deleted and written again since is live: it stays.
  for (Rows::iterator it : dead_) {
    if (it->second.live) {
      // Without this reset, a delete during a later walk would not list the row, and it would stay
      // in the map dead.
      it->second.listed = false;
    } else {
      Erase(it);
    }
  }
  dead_.clear();
}

}  // namespace zelk::chain
