/*
 * Turns a prefix walk, in either direction, into a range walk from the prefix itself up to the key
 * that PrefixEnd computes.
 */
#include "platform/chain/store/kv_store.h"

#include "platform/chain/store/prefix_end.h"

namespace zelk::chain {
namespace {

core::Result<std::unique_ptr<Iterator>> PrefixWalk(KVStore& store, core::ByteView prefix,
                                                   Direction direction) {
  const std::optional<core::Bytes> end = PrefixEnd(prefix);
  // `end` owns the bytes this view points at, so it has to live until Iterate returns. A prefix of
  // {0xFF} leaves the view unset.
  std::optional<core::ByteView> end_view;
  if (end) end_view = core::ByteView(*end);
  // The store copies the bounds it needs before this returns.
  return store.Iterate({prefix, end_view}, direction);
}

}  // namespace

core::Result<std::unique_ptr<Iterator>> KVStore::PrefixAscending(core::ByteView prefix) {
  return PrefixWalk(*this, prefix, Direction::kAscending);
}

core::Result<std::unique_ptr<Iterator>> KVStore::PrefixDescending(core::ByteView prefix) {
  return PrefixWalk(*this, prefix, Direction::kDescending);
}

}  // namespace zelk::chain
