#include "platform/chain/store/branch_walk.h"

#include <utility>

#include "platform/core/check.h"

namespace zelk::chain {

BranchWalk::BranchWalk(std::vector<BranchStore*> layers, KVStore& base_store,
                       std::unique_ptr<Iterator> base, KeyRange range, Direction direction)
    : base_store_(&base_store), base_(std::move(base)), base_seen_(base_store.WriteCount()),
      start_(range.start.begin(), range.start.end()),
      ascending_(direction == Direction::kAscending) {
  if (range.end) end_ = core::Bytes(range.end->begin(), range.end->end());
  sources_.reserve(layers.size());
  for (BranchStore* layer : layers) {
    ++layer->open_walks_;
    Source s{layer, layer->entries_.end()};
    SeekFirst(s);
    sources_.push_back(s);
  }
  Settle();
}

BranchWalk::~BranchWalk() { (void)Close(); }

bool BranchWalk::InRange(core::ByteView key) const {
  if (CompareKeys(key, start_) < 0) return false;
  return !end_ || CompareKeys(key, *end_) < 0;
}

void BranchWalk::SeekFirst(Source& s) {
  if (ascending_) {
    Seek(s, start_, false);
  } else if (end_) {
    Seek(s, *end_, true);
  } else {
    Entries& entries = s.layer->entries_;
    s.seen = s.layer->additions_;
    s.done = entries.empty();
    if (!s.done) s.pos = std::prev(entries.end());
    s.done = s.done || !InRange(s.pos->first);
  }
}

void BranchWalk::Seek(Source& s, core::ByteView key, bool strictly_after) {
  best_stale_ = true;
  Entries& entries = s.layer->entries_;
  s.seen = s.layer->additions_;
  if (ascending_) {
    s.pos = strictly_after ? entries.upper_bound(key) : entries.lower_bound(key);
    s.done = s.pos == entries.end();
  } else {
    // The last row at or before `key` (strictly before it): one step back from the first row
    // after it (at or after it).
    auto after = strictly_after ? entries.lower_bound(key) : entries.upper_bound(key);
    s.done = after == entries.begin();
    if (!s.done) s.pos = std::prev(after);
  }
  s.done = s.done || !InRange(s.pos->first);
}

void BranchWalk::Step(Source& s) {
  best_stale_ = true;
  Entries& entries = s.layer->entries_;
  if (ascending_) {
    ++s.pos;
    s.done = s.pos == entries.end();
  } else {
    s.done = s.pos == entries.begin();
    if (!s.done) --s.pos;
  }
  s.done = s.done || !InRange(s.pos->first);
}

void BranchWalk::FindBest() {
  best_ = nullptr;
  for (Source& s : sources_) {
    // Strictly before: on a tie the shallower level, met first, decides.
    if (!s.done && (best_ == nullptr || Order(s.pos->first, best_->pos->first) < 0)) best_ = &s;
  }
  best_stale_ = false;
}

void BranchWalk::PassSources(core::ByteView key) {
  if (best_stale_) FindBest();
  // Every source stands at or after `key`: when the first of them is past it, all are.
  if (best_ == nullptr || CompareKeys(best_->pos->first, key) != 0) return;
  for (Source& s : sources_) {
    if (!s.done && CompareKeys(s.pos->first, key) == 0) Step(s);
  }
}

void BranchWalk::Pass(core::ByteView key, bool base_at_key) {
  PassSources(key);
  // The base last: `key` may be a view of its current row.
  if (base_at_key || (base_->Valid() && CompareKeys(base_->Key(), key) == 0)) base_->Next();
}

void BranchWalk::Settle() {
  for (;;) {
    if (best_stale_) FindBest();
    Source* best = best_;
    const bool base_valid = base_->Valid();
    if (best == nullptr && !base_valid) {
      current_ = kNone;
      return;
    }
    if (best == nullptr || (base_valid && Order(base_->Key(), best->pos->first) < 0)) {
      current_ = kBase;
      key_ = base_->Key();
      value_ = base_->Value();
      return;
    }
    const BranchStore::Entry& entry = best->pos->second;
    if (!entry.deleted) {
      current_ = static_cast<int>(best - sources_.data());
      key_ = best->pos->first;
      value_ = entry.value;
      return;
    }
    // A delete hides the key in every level under it and in the base. Buffer keys stay put
    // while the walk is open, so the view outlives the steps.
    Pass(best->pos->first, false);
  }
}

void BranchWalk::Next() {
  ZELK_CHECK(Valid());
  // key_ views a buffer row (never removed while the walk is open) or the base's current row
  // (still in place: Pass moves the base last).
  const core::ByteView key = key_;
  const bool from_base = current_ == kBase;
  for (Source& s : sources_) {
    // A level that gained keys since the source was placed may now hold one between the
    // current key and the source's position: place it again from the current key.
    if (s.seen != s.layer->additions_) Seek(s, key, true);
  }
  if (base_store_->WriteCount() == base_seen_) {
    Pass(key, from_base);
  } else {
    // `key` may view the base's current row, which goes with the old base walk.
    const core::Bytes held(key.begin(), key.end());
    PassSources(held);
    ReopenBase(held);
    if (error_) {
      current_ = kNone;
      return;
    }
  }
  Settle();
}

void BranchWalk::ReopenBase(core::ByteView key) {
  // The smallest key after `key` is `key` and a zero byte; the largest before it is below
  // `key` itself, the exclusive end.
  core::Bytes bound(key.begin(), key.end());
  std::optional<core::ByteView> end;
  if (end_) end = core::ByteView(*end_);
  KeyRange range{start_, end};
  if (ascending_) {
    bound.push_back(0);
    range.start = bound;
  } else {
    range.end = core::ByteView(bound);
  }
  core::Status closed = base_->Close();
  core::Result<std::unique_ptr<Iterator>> reopened = base_store_->Iterate(
      range, ascending_ ? Direction::kAscending : Direction::kDescending);
  base_seen_ = base_store_->WriteCount();
  if (!closed) {
    error_ = closed.error();
  } else if (!reopened) {
    error_ = reopened.error();
  } else {
    base_ = std::move(*reopened);
  }
}

core::Status BranchWalk::Close() {
  if (!closed_) {
    closed_ = true;
    current_ = kNone;
    for (Source& s : sources_) --s.layer->open_walks_;
    closed_status_ = base_->Close();
    if (error_) closed_status_ = core::Fail(*error_);
  }
  return closed_status_;
}

}  // namespace zelk::chain
